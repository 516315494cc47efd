// The feedback report and the support menu over the command table's world (the Slate skin,
// the real application object and radio client against the test's service, the scripted
// player): the report's text in local mode, radio mode stopped and with a radio track playing,
// and the uploads it asks for; the screen saved as a bitmap file; the support menu only under
// the right-hand Ctrl, Shift and Alt keys, each item chosen by a scripted click with its effect:
// the mail (always in the compose window, told when nothing went, its archive and copies
// deleted), the settings it writes (refused and told without administrator rights, quitting
// through the shutdown sequence), the logs folder, the stream formats and the account's state.
#include "gui/controller/ScreenAndMail.h"
#include "gui/controller/tests/CommandTableRig.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/lumetra.machine.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/display.h>
#include <win/gdi.h>
#include <win/lumetra_test_hooks.h>
#include <win/mapi.h>
#include <win/menu.h>
#include <win/msgbox.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lumetra::testing {
namespace {

namespace fs = std::filesystem;

// Runs skin commands through the real interface object and checks what comes out at its edges:
// page messages, HTTP uploads, mails, message boxes, menus, settings and files. The fixture first
// writes the addresses and hosts that the support features read from the settings, and empties the
// recorders so that exact counts hold. A menu test goes through Choose, which learns the menu's
// geometry once, queues the click and the answers to the questions, holds the key chord while the
// command runs and returns the menu's record. Taking records also removes them, so a test that
// needs them twice keeps its own copy.
const wchar_t kSupport[] = L"support@example.test";
const wchar_t kIcsSupport[] = L"ics-help@example.test";
// These two hosts are the values the tests later expect in the machine-wide DOMAIN setting after
// Development or Staging is chosen, so SetUp and the expectations must use the same constants.
const wchar_t kDevelopment[] = L"dev.example.test";
const wchar_t kStaging[] = L"staging.example.test";

// The menu's items in their order, as the support menu shows them.
const std::vector<std::wstring> kItems = {
    L"E-Mail Logs",
    L"E-Mail Logs (edit first)",
    L"E-Mail ICS Logs",
    L"Show Browser Debug Window",
    L"Show Logs Directory",
    L"Show Radio Format",
    L"Set Radio Format MP3_128",
    L"Set Radio Format MP3_96",
    L"Set Radio Format AACv2_44",
    L"Set Radio Format AACv2_40",
    L"Set Radio Format AACv2_30",
    L"Reset Radio Account",
    L"Reset Last Modified Date",
    L"Development",
    L"Staging",
    L"Production",
    L"(domain)",
};

// Runs a shell command and returns its standard output as raw bytes. The length comes from fread,
// so zero bytes inside an archive entry survive. The exit status is not passed on: a pipe that
// cannot be opened and a command that prints nothing both give an empty string. The text goes
// through the shell, so callers quote their paths.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Menu geometry is kept in the fixture, and the test framework builds a new fixture for each test,
// so it is learned again in each test that chooses an item.
class SupportTest : public CommandTableTest {
protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    lumetra::settings::CGlobalSettings settings(KEY_WRITE);
    settings.SetString(L"settings.support.mail.address", kSupport);
    settings.SetString(L"settings.support.mail.icsaddress", kIcsSupport);
    settings.SetString(L"settings.support.host.development", kDevelopment);
    settings.SetString(L"settings.support.host.staging", kStaging);
    // Production is the test service's own host, which is why the menu test expects the Production
    // item, and no other, to carry the check mark.
    settings.SetString(L"settings.support.host.production", Wide(fake_.Host()).c_str());
    lumetra::settings::CUserSettings().SetString(L"LumetraJBID", L"jb-7");
    // Drops records left from before the test; without this, an assertion such as exactly one mail
    // or one menu could count somebody else's.
    LumetraMailTakeRecords();
    LumetraShowItemsTakeRecords();
    LumetraPopupMenuTakeRecords();
  }
  void TearDown() override {
    // The keys, the mail system and the queued answers belong to the process, not to the fixture.
    // They are put back here because a failed ASSERT leaves the test body early, and the next test
    // would otherwise start with a chord held or mail uninstalled.
    Chord(false);
    LumetraMailSetInstalled(TRUE);
    LumetraMailSetAnswers({});
    LumetraPopupMenuSetAnswers({});
    CommandTableTest::TearDown();
  }

  std::wstring Version() { return gui_->GetApp()->GetVersion(true, true, true, true); }
  std::wstring Folder(const wchar_t* key) { return gui_->GetApp()->GetAppPath(key); }
  std::string Path(const wchar_t* key, const std::string& name) { return Narrow(Folder(key)) + "/" + name; }

