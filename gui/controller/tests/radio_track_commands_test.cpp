// The radio-track commands on the real "net" queue, the real radio client talking to the test's
// radio service over loopback HTTP: what the service received, the log line of each failure,
// the skin events posted, the portable scan's completion, the device manager's delete event and
// the save job, for every way a request can fail; and the items the commands were made from,
// gone from the now-playing list before the worker runs them.
#include "gui/controller/commands/RadioCommands.h"
#include "gui/controller/commands/RadioTrackCommands.h"
#include "gui/controller/commands/SignInCommands.h"
#include "gui/controller/tests/CommandTableRig.h"
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "gui/feeders/Feeders.h"
#include "shared/IDeviceMgr.h"
#include "shared/ILibrary.h"
#include "shared/IMedia.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::testing {
namespace {

using lumetra::cmd::CCommand;

// How the service's request of a command goes.
enum class Failure {
  kNone,         // answered
  kRefused,      // answered with a failure status in the reply
  kErrorStatus,  // HTTP 404, which the client turns into an exception
  kClosed,       // the connection closes without a reply
  kUnreachable,  // nothing listens where the service should be
  kComError,     // the client cannot open the request at all: a scheme it does not know
};

const char* Describe(Failure failure) {
  switch (failure) {
    case Failure::kNone:
      return "answered";
    case Failure::kRefused:
      return "refused in the reply";
    case Failure::kErrorStatus:
      return "an error status";
    case Failure::kClosed:
      return "the connection closed";
    case Failure::kUnreachable:
      return "the service unreachable";
    case Failure::kComError:
      return "a COM error";
  }
  return "";
}

// The service reaches no request, or the client gives up before one.
bool Reaches(Failure failure) { return failure != Failure::kUnreachable && failure != Failure::kComError; }

// The failures a request of the client hands on to its caller as a CException.
bool ThrowsInClient(Failure failure) {
  return failure == Failure::kErrorStatus || failure == Failure::kClosed || failure == Failure::kUnreachable;
}

using Sent = std::pair<std::string, std::map<std::string, std::string>>;

// "" when the request's body has the element with those attributes (among others).
std::string BodyHolds(const FakeRadioRequest& request, const Sent& expected) {
  for (const auto& attributes : ElementsNamed(request.raw.body, expected.first)) {
    bool all = true;
    for (const auto& [name, value] : expected.second) {
      auto found = attributes.find(name);
      all = all && found != attributes.end() && found->second == value;
    }
    if (all) return "";
  }
  return "no " + expected.first + " as expected in " + request.raw.body;
}

std::string Diag(const std::string& log, size_t from) { return log.size() > from ? log.substr(from) : ""; }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class RadioTrackCommandsTest : public CommandTableTest {
protected:
  void TearDown() override {
    if (deleteHook_ && gui_ && gui_->GetFeeders() && gui_->GetFeeders()->DeviceMgr())
      gui_->GetFeeders()->DeviceMgr()->OnMediaDelete.Unhook(deleteHook_);
    CommandTableTest::TearDown();
  }

  // The scripted player over the real radio client, libraries and device manager; the world a
  // failure needs (nothing listening, a scheme the client cannot open) is set before the client
  // is made. The device manager's delete events are recorded.
  void StartFor(Failure failure) {
    lumetra::settings::CGlobalSettings settings(KEY_WRITE);
    if (failure == Failure::kUnreachable) settings.SetString(L"DOMAIN", L"127.0.0.1:1");
    if (failure == Failure::kComError) settings.SetString(L"PROTOCOL", L"gopher");
    Start(World::kScriptedPlayer);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(gui_->GetFeeders(), nullptr);
    ASSERT_NE(gui_->GetFeeders()->DeviceLibrary(), nullptr);
    IDeviceMgr* mgr = gui_->GetFeeders()->DeviceMgr();
    ASSERT_NE(mgr, nullptr);
    deleteHook_ = mgr->OnMediaDelete.Hook([this](CMtpDevice* device, const std::wstring& url, HRESULT result) {
      std::lock_guard<std::mutex> hold(lock_);
      deletes_.push_back({device, url, result});
    });
  }

  // Signed in as "ann" of account 1234, through the page's own request on the "gui" queue.
  void SignIn(int level) {
    gui_->AddGuiCommand(new lumetra::cmd::CCommandWebRequest(
        gui_.get(), L"OnLogin",
        L"<request type=\"sync\" version=\"7.1\"><call name=\"OnLogin\"><params><param name=\"level\" value=\"5\"/>"
        L"<param name=\"accountid\" value=\"1234\"/><param name=\"username\" value=\"ann\"/></params></call>"
        L"</request>"));
    Settle(*gui_, 20000);
    gui_->SetUserLevel(level);
  }

  // Three entries of the radio's now-playing list, the second current; it is by artist 55,
  // rated 1.
  void RadioScene() {
    Scene(3, true, true, 1);
    lumetra::IMedia* current = list()->GetMedia(1);
    current->SetAttribute(L"ARTIST_ID", L"55", 0);
    current->SetAttribute(L"ARTIST_NAME", L"Ann & Co", 0);
    current->SetAttribute(L"ARTIST_RATING", L"1", 0);
    current->SetAttribute(L"SONG_ID", L"66", 0);
  }

  // The next request under each of the paths goes so.
  void Script(Failure failure, const std::vector<const char*>& paths) {
    for (const char* path : paths) {
      if (failure == Failure::kRefused)
        fake_.Queue(path, HttpReply::Xml(FakeRadioService::StatusReply(500, "refused")));
      if (failure == Failure::kErrorStatus) fake_.QueueStatus(path, 404);
      if (failure == Failure::kClosed) {
        HttpReply close;
        close.closeWithoutReply = true;
        fake_.Queue(path, close);
      }
    }
  }

  // Runs the command on the "net" queue and what it posted, and waits for the jobs it started.
  void RunNet(CCommand* command) {
    gui_->AddNetCommand(command);
    Settle(*gui_, 20000);
  }

  // The rows of a library whose URL is url: the named columns' values.
  std::vector<std::map<std::wstring, std::wstring>> Rows(ILibrary* library, int view, const std::wstring& url,
                                                         const std::vector<std::wstring>& columns) {
    QueryParams params;
    params.levels = {{L"MEDIA"}};
    for (const std::wstring& column : columns) params.levels[0].push_back(column);
    QueryResult result;
    library->Query(result, 0, nullptr, {{L"URL", url}}, view, params, L"");
    std::vector<std::map<std::wstring, std::wstring>> rows;
    for (const auto& values : result.rows) {
      std::map<std::wstring, std::wstring> row;
      for (size_t i = 0; i < columns.size() && i < values.size(); ++i) row[columns[i]] = values[i];
      rows.push_back(row);
    }
    return rows;
  }

  // What the service was sent under path since the mark.
  std::vector<FakeRadioRequest> SentSince(size_t mark, const std::string& path) {
    std::vector<FakeRadioRequest> all = fake_.Requests(), found;
    for (size_t i = mark; i < all.size(); ++i)
      if (all[i].raw.path.rfind(path, 0) == 0) found.push_back(all[i]);
    return found;
  }

  std::vector<GuiLib::CPropBag> EventsSince(size_t mark, const std::wstring& name) {
    std::vector<std::wstring> names = gui_->Events();
    size_t earlier = 0;
    for (size_t i = 0; i < mark && i < names.size(); ++i) earlier += names[i] == name;
    std::vector<GuiLib::CPropBag> named = gui_->EventsNamed(name), found;
    for (size_t i = earlier; i < named.size(); ++i) found.push_back(named[i]);
    return found;
  }

  struct Delete {
    CMtpDevice* device;
    std::wstring url;
    HRESULT result;
  };
  std::vector<Delete> Deletes() {
    std::lock_guard<std::mutex> hold(lock_);
    return deletes_;
  }

  // Each command with every failure of its world: the request the service got, the command's
  // log line, and its effect (an event, the portable's rows, the delete event, the save job).
  void RunEachCommandFailing(const std::vector<Failure>& failures);

  lumetra::CNativeEvent<CMtpDevice*, const std::wstring&, HRESULT>::Cookie deleteHook_ = 0;
  std::mutex lock_;
  std::vector<Delete> deletes_;  // guarded by lock_
};

void RadioTrackCommandsTest::RunEachCommandFailing(const std::vector<Failure>& failures) {
  SignIn(10);
  static char deviceTag;  // the device handle the feeder hands over; never read
  CMtpDevice* device = reinterpret_cast<CMtpDevice*>(&deviceTag);
  CGui* gui = gui_.get();
  std::shared_ptr<CCompletion> done;
  const std::wstring savedUrl = gui->GetRadio()->GetRadioTrackUrl(301);
  const std::wstring savedItemUrl = gui->GetRadio()->GetRadioTrackUrl(101);

  // The effect a command has when it goes on: "" when it had it.
  using Effect = std::function<std::string(size_t events, size_t deletes)>;
  struct Case {
    const char* name;
    const char* path;
    std::function<CCommand*()> make;
    Sent body;  // what the service was sent (nothing to check: no element)
    const char* comPrefix;
    const char* errorPrefix;
    bool clientThrows;  // the client's request failures reach the command (others it keeps)
    bool effectOnlyWhenAnswered;
    Effect effect;
    Effect noEffect;
  };
  auto event = [this](const std::wstring& name, Attributes attributes) -> Effect {
    return [this, name, attributes](size_t events, size_t) -> std::string {
      std::vector<GuiLib::CPropBag> bags = EventsSince(events, name);
      if (bags.size() != 1) return std::to_string(bags.size()) + " events " + Narrow(name);
      return BagHolds(bags[0], attributes) ? "" : Narrow(name) + " lacks" + DescribeAttributes(attributes);
    };
  };
  auto noEvent = [this](const std::wstring& name) -> Effect {
    return [this, name](size_t events, size_t) -> std::string {
      return EventsSince(events, name).empty() ? "" : "an event " + Narrow(name);
    };
  };
  auto portableRows = [this, gui, savedUrl](bool expected) -> Effect {
    return [this, gui, savedUrl, expected](size_t, size_t) -> std::string {
      auto rows = Rows(gui->GetDeviceLibrary(), kPortableView, savedUrl, {L"TITLE", L"DURATION_MSECS", L"SIZE_BYTES"});
      if (!expected) return rows.empty() ? "" : "the portable holds the saved track";
      if (rows.size() != 1) return std::to_string(rows.size()) + " portable rows";
      return rows[0][L"TITLE"] == L"Saved One" && rows[0][L"DURATION_MSECS"] == L"200000" &&
                     rows[0][L"SIZE_BYTES"] == L"3200000"
                 ? ""
                 : "the portable row is " + Narrow(rows[0][L"TITLE"]) + "/" + Narrow(rows[0][L"DURATION_MSECS"]) + "/" +
                       Narrow(rows[0][L"SIZE_BYTES"]);
    };
  };
  auto deleteRaised = [this, device](bool expected) -> Effect {
    return [this, device, expected](size_t, size_t deletes) -> std::string {
      std::vector<Delete> all = Deletes();
      if (!expected) return all.size() == deletes ? "" : "the delete event was raised";
      if (all.size() != deletes + 1) return std::to_string(all.size() - deletes) + " delete events";
      const Delete& d = all.back();
      return d.device == device && d.url == L"radio://radiotrack?tid=301" && d.result == 0 ? ""
                                                                                           : "another delete event";
    };
  };
  auto saveJob = [this, gui, savedItemUrl](bool expected) -> Effect {
    return [this, gui, savedItemUrl, expected](size_t events, size_t) -> std::string {
      auto rows = Rows(gui->GetLibrary(), kLibraryView, savedItemUrl, {L"TITLE", L"MEDIA_USER"});
      bool reported = !EventsSince(events, L"OnJobStatus").empty();
      if (!expected) return rows.empty() && !reported ? "" : "a save job ran";
      if (!reported) return "the job status was not reported";
      if (rows.size() != 1) return std::to_string(rows.size()) + " library rows of the saved item";
      std::wstring user = L"ann," + gui->GetRadio()->GetDomain();
      return rows[0][L"TITLE"] == L"Song 1" && rows[0][L"MEDIA_USER"] == user
                 ? ""
                 : "the library row is " + Narrow(rows[0][L"TITLE"]) + " of " + Narrow(rows[0][L"MEDIA_USER"]);
    };
  };
  auto nothing = [](size_t, size_t) { return std::string(); };

  const std::vector<Case> cases = {
      {"rating the current track",
       FakeRadioService::kRatings,
       [gui] { return new lumetra::cmd::CCommandRateTrack(gui, L"track", 4, -1); },
       {"TrackRating",
        {{"artistid", "55"},
         {"songid", "66"},
         {"pid", "0"},
         {"tid", "101"},
         {"fid", "0"},
         {"artist", "Ann & Co"},
         {"title", "Song 1"},
         {"rating", "4"}}},
       "com error rating track: ",
       "error attempting to rate track: ",
       true,
       false,
       event(L"OnPlayerRateTrack", {{L"rating", L"4"},
                                    {L"tid", L"101"},
                                    {L"title", L"Song 1"},
                                    {L"artist", L"Ann & Co"},
                                    {L"subscriber", L"T"},
                                    {L"index", L"-1"}}),
       noEvent(L"OnPlayerRateTrack")},
      {"rating the artist",
       FakeRadioService::kRatings,
       [gui] { return new lumetra::cmd::CCommandRateTrack(gui, L"artist", 3, 1); },
       {"ArtistRating", {{"artistid", "55"}, {"artist", "Ann & Co"}, {"rating", "3"}}},
       "com error rating track: ",
       "error attempting to rate track: ",
       true,
       false,
       event(L"OnPlayerRateArtist", {{L"rating", L"3"}, {L"current", L"true"}}),
       noEvent(L"OnPlayerRateArtist")},
      {"the saved tracks kept for the portable",
       FakeRadioService::kLibrary,
       [gui, &done] {
         done = std::make_shared<CCompletion>();
         return new lumetra::cmd::CCommandGetSavedRadioTracksOnPortable(gui, gui->GetFeeders()->DeviceLibrary(), done);
       },
       {},
       "com error getting saved radio tracks: ",
       "error attempting to get radio tracks: ",
       true,
       true,
       portableRows(true),
       portableRows(false)},
      {"a saved track copied to the portable",
       FakeRadioService::kSave,
       [gui] { return new lumetra::cmd::CCommandCopySavedRadioTrackToPortable(gui, 301); },
       {"Track", {{"tid", "301"}, {"portable", "1"}}},
       "com error copying saved radio track: ",
       "error attempting to save radio track: ",
       false,
       false,
       nothing,
       nothing},
      {"a saved track taken off the portable",
       FakeRadioService::kSave,
       [gui, device] {
         return new lumetra::cmd::CCommandRemoveRadioTrackFromPortable(gui, 301, gui->GetFeeders()->DeviceMgr(), device,
                                                                       L"radio://radiotrack?tid=301");
       },
       {"Track", {{"tid", "301"}, {"portable", "0"}}},
       "com error saving radio track: ",
       "error attempting to save radio track: ",
       false,
       false,
       deleteRaised(true),
       deleteRaised(false)},
      {"the current track saved",
       FakeRadioService::kSave,
       [this, gui] { return new lumetra::cmd::CCommandSaveRadioTrack(gui, list()->GetMedia(1)); },
       {"Track", {{"tid", "101"}, {"portable", "0"}}},
       "com error saving radio track: ",
       "error attempting to save radio track: ",
       false,
       false,
       saveJob(true),
       saveJob(false)},
      {"a radio track deleted",
       FakeRadioService::kDelete,
       [gui] { return new lumetra::cmd::CCommandDeleteRadioTrack(gui, L"radio://radiotrack?tid=301&username=ann"); },
       {"Track", {{"tid", "301"}}},
       "com error deleting track: ",
       "error attempting to delete track: ",
       false,
       false,
       nothing,
       nothing},
  };

  for (Failure failure : failures) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + Describe(failure));
      RadioScene();
      gui->GetDeviceLibrary()->DeleteUrls(kPortableView, {savedUrl});
      gui->GetLibrary()->DeleteUrls(kLibraryView, {savedItemUrl});
      Settle(*gui_, 20000);
      Script(failure, {c.path});
      size_t log = world_->DiagLog().size(), requests = fake_.Requests().size(), events = gui_->Events().size(),
             deletes = Deletes().size();
      RunNet(c.make());

