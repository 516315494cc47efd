// lumetra::CFetchDeviceFirmware: the "fetch.devicefirmware" thread task that asks the service
// where the registered player's firmware is, downloads the image and hands it to the radio
// client's OnFirmwareReady handlers, or (null, 0) when any step failed or the task was stopped.
// Every request of the task goes through its stoppable send.
#pragma once

#include "jukebox/radio/DownloadTask.h"

#include <string>

namespace lumetra {

class IApp;
class CRadio;

class CFetchDeviceFirmware : public lumetra::radio::CDownloadTask {
public:
  // Starts the fetch at once.
  CFetchDeviceFirmware(IApp* app, CRadio* radio, const std::wstring& address);
  // Waits for the task's thread.
  ~CFetchDeviceFirmware() override;

  // The image's address for the url of the service's reply: the url without its last four
  // characters, then "-full.bin". Throws std::out_of_range for a url shorter than four.
  static std::wstring ImageAddress(const std::wstring& url);

protected:
  void Download() override;

private:
  // The image's bytes in a calloc block (the receiver frees it); throws when the reply is not a
  // 200 with a body.
  unsigned char* DownloadImage(const std::wstring& imageAddress, int& count);

  IApp* m_app;      // not owned
  CRadio* m_radio;  // not owned; outlives the task, which it deletes
  std::wstring m_address;
};

}  // namespace lumetra
