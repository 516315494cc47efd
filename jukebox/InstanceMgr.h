// Single-instance start-up: the first copy holds the instance mutex and serves a DDE topic; a
// later copy forwards its command line to it and ends.
#pragma once

#include "jukebox/CommandLine.h"
#include "shared/IApp.h"
#include "shared/lumetra.cmdline.h"

#include <win/ddeml.h>

#include <string>
#include <vector>

namespace lumetra {

class CInstanceMgr {
public:
  // Throws lumetra::err::CException when the DDE set-up or the forwarding fails.
  explicit CInstanceMgr(CCommandLine* commandLine);
  virtual ~CInstanceMgr();
  CInstanceMgr(const CInstanceMgr&) = delete;
  CInstanceMgr& operator=(const CInstanceMgr&) = delete;

  // True when this copy has nothing more to do and the entry function must return.
  bool IsEndRequested() const { return m_endThisCopy; }

  static HDDEDATA CALLBACK InstanceMgrCallback(UINT type, UINT format, HCONV conversation, HSZ hsz1, HSZ hsz2,
                                               HDDEDATA data, ULONG_PTR data1, ULONG_PTR data2);

  // The process-wide targets of forwarded command lines, set by the entry function on the main
  // thread as each object exists (null when it goes away). Setting the user interface applies
  // the lines that were forwarded before it existed.
  static void SetApplication(lumetra::IApp* app);
  static void SetUserInterface(lumetra::IGui* gui);

private:
  static void ApplyForwarded(const std::wstring& text);

  lumetra::win32::COleInit m_oleInit;
  CCommandLine* m_commandLine;  // not owned
  bool m_endThisCopy = false;
  DWORD m_ddeInstance = 0;
  lumetra::win32::CSingleInstance m_singleInstance;
  HSZ m_serverName = nullptr;
  HSZ m_topicName = nullptr;
  HDDEDATA m_registration = nullptr;
};

}  // namespace lumetra
