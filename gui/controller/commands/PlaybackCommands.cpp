/*
 * Carries out player requests by looking up the player and playlist when the command runs, not
 * when it is created. Without a player no playback call is made, though the station and album art
 * commands still update the interface. Pause, stop and previous also end the current run of play
 * errors, even if there is no player. Commands that change what is shown post events or metrics
 * back to the skin.
 */
#include "gui/controller/commands/PlaybackCommands.h"

#include "gui/controller/Gui.h"
#include "shared/IApp.h"
#include "shared/IEffects.h"
#include "shared/IJukebox.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"

#include <win/display.h>

namespace lumetra::cmd {
namespace {

IPlayer* PlayerOf(CGui* gui) { return gui ? gui->GetPlayer() : nullptr; }

// A missing playlist counts as empty, so callers need only one test.
int VisibleCount(CGui* gui) {
  IPlaylist* playlist = gui ? gui->GetPlaylist() : nullptr;
  return playlist ? playlist->GetCount(true) : 0;
}

}  // namespace

void CCommandPlay::Execute() {
  if (IPlayer* player = PlayerOf(m_gui)) player->Play();
}

void CCommandPause::Execute() {
  if (m_gui) m_gui->EndPlayErrorRun();
  IPlayer* player = PlayerOf(m_gui);
  if (!player || !player->IsPlaying()) return;
  // the key as it is now: the command runs after the click that posted it
  if (GetAsyncKeyState(VK_SHIFT) & 0x8000)
    player->Stop();
  else
    player->Pause();
}

void CCommandStop::Execute() {
  if (m_gui) m_gui->EndPlayErrorRun();
  IPlayer* player = PlayerOf(m_gui);
  if (!player) return;
  m_gui->Log(L"CCommandStop::Execute()");
  player->Stop();
  m_gui->Log(L"CCommandStop::Execute() Complete!");
}

void CCommandNext::Execute() {
  IPlayer* player = PlayerOf(m_gui);
  if (!player || VisibleCount(m_gui) <= 0) return;
  std::wstring skip;
  if (IMedia* current = player->GetCurrentMedia()) skip = current->GetAttribute(L"SKIP", 0);
  if (player->IsPlaying() || (player->IsPaused() && m_gui->IsRadioMode())) {
    // Only the exact text "false" blocks the skip; a track without the attribute can be skipped.
    // The paused local branch below does not consult it.
    if (skip == L"false") {
      m_gui->PostSkinEvent(L"OnPlayerNextDenied");
      return;
    }
    player->Next();
  } else if (player->IsPaused()) {
    player->Stop();
    // Counted again after Stop(), so the modulo uses the list as it is now. With 5 entries, index
    // 4 wraps to 0, and -1 (no current entry) also starts at 0.
    int n = VisibleCount(m_gui);
    if (n > 0) {
      int i = player->GetCurrentIndex();
      player->SetCurrentIndex(i == -1 ? 0 : (i + 1) % n);
    }
    player->Play();
  }
}

void CCommandPrev::Execute() {
  if (m_gui) m_gui->EndPlayErrorRun();
  IPlayer* player = PlayerOf(m_gui);
  int count = VisibleCount(m_gui);
  if (!player || count <= 0 || m_gui->IsRadioMode()) return;
  if (player->IsPlaying()) {
    double position = 0, duration = 0;
    player->GetPosition(&position, &duration);
    double restart = lumetra::settings::CGlobalSettings().FindReal(L"PreviousRestartSecs", 5.0);
    // With the default of 5.0, a position of 3.2 goes to the previous entry, while 5.0 or later
    // restarts the current one through Stop() and Play().
    if (restart > position) {
      player->Previous();
    } else {
      player->Stop();
      player->Play();
    }
  } else if (player->IsPaused()) {
    player->Stop();
    int i = player->GetCurrentIndex();
    // Index 0 is handled apart because (0 - 1) % count is -1 in C++. With 5 entries, 0 goes to 4
    // and 3 goes to 2.
    player->SetCurrentIndex(i == -1 ? 0 : i == 0 ? count - 1 : (i - 1) % count);
    player->Play();
  }
}

void CCommandStopPlayback::Execute() {
  if (m_gui) m_gui->EndPlayErrorRun();
  if (IPlayer* player = PlayerOf(m_gui)) player->StopMedia();
}

void CCommandRepeat::Execute() {
  if (IPlayer* player = PlayerOf(m_gui)) player->SetRepeat(m_repeat);
}

void CCommandNextVis::Execute() {
  IPlayer* player = PlayerOf(m_gui);
  if (IVisualizer* visualizer = player ? player->GetVisualizer() : nullptr) visualizer->NextEffect();
}

void CCommandPrevVis::Execute() {
  IPlayer* player = PlayerOf(m_gui);
  if (IVisualizer* visualizer = player ? player->GetVisualizer() : nullptr) visualizer->PreviousEffect();
}

// The tuning event goes first, and the station and radio mode are set before PlayStation(), so the
// interface already shows the new station when playback is requested.
void CCommandSetStation::Execute() {
  if (!m_gui) return;
  m_gui->PostSkinEvent(L"OnRadioTuning");
  m_gui->SetStation(m_name, m_id, m_preset);
  m_gui->SetPlayerMode(PLAYER_MODE_RADIO);
  if (IPlayer* player = PlayerOf(m_gui)) player->PlayStation(m_id, m_name);
}

void CCommandUpdateStation::Execute() {
  if (!m_gui) return;
  m_gui->SetStation(m_name, m_id, m_preset);
  // The mode is set only if it is not radio already, and no tuning event is posted.
  if (!m_gui->IsRadioMode()) m_gui->SetPlayerMode(PLAYER_MODE_RADIO);
  if (IPlayer* player = PlayerOf(m_gui)) player->UpdateStation(m_id, m_name);
}

void CCommandSkip::Execute() {
  IPlayer* player = PlayerOf(m_gui);
  if (!player) return;
  player->Skip();
  m_gui->PostPlaylistMetrics();
}

void CCommandReplay::Execute() {
  IPlayer* player = PlayerOf(m_gui);
  if (!player) return;
  // The last index is the count less one: 4 for 5 entries.
  player->PlayAt(VisibleCount(m_gui) - 1);
  m_gui->PostPlaylistMetrics();
}

void CCommandSetCurrent::Execute() {
  IPlayer* player = PlayerOf(m_gui);
  if (!player) return;
  int n = VisibleCount(m_gui);
  // An index outside the list falls back to the first entry: 7 in a list of 3 becomes 0. An empty
  // list selects -1, meaning none.
  int index = m_index < 0 || m_index >= n ? 0 : m_index;
  player->SetCurrentIndex(n > 0 ? index : -1);
}

void CCommandSetVolume::Execute() {
  if (IPlayer* player = PlayerOf(m_gui)) player->SetVolume(m_volume);
}

CCommandUpdateAlbumArt::CCommandUpdateAlbumArt(CGui* gui, const std::wstring& path) : CGuiCommand(gui), m_path(path) {
  if (!gui) LUMETRA_THROW_MSG_IN("CCommandUpdateAlbumArt::CCommandUpdateAlbumArt", L"bad gui ptr.");
}

void CCommandUpdateAlbumArt::Execute() {
  std::wstring art = m_path;
  IPlayer* player = PlayerOf(m_gui);
  CSafeMediaPtr current(player ? player->GetCurrentMedia() : nullptr);
  if (!current.IsNull()) {
    current->SetAttribute(L"ALBUMART", m_path, 0);
    // Read back from the item, so the skin gets the value the item now reports. With no current
    // item the given path is sent as it is.
    art = current->GetAttribute(L"ALBUMART", 0);
  }
  GuiLib::CPropBag bag;
  bag.SetString(L"art", art);
  m_gui->PostSkinEvent(L"OnPlayerArtReady", bag);
}

void CCommandDeletePlaylistUrl::Execute() {
  IPlaylist* playlist = m_gui ? m_gui->GetPlaylist() : nullptr;
  if (!playlist) return;
  // Walks backwards so that a removal does not shift entries still to be checked. For A, B, A and
  // address A, it removes index 2, then 0.
  for (int i = playlist->GetCount(true) - 1; i >= 0; --i) {
    IMedia* media = playlist->GetMedia(i);
    if ((media ? media->GetUrl() : std::wstring()) == m_url) playlist->Remove(i);
  }
}

}  // namespace lumetra::cmd
