// The graph's sources from the registry: the register tool registers a tone source filter in a
// library of its own into the sandbox's registry; the address finds it by scheme or extension,
// it is created by class id, and what its pin pushes from its own thread arrives as frames.
#include "platform/com/tests/register_tool.h"
#include "platform/media/media_engine.h"
#include "platform/media/tests/test_filter.h"

#include <win/com.h>
#include <win/dshow.h>
#include <win/registry.h>

#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/macros.h>
#include <libswresample/version_major.h>

#include <cmath>
#include <dlfcn.h>
#include <string>

namespace {

using lumetra::testing::BinFolder;
using lumetra::testing::Quoted;
using lumetra::testing::WriteText;

std::wstring Text(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class FilterGraphTest : public lumetra::testing::SandboxTest {
protected:
  // A filter library links the shared layer, which a program links too, so it stays loaded while
  // filters come and go. This program holds the layer's objects instead: held here, the shared
  // one is not unloaded with the filter, taking along what its initializers made for good.
  static void SetUpTestSuite() {
    const std::string layer = lumetra::testing::ProgramFolder() + "/liblumetra.platform.so";
    ASSERT_NE(dlopen(layer.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
  }
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_EQ(lumetra::testing::RunRegisterTool(L"-s " + Quoted(BinFolder() + L"/liblumetra.media.testfilter.so")), 0u);
  }
  void TearDown() override {
    CoFreeUnusedLibrariesEx(0, 0);
    CoUninitialize();
  }
  std::unique_ptr<lumetra::media::Source> Open(const std::wstring& url, std::string& error) {
    return lumetra::media::OpenFilterSource(CLSID_TestToneSource, url, error);
  }
  // Everything the source gives, as 16-bit values.
  static std::vector<int> ReadAll(lumetra::media::Source& source) {
    std::vector<int> all;
    std::vector<float> frames;
    while (size_t got = source.Read(frames, 1000))
      for (size_t i = 0; i < got * 2; ++i) all.push_back(static_cast<int>(std::lround(frames[i] * 32768.0f)));
    return all;
  }
};

TEST_F(FilterGraphTest, TheRegistryNamesTheSourceFilterOfAnAddress) {
  const CLSID scheme = lumetra::com_detail::ParseGuid("11111111-0000-4000-8000-000000000001");
  const CLSID httpExtension = lumetra::com_detail::ParseGuid("11111111-0000-4000-8000-000000000002");
  const CLSID fileExtension = lumetra::com_detail::ParseGuid("11111111-0000-4000-8000-000000000003");
  WriteText(L"lumetra", L"Source Filter", Text(scheme));
  WriteText(L"HTTP\\Extensions", L".AAC", Text(httpExtension));
  WriteText(L"Media Type\\Extensions\\.aac", L"Source Filter", Text(fileExtension));
  WriteText(L"Media Type\\Extensions\\.bad", L"Source Filter", L"not a class id");
  struct Row {
    const char* label;
    const wchar_t* url;
    const CLSID* found;  // null: no filter is named
  } rows[] = {
      {"the scheme's own filter", L"lumetra://host/track?x=1", &scheme},
      {"scheme in capitals", L"LUMETRA://host/track", &scheme},
      {"http with a registered extension", L"http://host/a/track.aac?sig=1", &httpExtension},
      {"http extension in capitals", L"HTTP://host/TRACK.AAC", &httpExtension},
      {"http with another extension", L"http://host/a/track.mp3", nullptr},
      {"a dot in the host only", L"http://host.example/track", nullptr},
      {"a local file by its extension", L"/music/song.aac", &fileExtension},
      {"a local file, extension in capitals", L"/music/SONG.AAC", &fileExtension},
      {"a local file of another type", L"/music/song.flac", nullptr},
      {"a file address", L"file:///music/song.aac", &fileExtension},
      {"a dot in a folder only", L"/music.d/song", nullptr},
      {"a value that is no class id", L"/music/song.bad", nullptr},
      {"an unregistered scheme", L"ftp://host/song.aac", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CLSID clsid{};
    bool found = lumetra::media::FindSourceFilter(row.url, &clsid);
    EXPECT_EQ(found, row.found != nullptr);
    if (found && row.found) {
      EXPECT_EQ(Text(clsid), Text(*row.found));
    }
  }
}

TEST_F(FilterGraphTest, FramesArriveAsTheFilterPushesThem) {
  std::string error;
  auto source = Open(L"tone:44100:2:5000", error);
  ASSERT_TRUE(source) << error;
  EXPECT_NEAR(source->Duration(), 5000 / 44100.0, 1e-6);
  EXPECT_TRUE(source->Seekable());
  std::vector<int> all = ReadAll(*source);
  ASSERT_EQ(all.size(), 10000u) << "every frame, none repeated";
  int wrong = 0;
  for (long n = 0; n < 5000; ++n)
    for (int c = 0; c < 2; ++c) wrong += all[n * 2 + c] != TestToneValue(n, c);
  EXPECT_EQ(wrong, 0);
  std::vector<float> frames;
  EXPECT_EQ(source->Read(frames, 10), 0u) << "the end stays the end";
}

// The graph's own reads: a stream at the output's rate and layout comes as the samples the
// filter pushed, exactly, also when it is longer than the queue holds and the filter's thread
// waits for room.
TEST_F(FilterGraphTest, AStreamOfTheOutputsFormatReachesTheGraphAsItsOwnSamples) {
  struct Row {
    const char* label;
    const wchar_t* url;
    long frames;
  } rows[] = {
      {"a short stream", L"tone:44100:2:5000", 5000},
      {"a stream longer than the queue", L"tone:44100:2:200000", 200000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string error;
    auto source = Open(row.url, error);
    ASSERT_TRUE(source) << error;
    lumetra::media::Block block;
    long frame = 0, wrong = 0, floats = 0;
    while (size_t got = source->ReadBlock(block, 1000)) {
      ASSERT_EQ(block.Frames(), got);
      floats += !block.words;
      for (size_t i = 0; block.words && i < got; ++i, ++frame)
        for (int c = 0; c < 2; ++c) wrong += block.samples16[i * 2 + c] != TestToneValue(frame, c);
    }
    EXPECT_EQ(floats, 0) << "no block of floats";
    EXPECT_EQ(frame, row.frames) << "every frame, none repeated";
    EXPECT_EQ(wrong, 0);
  }
}

// A block is of one form: where the stream turns to another format its samples are resampled
// into floats, and where it turns back they pass as they are again.
TEST_F(FilterGraphTest, AStreamThatTurnsToAnotherFormatAndBackIsResampledInBetween) {
  std::string error;
  auto source = Open(L"turn:22050:1:66150", error);
  ASSERT_TRUE(source) << error;
  lumetra::media::Block block;
  std::vector<bool> forms;  // of the runs of blocks, in order
  long words[2] = {}, wrong = 0, resampled = 0, unequal = 0;
  while (size_t got = source->ReadBlock(block, 1000)) {
    if (forms.empty() || forms.back() != block.words) forms.push_back(block.words);
    if (block.words) {
      long& at = words[forms.size() > 1];
      long first = forms.size() > 1 ? 44100 : 0;  // the last third goes on from the stream's frame 44,100
      for (size_t i = 0; i < got; ++i, ++at)
        for (int c = 0; c < 2; ++c) wrong += block.samples16[i * 2 + c] != TestToneValue(first + at, c);
    } else {
      resampled += static_cast<long>(got);
      for (size_t i = 0; i < got; ++i) unequal += block.floats[i * 2] != block.floats[i * 2 + 1];
    }
  }
  EXPECT_EQ(forms, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(words[0], 22050);
  EXPECT_EQ(words[1], 22050);
  EXPECT_EQ(wrong, 0) << "the stream's own samples";
  EXPECT_NEAR(static_cast<double>(resampled), 44100.0, 64.0) << "a second at half the rate";
  EXPECT_EQ(unequal, 0) << "the one channel on both sides";
}

// A filter's stream, resampled or not, draws in FFmpeg's resampler and its utilities only, not
// the demuxers and decoders with the many libraries they bring.
TEST_F(FilterGraphTest, AFiltersStreamLoadsTheResamplerAloneOfFfmpeg) {
  for (const wchar_t* url : {L"tone:44100:2:5000", L"tone:22050:1:5000"}) {
    std::string error;
    auto source = Open(url, error);
    ASSERT_TRUE(source) << error;
    EXPECT_FALSE(ReadAll(*source).empty());
  }
  auto loaded = [](const char* soname) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  };
  EXPECT_TRUE(loaded("libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR)));
  EXPECT_FALSE(loaded("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)));
  EXPECT_FALSE(loaded("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)));
}

TEST_F(FilterGraphTest, OtherRatesAndChannelsBecomeTheOutputFormat) {
  std::string error;
  auto source = Open(L"tone:22050:1:22050", error);
  ASSERT_TRUE(source) << error;
  std::vector<int> all = ReadAll(*source);
  // one second at half the rate becomes one second at the output rate, the one channel on both sides
  EXPECT_NEAR(static_cast<double>(all.size() / 2), 44100.0, 64.0);
  int unequal = 0;
  for (size_t i = 0; i + 1 < all.size(); i += 2) unequal += all[i] != all[i + 1];
  EXPECT_EQ(unequal, 0);
}

// The graph asks for the duration once the filter's thread has opened the stream (asked before,
// the AAC filter opens a network stream twice), and takes the format from the first sample.
TEST_F(FilterGraphTest, AStreamOpenedByItsThreadGivesItsFormatWithItsFirstSample) {
  std::string error;
  auto source = Open(L"late:22050:1:22050", error);
  ASSERT_TRUE(source) << error;
  EXPECT_NEAR(source->Duration(), 1.0, 1e-6);
  std::vector<int> all = ReadAll(*source);
  EXPECT_NEAR(static_cast<double>(all.size() / 2), 44100.0, 64.0) << "one second at half the rate, not two";
  int unequal = 0;
  for (size_t i = 0; i + 1 < all.size(); i += 2) unequal += all[i] != all[i + 1];
  EXPECT_EQ(unequal, 0) << "the one channel on both sides";
}

// A stream whose length becomes known only as it is decoded (a network stream's): the graph
// asks again while the stream comes, and its duration is the length from then on.
TEST_F(FilterGraphTest, ALengthThatBecomesKnownWhileTheStreamPlaysIsTheDuration) {
  std::string error;
  auto source = Open(L"grow:44100:2:176400", error);
  ASSERT_TRUE(source) << error;
  std::vector<int> all = ReadAll(*source);
  EXPECT_EQ(all.size(), 2u * 176400) << "the whole stream";
  EXPECT_NEAR(source->Duration(), 4.0, 1e-6) << "told after half of it was delivered";
}

TEST_F(FilterGraphTest, ASeekMovesTheFiltersStream) {
  std::string error;
  auto source = Open(L"tone:44100:2:44100", error);
  ASSERT_TRUE(source) << error;
  std::vector<float> frames;
  ASSERT_EQ(source->Read(frames, 100), 100u);
  ASSERT_TRUE(source->Seek(0.5));
  std::vector<int> rest = ReadAll(*source);
  ASSERT_GE(rest.size(), 2u);
  // at most one sample pushed before the seek may still arrive; then the stream goes on from 0.5 s
  size_t at = 0;
  while (at < rest.size() && rest[at] != TestToneValue(22050, 0)) at += 2;
  ASSERT_LT(at, rest.size());
  EXPECT_LE(at / 2, 1024u * 4);
  EXPECT_EQ(rest.size() - at, 22050u * 2) << "from the target to the end, every frame";
}

TEST_F(FilterGraphTest, AFailingStreamEndsAfterWhatItDelivered) {
  std::string error;
  auto source = Open(L"fail:44100:2:100000", error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(ReadAll(*source).size(), 1024u * 2);
}

TEST_F(FilterGraphTest, RefusedAddressesAndDroppingAStreamInFull) {
  std::string error;
  EXPECT_FALSE(Open(L"song.mp3", error));
  EXPECT_NE(error.find("0x80040218"), std::string::npos) << error;
  EXPECT_FALSE(lumetra::media::OpenFilterSource(lumetra::com_detail::ParseGuid("11111111-0000-4000-8000-0000000000FF"),
                                                L"tone:44100:2:10", error));
  // the filter's thread waits for room when the source is dropped: dropping lets it go
  for (int i = 0; i < 5; ++i) {
    auto source = Open(L"tone:44100:2:100000000", error);
    ASSERT_TRUE(source) << error;
    std::vector<float> frames;
    EXPECT_EQ(source->Read(frames, 10), 10u);
  }
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_EQ(GetModuleHandleW((BinFolder() + L"/liblumetra.media.testfilter.so").c_str()), nullptr)
      << "every object of the filter's library is gone";
}

TEST_F(FilterGraphTest, TheFilterMapperKeepsAndForgetsAnEntry) {
  IFilterMapper2* mapper = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             reinterpret_cast<void**>(&mapper)),
            S_OK);
  REGPINTYPES types[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
  REGFILTERPINS pins[] = {{const_cast<LPWSTR>(L"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, types}};
  REGFILTER2 record{1, MERIT_NORMAL, 1, pins};
  const std::wstring entry =
      L"CLSID\\" + Text(CLSID_LegacyAmFilterCategory) + L"\\Instance\\" + Text(CLSID_TestToneSource);
  for (int twice = 0; twice < 2; ++twice)
    EXPECT_EQ(
        mapper->RegisterFilter(CLSID_TestToneSource, L"Tone", nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &record),
        S_OK);
  EXPECT_TRUE(KeyExists(entry + L"\\Pins\\Out\\Types\\0"));
  REGFILTER2 wrongVersion{2, MERIT_NORMAL, 0, nullptr};
  EXPECT_EQ(mapper->RegisterFilter(CLSID_TestToneSource, L"Tone", nullptr, nullptr, nullptr, &wrongVersion),
            E_INVALIDARG);
  EXPECT_EQ(mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, CLSID_TestToneSource), S_OK);
  EXPECT_FALSE(KeyExists(entry));
  mapper->Release();
}

}  // namespace
