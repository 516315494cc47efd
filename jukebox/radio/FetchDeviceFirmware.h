// lumetra::CFetchDeviceFirmware: the "fetch.devicefirmware" thread task that asks the service
// where the registered player's firmware is, downloads the image and hands it to the radio
// client's OnFirmwareReady handlers, or (null, 0) when any step failed.
#pragma once

#include "jukebox/radio/StoppableSend.h"
#include "shared/lumetra.thread.h"

#include <string>

namespace lumetra {

class IApp;
class CRadio;

class CFetchDeviceFirmware : public lumetra::thread::CThreadTask {
public:
  // Starts the fetch at once.
  CFetchDeviceFirmware(IApp* app, CRadio* radio, const std::wstring& address);
  // Waits for the task's thread.
  ~CFetchDeviceFirmware() override;

  // Stops the image download if it runs, from any thread: the task then reports (null, 0).
  void Abort();
  bool WaitDone(DWORD timeoutMs);

  // The image's address for the url of the service's reply: the url without its last four
  // characters, then "-full.bin". Throws std::out_of_range for a url shorter than four.
  static std::wstring ImageAddress(const std::wstring& url);

protected:
  void Init() override;
  void Run() override;
  void Quit() override;

private:
  // The image's bytes in a calloc block (the receiver frees it); null and 0 without a body.
  unsigned char* Download(const std::wstring& imageAddress, int& count);

  IApp* m_app;      // not owned
  CRadio* m_radio;  // not owned; outlives the task, which it deletes
  std::wstring m_address;
  lumetra::radio::CStoppableSend m_send;
  lumetra::thread::CEvent m_done;  // set when Run has ended
};

}  // namespace lumetra
