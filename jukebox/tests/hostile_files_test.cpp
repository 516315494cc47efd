// Hostile and odd files given to the real program: a skin image of tens of thousands of scans, a
// skin of a hundred thousand include references, a FIFO, devices, a large file of zeros, a name
// whose bytes are no UTF-8, a playlist of missing files, a huge playlist, a playlist entry
// relative to the playlist's folder. Each is refused or played at a cost bounded by work, the user is told (the
// skin's message, which the test's skin also writes to the debugger output), and a SIGTERM then
// ends the program in order: exit 0. (The tests' runs stretch the bound after which a shutdown
// is cut short; the 10 s a person's run has are a figure measured on the real program, not a
// test.)
#include "testing/AudioFiles.h"
#include "testing/ChildProcess.h"
#include "testing/ChildProgram.h"
#include "testing/Images.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using lumetra::testing::Child;

// Polls until done, at most two minutes: a bound that only catches a hang on a loaded machine.
bool WaitUntil(const std::function<bool()>& done) { return lumetra::testing::WaitFor(done, std::chrono::minutes(2)); }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HostileFileTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    SandboxTest::SetUp();
    std::filesystem::create_directories(sandbox_.Path("music"));
    tone_ = sandbox_.Path("music/tone.mp3");
    ASSERT_TRUE(lumetra::testing::MakeTone("'" + tone_ + "'", "libmp3lame -b:a 128k", 30.0, 440));
  }

  // The program, started in folder (the test's own when empty), standard error to a file.
  pid_t Start(std::vector<std::string> arguments, const std::string& folder = "") {
    arguments.insert(arguments.begin(), {"-no_tray_app", "-no_crash_check", "-no_scrobbler", "-skin_file", skin_});
    const std::string errors = sandbox_.Path("stderr.txt");
    std::filesystem::remove(errors);
    std::filesystem::remove(wav_);
    return lumetra::testing::StartProgramWith(lumetra::testing::ProgramFolder() + "/lumetra.jukebox", arguments,
                                              [errors, folder] {
                                                const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                                                if (fd < 0 || dup2(fd, 2) < 0) return false;
                                                return folder.empty() || chdir(folder.c_str()) == 0;
                                              });
  }

  // The default skin, its messages also written to the debugger output, with more XML in its
  // main window (and its DOCTYPE's entities when given).
  void MakeSkin(const std::string& xml = "", const std::string& entities = "") {
    const std::string folder = sandbox_.Path("skin");
    std::filesystem::remove_all(folder);
    std::filesystem::copy(lumetra::testing::ProgramFolder() + "/Skins/Slate", folder,
                          std::filesystem::copy_options::recursive);
    const std::string script = lumetra::testing::ReadFile(folder + "/slate.lua");
    lumetra::testing::WriteFile(folder + "/slate.lua",
                                script +
                                    "\nlocal ShownBefore = ShowMessage\n"
                                    "function ShowMessage(appID, text)\n"
                                    "  if text then OutputDebugString('shown: ' .. text .. '\\n') end\n"
                                    "  ShownBefore(appID, text)\n"
                                    "end\n");
    std::string main = lumetra::testing::ReadFile(folder + "/playertest.xml");
    if (!entities.empty()) main.insert(main.find("<!DOCTYPE APPGUI [") + 18, entities);
    const size_t window = main.find("&grids;");
    EXPECT_NE(window, std::string::npos);
    main.insert(window, xml + "\n");
    lumetra::testing::WriteFile(folder + "/playertest.xml", main);
    skin_ = folder + "/playertest.xml";
  }

  bool WaitForSound() {
    std::error_code error;
    return WaitUntil([&] { return std::filesystem::file_size(wav_, error) > 44 * 1000 && !error; });
  }
  std::string Errors() { return lumetra::testing::ReadFile(sandbox_.Path("stderr.txt")); }
  bool ErrorsHave(const std::string& text) { return Errors().find(text) != std::string::npos; }
  std::string Log(const std::string& kind) {
    const std::string path = lumetra::testing::FindFileEndingIn(sandbox_.Root(), "/lumetra.jukebox." + kind + ".log");
    return path.empty() ? "" : lumetra::testing::ReadFile(path);
  }
  std::string NowPlayingList() {
    const std::string path = lumetra::testing::FindFileEndingIn(sandbox_.Root(), "/default.m3u");
    return path.empty() ? "(no default.m3u)" : lumetra::testing::ReadFile(path);
  }

  // SIGTERM: the ordered shutdown runs to its end, and the program exits with 0.
  void EndsInOrder(Child& child) {
    ASSERT_TRUE(child.Signal(SIGTERM));
    EXPECT_EQ(child.Wait(), 0) << Errors();
    const std::string diag = Log("diag");
    for (const char* step : {"Initiating Shutdown Sequence", "saving default playlist", "posting quit message."})
      EXPECT_NE(diag.find(step), std::string::npos) << step;
    EXPECT_EQ(Errors().find("shutdown cut short"), std::string::npos);
  }

  std::string tone_;
  std::string skin_;
  std::string wav_ = sandbox_.Path("played.wav");
  lumetra::testing::ScopedEnv sink_{"LUMETRA_AUDIO_SINK", ("wav:" + sandbox_.Path("played.wav")).c_str()};
  lumetra::testing::ScopedEnv debug_{"LUMETRA_DEBUG_OUTPUT", "1"};
};

