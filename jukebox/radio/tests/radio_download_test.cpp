// The album-art and firmware downloads against the fake service: what each asks for, what its
// event hands on (a file, the default art, an image or nothing), in order, and that a stuck
// download holds neither the client's lock nor its destruction.
#include "testing/RadioFixture.h"

#include "jukebox/radio/FetchDeviceFirmware.h"
#include "jukebox/radio/StoppableSend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

namespace lumetra::testing::radio {
namespace {

// What the download events delivered, in order; waits for them.
class Delivered {
public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_items.push_back(what);
    m_changed.notify_all();
  }
  // The first n items; fails the test after a generous while without them.
  std::vector<std::string> Wait(size_t n) {
    std::unique_lock<std::mutex> hold(m_mutex);
    EXPECT_TRUE(m_changed.wait_for(hold, std::chrono::seconds(60), [&] { return m_items.size() >= n; }));
    return m_items;
  }
  std::vector<std::string> Items() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_items;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_items;
};

const std::string kDefaultArt = "default";

// Runs call on a thread of its own and tells whether it ended by itself. What a stop ends
// takes a moment; a call still stuck after two minutes is let go by releasing every held
// reply, and counts as stuck.
bool EndsByItself(FakeRadioService& fake, const std::function<void()>& call) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread worker([&] {
    call();
    std::lock_guard<std::mutex> hold(mutex);
    done = true;
    changed.notify_all();
  });
  bool ended = false;
  {
    std::unique_lock<std::mutex> hold(mutex);
    ended = changed.wait_for(hold, std::chrono::minutes(2), [&] { return done; });
  }
  if (!ended) fake.Server().ReleaseHeld();
  worker.join();
  return ended;
}

// A held reply stays held: no limit of the platform ends the wait while the test runs.
struct NoNetworkLimits {
  NoNetworkLimits() { LumetraNetSetTimeouts(0, 3600000); }
  ~NoNetworkLimits() { LumetraNetSetTimeouts(0, 0); }
};

class RadioDownloadTest : public RadioTest {
protected:
  void HookArt(CRadio& radio) {
    radio.OnAlbumArtReady.Hook([this](const std::wstring& path) {
      if (path == RadioTestApp::kDefaultArt) {
        delivered_.Add(kDefaultArt);
      } else {
        delivered_.Add(lumetra::testing::ReadFile(N(path)));
        std::remove(N(path).c_str());  // the receivers take the downloaded file over
      }
    });
  }
  void HookFirmware(CRadio& radio) {
    radio.OnFirmwareReady.Hook([this](unsigned char* bytes, int count) {
      delivered_.Add(bytes ? std::string(reinterpret_cast<char*>(bytes), count)
                           : "(null, " + std::to_string(count) + ")");
      std::free(bytes);  // the receiver owns the image
    });
  }
  // A cover that comes only when the test releases it (or the fake stops).
  static HttpReply Stalled() {
    HttpReply reply = HttpReply::Text(200, "late", "image/jpeg");
    reply.held = true;
    return reply;
  }
  Delivered delivered_;
};

// ---- album art ------------------------------------------------------------------------------

TEST_F(RadioDownloadTest, TwoCoversInARowArriveInOrder) {
  CRadio& radio = Radio();
  radio.SetPreviousDownloadGrace(0xFFFFFFFF);  // the first cover is never stopped, however slow
  HookArt(radio);
  radio.FetchAlbumArt(1);
  radio.FetchAlbumArt(2);
  EXPECT_EQ(delivered_.Wait(2),
            (std::vector<std::string>{FakeRadioService::CoverImage(1), FakeRadioService::CoverImage(2)}));
  auto covers = fake_.Requests(FakeRadioService::kCovers);
  ASSERT_EQ(covers.size(), 2u);
  EXPECT_EQ(covers[0].raw.method, "GET");
  EXPECT_EQ(covers[0].raw.target, "/covers/700/1");
  EXPECT_EQ(covers[1].raw.target, "/covers/700/2");
  EXPECT_EQ(covers[0].BasicCredentials(), "username:vexkomtu");
  EXPECT_EQ(app_.CountDiag(L"art fetch - temp file: "), 2u);
}

