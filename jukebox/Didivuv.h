// The jukebox object: builds the album-art cache, both libraries, the device manager, the
// media-type helper, the radio client and the player in dependency order, and hands them out.
#pragma once

#include "shared/IApp.h"
#include "shared/IJukebox.h"

#include <string>

namespace lumetra {

class CJukebox : public IJukebox {
public:
  // Empty paths mean the application's "library.db" and "devicelibrary.db". Throws
  // lumetra::err::CException when a component is missing; what was built is taken down again.
  CJukebox(IApp* app, const std::wstring& databasePath, const std::wstring& deviceDatabasePath);
  ~CJukebox() override;
  CJukebox(const CJukebox&) = delete;
  CJukebox& operator=(const CJukebox&) = delete;

  IArtCacheMgr* GetArtCacheMgr() override { return m_artCache; }
  IPlayer* GetPlayer() override { return m_player; }
  IPlaylist* GetPlaylist() override;
  ILibrary* GetLibrary() override { return m_library; }
  ILibrary* GetDeviceLibrary() override { return m_deviceLibrary; }
  IMedia* GetMedia() override;
  IMediaHelper* GetMediaHelper() override { return m_mediaHelper; }
  IRadio* GetRadio() override { return m_radio; }
  IDeviceMgr* GetDeviceMgr() override { return m_deviceMgr; }
  IApp* GetApp() override { return m_app; }

private:
  void Teardown();

  // Set while the constructor runs on the GUI thread and unchanged until destruction, which
  // follows the user interface and its threads: read without a lock.
  IApp* m_app;  // not owned
  std::wstring m_databasePath;
  std::wstring m_deviceDatabasePath;
  IArtCacheMgr* m_artCache = nullptr;     // owned
  IPlayer* m_player = nullptr;            // owned through factory::DestroyPlayer
  ILibrary* m_library = nullptr;          // owned through factory::DestroyLibrary
  ILibrary* m_deviceLibrary = nullptr;    // owned through factory::DestroyDeviceLibrary
  IMediaHelper* m_mediaHelper = nullptr;  // owned
  IRadio* m_radio = nullptr;              // owned
  IDeviceMgr* m_deviceMgr = nullptr;      // owned through factory::DestroyDeviceMgr
};

}  // namespace lumetra
