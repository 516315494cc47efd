// The source filter made by class id from the keys its registration wrote into the sandbox:
// what Load accepts, what registration writes, local ADTS (with and without a cached-track
// header) and M4A files (moov first and last) with their durations and seeks, time stamps at
// the stream's own rate with the format on the first sample, and a network stream's seek.
#include "dec.aacv2/tests/CachedTrack.h"
#include "dec.aacv2/tests/FilterHarness.h"

#include "dec.aacv2/SourceOutputPinAudio.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "testing/HttpServer.h"
#include "testing/ScopedEnv.h"

#include <win/registry.h>

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <future>

namespace {

using lumetra::filtertest::Chain;
using lumetra::filtertest::FilterTest;
using lumetra::testing::ReadFile;

std::wstring W(const std::string& text) { return lumetra::str::ConvertUTF82W(text); }

std::wstring ReadText(HKEY root, const std::wstring& path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"(no key)";
  wchar_t text[256] = {};
  DWORD size = sizeof text - sizeof(wchar_t), type = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status == ERROR_SUCCESS && type == REG_DWORD) return L"(DWORD)";
  return status == ERROR_SUCCESS ? std::wstring(text) : L"(no value)";
}

const wchar_t kClassText[] = L"{EC9E87ED-A176-4DDD-AC73-EA4F21D79EAB}";

TEST_F(FilterTest, LoadAcceptsTheNetworkSchemesAndExistingFiles) {
  std::string existing = sandbox_.Path("any.bin");
  lumetra::testing::WriteFile(existing, "x");
  struct Row {
    const char* label;
    std::wstring address;
    HRESULT expected;
  } rows[] = {
      {"radio scheme", L"lumetra://127.0.0.1:1/t.aac", S_OK},
      {"radio scheme over TLS", L"lumetras://127.0.0.1:1/t.aac", S_OK},
      {"https", L"https://127.0.0.1:1/t.m4a", S_OK},
      {"scheme in capitals", L"HTTP://127.0.0.1:1/t.aac", S_OK},
      {"an existing file of any extension", W(existing), S_OK},
      {"a missing file", W(sandbox_.Path("missing.aac")), VFW_E_CANNOT_RENDER},
      {"another scheme", L"ftp://127.0.0.1/t.aac", VFW_E_CANNOT_RENDER},
      {"empty", L"", VFW_E_CANNOT_RENDER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Chain chain;
    ASSERT_EQ(chain.Create(), S_OK);
    EXPECT_EQ(chain.Load(row.address), row.expected);
    IFileSourceFilter* file = nullptr;
    ASSERT_EQ(chain.filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file)), S_OK);
    LPOLESTR name = nullptr;
    HRESULT hr = file->GetCurFile(&name, nullptr);
    if (row.expected == S_OK) {
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(std::wstring(name), row.address) << "kept as loaded, scheme and all";
      CoTaskMemFree(name);
    } else {
      EXPECT_EQ(hr, E_FAIL) << "nothing was loaded";
    }
    EXPECT_EQ(file->GetCurFile(nullptr, nullptr), E_POINTER);
    file->Release();
  }
  Chain chain;
  ASSERT_EQ(chain.Create(), S_OK);
  PIN_INFO info{};
  ASSERT_EQ(chain.pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::wstring(info.achName), L"PCM Out");
  if (info.pFilter) info.pFilter->Release();
  IEnumPins* pins = nullptr;
  chain.filter->EnumPins(&pins);
  IPin* pin[2] = {};
  ULONG fetched = 0;
  pins->Next(2, pin, &fetched);
  EXPECT_EQ(fetched, 1u) << "one pin";
  for (ULONG i = 0; i < fetched; ++i) pin[i]->Release();
  pins->Release();
}

