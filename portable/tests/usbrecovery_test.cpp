// USB recovery against the simulated recovery device on the USB bus, with the firmware image
// from a local file or from the radio client talking to the fake service over loopback.
#include "portable/usbrecovery_recover.h"

#include "testing/MessagePump.h"
#include "testing/RadioFixture.h"
#include "testing/RecordingApp.h"

#include <win/lumetra_test_hooks.h>
#include <win/setupapi.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <mutex>

namespace lumetra::usbrecovery {
namespace {

using lumetra::testing::radio::RadioTest;

// The beginning of the status that Run() reports for a caught fault, and the whole text when no
// detail follows.
const wchar_t* const kFailed = L"Lumetra Portable Recovery failed";

// Neighbouring bytes differ, so an image shifted by one byte fails the comparison. Byte 0 is 3,
// byte 1 is 10 and byte 37 is 262 cut to 6; since 7 is odd, all 256 values occur before the
// pattern repeats.
std::string Image(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

// The hidden window lives on the test's thread, each recovery on a thread of its own. A test
// prepares the image and the script, calls Setup(), plugs a device in and serves messages until
// the log says that the recovery thread is through.
class UsbRecoveryTest : public RadioTest {
protected:
  void SetUp() override {
    RadioTest::SetUp();
    player_ = LumetraUsbMakeFunction(0x7D5E, 0x0108, L"rec0001", GUID_DEVCLASS_USB);
    player_.recovery = true;
    LumetraUsbSetRecoveryScript(player_.interfacePath, LumetraRecoveryScript{});
  }
  void TearDown() override {
    LumetraUsbUnplug(player_.interfacePath);
    // The teardown waits for the recovery threads, which still use recorder_, lock_ and the
    // callbacks, so it has to come before these members die. It also unhooks from the radio
    // client, hence the base class goes last.
    if (setUp_) TeardownUsbRecovery();
    RadioTest::TearDown();
  }
  // The callbacks run on the recovery thread while the test's thread reads the results, hence the
  // lock. answer_ is read without it, so a test sets it before plugging a device in. A non-null
  // caller window makes the window procedure return at once and not wait for the recovery thread.
  void Setup(lumetra::IRadio* radio) {
    HRESULT hr = SetupUsbRecovery(
        &recorder_, radio, GetDesktopWindow(), 0, [this] { return answer_; },
        [this](const std::wstring& text) {
          std::lock_guard<std::mutex> hold(lock_);
          statuses_.push_back(text);
        },
        [this] {
          std::lock_guard<std::mutex> hold(lock_);
          ++completions_;
        });
    setUp_ = true;
    ASSERT_TRUE(SUCCEEDED(hr));  // S_FALSE: COM was on already
  }
  void UseLocalImage(const std::string& bytes) {
    std::string path = sandbox_.Path("firmware.bin");
    lumetra::testing::WriteFile(path, bytes);
    SetLocalImage(lumetra::testing::radio::W(path));
  }
  // Writes the setting that Run() reads at the start of each recovery; an empty path sends the
  // recovery to the radio client.
  static void SetLocalImage(const std::wstring& path) {
    lumetra::settings::CGlobalSettings settings(KEY_WRITE);
    settings.SetString(L"FIRMWARE_UPDATE", path.c_str());
  }
  // Counts the last line that DeviceChangeThreadProc() logs. The completion callback would not do
  // as a signal: a declined start or a foreign device ends without calling it.
  int Ended() { return recorder_.CountLines(lumetra::IApp::LOGGER_DIAG, L"Exiting Device Change Thread: "); }
  // Serves this thread's messages (the hidden window's) until n recoveries ended; the watchdog
  // only stops a hung test.
  void PumpUntilEnded(int n) {
    PumpUntil([&] { return Ended() >= n; });
  }
  void PumpUntil(const std::function<bool()>& done) {
    ASSERT_TRUE(lumetra::testing::PumpUntil(done)) << "recovery never ended";
  }
  // n is the total of ended device-change threads since the test began, not a number of runs to
  // make: a test that plugs in a second time passes 2.
  void RunOnce(int n = 1) {
    ASSERT_TRUE(LumetraUsbPlug(player_));
    PumpUntilEnded(n);
  }
  std::vector<std::wstring> Statuses() {
    std::lock_guard<std::mutex> hold(lock_);
    return statuses_;
  }
  int Completions() {
    std::lock_guard<std::mutex> hold(lock_);
    return completions_;
  }
  std::vector<std::wstring> ExitLines() {
    std::vector<std::wstring> exits;
    for (std::wstring line : recorder_.DiagLines()) {
      if (!line.empty() && line.back() == L'\n') line.pop_back();
      if (line.rfind(L"Exiting Device Change Thread: ", 0) == 0) exits.push_back(line);
    }
    return exits;
  }

  lumetra::testing::RecordingApp recorder_;
  LumetraUsbFunction player_;
  bool answer_ = true;
  bool setUp_ = false;
  std::mutex lock_;
  std::vector<std::wstring> statuses_;  // guarded by lock_
  int completions_ = 0;                 // guarded by lock_
};

TEST_F(UsbRecoveryTest, FullRunSendsTheImageInPiecesAndReportsEveryStep) {
  const std::string image = Image(10000);
  UseLocalImage(image);
  Setup(nullptr);
  RunOnce();
  LumetraRecoveryRecord record = LumetraUsbRecoveryRecord(player_.interfacePath);
  EXPECT_EQ(record.commands, (std::vector<DWORD>{1, 2, 3, 4, 5, 6, 7}));
  // The 10000 bytes go out as 4096 + 4096 + 1808, in writes of at most kWriteChunk.
  EXPECT_EQ(record.chunkSizes, (std::vector<DWORD>{4096, 4096, 1808}));
  EXPECT_TRUE(record.firmware == image);
  // The percentages for erasing, decoding and extracting are the device's own reports. Those for
  // sending are computed from the bytes written: 4096 of 10000 is 40 and 8192 is 81, rounded down.
  EXPECT_EQ(Statuses(), (std::vector<std::wstring>{
                            L"Checking whether your Lumetra Portable is ready",
                            L"Your Lumetra Portable is ready",
                            L"Downloading Lumetra Portable firmware",
                            L"Erasing your Lumetra Portable",
                            L"Erasing your Lumetra Portable (0%)",
                            L"Erasing your Lumetra Portable (50%)",
                            L"Erasing your Lumetra Portable (100%)",
                            L"Sending firmware to Lumetra Portable",
                            L"Sending firmware to Lumetra Portable (40%)",
                            L"Sending firmware to Lumetra Portable (81%)",
                            L"Sending firmware to Lumetra Portable (100%)",
                            L"Decoding firmware",
                            L"Decoding firmware (33%)",
                            L"Decoding firmware (66%)",
                            L"Decoding firmware (100%)",
                            L"Extracting firmware",
                            L"Extracting firmware (0%)",
                            L"Extracting firmware (50%)",
                            L"Extracting firmware (100%)",
                            L"Rebooting Lumetra Portable",
                            L"Lumetra Portable Recovery succeeded",
                        }));
  EXPECT_EQ(Completions(), 1);
  EXPECT_EQ(ExitLines(), std::vector<std::wstring>{L"Exiting Device Change Thread: 0"});
}

TEST_F(UsbRecoveryTest, TheRadioClientDownloadsTheImageBeforeTheEraseAndOnlyThen) {
  SignedIn();
  Setup(&Radio());
  RunOnce();
  LumetraRecoveryRecord record = LumetraUsbRecoveryRecord(player_.interfacePath);
  EXPECT_EQ(record.commands, (std::vector<DWORD>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(record.firmware == lumetra::testing::FakeRadioService::FirmwareImage());
  EXPECT_EQ(fake_.Requests(lumetra::testing::FakeRadioService::kFirmwareUpgrade).size(), 1u);
  ASSERT_FALSE(Statuses().empty());
  EXPECT_EQ(Statuses().back(), L"Lumetra Portable Recovery succeeded");
}

// Each fault ends with the failure status and the completion call; where the player's content
// is at stake, it is not erased (no CMD_FORMAT_NAND).
TEST_F(UsbRecoveryTest, FaultsEndWithTheFailureStatusAndTheCompletion) {
  // commands lists what the player saw up to the fault, so its last number is the step that broke.
  // Where 3 is not in the list, the erase was never sent.
  struct Row {
    const char* label;
    std::function<void(LumetraRecoveryScript&)> script;
    bool localImage;     // else the radio client downloads
    bool downloadFails;  // the service refuses the firmware
    std::vector<DWORD> commands;
    std::wstring lastStatus;  // empty: only its beginning is the failure text
  };
  // The oversized certificate announces 0x7FFFFFF0 = 2147483632 bytes against a limit of 65536.
  // The decode row's 23333 lies above the image's 10000 bytes, so it is refused whatever was
  // decoded before. Two rows check only the beginning of the status: a bad packet is raised with
  // an empty message, and a removal can show as a failing transfer or through the abort flag.
  const Row rows[] = {
      {"wrong magic", [](LumetraRecoveryScript& s) { s.wrongMagicAt = 1; }, true, false, {1}, L""},
      {"not ready",
       [](LumetraRecoveryScript& s) { s.readyStatus = 3; },
       true,
       false,
       {1},
       std::wstring(kFailed) + L": Device Not Ready: 3"},
      {"oversized certificate",
       [](LumetraRecoveryScript& s) { s.certificateLength = 0x7FFFFFF0; },
       true,
       false,
       {1, 2},
       std::wstring(kFailed) + L": Device certificate too long: 2147483632"},
      {"progress never 100",
       [](LumetraRecoveryScript& s) { s.formatNever100 = true; },
       true,
       false,
       {1, 2, 3},
       std::wstring(kFailed) + L": No end to CMD_FORMAT_NAND"},
      {"oversized decode length",
       [](LumetraRecoveryScript& s) { s.decodeExtra = 20000; },
       true,
       false,
       {1, 2, 3, 4, 5},
       std::wstring(kFailed) + L": Decoded length beyond the image: 23333"},
      {"reboot status 11",
       [](LumetraRecoveryScript& s) { s.rebootStatus = 11; },
       true,
       false,
       {1, 2, 3, 4, 5, 6, 7},
       kFailed},
      {"failed download",
       [](LumetraRecoveryScript&) {},
       false,
       true,
       {1, 2},
       std::wstring(kFailed) + L": Firmware download error"},
      {"removal mid-transfer",
       [](LumetraRecoveryScript& s) { s.unplugAfterChunks = 1; },
       true,
       false,
       {1, 2, 3, 4},
       L""},
  };
  SignedIn();
  Setup(&Radio());
  int runs = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    LumetraRecoveryScript script;
    row.script(script);
    LumetraUsbSetRecoveryScript(player_.interfacePath, script);
    if (row.localImage)
      UseLocalImage(Image(10000));
    else
      SetLocalImage(L"");
    if (row.downloadFails) fake_.QueueStatus(lumetra::testing::FakeRadioService::kFirmwareUpgrade, 500);
    {
      std::lock_guard<std::mutex> hold(lock_);
      statuses_.clear();
      completions_ = 0;
    }
    RunOnce(++runs);
    LumetraUsbUnplug(player_.interfacePath);  // already gone after the removal row
    // the window has seen this run's removal before the next arrival
    PumpUntil([&] {
      // A removal handled late would find the next row's job under the same device name and abort
      // it.
      return recorder_.CountLines(lumetra::IApp::LOGGER_DIAG, L"DBT_DEVICEREMOVECOMPLETE Reason Received") >= runs;
    });
    EXPECT_EQ(LumetraUsbRecoveryRecord(player_.interfacePath).commands, row.commands);
    std::vector<std::wstring> statuses = Statuses();
    ASSERT_FALSE(statuses.empty());
    if (row.lastStatus.empty())
      EXPECT_EQ(statuses.back().rfind(kFailed, 0), 0u) << lumetra::testing::radio::N(statuses.back());
    else
      EXPECT_EQ(statuses.back(), row.lastStatus);
    // Holds for both ways out of Run(): faults that are thrown, and the refused reboot, which
    // returns normally.
    EXPECT_EQ(Completions(), 1);
  }
  // Every failure, the failed reboot included, is a failure result.
  EXPECT_EQ(ExitLines(), std::vector<std::wstring>(std::size(rows), L"Exiting Device Change Thread: -2147467259"));

  // The mutex was released and nothing is left in a bad state: a sound player recovers.
  LumetraUsbSetRecoveryScript(player_.interfacePath, LumetraRecoveryScript{});
  UseLocalImage(Image(5000));
  // The ninth run follows eight rows; statuses_ still holds the last row's entries, so only the
  // newest one is looked at.
  RunOnce(++runs);
  EXPECT_EQ(Statuses().back(), L"Lumetra Portable Recovery succeeded");
}

// A false answer makes Run() return S_FALSE before it opens a pipe, so neither callback is
// reached, yet the thread still logs its end and RunOnce() can wait for it.
TEST_F(UsbRecoveryTest, ADeclinedStartLeavesThePlayerAlone) {
  UseLocalImage(Image(100));
  answer_ = false;
  Setup(nullptr);
  RunOnce();
  EXPECT_EQ(LumetraUsbRecoveryRecord(player_.interfacePath).opens, 0);
  EXPECT_EQ(Completions(), 0);
  EXPECT_TRUE(Statuses().empty());
}

// The network function has another product id and another class, so HandleUsbRecovery() returns
// before the predicate is asked. TearDown() unplugs only player_, hence the unplug in the test.
TEST_F(UsbRecoveryTest, OtherFunctionsOfThePlayerStartNoRecovery) {
  UseLocalImage(Image(100));
  Setup(nullptr);
  LumetraUsbFunction network = LumetraUsbMakeFunction(0x7D5E, 0x0100, L"net0001", GUID_DEVCLASS_NET);
  ASSERT_TRUE(LumetraUsbPlug(network));
  PumpUntilEnded(1);
  LumetraUsbUnplug(network.interfacePath);
  EXPECT_EQ(recorder_.CountLines(lumetra::IApp::LOGGER_DIAG, L"IsLumetraPortableUsbRecovery Failed"), 1);
  EXPECT_EQ(Completions(), 0);
  EXPECT_TRUE(Statuses().empty());
}

TEST_F(UsbRecoveryTest, OnlyTheRecoveringPlayersRemovalStopsIt) {
  UseLocalImage(Image(10000));
  Setup(nullptr);
  LumetraUsbFunction stick = LumetraUsbMakeFunction(0x1234, 0x5678, L"stick", GUID_DEVCLASS_USB);
  ASSERT_TRUE(LumetraUsbPlug(stick));
  // The stick's arrival gets a thread of its own that ends without a recovery, so the player's run
  // is the second to end.
  PumpUntilEnded(1);
  // another device leaves while the player recovers
  LumetraRecoveryScript script;
  script.unplugAfterChunks = 0;
  LumetraUsbSetRecoveryScript(player_.interfacePath, script);
  ASSERT_TRUE(LumetraUsbPlug(player_));
  // StopJobs() compares the removed device's name with each job's, and the stick's does not match
  // the player's.
  ASSERT_TRUE(LumetraUsbUnplug(stick.interfacePath));
  PumpUntilEnded(2);
  EXPECT_EQ(Statuses().back(), L"Lumetra Portable Recovery succeeded");
}

}  // namespace
}  // namespace lumetra::usbrecovery
