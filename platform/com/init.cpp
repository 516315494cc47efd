// Per-thread COM and OLE initialisation counts with their apartment model, as CoInitialize,
// OleInitialize and their partners report them.
#include <win/com.h>
#include <win/lumetra_test_hooks.h>

#include <atomic>

namespace {

// Owned by the thread itself; no other thread reads it.
struct ThreadCom {
  // OleInitialize adds to this count as well, so it covers both kinds of initialisation.
  int comCount = 0;
  // Counts only while comCount is above zero; the last CoUninitialize leaves the old value behind
  // and the next first call overwrites it.
  DWORD apartment = COINIT_APARTMENTTHREADED;
  int oleCount = 0;
};
thread_local ThreadCom t_com;

}  // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
  if (reserved != nullptr) return E_INVALIDARG;
  // Only the apartment bit is looked at; other COINIT flags are accepted and dropped.
  DWORD apartment = (coInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
  if (t_com.comCount > 0) {
    // A refused call adds no count, so the caller must not pair it with CoUninitialize.
    if (t_com.apartment != apartment) return RPC_E_CHANGED_MODE;
    ++t_com.comCount;
    return S_FALSE;
  }
  t_com.apartment = apartment;
  t_com.comCount = 1;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_com.comCount > 0) --t_com.comCount;
}

HRESULT OleInitialize(LPVOID reserved) {
  HRESULT hr = CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return hr;
  // The result follows the OLE count alone: after a plain CoInitialize, the first OleInitialize
  // still gives S_OK.
  return t_com.oleCount++ == 0 ? S_OK : S_FALSE;
}

void OleUninitialize() {
  // An unmatched call stops here, so it cannot take away a count that CoInitialize holds.
  if (t_com.oleCount == 0) return;
  --t_com.oleCount;
  CoUninitialize();
}

int LumetraComInitCount() { return t_com.comCount; }
int LumetraOleInitCount() { return t_com.oleCount; }
DWORD LumetraComApartment() { return t_com.apartment; }

namespace {
std::atomic<bool> g_securitySet{false};
}

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD authnLevel, DWORD impLevel, void*, DWORD, void*) {
  if (authnLevel > 6 || impLevel > 4) return E_INVALIDARG;
  // Test and set are one step, so of several threads calling at once just one gets S_OK; rejected
  // levels return earlier and leave the flag clear.
  if (g_securitySet.exchange(true)) return RPC_E_TOO_LATE;
  return S_OK;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, wchar_t*, DWORD, DWORD, void*, DWORD) {
  return proxy ? S_OK : E_INVALIDARG;
}
