// CPlayer: the player of the system. It owns the hosted control, the local and the radio
// playlist, the equalizer and the visualizer, keeps the play state that the control does not
// keep, and turns the control's and the playlists' events into its own.
//
// States of one play (the control's reports drive them):
//   1. pending  -> playing   [Play/PlayAt/PlayStation set play-pending; WMPOnMediaPlay clears it]
//   2. playing  -> paused    [Pause -> control; WMPOnMediaPause raises OnPause]
//   3. playing  -> ended     [WMPOnMediaEnd: play event, OnPlayEnd, advance, queue the next]
//   4. any      -> stopped   [Stop -> control; WMPOnMediaStop: play event, OnStop]
//   5. pending  -> failed    [WMPOnMediaEnd of an item that never reported playing: no
//                              sample of it was rendered, so it is a play error, never an end]
// A station session is open from Play in radio mode until ReportStationChange (or an error).
// In radio mode a media end that comes within kNextTrackFloorMs of the last next-track request
// waits out the rest before it asks for the next track [DeferMediaEnd -> OnMediaEndTimer].
#pragma once

#include "shared/IPlayer.h"
#include "shared/IRadio.h"
#include "shared/lumetra.error.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <string>
#include <vector>

namespace lumetra {

class CPlaylist;
class CRadioPlaylist;
class CWMPControl;

namespace cmd {
class CCommandGuiSerializer;
}

// What a factory function made goes back through its destroy function.
template <typename T, void (*Destroy)(T*)>
struct CFactoryDelete {
  void operator()(T* object) const { Destroy(object); }
};

class CPlayer : public IPlayer {
public:
  CPlayer(IApp* app, IRadio* radio);
  ~CPlayer() override;
  CPlayer(const CPlayer&) = delete;
  CPlayer& operator=(const CPlayer&) = delete;

  // The player's own play states, which GetPlayState maps the control's onto.
  enum {
    kStateUnknown = -1,
    kStateStopped = 0,
    kStateBuffering = 1,
    kStateEnded = 2,
    kStatePlaying = 3,
    kStatePaused = 4
  };

  std::wstring GetVersion() override;
  int GetPlayState() override;
  double GetRate() override { return m_rate; }
  void SetRate(double rate) override { m_rate = rate; }
  int GetCurrentIndex() override { return m_currentIndex; }
  void SetCurrentIndex(int index) override;
  int GetUserValue() override { return m_userValue; }
  void SetUserValue(int value) override { m_userValue = value; }
  IMedia* GetCurrentMedia() override { return GetMedia(-1); }
  IPlaylist* GetLocalPlaylist() override;
  IPlaylist* GetPlaylist() override { return m_currentPlaylist; }
  void SetPlaylist(IPlaylist* playlist) override;
  bool GetMute() override;
  void SetMute(bool mute) override;
  bool GetNormalization() override;
  void SetNormalization(bool normalization) override;
  double GetVolume() override;
  void SetVolume(const double& volume) override;
  double GetBalance() override;
  void SetBalance(const double& balance) override;
  double GetCrossfadeSecs() override { return m_crossfadeSecs; }
  void SetCrossfadeSecs(const double& secs) override { m_crossfadeSecs = secs; }
  bool GetRepeat() override { return m_repeat; }
  void SetRepeat(bool repeat) override;
  IEqualizer* GetEqualizer() override { return m_equalizer.get(); }
  IVisualizer* GetVisualizer() override { return m_visualizer.get(); }
  IAudioEffects* GetAudioEffects() override { return m_audioEffects; }
  IVideoEffects* GetVideoEffects() override { return m_videoEffects; }
  void Notify(int value) override { OnNotify(value); }
  void SetMode(int mode) override;
  void Create(HWND parent, int value) override;
  void SetWindowPos(HWND window, int x, int y, int width, int height) override;
  void Next() override;
  void Previous() override;
  void Pause() override;
  void Play() override;
  void PlayAt(int index) override;
  void NotifyPlay() override;
  void PlayStation(const std::wstring& id, const std::wstring& name) override;
  void ReportStationChange() override;
  void ResetLocalPlayState() override;
  void UpdateStation(const std::wstring& id, const std::wstring& name) override;
  void Seek(double seconds) override;
  void Skip() override;
  void NotifyValue(int value) override { OnNotifyValue(value); }
  void Stop() override;
  void StopMedia() override;
  double GetPosition(double* seconds, double* lengthSeconds) override;
  double GetReservedValue(int, int) override { return 0.0; }
  bool IsReserved() override { return false; }
  bool IsPaused() override { return GetPlayState() == kStatePaused; }
  bool IsPlaying() override { return GetPlayState() == kStatePlaying; }
  bool IsRadio() override { return m_radioMode; }
  bool IsStopped() override { return GetPlayState() == kStateStopped; }

  virtual bool IsLastPlaying();

  CWMPControl* GetControl() { return m_control.get(); }

  // Index rules and items of the current playlist (-1: the current index).
  IMedia* GetMedia(int index);
  int NextIndex(bool forced);
  int PreviousIndex(bool forced);

