// The feeder tests' rig.
#include "gui/feeders/tests/FeederRig.h"

#include "gui/feeders/LibraryPlaylistFeeder.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/jobs/Job.h"
#include "testing/RealParts.h"

#include <win/window.h>

#include <filesystem>

namespace lumetra::testing {

// Plays the user interface for real feeders: what they ask for comes back to this fixture, which
// records it, queues their commands or passes their jobs to the job manager. SetUp makes the
// libraries, queues and job manager; BuildFeeders then loads a skin and sets the feeders over its
// grids. Settle lets posted work run, so that a test can look at Shown or Calls afterwards.
// Recorded calls and held commands share one lock, as feeders may call from a thread other than
// the test's.
void FeederTest::SetUp() {
  LibraryTest::SetUp();
  library = MakeLocal();
  deviceLibrary = MakePortable();
  jukebox.library = library.get();
  jukebox.deviceLibrary = deviceLibrary.get();
  jukebox.app = &app;
  helper = MakeMediaHelper(&jukebox);
  jukebox.helper = helper.get();
  guiQueue = std::make_unique<lumetra::cmd::CCommandGuiSerializer>(L"lumetra.test.feeders.gui");
  queryQueue = std::make_unique<lumetra::cmd::CCommandSerializer>(L"query", false);
  jobMgr = std::make_unique<CJobMgr>();
}

void FeederTest::TearDown() {
  // As the interface's teardown: every job cancelled and its thread ended, also one a test still
  // holds, before the feeders it calls go; the queues go before the feeders they call, the
  // feeders before the skin that owns the grids.
  if (jobMgr) jobMgr->Kill();
  if (queryQueue) queryQueue->Kill();
  if (guiQueue) guiQueue->Kill();
  // Held commands are deleted while the feeders they may refer to still exist.
  DropHeldGui();
  feeders.reset();
  queryQueue.reset();
  guiQueue.reset();
  jobMgr.reset();
  // Gives back the reference AddJob took for each held job.
  for (CJob* job : addedJobs) job->Release();
  addedJobs.clear();
  skin.reset();
  helper.reset();
  // A tap unhooks itself from the library below when it is destroyed, so the overlays go before
  // the real libraries.
  overlays.clear();
  deviceLibrary.reset();
  library.reset();
  LibraryTest::TearDown();
}

std::string FeederTest::DefaultSkinFolder() {
  // Starts from the running program's own path, so the working directory does not matter.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Skins" / "Slate").string();
}

void FeederTest::BuildFeeders(const std::string& skinFile) {
  skin = std::make_unique<GuiLib::CW32AppGui>();
  // A failed assertion leaves only this method, so feeders stays null and the test itself goes on.
  ASSERT_TRUE(
      skin->LoadSkin(GuiLib::Utf8ToWide(skinFile.empty() ? DefaultSkinFolder() + "/playertest.xml" : skinFile)));
  feeders = std::make_unique<CFeeders>(feederApp ? feederApp : &app, this, &jukebox, jobMgr.get(),
                                       CFeeders::GridsOf(skin->GetApp()));
  Settle();
}

GuiLib::CDbGridGuiObj* FeederTest::Grid(const std::wstring& name) {
  // Null when no object has the name, and also when the object is not a grid.
  return dynamic_cast<GuiLib::CDbGridGuiObj*>(skin->GetApp()->FindByName(name));
}

// The grid must exist. A row at level 1 with the value "B" comes back as "B" after two spaces.
std::vector<std::wstring> FeederTest::Shown(const std::wstring& name) {
  std::vector<std::wstring> shown;
  for (const auto& row : Grid(name)->GetView().rows)
    shown.push_back(std::wstring(static_cast<size_t>(row.level) * 2, L' ') +
                    (row.values.empty() ? L"" : row.values[0]));
  return shown;
}

namespace {
// Finishes when the queue reaches it: everything posted before has run.
class CMarker : public lumetra::cmd::CCommand {
public:
  explicit CMarker(std::shared_ptr<std::atomic<bool>> done) : m_done(std::move(done)) {}
  void Execute() override { *m_done = true; }

private:
  std::shared_ptr<std::atomic<bool>> m_done;
};
}  // namespace

void FeederTest::Settle() {
  // Rounds until a marker passes both queues with nothing new behind it.
  for (int round = 0; round < 4; ++round) {
    // The flag is shared with the marker, so it outlives this method if the wait fails while the
    // marker is still queued.
    auto query = std::make_shared<std::atomic<bool>>(false);
    // The query queue goes first: what its commands post to the "gui" queue lies ahead of the
    // second marker. Queries posted in turn by those commands are met in the next round.
    queryQueue->Add(new CMarker(query));
    ASSERT_TRUE(PumpUntil([&] { return query->load(); }));
    auto gui = std::make_shared<std::atomic<bool>>(false);
    // Added directly, so holdGui does not keep the marker back and guiAdds does not count it.
    // Commands being held are not waited for.
    guiQueue->Add(new CMarker(gui));
    ASSERT_TRUE(PumpUntil([&] { return gui->load(); }));
  }
}

void FeederTest::AddGuiCommand(lumetra::cmd::CCommand* command) {
  if (holdGui) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_held.push_back(command);
  } else {
    guiQueue->Add(command);
  }
  // Held commands count at once and are not counted again when released.
  ++guiAdds;
}