  // The right-hand (or left-hand) Ctrl, Shift and Alt keys held down or let go.
  void Chord(bool down, bool right = true) {
    for (int key : right ? std::vector<int>{VK_RCONTROL, VK_RSHIFT, VK_RMENU}
                         : std::vector<int>{VK_LCONTROL, VK_LSHIFT, VK_LMENU})
      LumetraDisplayKey(key, down, 0);
    // Pumps messages for a moment so that the key changes are taken in before the caller fires a
    // command that looks at them.
    PumpFor(10);
  }

  // The page signs in as alice (page version 7.1) at the level.
  void SignIn(int level) {
    // The page is reported as loaded before its script calls in, the order a browser gives. The
    // request's version attribute, 7.1, is what the feedback report later prints as the web page
    // version.
    gui_->BrowserEventOnNavigateComplete(gui_->GetRadio()->GetWebPlayerUrl());
    std::wstring text =
        L"<request type=\"sync\" version=\"7.1\"><call name=\"OnLogin\"><params><param name=\"level\" "
        L"value=\"" +
        std::to_wstring(level) + L"\"/><param name=\"username\" value=\"alice\"/></params></call></request>";
    gui_->BrowserEventOnCallFromWebPage(text);
    DrainQueues(*gui_);
  }

  // Runs the skin command as the skin does, with what it posted.
  void Fire(const std::wstring& command, const Attributes& attributes = {}) {
    GuiLib::CPropBag bag;
    for (const auto& [key, value] : attributes) bag.SetString(key, value);
    gui_->GuiEventOnExecuteCommand(command, bag);
    DrainQueues(*gui_);
  }

  // Where the menu shows and how tall its rows are: it is opened once at the pointer and closed.
  void LearnMenu() {
    // A row height of zero means the menu has not been measured yet, so only the first call in a
    // test opens it.
    if (rowHeight_) return;
    LumetraDisplayMovePointer(200, 150);
    // One answer with no steps in it: the menu opens, nothing is clicked and it closes unchosen,
    // so measuring has no side effect on the settings or the mail.
    LumetraPopupMenuSetAnswers({{}});
    Chord(true);
    Fire(L"PlayerPlay");
    Chord(false);
    auto records = LumetraPopupMenuTakeRecords();
    ASSERT_EQ(records.size(), 1u);
    menu_ = records[0].rect;
    // One pixel of border at the top and one at the bottom are taken off, and the rest is shared
    // among the 17 items: a menu 342 pixels high gives (342 - 2) / 17 = 20. The list of items must
    // therefore match the menu in number as well as in order.
    rowHeight_ = (menu_.bottom - menu_.top - 2) / static_cast<int>(kItems.size());
    ASSERT_GT(rowHeight_, 0);
  }

  // The support menu opened by the command under the chord, the item clicked, the questions
  // answered so; the menu's record.
  LumetraPopupMenuRecord Choose(const std::wstring& item, std::vector<int> answers = {},
                                const std::wstring& command = L"PlayerPlay") {
    LearnMenu();
    size_t index = 0;
    while (index < kItems.size() && kItems[index] != item) ++index;
    EXPECT_LT(index, kItems.size()) << Narrow(item);
    // Aims at the middle of the row, past the one-pixel border. With rows of 20 pixels, "Show
    // Radio Format" at index 5 gives top + 1 + 100 + 10, that is top + 111.
    int y = menu_.top + 1 + static_cast<int>(index) * rowHeight_ + rowHeight_ / 2;
    // The pointer goes back to the spot used for measuring, since the menu opens at the pointer
    // and the click is given in screen coordinates learned there.
    LumetraDisplayMovePointer(200, 150);
    LumetraPopupMenuSetAnswers({{{L"click", menu_.left + 30, y}}});
    LumetraMessageBoxSetAnswers(answers);
    // Discards boxes from before this choice, so that Boxes afterwards reports only what the
    // chosen item caused.
    LumetraMessageBoxTakeRecords();
    Chord(true);
    Fire(command);
    Chord(false);
    DrainQueues(*gui_);
    auto records = LumetraPopupMenuTakeRecords();
    // If no menu opened, the caller gets an empty record instead of a crash here; the caller's own
    // expectations then fail.
    return records.empty() ? LumetraPopupMenuRecord{} : records.back();
  }

  // The boxes the layer showed since the last choice (the main browser's own may be among
  // them: only the support menu's caption counts).
  std::vector<LumetraMessageBoxRecord> Boxes() {
    std::vector<LumetraMessageBoxRecord> ours;
    // Taking empties the recorder, boxes with other captions included, so a second call without a
    // new choice returns nothing. Callers keep the result when they check more than one property.
    for (auto& box : LumetraMessageBoxTakeRecords())
      if (box.caption == L"Lumetra Debug Message") ours.push_back(box);
    return ours;
  }

