// Portable device support as the application shell sees it: the device manager and the
// factory that makes and deletes it.
#pragma once

namespace lumetra {

class IApp;

class IDeviceMgr {
public:
  virtual ~IDeviceMgr() {}
};

}  // namespace lumetra

namespace lumetra::factory {

IDeviceMgr* CreateDeviceMgr(IApp* app);
// Deletes the manager and sets the caller's pointer to null.
void DestroyDeviceMgr(IDeviceMgr*& deviceMgr);

}  // namespace lumetra::factory
