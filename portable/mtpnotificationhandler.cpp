// Device notifications and transfer progress: the platform's callbacks become the device
// manager's arrival and removal events and the device's transfer events.
#include "portable/mtpnotificationhandler.h"

#include <win/atlbase.h>

#include "portable/DeviceMgr.h"
#include "portable/devicelog.h"
#include "portable/mtpdevice.h"
#include "portable/mtpmedia.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <cstdint>
#include <iterator>

namespace lumetra {

// ---- CMtpNotificationHandler -------------------------------------------------------------------

CMtpNotificationHandler::CMtpNotificationHandler(IApp* app, CDeviceMgr* target, IWMDeviceManager3* manager)
    : m_app(app), m_manager(manager), m_target(target) {
  // This reference keeps the manager alive for as long as the handler may have to unsubscribe; the
  // destructor gives it back.
  if (m_manager) m_manager->AddRef();
  const char* fn = "CMtpNotificationHandler::CMtpNotificationHandler";
  CComPtr<IConnectionPointContainer> container;
  HRESULT hr = m_manager
                   ? m_manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))
                   : E_POINTER;
  CComPtr<IConnectionPoint> point;
  // Each step runs only when the one before it succeeded, so hr ends up holding the first failure
  // and a null container or point is never dereferenced.
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID_IWMDMNotification, &point);
  if (SUCCEEDED(hr)) hr = point->Advise(static_cast<IWMDMNotification*>(this), &m_cookie);
  if (FAILED(hr)) {
    // A constructor that throws gets no destructor call, so the reference taken above has to be
    // given back here.
    if (m_manager) m_manager->Release();
    LUMETRA_THROW_HR_IN(fn, hr, L"");
  }
}

// Destructors are noexcept by default, so without noexcept(false) the throw at the end would
// terminate the process. The manager needs no null check: the constructor throws when it is null,
// so a finished handler has one.
CMtpNotificationHandler::~CMtpNotificationHandler() noexcept(false) {
  HRESULT hr = S_OK;
  if (m_cookie) {
    CComPtr<IConnectionPointContainer> container;
    hr = m_manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    CComPtr<IConnectionPoint> point;
    if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID_IWMDMNotification, &point);
    if (SUCCEEDED(hr)) hr = point->Unadvise(m_cookie);
    m_cookie = 0;
  }
  // Released before the throw, so a failed Unadvise does not leak the manager. The container and
  // point pointers have already gone out of scope by now.
  m_manager->Release();
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpNotificationHandler::~CMtpNotificationHandler", hr, L"");
}

HRESULT CMtpNotificationHandler::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (riid != IID_IWMDMNotification && riid != IID_IUnknown) return E_NOINTERFACE;
  *object = static_cast<IWMDMNotification*>(this);
  // The caller receives a counted reference and owes one Release for it.
  AddRef();
  return S_OK;
}

ULONG CMtpNotificationHandler::AddRef() { return ++m_refs; }

// Reaching zero deletes nothing, so the count does not control the object's lifetime. The loop
// retries when another thread changes the count in between, as a failed exchange reloads now. It
// stops at zero: 2 becomes 1, 1 becomes 0, and an extra call on 0 returns 0 instead of wrapping
// round.
ULONG CMtpNotificationHandler::Release() {
  ULONG now = m_refs.load();
  while (now > 0 && !m_refs.compare_exchange_weak(now, now - 1)) {}
  return now > 0 ? now - 1 : 0;
}

// Only arrival and removal are passed on; other messages are accepted with S_OK and ignored. A
// null canonical name reaches the listeners as an empty string.
HRESULT CMtpNotificationHandler::WMDMMessage(DWORD messageType, LPCWSTR canonicalName) {
  if (!m_target) return S_FALSE;
  std::wstring name = canonicalName ? canonicalName : L"";
  if (messageType == WMDM_MSG_DEVICE_ARRIVAL) {
    if (m_app) portable::Log(m_app, L"WMDM_MSG_DEVICE_ARRIVAL");
    m_target->OnDeviceArrival.Raise(name);
  } else if (messageType == WMDM_MSG_DEVICE_REMOVAL) {
    if (m_app) portable::Log(m_app, L"WMDM_MSG_DEVICE_REMOVAL");
    m_target->OnDeviceRemoval.Raise(name);
  }
  return S_OK;
}

// ---- CMtpProgress -------------------------------------------------------------------------------

