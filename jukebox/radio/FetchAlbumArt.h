// lumetra::CFetchAlbumArt: the "fetch.albumart" thread task that downloads the cover of the
// playing track and raises the radio client's OnAlbumArtReady, once per fetch, with the
// downloaded file or, when the download failed or was stopped, the default art.
#pragma once

#include "jukebox/radio/DownloadTask.h"

#include <string>

namespace lumetra {

class IApp;
class IRadio;

class CFetchAlbumArt : public lumetra::radio::CDownloadTask {
public:
  // Starts the download at once.
  CFetchAlbumArt(IApp* app, IRadio* source, const std::wstring& address);
  // Waits for the task's thread.
  ~CFetchAlbumArt() override;

protected:
  void Download() override;

private:
  IApp* m_app;       // not owned
  IRadio* m_source;  // not owned; outlives the task, which it deletes
  std::wstring m_address;
};

}  // namespace lumetra