  // The entries of the archive handed to the mail: name to bytes.
  std::map<std::string, std::string> Unzip(const std::string& bytes) {
    // The bytes are written to a file of the test's own because the mailed archive has already
    // been deleted by the time a test looks inside it. The same file is overwritten on each call.
    std::string zip = sandbox_.Path("mailed.zip");
    WriteFile(zip, bytes);
    std::map<std::string, std::string> entries;
    // The first unzip call lists bare entry names, one a line, and the second writes one entry's
    // contents to its output. An archive that cannot be read yields no names and so an empty map.
    // The timeout keeps a stuck tool from hanging the test.
    std::istringstream names(Output("timeout 30 unzip -Z1 '" + zip + "' 2>/dev/null"));
    for (std::string name; std::getline(names, name);)
      if (!name.empty()) entries[name] = Output("timeout 30 unzip -p '" + zip + "' '" + name + "'");
    return entries;
  }

  // The error code overload makes a folder that does not exist count as empty instead of throwing,
  // so a test may ask about a folder nothing has created yet.
  std::set<std::string> Files(const wchar_t* key) {
    std::set<std::string> names;
    std::error_code ignored;
    for (auto& entry : fs::directory_iterator(Narrow(Folder(key)), ignored))
      names.insert(entry.path().filename().string());
    return names;
  }

  // The support archives left in the temporary folder.
  size_t Archives() {
    // Searching for "support." anywhere in the name, not only at its start, counts both the
    // ordinary archives and those beginning with "ics.support.". Each match adds one, as the
    // condition is a bool.
    size_t count = 0;
    for (const std::string& name : Files(L"temppath"))
      count += name.find("support.") != std::string::npos && name.size() > 4 && name.substr(name.size() - 4) == ".zip";
    return count;
  }

  // Screen rectangle of the menu as it opens at the fixed pointer position; meaningful only once
  // the row height is above zero.
  RECT menu_{};
  int rowHeight_ = 0;
};

// ---- the feedback report

TEST_F(SupportTest, TheReportCarriesTheProgramTheStationAndThePlayingTrackAsTheModeAllows) {
  Start(World::kScriptedPlayer);
  // A failed ASSERT inside Start returns from Start alone, so the test has to ask for itself
  // whether to go on.
  ASSERT_FALSE(HasFatalFailure());
  SignIn(2);
  // Holds markup characters, an empty line and a line with blanks at both ends. The expected
  // report has the markup escaped, the empty line dropped and the other line trimmed.
  const std::wstring text = L"It stops <sometimes> & skips\r\n\r\n  after a while  \r\nthen plays";
  // Four visible characters, backslash r backslash n, not a real line break: this is how line ends
  // travel inside the page message.
  const std::wstring ends = L"\\r\\n";
  const std::wstring user =
      L"It stops &lt;sometimes&gt; &amp; skips" + ends + L"after a while" + ends + L"then plays" + ends + ends + ends;
  // Labels are padded to 20 columns, so "Lumetra JBID" is followed by eight blanks. The spacing is
  // part of the comparison.
  const std::wstring program = L"Didivuv Version     " + Version() + ends + L"Web Page Version    7.1" + ends +
                               L"Machine ID          " + lumetra::win32::pcid() + ends + L"Lumetra JBID        jb-7" +
                               ends;
  const std::wstring station = L"Station ID          st9" + ends + L"Station Name        Jazz &amp; Blues" + ends;
  // The album id has no value in this scene, and its line is still expected, with nothing after
  // the label.
  const std::wstring track = L"Track Title         Song 1" + ends + L"Track Artist        Ann &lt;A&gt;" + ends +
                             L"Track Album         Best &apos;Of&apos;" + ends + L"Track ID            101" + ends +
                             L"Artist ID           A1" + ends + L"Album ID            " + ends;
  // The local row has a track playing too, and a station is set in each round. That shows the
  // mode, not missing data, keeps those lines out of the local report.
  struct Row {
    const char* label;
    bool radio, playing;
    std::wstring report;
  } rows[] = {
      {"local mode: four lines", false, true, user + program},
      {"radio mode, stopped: six", true, false, user + program + station},
      {"radio mode, a track playing: twelve", true, true, user + program + station + track},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Scene(3, r.radio, r.playing, 1);
    // Index 1 matches the last argument given to Scene. Markup and apostrophes go into this
    // track's attributes so that escaping is checked in the track lines as well as in the user's
    // text.
    lumetra::IMedia* playing = list()->GetMedia(1);
    playing->SetAttribute(L"ARTIST_NAME", L"Ann <A>", 0);
    playing->SetAttribute(L"ALBUM_NAME", L"Best 'Of'", 0);
    playing->SetAttribute(L"ARTIST_ID", L"A1", 0);
    gui_->GetRadio()->SetStation(L"st9", L"Jazz & Blues");
    DrainQueues(*gui_);
    // Setting the scene and the station may itself send page messages; they are cleared so that
    // the feedback is the only one left to count.
    gui_->ClearPages();
    Fire(L"BrowserSendFeedback", {{L"text", text}});
    std::vector<PageMessage> pages = gui_->Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].text, L"<command name=\"SendFeedback\"><params><param name=\"text\">" + r.report +
                                 L"</param></params></command>");
    EXPECT_TRUE(pages[0].sync);
    EXPECT_FALSE(pages[0].strip);
    EXPECT_FALSE(pages[0].force);
  }
  // the command line's feedback is the same report, without logs
  gui_->ClearPages();
  Scene(3, false, false, 1);
  // The command is handed over with its ownership, so the test does not delete it.
  gui_->AddGuiCommand(new lumetra::cmd::CCommandFeedback(gui_.get(), L"from the command line"));
  DrainQueues(*gui_);
  ASSERT_EQ(gui_->Pages().size(), 1u);
  EXPECT_EQ(gui_->Pages()[0].text,
            L"<command name=\"SendFeedback\"><params><param name=\"text\">from the command line" + ends + ends + ends +
                program + L"</param></params></command>");
}

