// lumetra::IPlayer: the player of the system as the main program and the user interface drive
// it, its events, the scoped media holder and the factory that makes and deletes players.
// Threads: only the GUI thread that created the player calls it, and its events are raised there;
// IsRadio alone is also read on other threads (the media-type helper's), without a lock.
#pragma once

#include "shared/IEffects.h"
#include "shared/IMedia.h"
#include "shared/IPlaylist.h"

#include <win/base.h>

#include <boost/signals2/signal.hpp>

#include <string>

namespace lumetra {

// The player's modes (IPlayer::SetMode): the local playlist or the radio's.
enum ePlayerMode { PLAYER_MODE_LOCAL = 1, PLAYER_MODE_RADIO = 2 };

class IApp;
class IRadio;

// Holds one reference of an item for a scope; holding never changes what a playlist holds.
class CSafeMediaPtr {
public:
  explicit CSafeMediaPtr(IMedia* media = nullptr) : m_media(media) {
    if (m_media) m_media->AddRef();
  }
  virtual ~CSafeMediaPtr() {
    if (m_media) m_media->Release();
  }
  CSafeMediaPtr(const CSafeMediaPtr&) = delete;
  CSafeMediaPtr& operator=(const CSafeMediaPtr&) = delete;
  virtual IMedia* operator->() const { return m_media; }
  virtual bool IsNull() const { return m_media == nullptr; }
  virtual IMedia* Get() const { return m_media; }
  virtual void Reset(IMedia* media) {
    if (media == m_media) return;
    if (m_media) m_media->Release();
    m_media = media;
    if (m_media) m_media->AddRef();
  }

private:
  IMedia* m_media;
};

class IPlayer {
public:
  virtual std::wstring GetVersion() = 0;
  virtual int GetPlayState() = 0;
  virtual double GetRate() = 0;
  virtual void SetRate(double rate) = 0;
  // -1 when the current playlist has no current item.
  virtual int GetCurrentIndex() = 0;
  virtual void SetCurrentIndex(int index) = 0;
  virtual int GetUserValue() = 0;
  virtual void SetUserValue(int value) = 0;
  virtual IMedia* GetCurrentMedia() = 0;  // no reference added
  virtual IPlaylist* GetLocalPlaylist() = 0;
  // Not owned by the caller.
  virtual IPlaylist* GetPlaylist() = 0;
  virtual void SetPlaylist(IPlaylist* playlist) = 0;
  virtual bool GetMute() = 0;
  virtual void SetMute(bool mute) = 0;
  virtual bool GetNormalization() = 0;
  virtual void SetNormalization(bool normalization) = 0;
  virtual double GetVolume() = 0;
  virtual void SetVolume(const double& volume) = 0;
  virtual double GetBalance() = 0;
  virtual void SetBalance(const double& balance) = 0;
  virtual double GetCrossfadeSecs() = 0;
  virtual void SetCrossfadeSecs(const double& secs) = 0;
  virtual bool GetRepeat() = 0;
  virtual void SetRepeat(bool repeat) = 0;
  virtual IEqualizer* GetEqualizer() = 0;
  virtual IVisualizer* GetVisualizer() = 0;
  virtual IAudioEffects* GetAudioEffects() = 0;
  virtual IVideoEffects* GetVideoEffects() = 0;
  virtual void Notify(int value) = 0;
  virtual void SetMode(int mode) = 0;  // an ePlayerMode
  virtual void Create(HWND parent, int value) = 0;
  virtual void SetWindowPos(HWND window, int x, int y, int width, int height) = 0;
  virtual void Next() = 0;
  virtual void Previous() = 0;
  virtual void Pause() = 0;
  virtual void Play() = 0;
  virtual void PlayAt(int index) = 0;
  virtual void NotifyPlay() = 0;
  virtual void PlayStation(const std::wstring& id, const std::wstring& name) = 0;
  virtual void ReportStationChange() = 0;
  virtual void ResetLocalPlayState() = 0;
  virtual void UpdateStation(const std::wstring& id, const std::wstring& name) = 0;
  virtual void Seek(double seconds) = 0;
  virtual void Skip() = 0;
  virtual void NotifyValue(int value) = 0;
  virtual void Stop() = 0;
  virtual void StopMedia() = 0;
  virtual double GetPosition(double* seconds, double* lengthSeconds) = 0;  // percent
  virtual double GetReservedValue(int a, int b) = 0;
  virtual bool IsReserved() = 0;
  virtual bool IsPaused() = 0;
  virtual bool IsPlaying() = 0;
  virtual bool IsRadio() = 0;
  virtual bool IsStopped() = 0;
  virtual ~IPlayer() {}

  // Synchronous: every handler runs on the raising thread before the raising operation goes on.
  boost::signals2::signal<void(int)> OnNotify;
  boost::signals2::signal<void(HWND, int)> OnWindowCreated;
  boost::signals2::signal<void(bool)> OnMute;
  boost::signals2::signal<void()> OnNext;
  boost::signals2::signal<void()> OnPrevious;
  boost::signals2::signal<void()> OnPause;
  boost::signals2::signal<void(IMedia*, int)> OnPlay;
  boost::signals2::signal<void(IMedia*, int)> OnPlayBegin;
  boost::signals2::signal<void(double)> OnPlayBuffering;
  boost::signals2::signal<void()> OnPlayNeeded;
  boost::signals2::signal<void(bool&)> OnPlayEnd;
  boost::signals2::signal<void(int, const std::wstring&, const std::wstring&)> OnPlayError;
  boost::signals2::signal<void(double)> OnSeek;
  boost::signals2::signal<void()> OnSkip;
  boost::signals2::signal<void(int)> OnNotifyValue;
  boost::signals2::signal<void()> OnStop;
  boost::signals2::signal<void(int)> OnCurrentChanged;
  boost::signals2::signal<void(IPlaylist*, IPlaylist*)> OnChangePlaylist;
  boost::signals2::signal<void(int, int, int)> OnMouseUp;
  boost::signals2::signal<void(const std::wstring&)> OnUpNext;
  boost::signals2::signal<void(int, const std::wstring&, int, const std::wstring&)> OnVisChange;
};

}  // namespace lumetra

namespace lumetra::factory {

// The player keeps the radio client for radio mode; the playlist argument is not used.
IPlayer* CreatePlayer(IApp* app, IRadio* radio, IPlaylist* playlist);
// Ignores a pointer that CreatePlayer did not make.
void DestroyPlayer(IPlayer* player);

}  // namespace lumetra::factory