// A 2496 x 2496 progressive JPEG (within the images' size budget) of 60,000 scans: its decode
// stops at the scans an image may have, the skin loads without it and plays.
TEST_F(HostileFileTest, ASkinImageOfSixtyThousandScansIsRefusedAndTheSkinPlays) {
  MakeSkin("<IMAGE name=\"Hostile\" position=\"(0,0)\" file_image=\"big.jpg\"/>");
  lumetra::testing::WriteFile(sandbox_.Path("skin/big.jpg"), lumetra::testing::ProgressiveJpeg(2496, 2496, 60000));
  Child child(Start({"-play", tone_}));
  ASSERT_GT(child.Pid(), 0);
  ASSERT_TRUE(WaitForSound()) << Errors();
  EXPECT_TRUE(ErrorsHave("Skin image refused (more than 100 scans): ")) << Errors();
  EXPECT_TRUE(ErrorsHave("big.jpg")) << Errors();
  EndsInOrder(child);
}

// A skin of 100,000 references to one small include: refused, with its reason, at the bound.
TEST_F(HostileFileTest, ASkinOfAHundredThousandIncludeReferencesIsRefusedWithItsReason) {
  std::string references;
  for (int i = 0; i < 100000; ++i) references += "&x;";
  MakeSkin("<GROUP name=\"Flood\">" + references + "</GROUP>", "<!ENTITY x SYSTEM \"x.xml\">");
  lumetra::testing::WriteFile(sandbox_.Path("skin/x.xml"), "<NOOP a=\"1\"/>");
  Child child(Start({}));
  ASSERT_GT(child.Pid(), 0);
  EXPECT_EQ(child.Wait(), 1) << Errors();
  EXPECT_TRUE(ErrorsHave("Unable to load skin.")) << Errors();
  EXPECT_TRUE(ErrorsHave("Skin refers to includes more than 1000 times (each reference counts): x.xml")) << Errors();
}