namespace {
std::wstring UuidText(const GUID& id) {
  WCHAR* text = nullptr;
  std::wstring out;
  if (UuidToStringW(&id, &text) == 0 && text) out = text;
  // The text was allocated by UuidToStringW and must be freed with its own counterpart, after the
  // copy into out.
  RpcStringFreeW(&text);
  return out;
}
// As a stream writes a pointer ("0" for none, else "0x" and lower-case hex digits), without
// the stream: every progress report of a transfer logs one.
std::wstring Pointer(const void* p) {
  auto value = reinterpret_cast<uintptr_t>(p);
  if (value == 0) return L"0";
  wchar_t text[2 + 2 * sizeof value];
  size_t at = std::size(text);
  // Digits come out lowest first, so the buffer is filled from its end. For 0x2AF it stores f, a,
  // 2, then x and 0, and the last five characters read "0x2af". Two digits per byte plus the
  // prefix is the longest case, so the index cannot go below zero.
  for (; value; value >>= 4) text[--at] = L"0123456789abcdef"[value & 0xF];
  text[--at] = L'x';
  text[--at] = L'0';
  return std::wstring(text + at, std::size(text) - at);
}
// HRESULT is signed; the cast logs E_FAIL (0x80004005) as 2147500037 rather than as a negative
// number.
std::wstring Unsigned(HRESULT hr) { return std::to_wstring(static_cast<uint32_t>(hr)); }
}  // namespace

CMtpProgress::CMtpProgress(IApp* app, CMtpDevice* device) : m_app(app), m_device(device) {}

// Sets the state that the later callbacks read. Clearing m_failure matters: a failure left from an
// earlier transfer would make StepTransfer refuse the first report of this one.
void CMtpProgress::SetTransfer(const std::wstring& name, const std::map<std::wstring, std::wstring>& attributes,
                               const std::wstring& folder, const CMtpMedia& folderObject) {
  m_strCopyFile = name;
  m_attributes = attributes;
  m_folder = folder;
  m_folderObject = folderObject;
  m_ended = false;
  m_failure = S_OK;
}

HRESULT CMtpProgress::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  // One pointer serves all three progress interfaces, since each version derives from the one
  // before it.
  if (riid != IID_IWMDMProgress3 && riid != IID_IWMDMProgress2 && riid != IID_IWMDMProgress && riid != IID_IUnknown)
    return E_NOINTERFACE;
  *object = static_cast<IWMDMProgress3*>(this);
  AddRef();
  return S_OK;
}

ULONG CMtpProgress::AddRef() { return ++m_refs; }

ULONG CMtpProgress::Release() {
  ULONG now = m_refs.load();
  while (now > 0 && !m_refs.compare_exchange_weak(now, now - 1)) {}
  return now > 0 ? now - 1 : 0;
}

// A listener's exception must not leave a callback: it would unwind through the platform's
// transfer, which then neither ends nor cleans up. A throwing listener fails the transfer
// instead: at once from a progress report, at the next one from the begin.
template <class Call>
HRESULT CMtpProgress::Guard(const wchar_t* callback, Call call) {
  try {
    return call();
  } catch (const err::CException& e) {
    portable::Log(m_app,
                  std::wstring(L"CMtpProgress::") + callback + L"(): listener failed: " + e.GetErrorCodeString());
    // An exception that carries a success code still has to fail the transfer, so it is turned
    // into E_FAIL.
    return FAILED(e.GetErrorCodeHresult()) ? e.GetErrorCodeHresult() : E_FAIL;
  } catch (const std::exception& e) {
    portable::Log(m_app, std::wstring(L"CMtpProgress::") + callback + L"(): listener failed: " +
                             str::ConvertA2W(e.what(), CP_ACP));
    return E_FAIL;
  } catch (...) {
    portable::Log(m_app, std::wstring(L"CMtpProgress::") + callback + L"(): listener failed");
    return E_FAIL;
  }
}

HRESULT CMtpProgress::StartTransfer(DWORD estimatedTicks) {
  HRESULT hr = Guard(L"Begin", [&] { return m_device->TransferBegin(estimatedTicks, m_strCopyFile); });
  // Kept so that the next progress report fails too, even if the platform ignores the result of
  // the begin.
  if (FAILED(hr)) m_failure = hr;
  return hr;
}

HRESULT CMtpProgress::StepTransfer(DWORD transpiredTicks) {
  // A failure sticks: once a listener has failed, later reports return the same code without
  // calling the device again, until the transfer ends or SetTransfer starts another.
  if (FAILED(m_failure)) return m_failure;
  HRESULT hr = Guard(L"Progress", [&] { return m_device->TransferProgress(m_strCopyFile, transpiredTicks); });
  if (FAILED(hr)) m_failure = hr;
  return hr;
}

HRESULT CMtpProgress::Begin(DWORD estimatedTicks) {
  portable::Log(m_app,
                L"IWMDMProgress::Begin( " + std::to_wstring(estimatedTicks) + L" ): m_strCopyFile = " + m_strCopyFile);
  return StartTransfer(estimatedTicks);
}

HRESULT CMtpProgress::Progress(DWORD transpiredTicks) {
  portable::Log(
      m_app, L"IWMDMProgress::Progress( " + std::to_wstring(transpiredTicks) + L" ): m_strCopyFile = " + m_strCopyFile);
  return StepTransfer(transpiredTicks);
}

HRESULT CMtpProgress::End() {
  portable::Log(m_app, L"IWMDMProgress::End(): m_strCopyFile = " + m_strCopyFile);
  // This form carries no completion code, so the end counts as a success and the album may be
  // rebuilt.
  Finish(S_OK);
  return S_OK;
}