TEST_F(FilterTest, RegistrationRoutesTheSchemesAndExtensionsAndUnregistrationTakesTheRoutingBack) {
  // registered twice (once by the fixture): one set of entries
  ASSERT_EQ(lumetra::testing::RunRegisterTool(
                L"-s " + lumetra::testing::Quoted(lumetra::testing::BinFolder() + L"/liblumetra.dec.aacv2.so")),
            0u);
  const std::wstring instance = L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + std::wstring(kClassText);
  struct Row {
    const char* label;
    HKEY root;
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  } rows[] = {
      {"the class", HKEY_CLASSES_ROOT, L"CLSID\\" + std::wstring(kClassText), nullptr, L"zadAzuzA2 Source Decoder"},
      {"the mapper's entry", HKEY_CLASSES_ROOT, instance, L"FriendlyName", L"zadAzuzA2 Source Decoder"},
      {"radio scheme", HKEY_CLASSES_ROOT, L"lumetra", L"Source Filter", kClassText},
      {"radio scheme over TLS", HKEY_CLASSES_ROOT, L"lumetras", L"Source Filter", kClassText},
      {"local .aac", HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.aac", L"Source Filter", kClassText},
      {"local .m4a", HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.m4a", L"Subtype",
       L"{00000001-0000-0010-8000-00AA00389B71}"},
      {"the player's scheme", HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Schemes\\lumetras",
       L"Runtime", L"(DWORD)"},
      {"the library's extension", HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\MediaPlayer\\MLS\\Extensions", L"m4a",
       L"audio"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(ReadText(row.root, row.key, row.name), row.value);
  }
  // a sandbox without the HTTP extensions key: those rows were skipped and registration held
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"HTTP\\Extensions", L".AAC"), L"(no key)");
  // unregistered, no key sends to the filter any more; the media player's tables of the types
  // name no filter and stay; unregistered again, it still succeeds
  for (int time = 0; time < 2; ++time) {
    ASSERT_EQ(lumetra::testing::RunRegisterTool(
                  L"-s -u " + lumetra::testing::Quoted(lumetra::testing::BinFolder() + L"/liblumetra.dec.aacv2.so")),
              0u);
    struct Gone {
      const char* label;
      HKEY root;
      std::wstring key;
      const wchar_t* name;
    } gone[] = {
        {"the class", HKEY_CLASSES_ROOT, L"CLSID\\" + std::wstring(kClassText), nullptr},
        {"the mapper's entry", HKEY_CLASSES_ROOT, instance, L"FriendlyName"},
        {"radio scheme", HKEY_CLASSES_ROOT, L"lumetra", L"Source Filter"},
        {"radio scheme over TLS", HKEY_CLASSES_ROOT, L"lumetras", L"Source Filter"},
        {"local .aac", HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.aac", L"Source Filter"},
        {"local .m4a", HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.m4a", L"Subtype"},
        {"the player's scheme", HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Schemes\\lumetras",
         L"Runtime"},
    };
    for (const Gone& row : gone) {
      SCOPED_TRACE(row.label);
      EXPECT_EQ(ReadText(row.root, row.key, row.name), L"(no key)");
    }
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\MediaPlayer\\MLS\\Extensions", L"m4a"), L"audio");
  }
}

// Unregistration takes back only what still sends to the filter: a scheme key another program
// also keeps values in, and an extension another filter took over since, stay.
TEST_F(FilterTest, UnregistrationLeavesWhatOthersKeep) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"lumetra", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t protocol[] = L"URL:Lumetra Protocol";
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(protocol), sizeof protocol);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.m4a", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const wchar_t other[] = L"{00000000-1111-2222-3333-444444444444}";
  RegSetValueExW(key, L"Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof other);
  RegCloseKey(key);
  ASSERT_EQ(lumetra::testing::RunRegisterTool(
                L"-s -u " + lumetra::testing::Quoted(lumetra::testing::BinFolder() + L"/liblumetra.dec.aacv2.so")),
            0u);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"lumetra", nullptr), protocol);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"lumetra", L"Source Filter"), L"(no value)");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.m4a", L"Source Filter"), other);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.aac", L"Source Filter"), L"(no key)");
}

