// lumetra::CFetchAlbumArt: the "fetch.albumart" thread task that downloads the cover of the
// playing track and raises the radio client's OnAlbumArtReady, once per fetch, with the
// downloaded file or, when the download failed, the default art.
#pragma once

#include "jukebox/radio/StoppableSend.h"
#include "shared/lumetra.thread.h"

#include <string>

namespace lumetra {

class IApp;
class IRadio;

class CFetchAlbumArt : public lumetra::thread::CThreadTask {
public:
  // Starts the download at once.
  CFetchAlbumArt(IApp* app, IRadio* source, const std::wstring& address);
  // Waits for the task's thread.
  ~CFetchAlbumArt() override;

  // Stops a download that is still running, from any thread: the task then reports the
  // default art.
  void Abort();
  // Whether the task raised its event and came to its end within the time (ms).
  bool WaitDone(DWORD timeoutMs);

protected:
  void Init() override;
  void Run() override;
  // A running download is not stopped by Kill (the previous cover still arrives); Abort does.
  void Quit() override;

private:
  void Report(const std::wstring& path);

  IApp* m_app;       // not owned
  IRadio* m_source;  // not owned; outlives the task, which it deletes
  std::wstring m_address;
  lumetra::radio::CStoppableSend m_send;
  lumetra::thread::CEvent m_done;  // set when Run has ended
};

}  // namespace lumetra
