// The interim media libraries: they keep the database path they were opened with and hold no
// media yet, until the media library takes their place behind the same factories.
#include "library/ILibrary.h"

#include <memory>

namespace lumetra {
namespace {

class CLibrary : public ILibrary {
public:
  CLibrary(IApp* app, IArtCacheMgr* artCache) : m_app(app), m_artCache(artCache) {}
  void Open(const std::wstring& databasePath) override { m_path = databasePath; }
  void Close() override { m_path.clear(); }

private:
  IApp* m_app;               // not owned
  IArtCacheMgr* m_artCache;  // not owned
  std::wstring m_path;       // GUI thread only
};

class CDeviceLibrary : public ILibrary {
public:
  CDeviceLibrary(IApp* app, IArtCacheMgr* artCache, IDeviceMgr* deviceMgr)
      : m_app(app), m_artCache(artCache), m_deviceMgr(deviceMgr) {}
  void Open(const std::wstring& databasePath) override { m_path = databasePath; }
  void Close() override { m_path.clear(); }

private:
  IApp* m_app;               // not owned
  IArtCacheMgr* m_artCache;  // not owned
  IDeviceMgr* m_deviceMgr;   // not owned
  std::wstring m_path;       // GUI thread only
};

}  // namespace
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
