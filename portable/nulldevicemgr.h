// A device manager that sees no device: every operation answers as the disabled manager does.
// For stand-ins (tests of the shell and its neighbours) that need an IDeviceMgr.
#pragma once

#include "shared/IDeviceMgr.h"

namespace lumetra {

class CNullDeviceMgr : public IDeviceMgr {
public:
  int GetDeviceMgrVersion() override { return 0; }
  int GetNumDevices() override { return 0; }
  bool ReservedA(int) override { return false; }
  void Connect(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&) override {}
  void ConnectByIndex(int, const std::wstring&, const std::wstring&, const std::wstring&,
                      const std::wstring&) override {}
  void Disconnect(CMtpDevice*) override {}
  bool IsBusy(CMtpDevice*) override { return false; }
  void Scan(CMtpDevice*) override {}
  bool Exist(CMtpDevice*, const std::wstring&) override { return false; }
  AttributeMap ReservedB(CMtpDevice*, const std::wstring&) override { return {}; }
  void CopyToDevice(CMtpDevice*, const std::wstring&, const std::wstring&, const AttributeMap&, bool) override {}
  void CopyToPC(CMtpDevice*, const std::wstring&, const std::wstring&, bool) override {}
  void ReservedC(CMtpDevice*, const std::wstring&, const std::wstring&, bool) override {}
  std::vector<std::wstring> ReservedD(CMtpDevice*, const std::wstring&) override { return {}; }
  void Delete(CMtpDevice*, const std::wstring&, bool) override {}
  void CancelTransfer(CMtpDevice*) override {}
  void SendCommand(CMtpDevice*, const std::vector<unsigned int>&, const void*, uint32_t) override {}
  void GetDeviceProperties(CMtpDevice*) override {}
  void GetSizeStatistics(CMtpDevice*) override {}
};

}  // namespace lumetra