// What is no regular file is not opened, named on the command line or in a playlist: the user
// is told why, the list does not keep it, and the program ends in order.
TEST_F(HostileFileTest, AFifoOrADeviceGivenToPlayIsRefusedAndTheProgramEndsInOrder) {
  MakeSkin();
  ASSERT_EQ(mkfifo(sandbox_.Path("music/fifo.mp3").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", sandbox_.Path("music/zero.mp3"));
  std::filesystem::create_symlink("/dev/urandom", sandbox_.Path("music/urandom.mp3"));
  lumetra::testing::WriteFile(sandbox_.Path("music/special.m3u"), "fifo.mp3\nzero.mp3\nurandom.mp3\n");
  const std::string why = "\" cannot be played: it is not a file but a device, a FIFO or a socket.";
  struct Row {
    const char* label;
    std::string play;
    std::vector<std::string> names;
  } rows[] = {
      {"a FIFO", sandbox_.Path("music/fifo.mp3"), {"fifo.mp3"}},
      {"a link to /dev/zero", sandbox_.Path("music/zero.mp3"), {"zero.mp3"}},
      {"a link to /dev/urandom", sandbox_.Path("music/urandom.mp3"), {"urandom.mp3"}},
      {"a playlist of them", sandbox_.Path("music/special.m3u"), {"fifo.mp3", "zero.mp3", "urandom.mp3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Child child(Start({"-play", row.play}));
    ASSERT_GT(child.Pid(), 0);
    for (const std::string& name : row.names)
      EXPECT_TRUE(WaitUntil([&] { return ErrorsHave("shown: \"" + name + why); })) << name << ": " << Errors();
    EndsInOrder(child);
    for (const std::string& name : row.names)
      EXPECT_EQ(NowPlayingList().find(name), std::string::npos) << NowPlayingList();
  }
}

// A large file of zeros named .mp3 (64 GiB on the disk's word, nothing on the disk): its tags
// and its streams are looked for at the cost of its start, on the GUI thread and the player's;
// the user is told it holds no audio, and the program ends in order.
TEST_F(HostileFileTest, ALargeFileOfNoFramesIsRefusedAndTheProgramEndsInOrder) {
  MakeSkin();
  const std::string zeros = sandbox_.Path("music/zeros.mp3");
  lumetra::testing::WriteFile(zeros, "");
  std::filesystem::resize_file(zeros, uintmax_t(64) << 30);
  Child child(Start({"-play", zeros}));
  ASSERT_GT(child.Pid(), 0);
  EXPECT_TRUE(WaitUntil([&] { return ErrorsHave("shown: \"zeros.mp3\" cannot be played: it holds no audio"); }))
      << Errors();
  EndsInOrder(child);
}

// A file whose name is bytes that are no UTF-8 plays, and the stored list keeps those bytes.
TEST_F(HostileFileTest, ANameWhoseBytesAreNoUtf8PlaysAndIsStoredAsItIs) {
  MakeSkin();
  const std::string named = sandbox_.Path("music/x\xFF\xFEy.mp3");
  std::filesystem::copy_file(tone_, named);
  Child child(Start({"-play", named}));
  ASSERT_GT(child.Pid(), 0);
  ASSERT_TRUE(WaitForSound()) << Errors();
  EXPECT_FALSE(ErrorsHave("cannot be played")) << Errors();
  EndsInOrder(child);
  EXPECT_NE(NowPlayingList().find(named + "\n"), std::string::npos) << NowPlayingList();
  EXPECT_NE(Log("test").find("x\xEF\xBF\xBD\xEF\xBF\xBDy.mp3"), std::string::npos)
      << "the log names it, each byte that is no UTF-8 as U+FFFD";
}

// A playlist of 20,000 files that are not there: the program stops after twenty in a row and
// says so, with nothing more tried; then it ends in order.
TEST_F(HostileFileTest, APlaylistOfManyMissingFilesStopsAfterABoundAndSaysSo) {
  MakeSkin();
  std::string list;
  for (int i = 0; i < 20000; ++i) list += sandbox_.Path("gone/" + std::to_string(i) + ".mp3") + "\n";
  lumetra::testing::WriteFile(sandbox_.Path("missing.m3u"), list);
  Child child(Start({"-play", sandbox_.Path("missing.m3u")}));
  ASSERT_GT(child.Pid(), 0);
  const std::string stopped =
      "shown: Playback stopped: 20 entries in a row could not be played. Press Play to go on with the list.";
  ASSERT_TRUE(WaitUntil([&] { return ErrorsHave(stopped); })) << Errors();
  EndsInOrder(child);
  // counted once the program has ended: whatever it tried until then is in its output
  EXPECT_EQ(Count(Errors(), "cannot be played: the file is not there."), 20u) << "nothing more is tried";
  EXPECT_EQ(Count(Errors(), stopped), 1u);
}

// Whether the program holds the file open: it is reading it.
bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    if (std::filesystem::read_symlink(fd.path(), error) == path) return true;
  return false;
}

// A playlist of a million entries, after a line longer than any path: the list takes the first
// of them up to its bound and plays, and the user is told once that the rest was left out. A
// playlist of one line of 64 MiB: the user is told it holds nothing to play.
// A playlist of millions of lines that are no entries: a SIGTERM while the program reads it
// ends the program in order.
TEST_F(HostileFileTest, AHugePlaylistIsCutAtABoundWithTheUserToldAndItsLoadEndsInOrder) {
  MakeSkin();
  const std::string big = sandbox_.Path("music/big.m3u");
  {
    std::string list = std::string(1 << 20, 'x') + ".mp3\n";
    for (int i = 0; i < 1000000; ++i) list += "tone.mp3\n";
    lumetra::testing::WriteFile(big, list);
  }
  Child child(Start({"-play", big}));
  ASSERT_GT(child.Pid(), 0);
  const std::string cut = "shown: Only the first 10000 entries of \"big.m3u\" were added.";
  ASSERT_TRUE(WaitUntil([&] { return ErrorsHave(cut); })) << Errors();
  ASSERT_TRUE(WaitForSound()) << Errors();
  EndsInOrder(child);
  EXPECT_EQ(Count(Errors(), cut), 1u);
  EXPECT_EQ(Count(NowPlayingList(), "tone.mp3\n"), 10000u);

  const std::string line = sandbox_.Path("music/line.m3u");
  lumetra::testing::WriteFile(line, std::string(64 << 20, 'x') + ".mp3");
  Child told(Start({"-play", line}));
  ASSERT_GT(told.Pid(), 0);
  ASSERT_TRUE(WaitUntil([&] { return ErrorsHave("shown: \"line.m3u\" holds no entries that can be played."); }))
      << Errors();
  EndsInOrder(told);

  const std::string notes = sandbox_.Path("music/notes.m3u");
  {
    std::string list;
    for (int i = 0; i < 30000000; ++i) list += "#\n";
    lumetra::testing::WriteFile(notes, list + "tone.mp3\n");
  }
  Child reading(Start({"-play", notes}));
  ASSERT_GT(reading.Pid(), 0);
  ASSERT_TRUE(WaitUntil([&] { return HoldsOpen(reading.Pid(), notes); })) << Errors();
  EndsInOrder(reading);
  EXPECT_NE(Log("diag").find("playlist read stopped: the program is ending: " + notes), std::string::npos);
}

// A playlist entry with a folder part, the playlist named from another folder the program runs
// in: the entry is found from the playlist's folder, and the stored list keeps where it is.
TEST_F(HostileFileTest, ARelativeEntryIsFoundFromThePlaylistsFolderWhereverTheProgramRuns) {
  MakeSkin();
  std::filesystem::create_directories(sandbox_.Path("lists/sub"));
  std::filesystem::create_directories(sandbox_.Path("elsewhere"));
  std::filesystem::copy_file(tone_, sandbox_.Path("lists/sub/x.mp3"));
  lumetra::testing::WriteFile(sandbox_.Path("lists/mix.m3u"), "./sub/x.mp3\nsub/x.mp3\n");
  Child child(Start({"-play", "../lists/mix.m3u"}, sandbox_.Path("elsewhere")));
  ASSERT_GT(child.Pid(), 0);
  ASSERT_TRUE(WaitForSound()) << Errors();
  EXPECT_FALSE(ErrorsHave("cannot be played")) << Errors();
  EndsInOrder(child);
  const std::string entry = sandbox_.Path("lists/sub/x.mp3");
  EXPECT_EQ(NowPlayingList(), entry + "\n" + entry + "\n");
}

}  // namespace
