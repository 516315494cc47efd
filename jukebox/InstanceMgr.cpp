// Single-instance start-up: the first copy owns "Global\Lumetra.Mutex" and serves the DDE topic;
// a later copy hands its command line to the first and usually ends.
#include "jukebox/InstanceMgr.h"

#include "shared/lumetra.error.h"

#include <win/thread.h>

#include <deque>
#include <string>
#include <vector>

namespace lumetra {

namespace {

// Decides at start-up whether this process is the first copy, and carries command lines from later
// copies to it. The constructor does the whole negotiation: the first copy registers a DDE name
// and returns, while a later one connects, sends its raw command line as UTF-16 and usually marks
// itself to end. In the first copy the DDE callback decodes the text and either applies it or
// queues it. The queue is emptied once both the application and the user interface have been set.
const char kSource[] = "InstanceMgr";
const char kConstructor[] = "CInstanceMgr::CInstanceMgr";
const wchar_t kMutexName[] = L"Global\\Lumetra.Mutex";
const wchar_t kServerName[] = L"Lumetra.Didivuv.Server";
const wchar_t kTopicName[] = L"Lumetra.Didivuv.Topic";
constexpr DWORD kDdeCommands = APPCLASS_STANDARD | CBF_SKIP_REGISTRATIONS | CBF_SKIP_UNREGISTRATIONS;
constexpr DWORD kConnectRetryMs = 250;
constexpr int kConnectAttempts = 120;  // 30 s for the first copy to come up

// The forwarding targets and the lines kept until the user interface exists. Used on the main
// thread only: the entry function sets them there and the DDE callback runs there.
lumetra::IApp* g_app = nullptr;
lumetra::IGui* g_gui = nullptr;
std::deque<std::wstring> g_pendingLines;

// The source and method names are fixed to the constructor, so this suits only failures raised
// there; callers pass __LINE__ to mark the spot.
[[noreturn]] void Fail(const std::wstring& message, int line) {
  throw lumetra::err::CException(message, kSource, kConstructor, line);
}

// UTF-16 units of the text, with a terminating zero.
std::vector<char16_t> ToUtf16(const std::wstring& text) {
  std::vector<char16_t> units;
  for (wchar_t ch : text) {
    uint32_t c = static_cast<uint32_t>(ch);
    if (c >= 0x10000) {
      // Characters above 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
      // upper bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
      c -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3ff)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  units.push_back(0);
  return units;
}

// UTF-16 bytes up to the first zero unit or the end.
std::wstring FromUtf16(const std::vector<BYTE>& bytes) {
  std::wstring text;
  // Reads two bytes at a time, low byte first; an odd byte at the end is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t unit = bytes[i] | (bytes[i + 1] << 8);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t low = bytes[i + 2] | (bytes[i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        // Reverses the split in ToUtf16(): 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. A surrogate without its partner falls through and is kept as a single
        // character.
        text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        // Skips the low half; with the loop's own step, a pair advances four bytes.
        i += 2;
        continue;
      }
    }
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}

}  // namespace

CInstanceMgr::CInstanceMgr(CCommandLine* commandLine) : m_commandLine(commandLine), m_singleInstance(kMutexName) {
  // With help shown there is nothing to forward or serve. m_ddeInstance stays 0, so the destructor
  // leaves DDE alone.
  if (m_commandLine->IsHelpShown()) {
    m_endThisCopy = true;
    return;
  }
  UINT result = DdeInitializeW(&m_ddeInstance, &CInstanceMgr::InstanceMgrCallback, kDdeCommands, 0);
  if (result != DMLERR_NO_ERROR) {
    m_ddeInstance = 0;
    Fail(L"DdeInitialize Failed: " + std::to_wstring(result), __LINE__);
  }
  // From here a throw skips the destructor: undo what was made.
  try {
    m_serverName = DdeCreateStringHandleW(m_ddeInstance, kServerName, CP_WINUNICODE);
    if (!m_serverName)
      Fail(L"DdeCreateStringHandle(Server) failed: " + std::to_wstring(DdeGetLastError(m_ddeInstance)), __LINE__);
    m_topicName = DdeCreateStringHandleW(m_ddeInstance, kTopicName, CP_WINUNICODE);
    if (!m_topicName)
      Fail(L"DdeCreateStringHandle(Topic) failed: " + std::to_wstring(DdeGetLastError(m_ddeInstance)), __LINE__);

    if (m_singleInstance.IsFirst()) {
      m_registration = DdeNameService(m_ddeInstance, m_serverName, nullptr, DNS_REGISTER);
      if (!m_registration)
        Fail(L"DdeNameService() failed: " + std::to_wstring(DdeGetLastError(m_ddeInstance)), __LINE__);
      return;
    }

    HCONV conversation = nullptr;
    UINT connectError = DMLERR_NO_ERROR;
    // The first copy takes the mutex before it registers its DDE name, so a later copy can arrive
    // in between and find no server yet; hence the retries.
    for (int attempt = 0; attempt < kConnectAttempts && !conversation; ++attempt) {
      // The first attempt does not wait, so 120 attempts sleep at most 119 times, 29.75 s in all,
      // besides the time spent connecting.
      if (attempt > 0) Sleep(kConnectRetryMs);
      conversation = DdeConnect(m_ddeInstance, m_serverName, m_topicName, nullptr);
      if (!conversation) connectError = DdeGetLastError(m_ddeInstance);
      // the channel itself cannot be made (the layer has said why): waiting changes nothing
      if (connectError == DMLERR_SYS_ERROR) break;
    }
    if (!conversation && connectError == DMLERR_SYS_ERROR)
      Fail(L"DdeConnect() failed: the channel to the running copy cannot be made: " + std::to_wstring(connectError),
           __LINE__);
    if (!conversation)
      Fail(L"DdeConnect() failed: no running copy answered: " + std::to_wstring(connectError), __LINE__);

    std::vector<char16_t> data = ToUtf16(m_commandLine->GetRawText());
    // The bytes are UTF-16 despite CF_TEXT; the callback ignores the format and always decodes
    // UTF-16. The timeout of 0 keeps this copy from waiting while the running one carries out the
    // line.
    HDDEDATA sent =
        DdeClientTransaction(reinterpret_cast<LPBYTE>(data.data()), static_cast<DWORD>(data.size() * sizeof(char16_t)),
                             conversation, nullptr, CF_TEXT, XTYP_EXECUTE, 0, nullptr);
    if (!sent) {
      UINT error = DdeGetLastError(m_ddeInstance);
      // A missing acknowledgement is expected with that timeout and counts as forwarded; any other
      // error is fatal.
      if (error != DMLERR_EXECACKTIMEOUT) {
        DdeDisconnect(conversation);
        Fail(L"DdeClientTransaction() failed: " + std::to_wstring(error), __LINE__);
      }
    }
    if (!DdeDisconnect(conversation))
      Fail(L"DdeDisconnect() call failed: " + std::to_wstring(DdeGetLastError(m_ddeInstance)), __LINE__);
    // When multiple instances are allowed, the line has still been sent to the first copy, but
    // this one carries on without registering a DDE name.
    if (!m_commandLine->IsMultipleInstancesAllowed()) m_endThisCopy = true;
  } catch (...) {
    if (m_registration) DdeNameService(m_ddeInstance, m_serverName, nullptr, DNS_UNREGISTER);
    DdeUninitialize(m_ddeInstance);
    throw;
  }
}