      // what the service was sent
      std::vector<FakeRadioRequest> sent = SentSince(requests, c.path);
      if (!Reaches(failure)) {
        EXPECT_TRUE(sent.empty()) << "the service heard of it";
      } else if (sent.size() != 1) {
        ADD_FAILURE() << sent.size() << " requests under " << c.path;
      } else {
        EXPECT_EQ(sent[0].PathAfter(c.path).substr(0, 4), "1234") << sent[0].raw.target;
        if (!c.body.first.empty()) {
          EXPECT_EQ(BodyHolds(sent[0], c.body), "");
        }
      }

      // the command's own log line: one with the prefix of the failure it caught, none else
      bool com = failure == Failure::kComError;
      bool caught = com || (c.clientThrows && ThrowsInClient(failure));
      std::string lines = Diag(world_->DiagLog(), log);
      EXPECT_EQ(Occurrences(lines, c.comPrefix), com ? 1u : 0u) << lines;
      EXPECT_EQ(Occurrences(lines, c.errorPrefix), caught && !com ? 1u : 0u) << lines;
      if (caught) {
        const std::string prefix = com ? c.comPrefix : c.errorPrefix;
        size_t at = lines.find(prefix);
        ASSERT_NE(at, std::string::npos);
        std::string said = lines.substr(at + prefix.size(), lines.find('\n', at) - at - prefix.size());
        EXPECT_FALSE(said.empty()) << "the line names no error";
        if (com) {
          EXPECT_NE(said.find("gopher://"), std::string::npos) << said;
        }
      }