// A user without the rights to the machine's keys: the routing rows below the machine's media
// player keys cannot be written, registration says so, and takes back what it had written.
TEST(RegistrationWithoutRights, FailsWhenItsRoutingCannotBeWrittenAndLeavesNothingBehind) {
  lumetra::testing::Sandbox sandbox;
  using lumetra::filtertest::kPlayerKeys;
  ASSERT_TRUE(lumetra::filtertest::MakeKeys({kPlayerKeys[0],
                                             kPlayerKeys[1],
                                             kPlayerKeys[2],
                                             {HKEY_CURRENT_USER, L"Software\\Classes\\CLSID"},
                                             {HKEY_CURRENT_USER, L"Software\\Classes\\Media Type\\Extensions"}}));
  const std::wstring module = lumetra::testing::Quoted(lumetra::testing::BinFolder() + L"/liblumetra.dec.aacv2.so");
  {
    sandbox.SetAdmin(false);
    EXPECT_NE(lumetra::testing::RunRegisterTool(L"-s " + module), 0u) << "the machine's rows are missing";
    const std::wstring instance =
        L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + std::wstring(kClassText);
    struct Row {
      const char* label;
      HKEY root;
      std::wstring key;
      const wchar_t* name;
    } rows[] = {
        {"the class", HKEY_CLASSES_ROOT, L"CLSID\\" + std::wstring(kClassText), nullptr},
        {"the mapper's entry", HKEY_CLASSES_ROOT, instance, L"FriendlyName"},
        {"radio scheme", HKEY_CLASSES_ROOT, L"lumetra", L"Source Filter"},
        {"radio scheme over TLS", HKEY_CLASSES_ROOT, L"lumetras", L"Source Filter"},
        {"local .aac", HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.aac", L"Source Filter"},
        {"the player's scheme", HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Schemes\\lumetra",
         L"Runtime"},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.label);
      EXPECT_EQ(ReadText(row.root, row.key, row.name), L"(no key)") << "taken back";
    }
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, L"Software\\Classes\\Media Type\\Extensions", nullptr), L"(no value)")
        << "the parent that was there before stays";
    sandbox.SetAdmin(true);
  }
  EXPECT_EQ(lumetra::testing::RunRegisterTool(L"-s " + module), 0u) << "with the rights every row is written";
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Schemes\\lumetra", L"Runtime"),
            L"(DWORD)");
}

// The user's own registration, undone, leaves no key of the user's that sends to the filter; undone
// where none was made it succeeds too, as the uninstall runs it for every user.
TEST(RegistrationForTheUser, UndoneLeavesNothingOfTheFilterAndSucceedsWhereNoneWasMade) {
  lumetra::testing::Sandbox sandbox(false);
  const std::wstring module = lumetra::testing::Quoted(lumetra::testing::BinFolder() + L"/liblumetra.dec.aacv2.so");
  ASSERT_EQ(lumetra::testing::RunRegisterTool(L"-s -n -i:user " + module), 0u);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, L"Software\\Classes\\lumetra", L"Source Filter"), kClassText);
  for (int time = 0; time < 2; ++time) {
    SCOPED_TRACE(time == 0 ? "undone" : "undone again");
    EXPECT_EQ(lumetra::testing::RunRegisterTool(L"-s -u -n -i:user " + module), 0u);
    for (const std::wstring& key :
         {L"CLSID\\" + std::wstring(kClassText), std::wstring(L"lumetra"), std::wstring(L"lumetras"),
          std::wstring(L"Media Type\\Extensions\\.aac"), std::wstring(L"Media Type\\Extensions\\.m4a")})
      EXPECT_EQ(ReadText(HKEY_CURRENT_USER, L"Software\\Classes\\" + key, nullptr), L"(no key)") << key;
  }
}