TEST_F(RadioDownloadTest, AFailedCoverGivesTheDefaultArt) {
  struct Row {
    const char* label;
    HttpReply reply;
    bool shortReceiveLimit;
  };
  const Row rows[] = {
      {"404 page", HttpReply::Text(404, "<html>no such cover</html>", "text/html"), false},
      {"500 with an image", HttpReply::Text(500, FakeRadioService::CoverImage(3), "image/jpeg"), false},
      {"empty body", HttpReply::Text(200, "", "image/jpeg"), false},
      {"stalled first reply", Stalled(), true},
      {"connection closed",
       [] {
         HttpReply closed;
         closed.closeWithoutReply = true;
         return closed;
       }(),
       false},
  };
  CRadio& radio = Radio();
  HookArt(radio);
  size_t n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fake_.Queue(FakeRadioService::kCovers, row.reply);
    if (row.shortReceiveLimit) LumetraNetSetTimeouts(0, 300);
    radio.FetchAlbumArt(7);
    EXPECT_EQ(delivered_.Wait(++n).back(), kDefaultArt);
    LumetraNetSetTimeouts(0, 0);
  }
  EXPECT_EQ(app_.CountDiag(L"album art fetch - default file: " + std::wstring(RadioTestApp::kDefaultArt)), 2u)
      << "the stall and the lost connection fail in the platform";
  EXPECT_EQ(app_.CountDiag(L"art fetch - temp file: \n"), 3u) << "no file for an error page or an empty body";
}

// A new cover while the one before is still on its way: the starter waits for it outside the
// client's lock, so other calls go on meanwhile, and the late cover still arrives before the new
// one. Nothing here depends on timing: the first cover comes only when the test lets it.
TEST_F(RadioDownloadTest, ACoverOnItsWayHoldsNeitherTheLockNorTheNextCover) {
  CRadio& radio = Radio();
  radio.SetPreviousDownloadGrace(0xFFFFFFFF);  // waits for the cover before it however long
  HookArt(radio);
  fake_.Queue(FakeRadioService::kCovers, Stalled());
  radio.FetchAlbumArt(1);
  while (fake_.Requests(FakeRadioService::kCovers).empty()) std::this_thread::yield();

  std::atomic<bool> starting{false};
  std::thread second([&] {
    starting = true;
    radio.FetchAlbumArt(2);
  });
  while (!starting) std::this_thread::yield();
  // A head start into the wait; when it is too short the test proves less, it never fails.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  radio.SetStation(L"st9", L"Nine");  // takes the client's lock
  delivered_.Add("station set");
  fake_.Server().ReleaseHeld();
  second.join();
  EXPECT_EQ(delivered_.Wait(3), (std::vector<std::string>{"station set", "late", FakeRadioService::CoverImage(2)}));
}

// A cover that does not come within the grace time is stopped: the default art for it, then
// the new cover.
TEST_F(RadioDownloadTest, AStuckCoverIsStoppedForTheNextOne) {
  CRadio& radio = Radio();
  radio.SetPreviousDownloadGrace(1);
  HookArt(radio);
  fake_.Queue(FakeRadioService::kCovers, Stalled());
  radio.FetchAlbumArt(1);
  while (fake_.Requests(FakeRadioService::kCovers).empty()) std::this_thread::yield();
  radio.FetchAlbumArt(2);
  EXPECT_EQ(delivered_.Wait(2), (std::vector<std::string>{kDefaultArt, FakeRadioService::CoverImage(2)}));
}