int FeederTest::HeldRefreshes() {
  std::lock_guard<std::mutex> hold(m_lock);
  int n = 0;
  for (lumetra::cmd::CCommand* command : m_held)
    if (dynamic_cast<lumetra::cmd::CCommandRefresh*>(command)) ++n;
  return n;
}

void FeederTest::ReleaseHeldGui() {
  std::vector<lumetra::cmd::CCommand*> held;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    holdGui = false;
    held.swap(m_held);
  }
  // Posted in the order they came and outside the lock, which is not recursive, so work set off by
  // Add can still call Note.
  for (lumetra::cmd::CCommand* command : held) guiQueue->Add(command);
}

void FeederTest::DropHeldGui() {
  std::vector<lumetra::cmd::CCommand*> held;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // holdGui stays as it is, so later commands may still be kept back.
    held.swap(m_held);
  }
  for (lumetra::cmd::CCommand* command : held) delete command;
}

void FeederTest::AddQueryCommand(lumetra::cmd::CCommand* command, bool replace) {
  queryQueue->Add(command, false, replace);
}

void FeederTest::RefreshPlaylistsGrid() {
  Note(L"refreshplaylists", L"", {});
  // The call is recorded even when there are no feeders, before BuildFeeders or late in the
  // teardown.
  if (feeders) feeders->Playlists()->RefreshFull();
}

int32_t FeederTest::AddJob(CJob* job) {
  Note(L"job", L"", {});
  if (job && holdJobs) {
    // The reference is taken before the manager gets the job, since the manager may let it go at
    // any time after that.
    job->AddRef();
    addedJobs.push_back(job);
  }
  return jobMgr->AddJob(job, false, true);
}

void FeederTest::ShowSavedRadioTracksOnPortable(std::shared_ptr<CCompletion> done) {
  Note(L"savedtracks", L"", {});
  ILibrary* portable = deviceLibrary.get();
  if (answerSavedTracks) {
    // As the "net" command does it: on another thread, then the completion.
    std::thread([done, ok = savedTracksSucceed] { done->Finish(ok); }).detach();
  }
  (void)portable;
}

void FeederTest::Note(const std::wstring& what, const std::wstring& name, const SkinBag& bag,
                      const std::vector<std::wstring>& urls) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.push_back({what, name, bag, urls});
}

std::vector<HostCall> FeederTest::Calls(const std::wstring& what) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<HostCall> calls;
  // An empty name selects all calls; the copies keep the order of recording.
  for (const auto& c : m_calls)
    if (what.empty() || c.what == what) calls.push_back(c);
  return calls;
}

void FeederTest::ClearCalls() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.clear();
}

void FeederTest::AddTracks(ILibrary* target, int view, const std::vector<std::vector<std::wstring>>& tracks) {
  std::vector<std::map<std::wstring, std::wstring>> items;
  int n = 0;
  for (const auto& t : tracks) {
    // The number keeps URLs apart within one call: a first track by "A" on "B" ends in
    // /music/A/B/1.mp3. It starts again at 1 with the next call, so the same artist, album and
    // position give the same URL. Each track needs all three values.
    std::wstring url = W(sandbox_.Root()) + L"/music/" + t[0] + L"/" + t[1] + L"/" + std::to_wstring(++n) + L".mp3";
    items.push_back({{L"URL", url},
                     {L"ARTIST_NAME", t[0]},
                     {L"ALBUM_NAME", t[1]},
                     {L"TITLE", t[2]},
                     {L"DURATION_MSECS", L"1000"},
                     {L"SIZE_BYTES", L"100"}});
  }
  AddRows(target, view, items);
}

}  // namespace lumetra::testing