TEST_F(FilterTest, LocalFilesHaveTheTracksDurationAndSeekToMediaTimes) {
  const double seconds = 150;
  // one encoding in three containers: ffmpeg writes the same files rewrapping it as encoding it
  // into each
  std::string adts = sandbox_.Path("long.aac");
  std::string first = sandbox_.Path("first.m4a"), last = sandbox_.Path("last.m4a");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(first, seconds, 44100, 2, "-movflags +faststart")) << "ffmpeg";
  ASSERT_TRUE(lumetra::filtertest::Rewrap(first, last));
  ASSERT_TRUE(lumetra::filtertest::Rewrap(first, adts));
  std::string cached = sandbox_.Path("cached.aac");
  lumetra::testing::WriteFile(cached, lumetra::filtertest::WithHeader(ReadFile(adts), 60000));
  // frames of 2,048 samples of 6 channels, which the duration estimate decodes too
  std::string surround = sandbox_.Path("surround.aac");
  ASSERT_TRUE(lumetra::filtertest::MakeHeAac(surround, seconds, 6)) << "the SBR payload writer";
  struct Row {
    const char* label;
    std::string path;
    // seconds: a plain stream's duration (and the place a seek lands) is an estimate from the
    // bit rate of its first frames, which varies in ffmpeg's streams
    double tolerance;
    int channels;
  } rows[] = {
      {"ADTS", adts, 10.0, 2},
      {"ADTS after a cached-track header", cached, 10.0, 2},
      {"M4A, moov first", first, 0.1, 2},
      {"M4A, moov last", last, 0.1, 2},
      {"5.1 HE-AAC ADTS", surround, 10.0, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Chain chain;
    ASSERT_EQ(chain.Create(), S_OK);
    ASSERT_EQ(chain.Load(W(row.path)), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(chain.Start(&duration), S_OK);
    EXPECT_NEAR(duration / 1e7, seconds, row.tolerance);
    ASSERT_TRUE(chain.capture.Pin().WaitFor(20));
    LONGLONG target = 1200000000;
    ASSERT_EQ(chain.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_TRUE(chain.capture.Pin().WaitFor(20));
    std::vector<lumetra::filtertest::Captured> after = chain.capture.Pin().Samples();
    ASSERT_GE(after.size(), 20u);
    size_t n = 0;
    while (n < after.size() && after[n].bytes.empty()) ++n;
    ASSERT_LT(n, after.size());
    EXPECT_EQ(after[n].mediaStart, 1200000000) << "media times go on from the seek's target";
    EXPECT_EQ(after[n].start, 0) << "times start again at 0";
    // what follows is the stream from 120 s on: the rest plays to the end of the track
    ASSERT_TRUE(chain.capture.Pin().WaitFor());
    EXPECT_EQ(chain.capture.Pin().Aborted(), S_OK);
    size_t bytes = 0;
    for (const auto& c : chain.capture.Pin().Samples()) bytes += c.bytes.size();
    EXPECT_NEAR(bytes / (2.0 * row.channels) / 44100.0, seconds - 120, std::max(row.tolerance, 0.1));
  }
}

TEST_F(FilterTest, TimeStampsFollowTheStreamsRateAndTheFirstSampleCarriesItsFormat) {
  std::string path = sandbox_.Path("mono48.aac");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(path, 2.0, 48000, 1));
  std::string raw = path + ".s16";
  ASSERT_TRUE(lumetra::testing::Ffmpeg("-i " + path + " -f s16le -ac 1 " + raw));
  std::vector<int16_t> reference = lumetra::testing::Samples16(ReadFile(raw), 0);
  struct Row {
    const char* label;
    bool durationFirst;
    WORD connectedChannels;  // the connection's format
    DWORD connectedRate;
  } rows[] = {
      {"the graph's order: connected with the default format", false, 2, 44100},
      {"the duration first: connected with the stream's format", true, 1, 48000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Chain chain;
    ASSERT_EQ(chain.Create(), S_OK);
    ASSERT_EQ(chain.Load(W(path)), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(chain.Start(&duration, row.durationFirst), S_OK);
    EXPECT_EQ(chain.ConnectedFormat().nChannels, row.connectedChannels);
    EXPECT_EQ(chain.ConnectedFormat().nSamplesPerSec, row.connectedRate);
    ASSERT_TRUE(chain.capture.Pin().WaitFor());
    std::vector<lumetra::filtertest::Captured> samples = chain.capture.Pin().Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_TRUE(samples[0].hasType) << "the first sample carries the format";
    const WAVEFORMATEX first = samples[0].format;  // a packed record: copied, not bound
    EXPECT_EQ(first.nChannels, 1);
    EXPECT_EQ(first.nSamplesPerSec, 48000u);
    EXPECT_EQ(first.nAvgBytesPerSec, 96000u);
    EXPECT_EQ(first.nBlockAlign, 2);
    REFERENCE_TIME expected = 0;
    for (const auto& c : samples) {
      EXPECT_EQ(c.start, expected);
      EXPECT_EQ(c.end - c.start, static_cast<REFERENCE_TIME>(c.bytes.size()) * 10000000 / 96000)
          << "time at 96,000 bytes a second";
      expected = c.end;
    }
    std::vector<int16_t> ours = chain.capture.Pin().Pcm();
    // the limiter's look-ahead delays the stream by 64 samples and the end flushes them
    EXPECT_EQ(ours.size(), reference.size() + 64) << "every frame, the last ones included";
    long lag = lumetra::filtertest::BestLag(ours, reference, 1, 2048);
    EXPECT_LE(lumetra::filtertest::WorstAfterLag(ours, reference, 1, lag), 1) << "lag " << lag;
  }
}

// The largest frames the decoder gives, 2,048 samples of 6 or 7 channels, each fill a sample
// whole, so the stream plays as the decoder alone decodes it, with its duration.
TEST_F(FilterTest, TheLargestFramesFillASampleEach) {
  const double seconds = 4.0;
  struct Row {
    const char* label;
    std::string path;
    int channels;
    int rate;
  } rows[] = {
      {"5.1 HE-AAC", sandbox_.Path("surround51.aac"), 6, 44100},
      {"7.0 LC at 24 kHz, which decodes with SBR", sandbox_.Path("surround70.aac"), 7, 48000},
  };
  ASSERT_TRUE(lumetra::filtertest::MakeHeAac(rows[0].path, seconds, 6)) << "the SBR payload writer";
  ASSERT_TRUE(lumetra::filtertest::MakeLc(rows[1].path, seconds, 24000, 7, "-aac_pce 1")) << "ffmpeg";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Chain chain;
    ASSERT_EQ(chain.Create(), S_OK);
    ASSERT_EQ(chain.Load(W(row.path)), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(chain.Start(&duration), S_OK);
    EXPECT_NEAR(duration / 1e7, seconds, 1.0);
    ASSERT_TRUE(chain.capture.Pin().WaitFor());
    EXPECT_EQ(chain.capture.Pin().Aborted(), S_OK);
    std::vector<lumetra::filtertest::Captured> samples = chain.capture.Pin().Samples();
    ASSERT_FALSE(samples.empty());
    const WAVEFORMATEX format = samples[0].format;  // a packed record: copied, not bound
    EXPECT_EQ(format.nChannels, row.channels);
    EXPECT_EQ(format.nSamplesPerSec, static_cast<DWORD>(row.rate));
    std::vector<int16_t> alone = lumetra::filtertest::DecodeAlone(ReadFile(row.path));
    ASSERT_FALSE(alone.empty());
    std::vector<int16_t> ours = chain.capture.Pin().Pcm();
    EXPECT_EQ(ours.size(), alone.size()) << "every frame";
    EXPECT_LE(lumetra::filtertest::WorstAfterLag(ours, alone, row.channels, 0), 1);
  }
}

// A local path that merely begins with the radio scheme's word is a path: it is opened as the
// file it names, not rewritten into an address.
TEST_F(FilterTest, ALocalPathBeginningWithTheSchemesWordIsAFile) {
  std::string source = sandbox_.Path("source.aac");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(source, 1.0, 48000, 1));
  std::string raw = source + ".s16";
  ASSERT_TRUE(lumetra::testing::Ffmpeg("-i " + source + " -f s16le -ac 1 " + raw));
  const size_t expected = lumetra::testing::Samples16(ReadFile(raw), 0).size() + 64;  // and the look-ahead
  // relative names: an absolute path starts with "/"
  char* here = getcwd(nullptr, 0);
  ASSERT_NE(here, nullptr);
  std::string previous(here);
  std::free(here);
  ASSERT_EQ(chdir(sandbox_.Path("").c_str()), 0);
  for (const char* name : {"lumetra-song.aac", "lumetras-song.aac", "lumetra.aac"}) {
    SCOPED_TRACE(name);
    lumetra::testing::WriteFile(sandbox_.Path(name), ReadFile(source));
    Chain chain;
    ASSERT_EQ(chain.Create(), S_OK);
    ASSERT_EQ(chain.Load(W(name)), S_OK) << "an existing file";
    LONGLONG duration = 0;
    ASSERT_EQ(chain.Start(&duration), S_OK) << "the file opened";
    EXPECT_GT(duration, 0);
    ASSERT_TRUE(chain.capture.Pin().WaitFor());
    EXPECT_EQ(chain.capture.Pin().Aborted(), S_OK);
    EXPECT_EQ(chain.capture.Pin().Pcm().size(), expected) << "the whole file";
  }
  EXPECT_EQ(chdir(previous.c_str()), 0);
}

// The buffer settings are the user's: a value out of all reason is held to a bound, so that the
// pin neither asks for giant buffers nor works with none, and the stream plays in full.
TEST_F(FilterTest, BufferSettingsOutsideTheirBoundsAreHeldToThem) {
  std::string adts = sandbox_.Path("mono48.aac"), m4a = sandbox_.Path("mono48.m4a");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(adts, 2.0, 48000, 1));
  ASSERT_TRUE(lumetra::filtertest::MakeLc(m4a, 2.0, 48000, 1));
  std::string raw = adts + ".s16";
  ASSERT_TRUE(lumetra::testing::Ffmpeg("-i " + adts + " -f s16le -ac 1 " + raw));
  const size_t expected = lumetra::testing::Samples16(ReadFile(raw), 0).size() + 64;
  struct Row {
    const char* label;
    int input, count, size;
    LONG room, buffers;
  } rows[] = {
      {"the defaults", 4096, 4, 16384, CSourceOutputPinAudio::kLargestFrameBytes, 4},
      {"huge", INT_MAX, INT_MAX, INT_MAX, CSourceOutputPinAudio::kMaxOutputBytes,
       CSourceOutputPinAudio::kMaxOutputBuffers},
      {"tiny", 16, 0, 1, CSourceOutputPinAudio::kLargestFrameBytes, 1},
      {"negative", -5, -5, -5, CSourceOutputPinAudio::kLargestFrameBytes, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    {
      lumetra::settings::CUserSettings settings;
      settings.SetInt(L"AAC Input Buffer Size Bytes", row.input);
      settings.SetInt(L"AAC Output Buffer Count", row.count);
      settings.SetInt(L"AAC Output Buffer Size Bytes", row.size);
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const std::string& path : {adts, m4a}) {
      SCOPED_TRACE(path);
      Chain chain;
      ASSERT_EQ(chain.Create(), S_OK);
      ASSERT_EQ(chain.Load(W(path)), S_OK);
      LONGLONG duration = 0;
      ASSERT_EQ(chain.Start(&duration), S_OK);
      EXPECT_EQ(chain.capture.Pin().AllocatorBuffers(), row.buffers);
      ASSERT_TRUE(chain.capture.Pin().WaitFor());
      EXPECT_EQ(chain.capture.Pin().Aborted(), S_OK) << "a track's samples fit the smallest input buffer";
      std::vector<lumetra::filtertest::Captured> samples = chain.capture.Pin().Samples();
      ASSERT_FALSE(samples.empty());
      EXPECT_EQ(samples[0].room, row.room);
      if (path == adts) {
        EXPECT_EQ(chain.capture.Pin().Pcm().size(), expected) << "the whole stream";
      }
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512L * 1024) << "kB: no giant buffer was made";
  }
}

TEST_F(FilterTest, OnlyStreamsThatCanMoveClaimSeeking) {
  std::string local = sandbox_.Path("any.aac");
  lumetra::testing::WriteFile(local, "x");
  constexpr DWORD kSeek = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards;
  constexpr DWORD kLength = AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  struct Row {
    const char* label;
    std::wstring address;
    DWORD capabilities;
  } rows[] = {
      {"a local file", W(local), kSeek | kLength},
      {"the radio scheme", L"lumetra://127.0.0.1:1/t.aac", kLength},
      {"the radio scheme over TLS", L"lumetras://127.0.0.1:1/t.aac", kLength},
      {"https", L"HTTPS://127.0.0.1:1/t.m4a", kLength},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Chain chain;
    ASSERT_EQ(chain.Create(), S_OK);
    ASSERT_EQ(chain.Load(row.address), S_OK);
    DWORD capabilities = 0;
    ASSERT_EQ(chain.seeking->GetCapabilities(&capabilities), S_OK);
    EXPECT_EQ(capabilities, row.capabilities);
    DWORD asked = row.capabilities;
    EXPECT_EQ(chain.seeking->CheckCapabilities(&asked), S_OK);
    asked = kSeek | kLength | AM_SEEKING_CanGetCurrentPos;
    EXPECT_EQ(chain.seeking->CheckCapabilities(&asked), S_FALSE) << "some of them";
    asked = AM_SEEKING_CanGetCurrentPos;
    EXPECT_EQ(chain.seeking->CheckCapabilities(&asked), E_FAIL) << "none of them";
    asked = AM_SEEKING_CanSeekAbsolute;
    EXPECT_EQ(chain.seeking->CheckCapabilities(&asked), row.capabilities & kSeek ? S_FALSE : E_FAIL);
  }
}

TEST_F(FilterTest, ANetworkStreamCannotSeekAndPlaysOn) {
  std::string path = sandbox_.Path("net.aac");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(path, 1.0, 44100, 2));
  lumetra::testing::HttpServer server;
  server.Start();
  server.Route("GET", "/t.aac", lumetra::testing::HttpReply::Text(200, ReadFile(path), "audio/aac"));
  Chain chain;
  ASSERT_EQ(chain.Create(), S_OK);
  std::string url = server.Url("/t.aac");
  ASSERT_EQ(chain.Load(L"lumetra" + W(url.substr(4))), S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(chain.Start(&duration), S_OK);
  LONGLONG target = 5000000;
  EXPECT_EQ(chain.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            E_NOTIMPL);
  ASSERT_TRUE(chain.capture.Pin().WaitFor());
  EXPECT_EQ(chain.capture.Pin().Aborted(), S_OK);
  // its frames state no bit rate (variable rate): the length is measured from them
  ASSERT_EQ(chain.seeking->GetDuration(&duration), S_OK);
  EXPECT_NEAR(duration / 1e7, 1.0, 0.05);
  // untouched by the seek: the whole stream, as the decoder alone gives it
  std::vector<int16_t> alone = lumetra::filtertest::DecodeAlone(ReadFile(path));
  ASSERT_FALSE(alone.empty());
  std::vector<int16_t> ours = chain.capture.Pin().Pcm();
  EXPECT_EQ(ours.size(), alone.size());
  EXPECT_LE(lumetra::filtertest::WorstAfterLag(ours, alone, 2, 0), 1);
  std::vector<lumetra::testing::HttpRequestRecord> requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].Header("User-Agent"), "lumetra.agent");
  EXPECT_EQ(requests[0].path, "/t.aac") << "the radio scheme is asked for over http";
}

