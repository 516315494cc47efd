// The two objects through which the platform's device manager calls back: the device
// notification handler (arrival and removal) and the per-device progress object (transfers).
#pragma once

#include <win/mswmdm.h>

#include "portable/mtpmedia.h"

#include <atomic>
#include <map>
#include <string>

namespace lumetra {

class IApp;
class CDeviceMgr;
class CMtpDevice;

class CMtpNotificationHandler : public IWMDMNotification {
public:
  // Registers with the platform device manager's notifications; throws CException on failure.
  CMtpNotificationHandler(IApp* app, CDeviceMgr* target, IWMDeviceManager3* manager);
  // Unregisters; a failing step throws CException to the destroying code.
  virtual ~CMtpNotificationHandler() noexcept(false);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;  // never deletes; the owner does
  HRESULT WMDMMessage(DWORD messageType, LPCWSTR canonicalName) override;

private:
  IApp* m_app;
  IWMDeviceManager3* m_manager;
  CDeviceMgr* m_target;
  DWORD m_cookie = 0;
  std::atomic<ULONG> m_refs{0};
};

class CMtpProgress : public IWMDMProgress3 {
public:
  CMtpProgress(IApp* app, CMtpDevice* device);
  virtual ~CMtpProgress() = default;

  // The name the next operation reports under, its attribute map and, for a copy to the
  // device, the device folder it goes into (where its album object is kept) and that folder's
  // object as the copy found it, so the album work does not look for it again.
  void SetTransfer(const std::wstring& name, const std::map<std::wstring, std::wstring>& attributes,
                   const std::wstring& folder = {}, const CMtpMedia& folderObject = {});
  // Lets go of the folder object given to SetTransfer (the copy's call is over).
  void ReleaseFolder() { m_folderObject = {}; }
  // Whether an end callback came since the last SetTransfer.
  bool Ended() const { return m_ended; }
  // Ends the operation as an end callback would, when none came.
  void Conclude(HRESULT result) {
    if (!m_ended) Finish(result);
  }

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;  // never deletes; the device does
  HRESULT Begin(DWORD estimatedTicks) override;
  HRESULT Progress(DWORD transpiredTicks) override;
  HRESULT End() override;
  HRESULT End2(HRESULT completionCode) override;
  HRESULT Begin3(GUID eventId, DWORD estimatedTicks, OPAQUECOMMAND* context) override;
  HRESULT Progress3(GUID eventId, DWORD transpiredTicks, OPAQUECOMMAND* context) override;
  HRESULT End3(GUID eventId, HRESULT completionCode, OPAQUECOMMAND* context) override;
  virtual HRESULT EndDelete(HRESULT completionCode);

private:
  template <class Call>
  HRESULT Guard(const wchar_t* callback, Call call);
  HRESULT StartTransfer(DWORD estimatedTicks);
  HRESULT StepTransfer(DWORD transpiredTicks);
  void Finish(HRESULT result);
  void UpdateAlbum();

  IApp* m_app;
  CMtpDevice* m_device;
  std::atomic<ULONG> m_refs{0};
  std::wstring m_strCopyFile;
  std::map<std::wstring, std::wstring> m_attributes;
  std::wstring m_folder;
  CMtpMedia m_folderObject;  // empty when not known
  bool m_ended = false;
  HRESULT m_failure = S_OK;  // a listener's failure, answered to the transfer's next report
};

}  // namespace lumetra
