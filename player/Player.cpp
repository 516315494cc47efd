// The interim player: an empty local playlist and no current item, until the playback engine
// takes its place behind the same factory.
#include "player/IPlayer.h"

#include <memory>

namespace lumetra {
namespace {

class CPlaylist : public IPlaylist {
public:
  IMedia* GetMedia(int) override { return nullptr; }  // nothing is visible yet
};

class CPlayer : public IPlayer {
public:
  CPlayer(IApp* app, IRadio* radio, IPlaylist* playlist) : m_app(app), m_radio(radio), m_playlist(playlist) {}
  int GetCurrentIndex() override { return -1; }
  IPlaylist* GetPlaylist() override { return m_playlist ? m_playlist : &m_local; }
  bool IsRadio() override { return false; }

private:
  IApp* m_app;            // not owned
  IRadio* m_radio;        // not owned; kept for radio mode
  IPlaylist* m_playlist;  // not owned; set by the caller, null for the local list
  CPlaylist m_local;
};

}  // namespace
}  // namespace lumetra

namespace lumetra::factory {

IPlayer* CreatePlayer(IApp* app, IRadio* radio, IPlaylist* playlist) {
  return std::make_unique<CPlayer>(app, radio, playlist).release();
}

void DestroyPlayer(IPlayer* player) { std::unique_ptr<CPlayer> owned(dynamic_cast<CPlayer*>(player)); }

}  // namespace lumetra::factory