TEST_F(SupportTest, WithoutAnInstallationIdTheReportSaysMissingWithAFreshGuidAndStoresNothing) {
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  // Removes the id that SetUp stored, so the report has to do without one.
  DeleteSetting(L"LumetraJBID");
  std::vector<std::wstring> ids;
  for (int i = 0; i < 2; ++i) {
    gui_->ClearPages();
    Fire(L"BrowserSendFeedback", {{L"text", L"hi"}});
    ASSERT_EQ(gui_->Pages().size(), 1u);
    const std::wstring page = gui_->Pages()[0].text;
    size_t at = page.find(L"Lumetra JBID        missing-");
    ASSERT_NE(at, std::wstring::npos) << Narrow(page);
    // The value starts 28 characters on: 20 for the padded label and 8 for "missing-". It runs up
    // to the next escaped line end.
    ids.push_back(page.substr(at + 28, page.find(L"\\r\\n", at) - at - 28));
    // A GUID has 32 hexadecimal digits, or more characters with hyphens and braces, so a length
    // under 30 would mean a cut or empty one.
    EXPECT_GE(ids.back().size(), 30u);
  }
  EXPECT_NE(ids[0], ids[1]);
  // Starts as true so that only the lookup's own answer can make the last expectation pass.
  bool found = true;
  lumetra::settings::CUserSettings().FindString(L"LumetraJBID", L"", &found, false);
  EXPECT_FALSE(found);
}

TEST_F(SupportTest, AskedForLogsTheReportUploadsTheCrashAndDiagnosticLogsThenTheQualityLogs) {
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  fake_.Server().Handle("POST", "/gotlog", [](const HttpRequestRecord&) { return HttpReply::Text(200, "ok"); });
  // Points the upload address at the test's service, where the handler above answers and the
  // requests are recorded.
  gui_->GetApp()->SetURL(L"url.upload.logs", Wide(fake_.Url("/gotlog")));
  WriteFile(Path(L"crashlogs", "crash.1.dmp"), "crash");
  WriteFile(Path(L"qoslogs", "qos.1.xml"), "<qos/>");
  // The requests are read straight after this call, so the uploads must have finished by the time
  // Fire has drained the queues.
  Fire(L"BrowserSendFeedback", {{L"text", L"logs"}, {L"uploadlogs", L"T"}});
  std::vector<std::string> names;
  for (const auto& request : fake_.Server().Requests())
    if (request.path == "/gotlog") names.push_back(request.Header("Content-Name"));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind("crashlogs.", 0), 0u) << names[0];
  EXPECT_EQ(names[1].rfind("qoslogs.", 0), 0u) << names[1];
  // the diagnostic log went with the first, the two lines in it
  std::string diag;
  for (const auto& request : fake_.Server().Requests())
    if (request.path == "/gotlog" && request.Header("Content-Name").rfind("crashlogs.", 0) == 0)
      for (const auto& [name, bytes] : Unzip(request.body)) diag += bytes;
  EXPECT_NE(diag.find("Machine ID " + Narrow(lumetra::win32::pcid())), std::string::npos);
  EXPECT_NE(diag.find("Lumetra JBID jb-7"), std::string::npos);
  // without the flag nothing is uploaded
  size_t before = fake_.Server().Requests().size();
  Fire(L"BrowserSendFeedback", {{L"text", L"no logs"}, {L"uploadlogs", L"F"}});
  for (size_t i = before; i < fake_.Server().Requests().size(); ++i)
    EXPECT_NE(fake_.Server().Requests()[i].path, "/gotlog");
}

