// The album-art and firmware downloads against the fake service: what each asks for, what its
// event hands on (a file, the default art, an image or nothing), in order, and that a stuck
// download holds neither the client's lock nor its destruction.
#include "jukebox/radio/tests/radio_fixture.h"

#include "jukebox/radio/FetchDeviceFirmware.h"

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
  struct Row {
    const char* label;
    std::vector<std::pair<std::string, HttpReply>> queued;
    const wchar_t* diag;  // the DIAG line of the failure
  };
  const std::string image = std::string(FakeRadioService::kFirmwareImage) + "image-full.bin";
  const Row rows[] = {
      {"image: 404 page",
       {{image, HttpReply::Text(404, "<html>gone</html>", "text/html")}},
       L"exception occured in device firmware fetch"},
      {"image: empty body",
       {{image, HttpReply::Text(200, "", "application/octet-stream")}},
       L"exception occured in device firmware fetch"},
      {"image outside the service gets no credentials",
       {{FakeRadioService::kFirmwareUpgrade, upgrade("http://" + fake_.ForeignHost() + "/firmware/image.bin")}},
       L"exception occured in device firmware fetch"},
      {"reply without a declaration",
       {{FakeRadioService::kFirmwareUpgrade,
         HttpReply::Xml("<Firmware><Image url=\"" + fake_.Url("/firmware/x.bin") + "\"/></Firmware>")}},
       L"the server that provides the device firmware is down"},
      {"url of three characters",
       {{FakeRadioService::kFirmwareUpgrade, upgrade("x.b")}},
       L"the server that provides the device firmware is down"},
      {"no url",
       {{FakeRadioService::kFirmwareUpgrade, HttpReply::Xml(d + "<Firmware><Image/></Firmware>")}},
       L"the server that provides the device firmware is down"},
      {"upgrade: two 401",
       {{FakeRadioService::kFirmwareUpgrade, HttpReply::Xml(FakeRadioService::StatusReply(401, "fail"), 401)},
        {FakeRadioService::kFirmwareUpgrade, HttpReply::Xml(FakeRadioService::StatusReply(401, "fail"), 401)}},
       L"exception occured in device firmware fetch"},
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
    EXPECT_EQ(app_.CountDiag(row.diag), 1u);
    for (const FakeRadioRequest& r : fake_.Requests(FakeRadioService::kFirmwareImage)) {
      if (r.raw.Header("Host").rfind("localhost", 0) == 0) {
        EXPECT_FALSE(r.raw.HasHeader("Authorization"));
      }
    }
  }
}

// Nobody hooked: the image is not left behind (the sanitizer run would report the leak).
TEST_F(RadioDownloadTest, FirmwareWithoutAReceiverIsNotLeaked) {
  CRadio& radio = SignedIn();
  radio.FetchDeviceFirmware();
  radio.FetchDeviceFirmware();  // waits for the first, which ends by itself
  radio.FetchDeviceFirmware();  // and for the second; this one may be stopped by the end
  radio_.reset();
  EXPECT_GE(fake_.Requests(FakeRadioService::kFirmwareImage).size(), 2u);
}

}  // namespace
}  // namespace lumetra::testing::radio