// A radio track of variable rate (ffmpeg's frames state none, as the stand-in service's do) over
// HTTP with its length: its duration is 0 only until its frames have told their rate, and
// once they all have, it is the track's length.
TEST_F(FilterTest, AVariableRateNetworkStreamHasItsLengthOnceItsFramesAreRead) {
  std::string path = sandbox_.Path("vbr.aac");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(path, 6.0, 44100, 2)) << "ffmpeg";
  std::string body = ReadFile(path);
  ASSERT_GE(body.size(), 7u);
  const int fullness = ((static_cast<uint8_t>(body[5]) & 0x1F) << 6) | (static_cast<uint8_t>(body[6]) >> 2);
  ASSERT_EQ(fullness, 0x7FF) << "a variable-rate stream: the decoder reports no bit rate for it";
  lumetra::testing::HttpServer server;
  server.Start();
  server.Route("GET", "/media/vbr.aac", lumetra::testing::HttpReply::Text(200, body, "audio/aac"));
  Chain chain;
  ASSERT_EQ(chain.Create(), S_OK);
  ASSERT_EQ(chain.Load(L"lumetra" + W(server.Url("/media/vbr.aac").substr(4))), S_OK);
  LONGLONG duration = -1;
  ASSERT_EQ(chain.Start(&duration), S_OK);
  EXPECT_TRUE(duration == 0 || std::abs(duration / 1e7 - 6.0) < 0.6)
      << duration << ": unknown, or measured from a second of frames on";
  ASSERT_TRUE(chain.capture.Pin().WaitFor());
  EXPECT_EQ(chain.capture.Pin().Aborted(), S_OK);
  size_t bytes = 0;
  for (const auto& c : chain.capture.Pin().Samples()) bytes += c.bytes.size();
  const double played = bytes / (4.0 * 44100);
  EXPECT_NEAR(played, 6.0, 0.1);
  ASSERT_EQ(chain.seeking->GetDuration(&duration), S_OK);
  EXPECT_NEAR(duration / 1e7, played, 0.02) << "every frame's bytes over its time: the length as played";
  ASSERT_EQ(chain.seeking->GetDuration(&duration), S_OK);
  EXPECT_NEAR(duration / 1e7, played, 0.02) << "asked again, the same";
  EXPECT_EQ(server.Requests().size(), 1u) << "a duration asked after the end opens no new request";
}