TEST_F(RadioDownloadTest, DestroyingTheClientStopsAStuckDownload) {
  HookArt(Radio());
  fake_.Queue(FakeRadioService::kCovers, Stalled());
  Radio().FetchAlbumArt(1);
  while (fake_.Requests(FakeRadioService::kCovers).empty()) std::this_thread::yield();
  radio_.reset();
  EXPECT_EQ(delivered_.Items(), std::vector<std::string>{kDefaultArt});
}

// ---- firmware -------------------------------------------------------------------------------

TEST(FirmwareImageAddress, LastFourCharactersBecomeFullBin) {
  EXPECT_EQ(CFetchDeviceFirmware::ImageAddress(L"http://h/x.bin"), L"http://h/x-full.bin");
  EXPECT_EQ(CFetchDeviceFirmware::ImageAddress(L"http://h/x.img"), L"http://h/x-full.bin");
  EXPECT_EQ(CFetchDeviceFirmware::ImageAddress(L"abcd"), L"-full.bin");
  EXPECT_THROW(CFetchDeviceFirmware::ImageAddress(L"abc"), std::out_of_range);
}

TEST_F(RadioDownloadTest, FirmwareIsAskedForAndHandedOn) {
  CRadio& radio = SignedIn();
  HookFirmware(radio);
  fake_.Server().ClearRequests();
  radio.FetchDeviceFirmware();
  EXPECT_EQ(delivered_.Wait(1), std::vector<std::string>{FakeRadioService::FirmwareImage()});
  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].raw.path, std::string(FakeRadioService::kGetPlayerSn) + "1234");  // serial number
  EXPECT_EQ(requests[1].raw.path, std::string(FakeRadioService::kGetPlayerSn) + "1234");  // model
  EXPECT_EQ(requests[2].raw.method, "POST");
  EXPECT_EQ(requests[2].raw.path, FakeRadioService::kFirmwareUpgrade);
  EXPECT_EQ(requests[2].raw.body, "<Request acct=\"1234\" firmware=\"1.0.0\" model=\"X-8\" sn=\"SN-0001\"/>");
  EXPECT_EQ(requests[2].raw.Header("qorv-authorization"), "tok-1");
  EXPECT_EQ(requests[3].raw.method, "POST");
  EXPECT_EQ(requests[3].raw.path, "/firmware/image-full.bin");
  EXPECT_EQ(requests[3].BasicCredentials(), FakeRadioService::kFirmwareCredentials);
  EXPECT_TRUE(requests[3].raw.body.empty());
  EXPECT_FALSE(requests[3].raw.HasHeader("qorv-authorization"));
}