      // what it did next
      bool goesOn = !caught && (!c.effectOnlyWhenAnswered || failure == Failure::kNone);
      EXPECT_EQ((goesOn ? c.effect : c.noEffect)(events, deletes), "");
      if (done) {
        EXPECT_TRUE(done->IsFinished()) << "the portable scan would wait";
        EXPECT_TRUE(done->Wait(1)) << "the command returned";
        done.reset();
      }
    }
  }
}

TEST_F(RadioTrackCommandsTest, EachCommandAgainstTheServiceAnsweringOrFailing) {
  StartFor(Failure::kNone);
  ASSERT_FALSE(HasFatalFailure());
  RunEachCommandFailing({Failure::kNone, Failure::kRefused, Failure::kErrorStatus, Failure::kClosed});
}

TEST_F(RadioTrackCommandsTest, EachCommandWithTheServiceUnreachable) {
  StartFor(Failure::kUnreachable);
  ASSERT_FALSE(HasFatalFailure());
  RunEachCommandFailing({Failure::kUnreachable});
}

TEST_F(RadioTrackCommandsTest, EachCommandWithARequestTheClientCannotOpen) {
  StartFor(Failure::kComError);
  ASSERT_FALSE(HasFatalFailure());
  RunEachCommandFailing({Failure::kComError});
}

