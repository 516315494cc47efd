// The local and the portable-mirror library objects and the factories of lumetra.library.
#include "library/Library.h"

#include "library/IMediaEditor.h"

#include <memory>

namespace lumetra {

// ---- CLibrary ---------------------------------------------------------------------------------

CLibrary::CLibrary(IApp* app, IArtCacheMgr* artCache) : CLibraryBase(app, L"library") {
  std::unique_ptr<IMediaEditor> editor(lumetra::factory::CreateMediaEditor(app, artCache, this));
  // One editor serves the process; a second local library uses the first one's.
  if (CMediaEditorUse::Install(editor.get())) m_editor = editor.release();
}

CLibrary::~CLibrary() {
  if (m_editor) {
    CMediaEditorUse::Uninstall(m_editor);
    lumetra::factory::DestroyMediaEditor(m_editor);
    m_editor = nullptr;
  }
  // The backup is taken after the last commit, so it holds every change of the session.
  CommitHeldTransaction();
  ShutdownBackup();
}

// ---- CDeviceLibrary ---------------------------------------------------------------------------

CDeviceLibrary::CDeviceLibrary(IApp* app, IArtCacheMgr*, IDeviceMgr* deviceMgr)
    : CLibraryBase(app, L"device_library"), m_deviceMgr(deviceMgr) {
  // The device manager declares no connection events yet; the handlers below wait for them.
}

CDeviceLibrary::~CDeviceLibrary() {}

std::wstring CDeviceLibrary::GetDbKey() { return L"devicelibrary.db"; }

std::wstring CDeviceLibrary::GetBackupPathKey() { return L"devicelibrary.backuppath"; }

void CDeviceLibrary::OnDeviceConnect(void* device, const std::wstring&, const std::wstring&, uint32_t) {
  void* none = nullptr;
  m_connectedDevice.compare_exchange_strong(none, device);
}

void CDeviceLibrary::OnDeviceConnectFailed(const std::wstring&, uint32_t) {}

void CDeviceLibrary::OnDeviceDisconnect(void* device) {
  void* connected = device;
  m_connectedDevice.compare_exchange_strong(connected, nullptr);
}

}  // namespace lumetra

namespace lumetra::factory {

ILibrary* CreateLibrary(IApp* app, IArtCacheMgr* artCache) {
  return std::make_unique<CLibrary>(app, artCache).release();
}

ILibrary* CreateDeviceLibrary(IApp* app, IArtCacheMgr* artCache, IDeviceMgr* deviceMgr) {
  return std::make_unique<CDeviceLibrary>(app, artCache, deviceMgr).release();
}

void DestroyLibrary(ILibrary* library) { std::unique_ptr<CLibrary> owned(dynamic_cast<CLibrary*>(library)); }

void DestroyDeviceLibrary(ILibrary* library) {
  std::unique_ptr<CDeviceLibrary> owned(dynamic_cast<CDeviceLibrary*>(library));
}

}  // namespace lumetra::factory