CInstanceMgr::~CInstanceMgr() {
  // The name is withdrawn while its string handle and the DDE instance still exist, since the call
  // needs both.
  if (m_registration) DdeNameService(m_ddeInstance, m_serverName, nullptr, DNS_UNREGISTER);
  if (m_ddeInstance) {
    if (m_serverName) DdeFreeStringHandle(m_ddeInstance, m_serverName);
    if (m_topicName) DdeFreeStringHandle(m_ddeInstance, m_topicName);
    DdeUninitialize(m_ddeInstance);
  }
}

HDDEDATA CALLBACK CInstanceMgr::InstanceMgrCallback(UINT type, UINT, HCONV, HSZ, HSZ, HDDEDATA hdata, ULONG_PTR,
                                                    ULONG_PTR) {
  const HDDEDATA acknowledged = reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
  // Other transactions get the same non-zero answer; for a connect request that accepts the
  // conversation, where 0 would refuse it.
  if (type != XTYP_EXECUTE) return acknowledged;
  // A null buffer asks only for the size. Returning on 0 also keeps &vecData[0] below from
  // touching an empty vector.
  DWORD dwSizeBytes = DdeGetData(hdata, nullptr, 0, 0);
  if (dwSizeBytes == 0) return acknowledged;
  std::vector<BYTE> vecData(dwSizeBytes);
  if (DdeGetData(hdata, LPBYTE(&vecData[0]), dwSizeBytes, 0) != dwSizeBytes)
    lumetra::err::CVerify(L"DdeGetData(hdata, LPBYTE(&vecData[0]), dwSizeBytes, 0) == dwSizeBytes", L"InstanceMgr",
                          L"CInstanceMgr::InstanceMgrCallback", __LINE__);
  std::wstring text = FromUtf16(vecData);
  if (!g_gui || !g_app) {
    g_pendingLines.push_back(text);  // no user interface yet: applied once it exists
    return acknowledged;
  }
  ApplyForwarded(text);
  return acknowledged;
}

void CInstanceMgr::ApplyForwarded(const std::wstring& text) {
  // A bad forwarded line must not end the running copy or leave the DDE callback.
  try {
    CCommandLine commandLine(text);
    ExecuteCommandLine(commandLine, g_app, g_gui, true);
    // Reached only when the line was carried out without a throw, so a dropped line does not raise
    // the window.
    BringMainWindowToFront();
  } catch (const lumetra::err::CException& e) {
    if (g_app) g_app->Log(L"forwarded command line dropped: " + e.GetDisplayString(), lumetra::IApp::LOGGER_DIAG);
  } catch (...) {
    if (g_app) g_app->Log(L"forwarded command line dropped", lumetra::IApp::LOGGER_DIAG);
  }
}

void CInstanceMgr::SetApplication(lumetra::IApp* app) {
  g_app = app;
  // Passing the current interface back in reuses the queue loop, so the two setters may be called
  // in either order.
  SetUserInterface(g_gui);
}

void CInstanceMgr::SetUserInterface(lumetra::IGui* gui) {
  g_gui = gui;
  // Both targets are tested before every line: if applying one clears a target, the rest stay
  // queued.
  while (g_gui && g_app && !g_pendingLines.empty()) {
    std::wstring text = g_pendingLines.front();
    // Removed before it is applied, so a nested call into this loop goes on with the next line
    // instead of repeating this one.
    g_pendingLines.pop_front();
    ApplyForwarded(text);
  }
}

}  // namespace lumetra