// ---- the screen as a bitmap file

TEST_F(SupportTest, TheScreenIsSavedAsABottomUpBitmapFile) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"SupportTestWindow";
  RegisterClassW(&wc);
  // The window covers columns 40 to 59 and rows 30 to 39 of the screen; the pixel checks at the
  // end rely on these edges.
  HWND window =
      CreateWindowExW(0, L"SupportTestWindow", L"", WS_POPUP, 40, 30, 20, 10, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(window, SW_SHOWNA);
  HDC memory = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  // The negative height makes the bitmap top-down, 20 by 10 at 32 bits, so each pixel takes four
  // bytes in the order blue, green, red and one unused.
  info.bmiHeader = {40, 20, -10, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<uint8_t> pixels(20 * 10 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) pixels[i + 2] = 255;  // red
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::memcpy(bits, pixels.data(), pixels.size());
  HGDIOBJ old = SelectObject(memory, dib);
  HDC dc = GetDC(window);
  BitBlt(dc, 0, 0, 20, 10, memory, 0, 0, SRCCOPY);
  ReleaseDC(window, dc);
  // The bitmap must be out of the device context before it is deleted, and the context goes last.
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);

  std::string path = sandbox_.Path("screen.bmp");
  // A file already at the path must be replaced completely; the exact size check below would
  // notice leftovers.
  WriteFile(path, "an older file");
  ASSERT_TRUE(lumetra::SaveScreenshot(Wide(path)));
  DestroyWindow(window);
  std::string file = ReadFile(path);
  const int w = 1920, h = 1080;
  // 54 is the 14-byte file header plus the 40-byte information header. With four bytes a pixel
  // there is no row padding, so 1920 by 1080 gives 8,294,454 bytes. The test therefore depends on
  // the simulated display having that size.
  ASSERT_EQ(file.size(), size_t(54 + w * h * 4));
  // Reads little-endian values. The casts to uint8_t keep bytes above 127 from being sign-extended
  // into the upper bits.
  auto u16 = [&](size_t at) { return unsigned(uint8_t(file[at])) | unsigned(uint8_t(file[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  // The letters B and M, the mark of a bitmap file, read as one little-endian number.
  EXPECT_EQ(u16(0), 0x4D42u);
  EXPECT_EQ(u32(2), unsigned(file.size()));
  EXPECT_EQ(u32(6), 0u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), unsigned(w));
  // A positive height is what declares the rows to be stored from the bottom up.
  EXPECT_EQ(u32(22), unsigned(h));
  EXPECT_EQ(u16(26), 1u);
  EXPECT_EQ(u16(28), 32u);
  EXPECT_EQ(u32(30), 0u);
  EXPECT_EQ(u32(34), unsigned(w * h * 4));
  // the pixel at (x, y) of the screen is in row h - 1 - y
  auto at = [&](int x, int y) {
    // For (45, 35) the row is 1080 - 1 - 35 = 1044, so the offset is 54 + (1044 * 1920 + 45) * 4 =
    // 8,018,154.
    size_t p = 54 + (size_t(h - 1 - y) * w + x) * 4;
    return std::vector<int>{uint8_t(file[p]), uint8_t(file[p + 1]), uint8_t(file[p + 2])};
  };
  EXPECT_EQ(at(45, 35), (std::vector<int>{0, 0, 255}));
  // The last pixel inside the window's lower right corner; the next two probes lie one column to
  // the right of the window and one row below it, where the black background must show.
  EXPECT_EQ(at(59, 39), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(at(60, 35), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(at(45, 40), (std::vector<int>{0, 0, 0}));
}

// ---- the support menu

TEST_F(SupportTest, OnlyTheRightHandChordOpensTheMenuAndThenPlayAndPauseDoNothingElse) {
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  Scene(3, false, false, 0);
  // the left-hand keys: play as usual
  Chord(true, false);
  Fire(L"PlayerPlay");
  Chord(false, false);
  EXPECT_TRUE(player().Called(L"Play"));
  EXPECT_TRUE(LumetraPopupMenuTakeRecords().empty());
  // two of the three right-hand keys: as usual too
  Scene(3, false, true, 0);
  // Chord moves three keys together, so two are pressed singly here, with Shift left up;
  // Chord(false) afterwards lets them go.
  LumetraDisplayKey(VK_RCONTROL, true, 0);
  LumetraDisplayKey(VK_RMENU, true, 0);
  Fire(L"PlayerPause");
  Chord(false);
  EXPECT_TRUE(player().Called(L"Pause"));
  EXPECT_TRUE(LumetraPopupMenuTakeRecords().empty());
  // all three: the menu, closed unchosen, and nothing else
  for (const wchar_t* command : {L"PlayerPlay", L"PlayerPause"}) {
    SCOPED_TRACE(Narrow(command));
    // Pause is tried while a track plays and play while none does, so either command would reach
    // the player if the menu did not swallow it.
    Scene(3, false, command == std::wstring(L"PlayerPause"), 0);
    LumetraPopupMenuSetAnswers({{}});
    Chord(true);
    Fire(command);
    Chord(false);
    auto records = LumetraPopupMenuTakeRecords();
    ASSERT_EQ(records.size(), 1u);
    // The message reads the first call only when the expectation fails, and then the list is not
    // empty.
    EXPECT_TRUE(player().calls.empty()) << Narrow(player().calls.front());
    std::vector<std::wstring> shown = kItems;
    // The last entry of the item list is a placeholder, because its text depends on the domain in
    // use.
    shown.back() = L"Domain: " + gui_->GetRadio()->GetDomain();
    EXPECT_EQ(records[0].items, shown);
    // the environment in use is checked, and the debug browser is off
    for (size_t i = 0; i < shown.size(); ++i)
      EXPECT_EQ((records[0].flags[i] & MF_CHECKED) != 0, shown[i] == L"Production") << Narrow(shown[i]);
  }
}

TEST_F(SupportTest, TheSupportMailShowsTheComposeWindowAttachesTheArchiveAndLeavesNothingBehind) {
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  WriteFile(Path(L"diaglogs", "notes.log"), "diagnostics");
  WriteFile(Path(L"crashlogs", "crash.2.dmp"), "crash");
  std::string library = Narrow(gui_->GetApp()->GetAppDataFile(L"library.db"));
  std::string libraryName = fs::path(library).filename().string();
  // Both items must open the compose window. The second round also starts from the folders the
  // first one cleaned up.
  for (const wchar_t* item : {L"E-Mail Logs", L"E-Mail Logs (edit first)"}) {
    SCOPED_TRACE(Narrow(item));
    Choose(item);
    auto mails = LumetraMailTakeRecords();
    ASSERT_EQ(mails.size(), 1u);
    const LumetraMailRecord& mail = mails[0];
    EXPECT_EQ(mail.flags, static_cast<FLAGS>(MAPI_LOGON_UI | MAPI_DIALOG)) << "the compose window first";
    EXPECT_EQ(mail.subject, L"SUPPORT: Didivuv " + Version());
    EXPECT_EQ(mail.note, L"Trouble with Didivuv.");
    ASSERT_EQ(mail.recipients.size(), 1u);
    EXPECT_EQ(mail.recipients[0].recipClass, static_cast<ULONG>(MAPI_TO));
    EXPECT_EQ(mail.recipients[0].name, kSupport);
    EXPECT_EQ(mail.recipients[0].address, std::wstring(L"SMTP:") + kSupport);
    ASSERT_EQ(mail.attachments.size(), 1u);
    const LumetraMailAttachment& archive = mail.attachments[0];
    // The mail recorder kept the file's bytes at the moment of sending; the file itself is gone by
    // now, so the checks below work on that copy.
    ASSERT_TRUE(archive.read);
    EXPECT_EQ(archive.position, static_cast<ULONG>(-1));
    EXPECT_EQ(archive.fileName, archive.pathName);
    // The name contains the MD5 of the archive's own contents, so it is worked out here from the
    // bytes that were mailed.
    EXPECT_EQ(archive.pathName, Folder(L"temppath") + L"/support." + Wide(lumetra::math::md5(archive.bytes)) + L".zip");
    std::map<std::string, std::string> entries = Unzip(archive.bytes);
    std::set<std::string> names;
    for (const auto& [name, bytes] : entries) names.insert(fs::path(name).filename().string());
    for (const std::string& name :
         {std::string("notes.log"), std::string("crash.2.dmp"), libraryName, std::string("screen.bmp")})
      EXPECT_TRUE(names.count(name)) << name << " not in " << ::testing::PrintToString(names);
    for (const auto& [name, bytes] : entries)
      if (fs::path(name).filename() == "screen.bmp") {
        EXPECT_EQ(bytes.size(), size_t(54 + 1920 * 1080 * 4));
      }
    // the copies and the archive are gone; the logs stay
    std::set<std::string> diag = Files(L"diaglogs");
    EXPECT_FALSE(diag.count(libraryName));
    EXPECT_FALSE(diag.count("screen.bmp"));
    EXPECT_TRUE(diag.count("notes.log"));
    EXPECT_EQ(Archives(), 0u) << ::testing::PrintToString(Files(L"temppath"));
    EXPECT_TRUE(fs::exists(library));
    EXPECT_TRUE(Boxes().empty()) << "nothing is claimed sent";
  }
}

TEST_F(SupportTest, SupportMailThatNothingTookIsToldNotSent) {
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  // A file among the logs that opens but cannot be read: the archive fails half way, after its
  // file was made.
  const std::string misfit = Path(L"diaglogs", "memory.log");
  struct Row {
    const char* label;
    const wchar_t* item;
    bool installed;
    ULONG answer;
    const wchar_t* told;
    bool zipFails = false;
  } rows[] = {
      {"no mail system", L"E-Mail Logs", false, SUCCESS_SUCCESS, L"Support e-mail not sent."},
      {"the mail program fails", L"E-Mail Logs (edit first)", true, MAPI_E_FAILURE, L"Support e-mail not sent."},
      {"the compose window closed unsent", L"E-Mail Logs", true, MAPI_E_USER_ABORT, L"Support e-mail not sent."},
      {"no mail system, connection sharing", L"E-Mail ICS Logs", false, SUCCESS_SUCCESS,
       L"ICS Support e-mail not sent."},
      {"the archive fails half way", L"E-Mail Logs", true, SUCCESS_SUCCESS, L"Support e-mail not sent.", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Reading this link starts at address zero of the process, which is not mapped, so opening
    // succeeds and the first read fails. It exists only during this row, as it would break any
    // other archive of the logs.
    if (r.zipFails) fs::create_symlink("/proc/self/mem", misfit);
    LumetraMailSetInstalled(r.installed ? TRUE : FALSE);
    LumetraMailSetAnswers({r.answer});
    Choose(r.item);
    // Put back within the loop, so that one row's mail answer cannot leak into the next.
    LumetraMailSetAnswers({});
    LumetraMailSetInstalled(TRUE);
    if (r.zipFails) {
      fs::remove(misfit);
      EXPECT_NE(world_->DiagLog().find("support menu: the support mail failed"), std::string::npos);
    }
    // A mail is recorded when a mail system is installed and the archive was made, even if the
    // send then fails or is cancelled: rows two and three give one, the others none.
    EXPECT_EQ(LumetraMailTakeRecords().size(), r.installed && !r.zipFails ? 1u : 0u);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, r.told);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
    EXPECT_EQ(Archives(), 0u) << ::testing::PrintToString(Files(L"temppath"));
    EXPECT_FALSE(Files(L"diaglogs").count("screen.bmp"));
  }
}

TEST_F(SupportTest, TheConnectionSharingMailCarriesTheTrayProgramsLogs) {
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  std::string tray = Narrow(lumetra::win32::GetAppStatePath()) + "/lumetra/Tray/logging";
  WriteFile(tray + "/tray.log", "sharing");
  Choose(L"E-Mail ICS Logs");
  auto mails = LumetraMailTakeRecords();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].flags, static_cast<FLAGS>(MAPI_LOGON_UI | MAPI_DIALOG));
  EXPECT_EQ(mails[0].subject, L"ICS SUPPORT: Didivuv " + Version());
  EXPECT_EQ(mails[0].note, L"Trouble with ICS.");
  ASSERT_EQ(mails[0].recipients.size(), 1u);
  EXPECT_EQ(mails[0].recipients[0].address, std::wstring(L"SMTP:") + kIcsSupport);
  ASSERT_EQ(mails[0].attachments.size(), 1u);
  const LumetraMailAttachment& archive = mails[0].attachments[0];
  EXPECT_EQ(fs::path(Narrow(archive.pathName)).filename().string(),
            "ics.support." + lumetra::math::md5(archive.bytes) + ".zip");
  std::map<std::string, std::string> entries = Unzip(archive.bytes);
  // Only the tray program's log is in this archive: no screen picture, library copy or other logs.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->second, "sharing");
  EXPECT_EQ(Archives(), 0u);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(SupportTest, TheLogsFolderGoesToTheFileManagerWithoutACommandLine) {
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  Choose(L"Show Logs Directory");
  auto shown = LumetraShowItemsTakeRecords();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].item, Folder(L"loggingpath"));
  EXPECT_TRUE(LumetraShellExecuteTakeRecords().empty());
}

TEST_F(SupportTest, TheFormatItemsSetTheStreamFormatAndTellTheSkin) {
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  // Each format differs from the one chosen before it, so each round is a real change and must
  // bring one new event.
  for (const wchar_t* format : {L"MP3_96", L"AACv2_44", L"AACv2_40", L"AACv2_30", L"MP3_128"}) {
    SCOPED_TRACE(Narrow(format));
    size_t before = gui_->EventsNamed(L"OnRadioUpdateFormat").size();
    Choose(std::wstring(L"Set Radio Format ") + format);
    EXPECT_EQ(gui_->GetRadio()->GetFormat(), format);
    auto events = gui_->EventsNamed(L"OnRadioUpdateFormat");
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_TRUE(BagHolds(events.back(), {{L"format", format}}));
  }
  size_t before = gui_->EventsNamed(L"OnRadioShowFormat").size();
  Choose(L"Show Radio Format");
  EXPECT_EQ(gui_->EventsNamed(L"OnRadioShowFormat").size(), before + 1);
}

TEST_F(SupportTest, TheAccountIsResetOnlyAfterAYesAndTheSyncTimeIsForgotten) {
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  gui_->GetRadio()->Login(L"alice", L"s3cret!");
  SignIn(2);
  // No comes first, so the reset count must still be zero; after the yes it is one in total, since
  // the count runs across both rounds.
  for (int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer);
    Choose(L"Reset Radio Account", {answer});
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              L"WARNING!!!  THIS COMMAND CANNOT BE UNDONE\nARE YOU SURE YOU WANT TO RESET YOUR ACCOUNT?");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION));
    EXPECT_EQ(Resets(), answer == IDYES ? 1u : 0u);
  }
  // the saved radio tracks' last sync
  std::wstring sync = L"alice," + gui_->GetRadio()->GetDomain() + L",lmtime";
  lumetra::settings::CUserSettings().SetString(sync.c_str(), L"2009-01-01");
  lumetra::settings::CUserSettings().SetString(L"other,lmtime", L"kept");
  Choose(L"Reset Last Modified Date");
  bool found = true;
  lumetra::settings::CUserSettings().FindString(sync.c_str(), L"", &found, false);
  EXPECT_FALSE(found);
  EXPECT_EQ(lumetra::settings::CUserSettings().FindString(L"other,lmtime", L""), L"kept");
}