// A server that closes early: what arrived is delivered, then the stream aborts with the read's
// error (the connection was lost), never passing the cut for the track's end.
TEST_F(FilterTest, AnEarlyCloseDeliversWhatArrivedAndAborts) {
  std::string path = sandbox_.Path("cut.aac");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(path, 2.0, 44100, 2));
  std::string body = ReadFile(path);
  lumetra::testing::HttpServer server;
  server.Start();
  lumetra::testing::HttpReply cut = lumetra::testing::HttpReply::Text(200, body, "audio/aac");
  cut.truncateAfter = body.size() / 2;
  server.Route("GET", "/cut.aac", cut);
  Chain chain;
  ASSERT_EQ(chain.Create(), S_OK);
  ASSERT_EQ(chain.Load(L"lumetra" + W(server.Url("/cut.aac").substr(4))), S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(chain.Start(&duration), S_OK);
  EXPECT_EQ(chain.capture.Pin().WaitForAbort(), HRESULT_FROM_WIN32(ERROR_INTERNET_CONNECTION_ABORTED));
  // what came is the decoder's own output for the stream, as far as it goes
  std::vector<int16_t> alone = lumetra::filtertest::DecodeAlone(body);
  ASSERT_FALSE(alone.empty());
  std::vector<int16_t> ours = chain.capture.Pin().Pcm();
  EXPECT_GE(ours.size(), 2u * 4096) << "the frames of the bytes that came";
  EXPECT_LT(ours.size(), alone.size() / 2) << "nothing past the cut";
  EXPECT_LE(lumetra::filtertest::WorstAfterLag(ours, alone, 2, 0), 1);
}

