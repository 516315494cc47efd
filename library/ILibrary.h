// The media library as the application shell sees it: a local library and a portable-device
// library, each over one database file, and the factories that make and delete them.
#pragma once

#include <string>

namespace lumetra {

class IApp;
class IArtCacheMgr;
class IDeviceMgr;

class ILibrary {
public:
  // Opens the database, creating or upgrading it as needed; returns when done. Throws
  // lumetra::err::CException on failure.
  virtual void Open(const std::wstring& databasePath) = 0;
  virtual void Close() = 0;
  virtual ~ILibrary() {}
};

}  // namespace lumetra

namespace lumetra::factory {

// Both return a library not yet open; each keeps the art cache (and the device manager).
ILibrary* CreateLibrary(IApp* app, IArtCacheMgr* artCache);
ILibrary* CreateDeviceLibrary(IApp* app, IArtCacheMgr* artCache, IDeviceMgr* deviceMgr);
// Each ignores a pointer of the other kind.
void DestroyLibrary(ILibrary* library);
void DestroyDeviceLibrary(ILibrary* library);

}  // namespace lumetra::factory