TEST_F(RadioDownloadTest, FirmwareFailuresHandOnNothing) {
  const std::string d = FakeRadioService::Declaration();
  auto upgrade = [&](const std::string& url) {
    return HttpReply::Xml(d + "<Firmware><Image url=\"" + url + "\"/></Firmware>");
  };
  const std::string credentials = FakeRadioService::kFirmwareCredentials;
  struct Row {
    const char* label;
    std::vector<std::pair<std::string, HttpReply>> queued;
    std::vector<std::wstring> diag;   // DIAG lines of the failure, each once
    size_t upgrades;                  // firmwareupgrade requests
    size_t tokens;                    // token renewals
    std::vector<std::string> images;  // the image requests: the host each went to, and its credentials
  };
  const std::string image = std::string(FakeRadioService::kFirmwareImage) + "image-full.bin";
  const std::string service = fake_.Host();
  const std::string foreign = fake_.ForeignHost();
  const Row rows[] = {
      {"image: 404 page",
       {{image, HttpReply::Text(404, "<html>gone</html>", "text/html")}},
       {L"exception occured in device firmware fetch", L"the firmware image download failed: status 404."},
       1,
       0,
       {service + " " + credentials}},
      {"image: empty body",
       {{image, HttpReply::Text(200, "", "application/octet-stream")}},
       {L"exception occured in device firmware fetch", L"the firmware image download gave no image."},
       1,
       0,
       {service + " " + credentials}},
      {"image outside the service gets no credentials",
       {{FakeRadioService::kFirmwareUpgrade, upgrade("http://" + foreign + "/firmware/image.bin")}},
       {L"no firmware credentials for an address outside the service", L"exception occured in device firmware fetch",
        L"the firmware image download failed: status 401."},
       1,
       0,
       {foreign + " "}},
      {"reply without a declaration",
       {{FakeRadioService::kFirmwareUpgrade,
         HttpReply::Xml("<Firmware><Image url=\"" + fake_.Url("/firmware/x.bin") + "\"/></Firmware>")}},
       {L"the server that provides the device firmware is down"},
       1,
       0,
       {}},
      {"url of three characters",
       {{FakeRadioService::kFirmwareUpgrade, upgrade("x.b")}},
       {L"the server that provides the device firmware is down", L"the firmware url is too short."},
       1,
       0,
       {}},
      {"no url",
       {{FakeRadioService::kFirmwareUpgrade, HttpReply::Xml(d + "<Firmware><Image/></Firmware>")}},
       {L"the server that provides the device firmware is down", L"the firmware url is too short."},
       1,
       0,
       {}},
      {"upgrade: 401, renewal, 401 again",
       {{FakeRadioService::kFirmwareUpgrade, HttpReply::Xml(FakeRadioService::StatusReply(401, "fail"), 401)},
        {FakeRadioService::kFirmwareUpgrade, HttpReply::Xml(FakeRadioService::StatusReply(401, "fail"), 401)}},
       {L"exception occured in device firmware fetch", L"401: reauthorization needed."},
       2,
       1,
       {}},
  };
  CRadio& radio = SignedIn();
  HookFirmware(radio);
  size_t n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    app_.Clear();
    fake_.Server().ClearRequests();
    for (const auto& [path, reply] : row.queued) fake_.Queue(path, reply);
    radio.FetchDeviceFirmware();
    EXPECT_EQ(delivered_.Wait(++n).back(), "(null, 0)");
    for (const std::wstring& line : row.diag) EXPECT_EQ(app_.CountDiag(line), 1u) << N(line);
    EXPECT_EQ(fake_.Requests(FakeRadioService::kFirmwareUpgrade).size(), row.upgrades);
    EXPECT_EQ(fake_.Requests(FakeRadioService::kToken).size(), row.tokens);
    std::vector<std::string> images;
    for (const FakeRadioRequest& r : fake_.Requests(FakeRadioService::kFirmwareImage))
      images.push_back(r.raw.Header("Host") + " " + r.BasicCredentials());
    EXPECT_EQ(images, row.images);
  }
}

// Firmware credentials go to the service's hosts over https only; plain http is accepted for a
// service host on this machine alone (a local test service, such as the fake of these tests).
TEST_F(RadioDownloadTest, FirmwareCredentialsNeedTheServiceOverASecureScheme) {
  struct Row {
    const char* label;
    std::string url;
    bool credentials;
  };
  const std::string service = fake_.Host();
  const Row rows[] = {
      {"https to the web host", "https://www.lumetraradio.com/firmware/x-full.bin", true},
      {"plain http to the web host", "http://www.lumetraradio.com/firmware/x-full.bin", false},
      {"HTTPS to the development host", "HTTPS://DEV.lumetraradio.com/firmware/x-full.bin", true},
      {"https to another host", "https://firmware.example.net/x-full.bin", false},
      {"the service named as a user part", "https://www.lumetraradio.com@firmware.example.net/x-full.bin", false},
      {"plain http to the configured service on this machine", "http://" + service + "/firmware/x-full.bin", true},
      {"plain http to another name of this machine", "http://" + fake_.ForeignHost() + "/firmware/x-full.bin", false},
      {"another scheme to the web host", "ftp://www.lumetraradio.com/x-full.bin", false},
      {"no scheme", "www.lumetraradio.com/x-full.bin", false},
  };
  CRadio& radio = Radio();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(radio.MaySendCredentials(W(row.url)), row.credentials);
  }
}