TEST_F(FilterTest, AStopDoesNotWaitForAStalledServer) {
  std::string path = sandbox_.Path("long.aac");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(path, 10.0, 44100, 2));
  std::string body = ReadFile(path);
  lumetra::testing::HttpServer server;
  server.Start();
  // a quarter of the track, then nothing for an hour
  lumetra::testing::HttpReply stalled = lumetra::testing::HttpReply::Text(200, body, "audio/aac");
  stalled.trickleBytes = body.size() / 4;
  stalled.trickleIntervalMs = 3600000;
  server.Route("GET", "/stall.aac", stalled);
  // a read that only gave up at its receive time-out would hold the stop for that hour
  lumetra::testing::ScopedEnv receive("LUMETRA_NET_RECEIVE_TIMEOUT_MS", "3600000");
  Chain chain;
  ASSERT_EQ(chain.Create(), S_OK);
  ASSERT_EQ(chain.Load(L"lumetra" + W(server.Url("/stall.aac").substr(4))), S_OK);
  LONGLONG duration = 0;
  // the duration first, from a request of its own: asked after the start it could meet the
  // streaming thread's stalled read, which holds the source for the receive time-out
  ASSERT_EQ(chain.Start(&duration, true), S_OK) << "running does not wait for the stalled read";
  ASSERT_TRUE(chain.capture.Pin().WaitFor(5));
  // nor does the graph's look at the pins, which takes the lock a seek takes
  auto found = std::async(std::launch::async, [&chain] {
    IPin* pin = nullptr;
    HRESULT hr = chain.filter->FindPin(L"PCM Out", &pin);
    if (pin) pin->Release();
    return hr;
  });
  bool reached =
      found.wait_for(std::chrono::seconds(120)) == std::future_status::ready;  // the bound only catches the hang
  EXPECT_TRUE(reached) << "the pins were out of reach while a read stalled";
  if (!reached) server.Stop();
  EXPECT_EQ(found.get(), S_OK);
  auto stopped = std::async(std::launch::async, [&chain] { return chain.filter->Stop(); });
  // the bound only catches the hang
  bool prompt = stopped.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  EXPECT_TRUE(prompt) << "the stop waited for the stalled read";
  if (!prompt) server.Stop();  // ends the read, so that the stop can finish
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_EQ(chain.capture.Pin().Aborted(), S_OK) << "a stop is not an error";
  EXPECT_FALSE(chain.capture.Pin().Samples().empty());
}