// Rating writes the new rating into the item at once, on the GUI thread; the service hears it
// and the skin is told who rated; an artist rated as before is sent but not told; another kind
// of rating does nothing at all.
TEST_F(RadioTrackCommandsTest, RatingsOfTheCurrentItemAndItsArtist) {
  StartFor(Failure::kNone);
  ASSERT_FALSE(HasFatalFailure());
  SignIn(9);
  CGui* gui = gui_.get();
  struct Row {
    const char* label;
    int level;
    std::function<CCommand*()> make;
    std::wstring ratingAfterMade;  // the current item's "TRACK_RATING" once the command is made
    Sent sent;                     // the rating sent; no element: nothing sent
    std::wstring event;
    Attributes attributes;
    std::wstring noEvent;
  } rows[] = {
      {"a listener rates the current track",
       9,
       [gui] { return new lumetra::cmd::CCommandRateTrack(gui, L"track", 2, -1); },
       L"2",
       {"TrackRating", {{"tid", "101"}, {"rating", "2"}}},
       L"OnPlayerRateTrack",
       {{L"subscriber", L"F"}, {L"index", L"-1"}, {L"rating", L"2"}},
       L""},
      {"a subscriber rates the current entry by its index",
       10,
       [gui] { return new lumetra::cmd::CCommandRateTrack(gui, L"track", 5, 1); },
       L"5",
       {"TrackRating", {{"tid", "101"}, {"rating", "5"}}},
       L"OnPlayerRateTrack",
       {{L"subscriber", L"T"}, {L"index", L"1"}, {L"tid", L"101"}},
       L""},
      {"the artist rated as before",
       10,
       [gui] { return new lumetra::cmd::CCommandRateTrack(gui, L"artist", 1, 1); },
       L"",
       {"ArtistRating", {{"artistid", "55"}, {"rating", "1"}}},
       L"",
       {},
       L"OnPlayerRateArtist"},
      {"the artist of an entry that is not the current one",
       10,
       [gui] { return new lumetra::cmd::CCommandRateTrack(gui, L"artist", -1, 0); },
       L"",
       {"ArtistRating", {{"artistid", "0"}, {"rating", "-1"}}},
       L"OnPlayerRateArtist",
       {{L"rating", L"-1"}, {L"current", L"false"}},
       L""},
      {"another kind of rating",
       10,
       [gui] { return new lumetra::cmd::CCommandRateTrack(gui, L"Track", 4, -1); },
       L"",
       {},
       L"",
       {},
       L"OnPlayerRateTrack"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    RadioScene();
    gui_->SetUserLevel(row.level);
    Settle(*gui_, 20000);
    size_t requests = fake_.Requests().size(), events = gui_->Events().size();
    CCommand* command = row.make();
    EXPECT_EQ(list()->GetMedia(1)->GetAttribute(L"TRACK_RATING", 0), row.ratingAfterMade);
    RunNet(command);
    std::vector<FakeRadioRequest> sent = SentSince(requests, FakeRadioService::kRatings);
    if (row.sent.first.empty()) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(BodyHolds(sent[0], row.sent), "");
    }
    if (!row.event.empty()) {
      std::vector<GuiLib::CPropBag> bags = EventsSince(events, row.event);
      ASSERT_EQ(bags.size(), 1u);
      EXPECT_TRUE(BagHolds(bags[0], row.attributes)) << DescribeAttributes(row.attributes);
    }
    if (!row.noEvent.empty()) {
      EXPECT_TRUE(EventsSince(events, row.noEvent).empty());
    }
    if (row.sent.first.empty() && row.event.empty()) {
      EXPECT_EQ(gui_->Events().size(), events) << "something was told";
    }
  }
}