// Every request of the firmware task can be stopped: a service that stalls at any of them holds
// neither the client's destruction, nor the next firmware fetch, nor a cover fetch, beyond the
// stop. The stalled reply is held until the test ends; nothing else ends it.
TEST_F(RadioDownloadTest, AStalledFirmwareRequestHoldsNothingBeyondItsStop) {
  NoNetworkLimits noLimits;
  auto held = [](HttpReply reply) {
    reply.held = true;
    return reply;
  };
  struct Stage {
    const char* label;
    std::vector<std::pair<std::string, HttpReply>> queued;  // the last one is held
    std::string path;                                       // where the held request arrives
    size_t arrivals;                                        // the held one is the nth there
  };
  const Stage stages[] = {
      {"serial number",
       {{FakeRadioService::kGetPlayerSn, held(HttpReply::Xml(fake_.PlayerReply()))}},
       FakeRadioService::kGetPlayerSn,
       1},
      {"model",
       {{FakeRadioService::kGetPlayerSn, HttpReply::Xml(fake_.PlayerReply())},
        {FakeRadioService::kGetPlayerSn, held(HttpReply::Xml(fake_.PlayerReply()))}},
       FakeRadioService::kGetPlayerSn,
       2},
      {"firmware upgrade",
       {{FakeRadioService::kFirmwareUpgrade, held(HttpReply::Xml(FakeRadioService::StatusReply(200, "ok")))}},
       FakeRadioService::kFirmwareUpgrade,
       1},
      {"token renewal after a 401",
       {{FakeRadioService::kFirmwareUpgrade, HttpReply::Xml(FakeRadioService::StatusReply(401, "fail"), 401)},
        {FakeRadioService::kToken, held(HttpReply::Xml(FakeRadioService::StatusReply(200, "ok")))}},
       FakeRadioService::kToken,
       1},
      {"image",
       {{FakeRadioService::kFirmwareImage, held(HttpReply::Text(200, "late", "application/octet-stream"))}},
       FakeRadioService::kFirmwareImage,
       1},
  };
  enum class Next { kDestroy, kFirmware, kCover };
  const std::pair<Next, const char*> nexts[] = {
      {Next::kDestroy, "the client destroyed"}, {Next::kFirmware, "a new firmware fetch"}, {Next::kCover, "a cover"}};
  for (const Stage& stage : stages) {
    for (const auto& [next, nextLabel] : nexts) {
      // A renewal holds the client's lock across its request, as every operation does: a cover
      // waits for it (the stop reaches it from the other two).
      if (next == Next::kCover && stage.path == FakeRadioService::kToken) continue;
      SCOPED_TRACE(std::string(stage.label) + ", then " + nextLabel);
      radio_.reset();
      CRadio& radio = SignedIn();
      HookFirmware(radio);
      HookArt(radio);
      app_.Clear();
      const size_t before = delivered_.Items().size();
      const size_t arrived = fake_.Requests(stage.path).size();
      for (const auto& [path, reply] : stage.queued) fake_.Queue(path, reply);
      radio.FetchDeviceFirmware();
      while (fake_.Requests(stage.path).size() < arrived + stage.arrivals) std::this_thread::yield();

      std::vector<std::string> expected;
      switch (next) {
        case Next::kDestroy:
          EXPECT_TRUE(EndsByItself(fake_, [&] { radio_.reset(); }));
          expected = {"(null, 0)"};
          break;
        case Next::kFirmware:
          radio.SetPreviousDownloadGrace(1);
          EXPECT_TRUE(EndsByItself(fake_, [&] { radio.FetchDeviceFirmware(); }));
          expected = {"(null, 0)", FakeRadioService::FirmwareImage()};
          break;
        case Next::kCover:
          EXPECT_TRUE(EndsByItself(fake_, [&] { radio.FetchAlbumArt(5); }));
          EXPECT_EQ(delivered_.Wait(before + 1).back(), FakeRadioService::CoverImage(5));
          EXPECT_TRUE(EndsByItself(fake_, [&] { radio_.reset(); }));
          expected = {FakeRadioService::CoverImage(5), "(null, 0)"};
          break;
      }
      std::vector<std::string> items = delivered_.Wait(before + expected.size());
      EXPECT_EQ(std::vector<std::string>(items.begin() + before, items.end()), expected);
      EXPECT_EQ(app_.CountDiag(L"the device firmware fetch was stopped"), 1u);
    }
  }
}

