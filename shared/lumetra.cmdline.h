// The command-line parser and the scope objects of the foundation library: COM and OLE
// initialisation, the wait cursor, the machine-wide single-instance mutex.
#pragma once

#include <win/base.h>

#include <map>
#include <string>
#include <vector>

namespace lumetra::win32 {

// Switches are words starting with "-" ("--" too); the words after a switch, up to the next
// switch, are its arguments. A word starting with "/" is a path, never a switch.
class CCmdLine {
public:
  // Splits the text into words by the system's rules (blanks separate, double quotes group).
  explicit CCmdLine(const std::wstring commandLine);
  CCmdLine(int count, const wchar_t* const* words);
  virtual ~CCmdLine();

  bool HasSwitch(const std::wstring& name) const;
  // The first argument; empty when the switch is absent or has none.
  std::wstring GetArg(const std::wstring& name) const;
  void GetArgs(const std::wstring& name, std::vector<std::wstring>& out) const;
  // The number of distinct switches.
  int GetArgCount() const;

protected:
  bool IsSwitch(const std::wstring& word) const;
  std::wstring GetSwitchName(const std::wstring& word) const;
  void Process(int count, const wchar_t* const* words);

private:
  std::map<std::wstring, std::vector<std::wstring>> m_switches;
};

// COM for the calling thread, apartment-threaded; ended only when this object began it.
class CComInit {
public:
  CComInit();
  virtual ~CComInit();
  // A copy would end the scope twice.
  CComInit(const CComInit&) = delete;
  CComInit& operator=(const CComInit&) = delete;

private:
  HRESULT m_hr;
};

// OLE for the calling thread; ended only when this object began it.
class COleInit {
public:
  COleInit();
  virtual ~COleInit();
  // A copy would end the scope twice.
  COleInit(const COleInit&) = delete;
  COleInit& operator=(const COleInit&) = delete;

private:
  HRESULT m_hr;
};

// Shows the wait cursor for its lifetime.
class CHourglass {
public:
  CHourglass();
  virtual ~CHourglass();
  // A copy would end the scope twice.
  CHourglass(const CHourglass&) = delete;
  CHourglass& operator=(const CHourglass&) = delete;

private:
  HCURSOR m_previous;
};

// Holds a named machine-wide mutex when this is the first instance to create it.
class CSingleInstance {
public:
  explicit CSingleInstance(const std::wstring mutexName);
  virtual ~CSingleInstance();
  // A copy would release and close the handle twice.
  CSingleInstance(const CSingleInstance&) = delete;
  CSingleInstance& operator=(const CSingleInstance&) = delete;
  bool IsFirst() const;

private:
  HANDLE m_mutex = nullptr;  // null when this is not the first instance
};

// Memory-leak tracking is not built in; kept so callers can say where tracking would pause.
class CSuspendMemoryLeakTracking {
public:
  CSuspendMemoryLeakTracking();
  virtual ~CSuspendMemoryLeakTracking();
};

}  // namespace lumetra::win32
