// The job tests' rig: pumping, the "gui" queue, and the feeder's real library writes.
#include "gui/jobs/tests/JobRig.h"

#include "gui/jobs/Job.h"
#include "shared/IDeviceMgr.h"
#include "shared/lumetra.thread.h"
#include "testing/RealParts.h"

#include <win/window.h>

#include <set>
#include <stdexcept>

namespace lumetra::testing {

namespace {

// A refresh of the grid: runs on the GUI thread and wakes the writer that waits for it. It
// shares what it touches, so a refresh still queued when a test ends finds it there.
class CommandRefresh : public lumetra::cmd::CCommand {
public:
  // A null done means that nobody waits, as for RefreshFull.
  CommandRefresh(std::shared_ptr<std::atomic<int>> count, std::shared_ptr<lumetra::thread::CEvent> done)
      : m_count(std::move(count)), m_done(std::move(done)) {}
  void Execute() override {
    // Counted before the event is set, so a writer that wakes up already finds its own refresh in
    // Refreshes().
    ++*m_count;
    if (m_done) m_done->Set();
  }

private:
  std::shared_ptr<std::atomic<int>> m_count;
  std::shared_ptr<lumetra::thread::CEvent> m_done;
};

// The folder is cut off before the dot is looked for, so a dot in a folder name does no harm:
// "/a.b/list" gives "list", and "/m/Mix.v2.m3u" loses just its last extension and gives "Mix.v2".
std::wstring BaseName(const std::wstring& path) {
  size_t slash = path.find_last_of(L'/');
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

}  // namespace

void TestGui::PostSkinEvent(const std::wstring& name) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_events.push_back(name);
}

std::vector<std::wstring> TestGui::SkinEvents() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_events;
}

// The flag is ignored: the selection stays as Select left it, even after its rows are deleted.
std::vector<int> TestFeeder::GetSelectedIds(bool) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_selected;
}

void TestFeeder::Select(const std::vector<int>& ids) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_selected = ids;
}

std::vector<size_t> TestFeeder::Chunks() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_chunks;
}

// Numbers the chunk under the lock but calls the hook after letting go of it: the hook may block
// until a job is cancelled, and may itself call Chunks() or Select(), which take the same
// non-recursive mutex.
void TestFeeder::NoteChunk(size_t size) {
  int number = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_chunks.push_back(size);
    number = static_cast<int>(m_chunks.size());
  }
  if (afterChunk) afterChunk(number);
}

// Needs a GUI thread that is dispatching, since the queued command is what sets the event. Each
// call makes its own event, so a late refresh from an earlier call cannot wake this one.
void TestFeeder::RefreshAndWait() {
  auto done = std::make_shared<lumetra::thread::CEvent>(L"add", false);
  m_gui->AddGuiCommand(new CommandRefresh(m_refreshes, done));
  // a GUI thread that stopped pumping is a failed test, not a hung one
  if (done->Wait(120000) != 0) throw std::runtime_error("the grid refresh never ran");
}

// The hook in NoteChunk runs between the write and the refresh: it finds the rows written, and a
// cancel made there does not skip this chunk's refresh.
void TestFeeder::AddAndRefresh(const std::vector<std::wstring>& files, int pending) {
  m_library->Add(m_view, files, pending);
  NoteChunk(files.size());
  RefreshAndWait();
}

// Notes no chunk, so playlist adds do not show in Chunks() and do not run afterChunk.
void TestFeeder::AddPlaylistAndRefresh(const std::vector<std::wstring>& contents, const std::wstring& playlistFile) {
  m_library->AddPlaylist(BaseName(playlistFile), contents);
  RefreshAndWait();
}

void TestFeeder::AddRadioTracksAndRefresh(const FeederAttributes& attributes, const std::wstring& url) {
  m_library->AddRadioTracks(m_view, url, attributes);
  RefreshAndWait();
}

void TestFeeder::AddMetadataAndRefresh(const std::vector<FeederAttributes>& items) {
  m_library->AddMetadata(m_view, items);
  NoteChunk(items.size());
  RefreshAndWait();
}

void TestFeeder::DeleteUrlsAndRefresh(const std::vector<std::wstring>& urls) {
  m_library->DeleteUrls(m_view, urls);
  NoteChunk(urls.size());
  RefreshAndWait();
}

// The set drops repeated ids while the chunk size counts the ids as handed in: {3, 3, 5} deletes
// two ids and notes a chunk of 3. No refresh is queued here.
void TestFeeder::DeleteMediaIds(const std::vector<int>& ids, int mode) {
  m_library->DeleteMediaIDs(m_view, std::set<int>(ids.begin(), ids.end()), mode);
  NoteChunk(ids.size());
}

void TestFeeder::RemovePlaylistsAndRefresh(const std::vector<int>& ids) {
  for (int id : ids) m_library->RemovePlaylist(id);
  NoteChunk(ids.size());
  RefreshAndWait();
}

void TestFeeder::CancelPendingChangesAndRefresh() {
  m_library->CancelPendingChanges();
  RefreshAndWait();
}