TEST_F(SupportTest, MachineWideItemsAskToQuitAndWithoutAdministratorRightsSayTheyCannot) {
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  auto machine = [](const wchar_t* name) {
    return lumetra::settings::CGlobalSettings().FindString(name, L"", nullptr, false);
  };
  // answered no: the setting is written and the program runs on
  Choose(L"Show Browser Debug Window", {IDNO});
  // The default given to the lookup is the opposite of the expected value, so a missing setting
  // fails the check. The later lookups that expect 0 pass 1 for the same reason.
  EXPECT_EQ(lumetra::settings::CGlobalSettings().FindInt(L"DEBUGBROWSER", 0), 1);
  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Debug Browser Set.  Shutdown application?");
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION));
  EXPECT_FALSE(gui_->IsShuttingDown());
  // now checked, and toggled back
  LumetraPopupMenuRecord record = Choose(L"Show Browser Debug Window", {IDNO});
  // Index 3 is the debug window item. The record describes the menu as it opened, before this
  // click took effect, so the mark shows the previous choice's result.
  EXPECT_TRUE(record.flags.at(3) & MF_CHECKED);
  EXPECT_EQ(lumetra::settings::CGlobalSettings().FindInt(L"DEBUGBROWSER", 1), 0);
  Boxes();
  Choose(L"Staging", {IDNO});
  EXPECT_EQ(machine(L"DOMAIN"), kStaging);
  boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Domain Set.  Shutdown application?");
  EXPECT_FALSE(gui_->IsShuttingDown()) << "the new domain waits for the next start";

  // without administrator rights nothing is written, and the user is told
  sandbox_.SetAdmin(false);
  // Yes is queued although no question should come: if one did, the program would start to quit
  // and the check at the end of this part would fail.
  Choose(L"Development", {IDYES});
  boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Domain not set: changing it needs administrator rights.");
  Choose(L"Show Browser Debug Window", {IDYES});
  boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Debug Browser not set: changing it needs administrator rights.");
  sandbox_.SetAdmin(true);
  EXPECT_EQ(machine(L"DOMAIN"), kStaging);
  EXPECT_EQ(lumetra::settings::CGlobalSettings().FindInt(L"DEBUGBROWSER", 1), 0);
  EXPECT_FALSE(gui_->IsShuttingDown());

  // yes: the program ends through its shutdown sequence (the state saved on the way)
  lumetra::settings::CUserSettings().SetString(L"PlayMode", L"before");
  Choose(L"Development", {IDYES});
  EXPECT_EQ(machine(L"DOMAIN"), kDevelopment);
  EXPECT_TRUE(gui_->IsShuttingDown());
  // The shutdown goes on through queued work, so the queues are drained in small steps until the
  // saved value appears.
  EXPECT_TRUE(PumpUntil([&] {
    DrainQueues(*gui_, 1);
    return lumetra::settings::CUserSettings().FindString(L"PlayMode", L"") == L"local";
  }));
}

}  // namespace
}  // namespace lumetra::testing