  // Radio tracks and play addresses.
  void GetNextRadioTracks(IMedia** track, IMedia** upNext, bool skip, bool unplayable);
  void CopyRadioTrackAttributes(IMedia* media, const TrackAttributeMap& map);
  std::wstring GetPlayUrl(int index);
  void RequestAlbumArt(int index);
  bool AddNextRadioTracks(bool skip, bool unplayable);
  void RecordPlayEvent();

  // The least time between a next-track request and the one a media end makes after it: a
  // station whose tracks end at once (cannot play, or render faster than real time) asks the
  // service no more often than this, while a track that played for real lasts longer.
  static constexpr DWORD kNextTrackFloorMs = 6000;
  // What an item that ended before any of it played is reported with.
  static constexpr int kEndedUnplayedCode = static_cast<int>(0xC00D1197u);
  static constexpr const wchar_t* kEndedUnplayedText = L"The track ended before any of it was played.";

  // Handlers of the control's events.
  void WMPOnMediaBegin();
  void WMPOnMediaPlay(const std::wstring& text);
  void WMPOnMediaPause();
  void WMPOnMediaStop();
  void WMPOnMediaEnd();
  void WMPOnMediaError(int code, const std::wstring& description, const std::wstring& url);
  void WMPOnError(int code, const std::wstring& description, const std::wstring& url);
  void WMPOnBuffering(double progress);

private:
  void HookPlaylist();
  void UnhookPlaylist();
  void QueueNext();
  bool RadioMediaEndStep();
  // What follows the advance at a media end: the radio step, the index move, the queueing and
  // OnPlayNeeded.
  void MoveOnAfterMediaEnd();
  // The media end of a radio track waits ms (a thread timer of the GUI thread) before it moves on;
  // any operation that plays or stops in the meantime cancels it.
  void DeferMediaEnd(DWORD ms);
  void CancelDeferredMediaEnd();
  static void CALLBACK OnMediaEndTimer(HWND, UINT, UINT_PTR id, DWORD);
  // Replaces the entry at the index, or appends when the index is outside the window.
  void PutRadioTrack(int index, IMedia* media);
  bool AllowRadioCrossfade();
  // A radio failure ends the operation: the service's own answers (401, 403, 404, 444, 445) and
  // failures already reported go no further; any other is reported once.
  void ReportRadioFailure(const err::CException& e);
  void OnAlbumArtReady(const std::wstring& path);

  void PlaylistAdded(IMedia* media, int index);
  void PlaylistMoved(const std::vector<int>& indices, int target);
  void PlaylistRemoved(int index);
  void PlaylistCleared();
  void PlaylistShuffled(const std::vector<int>& order);

  // Every member is used on the GUI thread that created the control; the album-art handler,
  // which runs on the radio client's download thread, only posts to that thread's queue.
  IApp* m_app;      // not owned; may be null
  IRadio* m_radio;  // not owned; may be null
  std::unique_ptr<CWMPControl> m_control;
  IPlaylist* m_currentPlaylist = nullptr;  // one of the two below, or the caller's
  std::unique_ptr<CRadioPlaylist> m_radioPlaylist;
  std::unique_ptr<IPlaylist, CFactoryDelete<IPlaylist, &factory::DestroyPlaylist>> m_localPlaylist;
  double m_rate = 1.0;
  double m_crossfadeSecs = 4.0;
  int m_userValue = 0;
  double m_elapsedSecs = 0.0;
  double m_lengthSecs = 0.0;
  int m_currentIndex = -1;
  bool m_session = false;
  bool m_repeat = false;
  bool m_radioMode = false;
  int64_t m_playStartTime = 0;
  bool m_skipped = false;
  bool m_seeked = false;
  bool m_paused = false;
  bool m_playPending = true;
  // The control reported playing since the current item was handed to it: cleared by Play and
  // at each media end (the control goes on with the next item, which reports its own).
  bool m_rendered = false;
  ULONGLONG m_nextTrackTick = 0;  // GetTickCount64 at the last next-track request; 0 before any
  UINT_PTR m_mediaEndTimer = 0;   // the deferred media end's thread timer; 0 when none waits
  std::unique_ptr<IEqualizer, CFactoryDelete<IEqualizer, &factory::DestroyEqualizer>> m_equalizer;
  std::unique_ptr<IVisualizer, CFactoryDelete<IVisualizer, &factory::DestroyVisualizer>> m_visualizer;
  IAudioEffects* m_audioEffects = nullptr;  // never set
  IVideoEffects* m_videoEffects = nullptr;  // never set

  std::unique_ptr<cmd::CCommandGuiSerializer> m_guiQueue;
  std::vector<boost::signals2::connection> m_controlHooks;
  std::vector<boost::signals2::connection> m_playlistHooks;
  CNativeEvent<const std::wstring&>::Cookie m_albumArtCookie = 0;
  CNativeEvent<const std::wstring&, const std::wstring&>::Cookie m_setStationCookie = 0;
};

}  // namespace lumetra