// The saved tracks kept for the portable come into the portable library with their length as
// time and as size at 128 kbit/s; a service that keeps none leaves the library alone. The scan
// that waits hears of the end on every way: done, failed past the guarded request, dropped.
TEST_F(RadioTrackCommandsTest, SavedTracksOfThePortable) {
  StartFor(Failure::kNone);
  ASSERT_FALSE(HasFatalFailure());
  SignIn(10);
  CGui* gui = gui_.get();
  CDeviceLibraryFeeder* feeder = gui->GetFeeders()->DeviceLibrary();
  IRadio* radio = gui->GetRadio();
  auto run = [&](std::shared_ptr<CCompletion> done) {
    RunNet(new lumetra::cmd::CCommandGetSavedRadioTracksOnPortable(gui, feeder, std::move(done)));
  };

  fake_.Queue(FakeRadioService::kLibrary,
              HttpReply::Xml(FakeRadioService::Declaration() +
                             "<Library><Track title=\"Long\" tid=\"401\" album=\"Al\" artist=\"Ar\" length=\"200\" "
                             "portable=\"true\"/><Track title=\"Short\" tid=\"402\" length=\"7\" portable=\"true\"/>"
                             "<Track title=\"Gone\" tid=\"403\" length=\"9\" deleted=\"true\"/></Library>"));
  auto done = std::make_shared<CCompletion>();
  run(done);
  EXPECT_TRUE(done->IsFinished());
  EXPECT_TRUE(done->Wait(1));
  const std::vector<std::wstring> columns = {L"TITLE",          L"ARTIST_NAME", L"ALBUM_NAME", L"TYPE",
                                             L"DURATION_MSECS", L"SIZE_BYTES",  L"MEDIA_USER"};
  const std::wstring user = L"ann," + radio->GetDomain();
  auto longRows = Rows(gui->GetDeviceLibrary(), kPortableView, radio->GetRadioTrackUrl(401), columns);
  ASSERT_EQ(longRows.size(), 1u);
  EXPECT_EQ(longRows[0], (std::map<std::wstring, std::wstring>{{L"TITLE", L"Long"},
                                                               {L"ARTIST_NAME", L"Ar"},
                                                               {L"ALBUM_NAME", L"Al"},
                                                               {L"TYPE", L"radio"},
                                                               {L"DURATION_MSECS", L"200000"},
                                                               {L"SIZE_BYTES", L"3200000"},
                                                               {L"MEDIA_USER", user}}));
  auto shortRows = Rows(gui->GetDeviceLibrary(), kPortableView, radio->GetRadioTrackUrl(402), columns);
  ASSERT_EQ(shortRows.size(), 1u);
  EXPECT_EQ(shortRows[0][L"DURATION_MSECS"], L"7000");
  EXPECT_EQ(shortRows[0][L"SIZE_BYTES"], L"112000");
  EXPECT_TRUE(Rows(gui->GetDeviceLibrary(), kPortableView, radio->GetRadioTrackUrl(403), columns).empty())
      << "a deleted track came in";

  // none kept: the portable library is not touched (no refresh of its grid), the scan goes on
  fake_.Queue(FakeRadioService::kLibrary, HttpReply::Xml(FakeRadioService::Declaration() + "<Library/>"));
  size_t events = gui_->Events().size();
  done = std::make_shared<CCompletion>();
  run(done);
  EXPECT_TRUE(done->Wait(1));
  EXPECT_TRUE(EventsSince(events, L"OnDeviceLibraryMetrics").empty()) << "the portable library was refreshed";

  // dropped unrun, as by a queue that closes: failed, but over
  done = std::make_shared<CCompletion>();
  delete new lumetra::cmd::CCommandGetSavedRadioTracksOnPortable(gui, feeder, done);
  EXPECT_TRUE(done->IsFinished());
  EXPECT_FALSE(done->Wait(1));

  // the controller's own request goes to the "net" queue as this command
  gui->ShowSavedRadioTracksOnPortable();
  bool posted = false;
  for (const PostedCommand& p : gui_->Posted())
    posted |= p.queue == Queue::kNet && p.type == "CCommandGetSavedRadioTracksOnPortable";
  EXPECT_TRUE(posted);
  Settle(*gui_, 20000);

  // a failure past the guarded request (the interface is going down and no longer refreshes
  // the portable's grid): failed, but over
  feeder->GiveUpWaits();
  done = std::make_shared<CCompletion>();
  run(done);
  EXPECT_TRUE(done->IsFinished()) << "the portable scan would wait";
  EXPECT_FALSE(done->Wait(1));
}

