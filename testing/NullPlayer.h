// Test stand-ins for the playback engine's interfaces: a media item, a playlist and a player
// that do nothing and answer defaults, for tests that override only what they look at.
#pragma once

#include "shared/IPlayer.h"

namespace lumetra::testing {

// Answers the media, playlist and player interfaces with constants and empty bodies. The classes
// have no fields, so a value passed to a setter is dropped and the matching getter still gives its
// default. They are not wired together either: the player hands out no playlist or media, and the
// playlist no media. A test that needs such a link, or a value that sticks, overrides both sides
// of it in a derived class.
class NullMedia : public lumetra::IMedia {
public:
  // The count stays at 1 however often it is taken, so the object can be a local or a member of
  // the test, but it must outlive every pointer to it.
  long AddRef() override { return 1; }
  long Release() override { return 1; }  // owned by the test, not by its count
  long GetRefCount() override { return 1; }
  std::wstring GetUrl() override { return L""; }
  void SetUrl(const std::wstring&) override {}
  std::wstring GetName() override { return L""; }
  void SetName(const std::wstring&) override {}
  int GetAttributeCount() override { return 0; }
  int GetAttributeValueCount(const std::wstring&) override { return 0; }
  std::wstring GetAttributeName(int) override { return L""; }
  std::wstring GetAttribute(const std::wstring&, int) override { return L""; }
  void SetAttribute(const std::wstring&, const std::wstring&, int) override {}
  void RemoveAttribute(const std::wstring&, int) override {}
  double GetDuration() override { return 0; }
  void LoadAttributes(const std::vector<std::wstring>&, bool) override {}
  // Stays 0 after SetState; a test that follows state changes has to override both.
  int GetState() override { return 0; }
  void SetState(int) override {}
  void SetMark(bool) override {}
  // False for every argument, so code that compares two distinct items is told that they match.
  bool IsDifferent(lumetra::IMedia*) override { return false; }
  bool Accept(lumetra::IMediaFilter*) override { return false; }
  // The capability queries from here to IsSeekable say yes, so code that checks them first goes on
  // to the call under test instead of stopping early.
  bool IsPausable() override { return true; }
  bool IsPrevable() override { return true; }
  bool GetEnabled() override { return true; }
  bool IsSeekable() override { return true; }
  bool GetMark() override { return false; }
};

// A playlist that stays empty whatever is added: GetCount is 0, IsEmpty is true and GetMedia gives
// null for every index, so these answers agree with each other. A derived class that overrides one
// of them should override the others to match.
class NullPlaylist : public lumetra::IPlaylist {
public:
  int GetAttributeCount() override { return 0; }
  int GetCount(bool) override { return 0; }
  std::wstring GetName() override { return L""; }
  void SetName(const std::wstring&) override {}
  void AddGroup(const std::list<std::wstring>&) override {}
  // Takes no reference and keeps no pointer, so the item remains entirely the caller's.
  void Add(lumetra::IMedia*) override {}
  void Insert(lumetra::IMedia*, int) override {}
  void Move(const std::vector<int>&, int) override {}
  void Remove(int) override {}
  void Replace(lumetra::IMedia*, int) override {}
  void Clear() override {}
  void Shuffle() override {}
  // Leaves the caller's list as it was: entries already in it stay, and none are added.
  void GetUrls(std::list<std::wstring>&) override {}
  void SetUser(const std::wstring&) override {}
  void ResetPlayState() override {}
  lumetra::IMedia* GetMedia(int) override { return nullptr; }
  std::wstring GetAttribute(const std::wstring&, int) override { return L""; }
  void SetAttribute(const std::wstring&, const std::wstring&, int) override {}
  void RemoveAttribute(const std::wstring&, int) override {}
  bool IsEmpty() override { return true; }
  // False even when a playlist is compared with itself, so code that skips work for an equal
  // playlist does the work.
  bool IsEqual(lumetra::IPlaylist*) override { return false; }
  bool Contains(lumetra::IMedia*) override { return false; }
  bool IsRadio() override { return false; }
};

// A player that is permanently stopped with nothing loaded. Play, Pause, Seek and the other
// commands return at once and change no answer, so code that waits for playback to begin would
// wait forever unless the test overrides the state queries.
class NullPlayer : public lumetra::IPlayer {
public:
  std::wstring GetVersion() override { return L""; }
  int GetPlayState() override { return 0; }
  double GetRate() override { return 1.0; }
  void SetRate(double) override {}
  // No current entry, in keeping with the null GetCurrentMedia; SetCurrentIndex does not change
  // it.
  int GetCurrentIndex() override { return -1; }
  void SetCurrentIndex(int) override {}
  int GetUserValue() override { return 0; }
  void SetUserValue(int) override {}
  lumetra::IMedia* GetCurrentMedia() override { return nullptr; }
  lumetra::IPlaylist* GetLocalPlaylist() override { return nullptr; }
  lumetra::IPlaylist* GetPlaylist() override { return nullptr; }
  void SetPlaylist(lumetra::IPlaylist*) override {}
  bool GetMute() override { return false; }
  void SetMute(bool) override {}
  bool GetNormalization() override { return false; }
  void SetNormalization(bool) override {}
  double GetVolume() override { return 1.0; }
  void SetVolume(const double&) override {}
  double GetBalance() override { return 0; }
  void SetBalance(const double&) override {}
  // Not zero like most defaults here: code that reads the crossfade sees 4 seconds unless the test
  // overrides this.
  double GetCrossfadeSecs() override { return 4.0; }
  void SetCrossfadeSecs(const double&) override {}
  bool GetRepeat() override { return false; }
  void SetRepeat(bool) override {}
  // This and the three effect getters after it give null, so a test of code that uses one of them
  // without a null check must supply its own object.
  lumetra::IEqualizer* GetEqualizer() override { return nullptr; }
  lumetra::IVisualizer* GetVisualizer() override { return nullptr; }
  lumetra::IAudioEffects* GetAudioEffects() override { return nullptr; }
  lumetra::IVideoEffects* GetVideoEffects() override { return nullptr; }
  void Notify(int) override {}
  void SetMode(int) override {}
  // Creates no window and does not keep the handle.
  void Create(HWND, int) override {}
  void SetWindowPos(HWND, int, int, int, int) override {}
  void Next() override {}
  void Previous() override {}
  void Pause() override {}
  void Play() override {}
  void PlayAt(int) override {}
  void NotifyPlay() override {}
  void PlayStation(const std::wstring&, const std::wstring&) override {}
  void ReportStationChange() override {}
  void ResetLocalPlayState() override {}
  void UpdateStation(const std::wstring&, const std::wstring&) override {}
  void Seek(double) override {}
  void Skip() override {}
  void NotifyValue(int) override {}
  void Stop() override {}
  void StopMedia() override {}
  // Neither pointer is written, so a caller that reads its variables afterwards finds what it put
  // there before the call.
  double GetPosition(double*, double*) override { return 0; }
  double GetReservedValue(int, int) override { return 0; }
  bool IsReserved() override { return false; }
  bool IsPaused() override { return false; }
  bool IsPlaying() override { return false; }
  bool IsRadio() override { return false; }
  // The one true state query, consistent with IsPlaying and IsPaused both being false; a test that
  // makes the player play has to override this one too.
  bool IsStopped() override { return true; }
};

}  // namespace lumetra::testing