// Returns the number of copies asked for, not of those that succeeded: three usable paths with one
// failed copy return 3 and add two rows.
int TestFeeder::CopyTracksFromDevice(const std::vector<std::wstring>& devicePaths) {
  if (!deviceMgr || !device) return 0;
  // The library learns of a copy through its end event: a row for each copy that ended well.
  // The handler's list is shared, so an end raised as the hook goes finds it alive.
  struct Ended {
    std::mutex lock;
    std::set<std::wstring> targets;
  };
  auto ended = std::make_shared<Ended>();
  CMtpDevice* own = device;
  auto cookie =
      deviceMgr->OnMediaTransferEnd.Hook([ended, own](CMtpDevice* d, const std::wstring& target, bool, HRESULT result) {
        if (d != own || FAILED(result)) return;
        std::lock_guard<std::mutex> hold(ended->lock);
        ended->targets.insert(target);
      });
  int handed = 0;
  std::vector<std::wstring> targets;
  for (const std::wstring& path : devicePaths) {
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole path is the
    // name; a path ending in a slash gives an empty name.
    std::wstring name = path.substr(path.find_last_of(L'/') + 1);
    // These names would make the target the music folder itself or its parent, not a file in it.
    if (name.empty() || name == L"." || name == L"..") continue;
    targets.push_back(musicFolder + L"/" + name);
    deviceMgr->CopyToPC(device, path, targets.back(), true);  // returns once the copy has run
    ++handed;
  }
  deviceMgr->OnMediaTransferEnd.Unhook(cookie);
  std::vector<std::wstring> copied;
  {
    std::lock_guard<std::mutex> hold(ended->lock);
    // Walks the targets rather than the set, which keeps the rows in the order of the request
    // instead of sorted by name.
    for (const std::wstring& target : targets)
      if (ended->targets.count(target)) copied.push_back(target);
  }
  if (!copied.empty()) AddAndRefresh(copied, 0);
  return handed;
}

// Each list is copied by itself, so each one with a successful copy makes its own chunk and
// refresh; the playlist ids go unused. Lists of 3 and 2 usable paths return 5.
int TestFeeder::CopyPlaylistsFromDevice(const std::vector<std::vector<std::wstring>>& contents,
                                        const std::vector<std::wstring>&) {
  int ends = 0;
  for (const auto& tracks : contents) ends += CopyTracksFromDevice(tracks);
  return ends;
}

void TestFeeder::RefreshFull() { m_gui->AddGuiCommand(new CommandRefresh(m_refreshes, nullptr)); }

// The call is counted even when no device is set. Addresses are looked up before the rows go,
// because the lookup starts from the ids of those rows; the result lists what was handed to the
// device manager, whatever came of it.
std::vector<std::wstring> TestDeviceFeeder::DeleteFromDevice(const std::vector<int>& ids, bool) {
  ++m_deleteCalls;
  std::vector<std::wstring> handed;
  if (!deviceMgr || !device) return handed;
  // Every address goes to the device manager, a pending add's PC file too (the device layer
  // refuses it), and every row goes, one at a time.
  std::set<int> idSet(ids.begin(), ids.end());
  for (const std::wstring& url : m_library->TranslateMediaIdToUrl(idSet)) {
    deviceMgr->Delete(device, url, true);
    deviceMgr->GetSizeStatistics(device);
    handed.push_back(url);
  }
  for (int id : ids) m_library->DeleteMediaIDs(m_view, {id}, 0);
  RefreshFull();
  return handed;
}

int TestDeviceFeeder::CopyToDevice(const std::vector<std::wstring>& urls) {
  if (!deviceMgr || !device) return 0;
  for (const std::wstring& url : urls) {
    // The number runs on across calls: two copies, then three more, are numbered 1 to 5. A hook
    // that throws ends the call before this copy, the later ones and the refresh.
    if (beforeCopy) beforeCopy(++m_copies);
    deviceMgr->CopyToDevice(device, url, deviceFolder, {}, false);
  }
  RefreshFull();
  return static_cast<int>(urls.size());
}

void TestDeviceFeeder::RemoveDevicePlaylists(const std::vector<int>& ids) {
  for (int id : ids) m_library->RemovePlaylist(id);
  NoteChunk(ids.size());
}

int TestDeviceFeeder::CopyPlaylistToDevice(const std::wstring&, const std::vector<std::wstring>& files) {
  return CopyToDevice(files);
}

// The feeder comes last because it is built from raw pointers to the library, the helper and the
// queue's owner.
void JobTest::SetUp() {
  LibraryTest::SetUp();
  library = MakeLocal();
  helper = MakeMediaHelper(nullptr);
  gui = std::make_unique<TestGui>();
  jukebox.library = library.get();
  jukebox.helper = helper.get();
  feeder = std::make_unique<TestFeeder>(library.get(), kLibraryView, helper.get(), gui.get());
}

// Runs against the order of SetUp: the feeder goes before the gui and library it points to, and
// the library before the base class tears down.
void JobTest::TearDown() {
  feeder.reset();
  gui.reset();
  library.reset();
  LibraryTest::TearDown();
}

std::wstring StatusOf(lumetra::CJob* job) {
  std::wstring text;
  job->GetStatusText(text);
  return text;
}

double ProgressOf(lumetra::CJob* job) {
  double progress = 0;
  job->GetProgress(progress);
  return progress;
}

}  // namespace lumetra::testing