// Saving keeps the item by its own reference and what the library is given of it: no ids, no
// empty values; with nobody signed in only the service saves it.
TEST_F(RadioTrackCommandsTest, SavingARadioTrack) {
  StartFor(Failure::kNone);
  ASSERT_FALSE(HasFatalFailure());
  CGui* gui = gui_.get();
  RadioScene();
  lumetra::IMedia* current = list()->GetMedia(1);
  current->SetAttribute(L"FILE_ID", L"77", 0);
  current->SetAttribute(L"PERFORMANCE_ID", L"88", 0);
  current->SetAttribute(L"MEDIA_ID", L"99", 0);
  current->SetAttribute(L"ALBUM_NAME", L"", 0);

  // signed out
  size_t requests = fake_.Requests().size(), events = gui_->Events().size();
  RunNet(new lumetra::cmd::CCommandSaveRadioTrack(gui, current));
  ASSERT_EQ(SentSince(requests, FakeRadioService::kSave).size(), 1u);
  EXPECT_TRUE(EventsSince(events, L"OnJobStatus").empty()) << "a job for nobody";
  EXPECT_TRUE(Rows(gui->GetLibrary(), kLibraryView, gui->GetRadio()->GetRadioTrackUrl(101), {L"TITLE"}).empty());

  // made while nobody is signed in, run once the user is: the user is the one when it runs
  auto* save = new lumetra::cmd::CCommandSaveRadioTrack(gui, current);
  SignIn(10);
  std::map<std::wstring, std::wstring> attributes = save->GetAttributes();
  for (const wchar_t* id : {L"ARTIST_ID", L"SONG_ID", L"PERFORMANCE_ID", L"TRACK_ID", L"FILE_ID", L"MEDIA_ID"})
    EXPECT_EQ(attributes.count(id), 0u) << Narrow(id);
  for (const auto& [name, value] : attributes) EXPECT_FALSE(value.empty()) << Narrow(name);
  EXPECT_EQ(attributes[L"TITLE"], L"Song 1");
  EXPECT_EQ(attributes[L"ARTIST_NAME"], L"Ann & Co");
  events = gui_->Events().size();
  RunNet(save);
  EXPECT_FALSE(EventsSince(events, L"OnJobStatus").empty()) << "no job";
  auto rows = Rows(gui->GetLibrary(), kLibraryView, gui->GetRadio()->GetRadioTrackUrl(101), {L"TITLE", L"MEDIA_USER"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][L"TITLE"], L"Song 1");
  EXPECT_EQ(rows[0][L"MEDIA_USER"], L"ann," + gui->GetRadio()->GetDomain());
}

