// The fuzz targets' readers over a fixed set of mutations of real files (bit flips, bytes set
// to edge values, cuts, repeated and inserted runs), drawn from one seed so every run reads the
// same inputs: no input may crash, read out of bounds or hang. The long random sweep is the fuzz
// targets' own (fuzz/build.sh).
#include "library/fuzz/TagFuzzInputs.h"
#include "library/tests/LibraryFixture.h"
#include "library/tests/MediaFiles.h"
#include "testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

using lumetra::testing::MediaFileSet;

// Deterministic draws whatever the standard library's distributions do.
class Rng {
public:
  explicit Rng(uint32_t seed) : m_state(seed * 2654435761u + 1) {}
  uint32_t Next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return m_state;
  }
  size_t Below(size_t n) { return n ? Next() % n : 0; }

private:
  uint32_t m_state;
};

std::string Mutate(const std::string& seed, Rng& rng) {
  std::string bytes = seed;
  const int edits = 1 + static_cast<int>(rng.Below(8));
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const size_t at = rng.Below(bytes.size());
    switch (rng.Below(6)) {
      case 0:
        bytes[at] = static_cast<char>(bytes[at] ^ (1u << rng.Below(8)));
        break;
      case 1: {
        static const unsigned char kEdges[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
        bytes[at] = static_cast<char>(kEdges[rng.Below(sizeof(kEdges))]);
        break;
      }
      case 2:
        bytes.resize(at);
        break;
      case 3:
        bytes.insert(at, bytes.substr(rng.Below(bytes.size()), 1 + rng.Below(64)));
        break;
      case 4:  // a length field made huge
        for (size_t i = at; i < std::min(bytes.size(), at + 4); ++i) bytes[i] = static_cast<char>(0xFF);
        break;
      default:
        bytes.insert(at, std::string(1 + rng.Below(32), static_cast<char>(rng.Next())));
        break;
    }
  }
  return bytes;
}

class TagMutationTest : public lumetra::testing::LibraryTest {
protected:
  void RunMutations(const std::vector<std::string>& seeds, int perSeed,
                    const std::function<void(const std::string&)>& read) {
    for (size_t s = 0; s < seeds.size(); ++s) {
      Rng rng(static_cast<uint32_t>(s) + 1);
      read(seeds[s]);
      for (int i = 0; i < perSeed; ++i) read(Mutate(seeds[s], rng));
    }
  }
  // The start of each file (where the tags and headers are), so every input stays small.
  static std::vector<std::string> Seeds(const std::vector<const char*>& names) {
    std::vector<std::string> seeds;
    for (const char* name : names)
      seeds.push_back(lumetra::testing::ReadFile(MediaFileSet::Get().Path(name)).substr(0, 24000));
    return seeds;
  }
};

TEST_F(TagMutationTest, Mp3EditorReadsMutatedFiles) {
  ASSERT_TRUE(MediaFileSet::Get().ok);
  lumetra::CMp3TagEditor editor(nullptr);
  const std::string path = sandbox_.Path("input.mp3");
  RunMutations(
      Seeds({"v23.mp3", "v24.mp3", "v1.mp3", "latin1.mp3", "tagonly.mp3"}), 300, [&](const std::string& bytes) {
        lumetra::tagfuzz::ReadWithMp3Editor(editor, path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      });
}

TEST_F(TagMutationTest, MetadataEditorReadsMutatedFiles) {
  ASSERT_TRUE(MediaFileSet::Get().ok);
  IWMMetadataEditor* editor = nullptr;
  ASSERT_EQ(WMCreateEditor(&editor), S_OK);
  const std::string path = sandbox_.Path("input.wma");
  RunMutations(Seeds({"full.wma", "track.wma", "v23.mp3", "v24.mp3"}), 300, [&](const std::string& bytes) {
    lumetra::tagfuzz::ReadWithMetadataEditor(editor, path, reinterpret_cast<const uint8_t*>(bytes.data()),
                                             bytes.size());
  });
  editor->Release();
}

// The containers read through TagLib (and FFmpeg, for an MP4 file's length) besides ASF and
// MP3: their tags, pictures and stream headers damaged in every way the mutations make. The
// ADTS seed starts with its ID3v2 tag; the MP4 seeds are whole files.
TEST_F(TagMutationTest, MetadataEditorReadsMutatedFilesOfEveryContainer) {
  ASSERT_TRUE(MediaFileSet::Get().ok);
  std::vector<std::string> seeds =
      Seeds({"ff.wav", "sox.wav", "ff.flac", "ff.ogg", "ff.opus", "ff.aac", "ape.aac", "tone.m4a"});
  // ffmpeg writes the moov after the media: these two whole (they are small), atoms and all
  for (const char* movie : {"ff.m4a", "tagger.m4a"})
    seeds.push_back(lumetra::testing::ReadFile(MediaFileSet::Get().Path(movie)));
  IWMMetadataEditor* editor = nullptr;
  ASSERT_EQ(WMCreateEditor(&editor), S_OK);
  const std::string path = sandbox_.Path("input.m4a");
  RunMutations(seeds, 150, [&](const std::string& bytes) {
    lumetra::tagfuzz::ReadWithMetadataEditor(editor, path, reinterpret_cast<const uint8_t*>(bytes.data()),
                                             bytes.size());
  });
  editor->Release();
}

// Run by the test below in a process of its own: one input read as a fuzz process reads it,
// with the temporary folder the test gives.
TEST(TagFuzzScratchChild, ReadsOneInputAndEnds) {
  const char* tmp = std::getenv("LUMETRA_FUZZ_CHILD_TMPDIR");
  if (!tmp) GTEST_SKIP() << "started by TheFuzzInputsLeaveNothingInTheTemporaryFolder";
  setenv("TMPDIR", tmp, 1);
  lumetra::CMp3TagEditor editor(nullptr);
  const std::string path = lumetra::tagfuzz::InputPath(".mp3");
  const std::string bytes = "ID3\x03\x00\x00\x00\x00\x00\x0a" + std::string(64, 'x');
  lumetra::tagfuzz::ReadWithMp3Editor(editor, path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(path.rfind(std::string(tmp) + "/", 0), 0u) << path;
}

// A fuzz process, however it is forked, leaves nothing in the temporary folder: its input file is
// in a scratch folder of its own, removed when the process ends.
TEST_F(TagMutationTest, TheFuzzInputsLeaveNothingInTheTemporaryFolder) {
  const std::string tmp = sandbox_.Path("tmp");
  std::filesystem::create_directories(tmp);
  pid_t child =
      lumetra::testing::StartSelf("TagFuzzScratchChild.ReadsOneInputAndEnds", "LUMETRA_FUZZ_CHILD_TMPDIR", tmp);
  ASSERT_GT(child, 0);
  EXPECT_EQ(lumetra::testing::WaitForExit(child, 120000), 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << std::filesystem::directory_iterator(tmp)->path();
}

}  // namespace