// A stop is for good and is never lost, whenever it comes: before the send, in the narrow place
// after the send registered and before the request went out, or while the reply is on its way.
TEST_F(RadioDownloadTest, AStopEndsTheSendWheneverItComes) {
  NoNetworkLimits noLimits;
  enum class When { kBefore, kAtTheStart, kWhileSending };
  const std::pair<When, const char*> rows[] = {{When::kBefore, "before the send"},
                                               {When::kAtTheStart, "as the send starts"},
                                               {When::kWhileSending, "while the reply is held"}};
  HttpReply late = HttpReply::Text(200, "late");
  late.held = true;
  fake_.Server().Route("GET", "/stall", late);
  const std::string abort = "_com_error: 0x80004004";
  for (const auto& [when, label] : rows) {
    SCOPED_TRACE(label);
    fake_.Server().ClearRequests();
    lumetra::radio::CStoppableSend send;
    auto request = [&] {
      IXMLHTTPRequestPtr r;
      EXPECT_TRUE(SUCCEEDED(r.CreateInstance(CLSID_XMLHTTP)));
      r->open(L"GET", _bstr_t(W(fake_.Server().Url("/stall")).c_str()), _variant_t(false));
      return r;
    };
    IXMLHTTPRequestPtr first = request();
    std::string thrown;
    switch (when) {
      case When::kBefore:
        send.Stop();
        thrown = Thrown([&] { send.Send(first, vtMissing, 0); });
        break;
      case When::kAtTheStart:
        send.SetBeforeSendHook([&] { send.Stop(); });
        thrown = Thrown([&] { send.Send(first, vtMissing, 0); });
        break;
      case When::kWhileSending: {
        std::thread stopper([&] {
          while (fake_.Server().RequestCount() == 0) std::this_thread::yield();
          send.Stop();
        });
        EXPECT_TRUE(EndsByItself(fake_, [&] { thrown = Thrown([&] { send.Send(first, vtMissing, 0); }); }));
        stopper.join();
        break;
      }
    }
    EXPECT_EQ(thrown, abort);
    EXPECT_TRUE(send.Stopped());
    EXPECT_EQ(fake_.Server().RequestCount(), when == When::kWhileSending ? 1u : 0u);
    // and every later send fails at once, without a request
    IXMLHTTPRequestPtr second = request();
    EXPECT_EQ(Thrown([&] { send.Send(second, vtMissing, 0); }), abort);
    EXPECT_EQ(fake_.Server().RequestCount(), when == When::kWhileSending ? 1u : 0u);
  }
}

// Nobody hooked: the image is not left behind (the sanitizer run would report the leak).
TEST_F(RadioDownloadTest, FirmwareWithoutAReceiverIsNotLeaked) {
  CRadio& radio = SignedIn();
  radio.SetPreviousDownloadGrace(0xFFFFFFFF);  // a slow fetch is waited for, never stopped
  radio.FetchDeviceFirmware();
  radio.FetchDeviceFirmware();  // waits for the first, which ends by itself
  radio.FetchDeviceFirmware();  // and for the second; this one may be stopped by the end
  radio_.reset();
  EXPECT_GE(fake_.Requests(FakeRadioService::kFirmwareImage).size(), 2u);
}

}  // namespace
}  // namespace lumetra::testing::radio