// A deleted radio address without its "tid" deletes track 0; the portable's copy of a saved
// track names the track of its address.
TEST_F(RadioTrackCommandsTest, TrackIdsFromAddresses) {
  StartFor(Failure::kNone);
  ASSERT_FALSE(HasFatalFailure());
  SignIn(10);
  size_t requests = fake_.Requests().size();
  RunNet(new lumetra::cmd::CCommandDeleteRadioTrack(gui_.get(), L"radio://radiotrack?username=ann"));
  std::vector<FakeRadioRequest> sent = SentSince(requests, FakeRadioService::kDelete);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(BodyHolds(sent[0], {"Track", {{"tid", "0"}}}), "");

  // the portable library feeder hands a saved track's copy to the service
  requests = fake_.Requests().size();
  gui_->GetFeeders()->DeviceLibrary()->CopyToDevice({gui_->GetRadio()->GetRadioTrackUrl(512)});
  Settle(*gui_, 20000);
  sent = SentSince(requests, FakeRadioService::kSave);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(BodyHolds(sent[0], {"Track", {{"tid", "512"}, {"portable", "1"}}}), "");
  bool posted = false;
  for (const PostedCommand& p : gui_->Posted())
    posted |= p.queue == Queue::kNet && p.type == "CCommandCopySavedRadioTrackToPortable";
  EXPECT_TRUE(posted);
}

