// The command-line parser and the scope objects for COM, OLE, the wait cursor and the
// single-instance mutex.
#include "shared/lumetra.cmdline.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.win32.h"

#include <win/com.h>
#include <win/cursor.h>
#include <win/shellapi.h>
#include <win/thread.h>

namespace lumetra::win32 {

namespace {

// These helpers belong to the lumetra.win32 family; their exceptions name that source.
const char kSource[] = "lumetra.win32.cpp";

}  // namespace

// ---- CCmdLine

CCmdLine::CCmdLine(const std::wstring commandLine) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(commandLine.c_str(), &count);
  if (words == nullptr) {
    // nothing could be split: the parser holds no switches
    OutputDebugStringW(L"lumetra::win32::CCmdLine: the command line could not be split.\n");
    return;
  }
  try {
    Process(count, words);
  } catch (...) {
    LocalFree(words);
    throw;
  }
  if (LocalFree(words) != nullptr)
    throw lumetra::err::CException(1, L"expression failed.", kSource, LUMETRA_FUNCTION, __LINE__);
}

CCmdLine::CCmdLine(int count, const wchar_t* const* words) { Process(count, words); }

CCmdLine::~CCmdLine() = default;

bool CCmdLine::IsSwitch(const std::wstring& word) const {
  // Only "-" starts a switch here: "/" starts an absolute path.
  return !word.empty() && word[0] == L'-';
}

std::wstring CCmdLine::GetSwitchName(const std::wstring& word) const {
  if (!IsSwitch(word)) return std::wstring();
  if (word.size() >= 2 && word[1] == L'-') return word.substr(2);
  return word.substr(1);
}

void CCmdLine::Process(int count, const wchar_t* const* words) {
  if (words == nullptr) return;
  int i = 0;
  while (i < count && !IsSwitch(words[i] ? words[i] : L"")) ++i;  // words before the first switch
  while (i < count) {
    std::wstring name = GetSwitchName(words[i]);
    std::vector<std::wstring> args;
    for (++i; i < count; ++i) {
      std::wstring word = words[i] ? words[i] : L"";
      if (IsSwitch(word)) break;
      args.push_back(word);
    }
    m_switches[name] = args;  // a later occurrence replaces an earlier one
  }
}

bool CCmdLine::HasSwitch(const std::wstring& name) const { return m_switches.count(name) != 0; }

std::wstring CCmdLine::GetArg(const std::wstring& name) const {
  auto it = m_switches.find(name);
  if (it == m_switches.end() || it->second.empty()) return std::wstring();
  return it->second.front();
}

void CCmdLine::GetArgs(const std::wstring& name, std::vector<std::wstring>& out) const {
  out.clear();
  auto it = m_switches.find(name);
  if (it != m_switches.end()) out = it->second;
}

int CCmdLine::GetArgCount() const { return static_cast<int>(m_switches.size()); }

// ---- CComInit, COleInit

CComInit::CComInit() : m_hr(CoInitialize(nullptr)) {}

CComInit::~CComInit() {
  if (m_hr == S_OK) CoUninitialize();
}

COleInit::COleInit() : m_hr(OleInitialize(nullptr)) {}

COleInit::~COleInit() {
  if (m_hr == S_OK) OleUninitialize();
}

// ---- CHourglass

CHourglass::CHourglass() : m_previous(nullptr) {
  HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  if (wait == nullptr) throw lumetra::err::CException(FormatLastError(), kSource, LUMETRA_FUNCTION, __LINE__);
  m_previous = SetCursor(wait);
}

CHourglass::~CHourglass() { SetCursor(m_previous); }

// ---- CSingleInstance

CSingleInstance::CSingleInstance(const std::wstring mutexName) {
  SetLastError(ERROR_SUCCESS);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, mutexName.c_str());
  if (mutex == nullptr) return;  // no access to the name: not first, nothing held
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    m_mutex = mutex;
    return;
  }
  // The mutex existed, so the initial ownership asked for was not granted and there is
  // nothing to release. Releasing anyway would take the ownership of another object of
  // this thread that does hold it.
  if (!CloseHandle(mutex)) throw lumetra::err::CException(FormatLastError(), kSource, LUMETRA_FUNCTION, __LINE__);
}

CSingleInstance::~CSingleInstance() {
  if (m_mutex == nullptr) return;
  ReleaseMutex(m_mutex);
  CloseHandle(m_mutex);
}

bool CSingleInstance::IsFirst() const { return m_mutex != nullptr; }

// ---- CSuspendMemoryLeakTracking

CSuspendMemoryLeakTracking::CSuspendMemoryLeakTracking() = default;

CSuspendMemoryLeakTracking::~CSuspendMemoryLeakTracking() = default;

}  // namespace lumetra::win32
