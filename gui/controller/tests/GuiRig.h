// What the user interface's tests share: the real application object and jukebox in the
// test's sandbox, a user interface over a skin (the delivered Slate unless a test gives its
// own), skin events and dialogs recorded, and a pump for the GUI thread's messages.
#pragma once

#include "gui/controller/Gui.h"
#include "gui/guilib/base/PropBag.h"
#include "gui/jobs/Job.h"
#include "shared/IApp.h"
#include "shared/IJukebox.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.cmdline.h"
#include "testing/MessagePump.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::testing {

// Dialog answers: "T", "F" or none (the bag is left without "return.value").
// What a recording interface records. A base of its own, made before the interface and gone
// after it: the interface's threads record from the moment it starts them, in its constructor,
// until its destructor has ended them.
struct RecordingGuiRecords {
  std::mutex m_lock;
  std::vector<GuiLib::CPropBag> m_events;
  std::vector<std::wstring> m_dialogs;
  std::wstring dialogAnswer;
};

class RecordingGui : private RecordingGuiRecords, public CGui {
public:
  RecordingGui(IApp* app, IJukebox* jukebox, const std::wstring& skin) : CGui(app, jukebox, skin) {}
  void FireSkinEvent(GuiLib::CPropBag& bag) override;
  void ShowDialog(GuiLib::CPropBag& bag) override;

  // The names of the skin events that reached the skin, in order.
  std::vector<std::wstring> Events();
  std::vector<GuiLib::CPropBag> EventsNamed(const std::wstring& name);
  std::vector<std::wstring> Dialogs();
  // The answer the next dialogs give; empty for none.
  using RecordingGuiRecords::dialogAnswer;
};

// The application object and jukebox of the sandbox (one pair per process is what the
// program has; tests make one per fixture).
class GuiWorld {
public:
  GuiWorld();
  ~GuiWorld();
  IApp* App() const { return m_app; }
  IJukebox* Jukebox() const { return m_jukebox; }
  // A new user interface; null and the error text when the construction failed.
  std::unique_ptr<RecordingGui> MakeGui(const std::wstring& skin, std::wstring* error = nullptr);
  // The diagnostic log as written so far.
  std::string DiagLog();

private:
  lumetra::win32::CComInit m_com;
  IApp* m_app = nullptr;
  IJukebox* m_jukebox = nullptr;
};

// A job that works until it is cancelled.
class WaitingJob : public lumetra::CJob {
public:
  WaitingJob() : CJob(L"waiting") {}
  ~WaitingJob() override { KillThread(); }

protected:
  void Run() override;
};

// Deletes the user setting; nothing when it is not there.
void DeleteSetting(const wchar_t* name);

// The real jukebox's parts around a player of the test's own; a player that keeps a list
// ("list") gets a now-playing list of its own, since the real one would ask the real player.
template <typename Player>
class OwnPlayerJukebox : public lumetra::IJukebox {
public:
  explicit OwnPlayerJukebox(lumetra::IJukebox* real) : m_real(real) {
    if constexpr (kOwnList) player.list = lumetra::factory::CreatePlaylist(L"");
  }
  ~OwnPlayerJukebox() override {
    if constexpr (kOwnList) lumetra::factory::DestroyPlaylist(player.list);
  }
  lumetra::IArtCacheMgr* GetArtCacheMgr() override { return m_real->GetArtCacheMgr(); }
  lumetra::IPlayer* GetPlayer() override { return &player; }
  lumetra::IPlaylist* GetPlaylist() override {
    if constexpr (kOwnList) return player.list;
    return m_real->GetPlaylist();
  }
  lumetra::ILibrary* GetLibrary() override { return m_real->GetLibrary(); }
  lumetra::ILibrary* GetDeviceLibrary() override { return m_real->GetDeviceLibrary(); }
  lumetra::IMedia* GetMedia() override { return nullptr; }
  lumetra::IMediaHelper* GetMediaHelper() override { return m_real->GetMediaHelper(); }
  lumetra::IRadio* GetRadio() override { return m_real->GetRadio(); }
  lumetra::IDeviceMgr* GetDeviceMgr() override { return m_real->GetDeviceMgr(); }
  lumetra::IApp* GetApp() override { return m_real->GetApp(); }
  Player player;

private:
  static constexpr bool kOwnList = requires(Player & p) { p.list; };
  lumetra::IJukebox* m_real;
};

// An earlier interface's player host window posted the quit that ends the program's loop on
// its way out; a test that builds interfaces one after another must not end the next one's.
void DropStaleQuit();

// Dispatches the thread's messages for ms; a wait for an event is PumpUntil (testing/MessagePump.h).
void PumpFor(int ms);

// The delivered Slate skin copied into folder, each name in renamed given another name (so the
// skin lacks a control of that name); returns the skin file.
std::string CopySlate(const std::string& folder, const std::vector<std::string>& renamed = {});

}  // namespace lumetra::testing