// The commands are made on the GUI thread from items that the now-playing list drops before the
// worker runs them: what they send is what the items held then.
TEST_F(RadioTrackCommandsTest, ItemsTheListDropsBeforeTheWorkerRuns) {
  StartFor(Failure::kNone);
  ASSERT_FALSE(HasFatalFailure());
  SignIn(10);
  CGui* gui = gui_.get();
  RadioScene();
  // the worker is held until the list has let its items go
  lumetra::thread::CEvent release(L"release", true);
  gui->AddNetCommand(new lumetra::cmd::CCommandGuiWork(gui, [&release] { release.Wait(INFINITE); }));
  size_t requests = fake_.Requests().size();
  gui->AddNetCommand(new lumetra::cmd::CCommandRateTrack(gui, L"track", 3, -1));
  gui->AddNetCommand(new lumetra::cmd::CCommandRateTrack(gui, L"artist", 4, 1));
  gui->AddNetCommand(new lumetra::cmd::CCommandSaveRadioTrack(gui, list()->GetMedia(1)));
  list()->Clear();
  player().current = -1;
  release.Set();
  Settle(*gui_, 20000);
  std::vector<FakeRadioRequest> ratings = SentSince(requests, FakeRadioService::kRatings);
  ASSERT_EQ(ratings.size(), 2u);
  EXPECT_EQ(BodyHolds(ratings[0], {"TrackRating", {{"tid", "101"}, {"title", "Song 1"}, {"rating", "3"}}}), "");
  EXPECT_EQ(BodyHolds(ratings[1], {"ArtistRating", {{"artistid", "55"}, {"rating", "4"}}}), "");
  std::vector<FakeRadioRequest> saves = SentSince(requests, FakeRadioService::kSave);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(BodyHolds(saves[0], {"Track", {{"tid", "101"}}}), "");
  auto rows = Rows(gui->GetLibrary(), kLibraryView, gui->GetRadio()->GetRadioTrackUrl(101), {L"TITLE"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][L"TITLE"], L"Song 1");
}

}  // namespace
}  // namespace lumetra::testing
