// The interim device manager: no device is ever connected, until portable device support takes
// its place behind the same factory.
#include "portable/IDeviceMgr.h"

#include <memory>

namespace lumetra {
namespace {

class CDeviceMgr : public IDeviceMgr {
public:
  explicit CDeviceMgr(IApp* app) : m_app(app) {}

private:
  IApp* m_app;  // not owned
};

}  // namespace
}  // namespace lumetra

namespace lumetra::factory {

IDeviceMgr* CreateDeviceMgr(IApp* app) { return std::make_unique<CDeviceMgr>(app).release(); }

void DestroyDeviceMgr(IDeviceMgr*& deviceMgr) {
  std::unique_ptr<IDeviceMgr> owned(deviceMgr);
  deviceMgr = nullptr;
}

}  // namespace lumetra::factory