HRESULT CMtpProgress::End2(HRESULT completionCode) {
  portable::Log(m_app, L"IWMDMProgress2::End2( " + Unsigned(completionCode) + L" ): m_strCopyFile = " + m_strCopyFile);
  Finish(completionCode);
  return S_OK;
}

HRESULT CMtpProgress::Begin3(GUID eventId, DWORD estimatedTicks, OPAQUECOMMAND* context) {
  portable::Log(m_app, L"IWMDMProgress3::Begin3( " + UuidText(eventId) + L", " + std::to_wstring(estimatedTicks) +
                           L", " + Pointer(context) + L" ): m_strCopyFile = " + m_strCopyFile);
  if (eventId != EVENT_WMDM_CONTENT_TRANSFER) return S_OK;
  return StartTransfer(estimatedTicks);
}

HRESULT CMtpProgress::Progress3(GUID eventId, DWORD transpiredTicks, OPAQUECOMMAND* context) {
  portable::Log(m_app, L"IWMDMProgress3::Progress3( " + UuidText(eventId) + L", " + std::to_wstring(transpiredTicks) +
                           L", " + Pointer(context) + L" ): m_strCopyFile = " + m_strCopyFile);
  if (eventId != EVENT_WMDM_CONTENT_TRANSFER) return S_OK;
  return StepTransfer(transpiredTicks);
}

HRESULT CMtpProgress::End3(GUID eventId, HRESULT completionCode, OPAQUECOMMAND* context) {
  portable::Log(m_app, L"IWMDMProgress3::End3( " + UuidText(eventId) + L", " + Unsigned(completionCode) + L", " +
                           Pointer(context) + L" ): m_strCopyFile = " + m_strCopyFile);
  // The end of another kind of event must not reach Finish, which would clear the name and report
  // the transfer as ended while it is still running.
  if (eventId != EVENT_WMDM_CONTENT_TRANSFER) return S_OK;
  Finish(completionCode);
  return S_OK;
}

HRESULT CMtpProgress::EndDelete(HRESULT completionCode) {
  portable::Log(m_app,
                L"CMtpProgress::EndDelete( " + Unsigned(completionCode) + L" ): m_strCopyFile = " + m_strCopyFile);
  m_ended = true;
  m_failure = S_OK;
  std::wstring name;
  // The name is taken out before the callback, so a name set by a listener during DeleteEnd is not
  // wiped afterwards.
  name.swap(m_strCopyFile);
  Guard(L"EndDelete", [&] { return m_device->DeleteEnd(name, completionCode); });
  return S_OK;
}

// The order matters: UpdateAlbum still needs the name and the folder object, so both are cleared
// only after it. Listeners hear of the end last, when the album work is over and this object is
// ready for another SetTransfer.
void CMtpProgress::Finish(HRESULT result) {
  m_ended = true;
  m_failure = S_OK;
  if (SUCCEEDED(result)) UpdateAlbum();
  m_folderObject = {};
  std::wstring name;
  name.swap(m_strCopyFile);
  // Guard's result is dropped: the transfer is already over, so a failing listener is only logged.
  Guard(L"End", [&] { return m_device->TransferEnd(name, result); });
}

void CMtpProgress::UpdateAlbum() {
  // A copy to the device only: its name is a PC path and it knows its device folder, a track
  // folder of an artist's album below "Music".
  if (m_strCopyFile.empty() || portable::IsDevicePath(m_strCopyFile) || !CMtpMedia::IsTrackFolder(m_folder)) return;
  // Both tags must be present and not empty, because the album object is named from album and
  // artist.
  auto artist = m_attributes.find(L"ARTIST_NAME");
  auto album = m_attributes.find(L"ALBUM_NAME");
  if (artist == m_attributes.end() || album == m_attributes.end() || artist->second.empty() || album->second.empty())
    return;
  // The album and its members are rebuilt between the platform's calls: no further progress of
  // this object may start, so the album work runs on copies of what it needs.
  std::map<std::wstring, std::wstring> attributes = m_attributes;
  // Declared outside the try block because the handler's log line needs it as well.
  std::wstring folderPath = m_folder;
  try {
    // The stored folder object saves a lookup; the path is used only when that object has no
    // storage.
    CMtpMedia folder = m_folderObject.HasStorage() ? m_folderObject : m_device->GetMedia(folderPath, false);
    if (folder.Name().empty()) return;
    // The members are the objects just listed: no second walk from the root for each.
    std::vector<CMtpMedia> tracks;
    folder.ResetChildren();
    // An object with an empty name marks the end of the list. The moved-from child is assigned
    // anew before its name is read again.
    for (CMtpMedia child = folder.NextChild(); !child.Name().empty(); child = folder.NextChild())
      tracks.push_back(std::move(child));
    CMtpMedia albums = m_device->GetMedia(L"device:/Albums", true);
    CMtpMedia::CreateAlbum(attributes, albums, tracks);
  } catch (...) {
    // The file itself has arrived by now, so an exception here is logged and goes no further;
    // Finish still reports the transfer's own result.
    portable::Log(m_app, L"CMtpProgress::UpdateAlbum(): the album of " + folderPath + L" was not rebuilt");
  }
}

}  // namespace lumetra