// A renderer that holds a delivery (its queue full) does not hold the filter: the graph can
// still reach the filter's pins, as its Pause and Stop do.
TEST_F(FilterTest, AHeldDeliveryDoesNotHoldTheFilter) {
  std::string path = sandbox_.Path("held.aac");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(path, 2.0, 44100, 2));
  Chain chain;
  ASSERT_EQ(chain.Create(), S_OK);
  ASSERT_EQ(chain.Load(W(path)), S_OK);
  chain.capture.Pin().HoldReceives(true);
  LONGLONG duration = 0;
  ASSERT_EQ(chain.Start(&duration), S_OK);
  ASSERT_TRUE(chain.capture.Pin().WaitForHeldReceive());
  auto found = std::async(std::launch::async, [&chain] {
    IPin* pin = nullptr;
    HRESULT hr = chain.filter->FindPin(L"PCM Out", &pin);
    if (pin) pin->Release();
    return hr;
  });
  // the bound only catches the hang
  bool prompt = found.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  EXPECT_TRUE(prompt) << "the pins were out of reach while a delivery waited";
  chain.capture.Pin().HoldReceives(false);
  EXPECT_EQ(found.get(), S_OK);
  ASSERT_TRUE(chain.capture.Pin().WaitFor());
  EXPECT_EQ(chain.capture.Pin().Aborted(), S_OK);
}

}  // namespace
