// Hostile skins, as users download them: scripts that recurse, loop, allocate or reach for
// what skins are not given; files named outside the skin folder, devices, FIFOs; images that
// declare gigabytes; counts and font heights without end. Each row loads its skin with the
// built-in kinds and repaints it; the skin fails with a clear message or the object goes, the
// program goes on, nothing outside the skin folder is read, and the row ends before its
// watchdog.
#include "gui/guilib/app/AppGui.h"
#include "gui/guilib/draw/Bitmap.h"
#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/ImageGuiObj.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"
#include "testing/DebugOutput.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace GuiLib::widgettest {
namespace {

// Ends the program when a row has not ended long after any row would on a loaded machine: a
// hang must fail the test, not stall it.
class CRowWatchdog {
public:
  explicit CRowWatchdog(const char* label)
      : m_thread([this, label] {
          std::unique_lock<std::mutex> hold(m_lock);
          if (m_ended.wait_for(hold, std::chrono::seconds(300), [this] { return m_done; })) return;
          std::fprintf(stderr, "hostile skin row \"%s\" did not end: a hang\n", label);
          std::_Exit(3);
        }) {}
  ~CRowWatchdog() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_done = true;
    }
    m_ended.notify_all();
    m_thread.join();
  }

private:
  std::mutex m_lock;
  std::condition_variable m_ended;
  bool m_done = false;
  std::thread m_thread;
};

// A FIFO with bytes waiting in it and its writer kept open: whoever reads it takes the bytes
// and then waits for more without end; whoever leaves it alone leaves the bytes.
class CFifo {
public:
  CFifo(const std::string& path, const std::string& bytes) : m_bytes(bytes) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    m_fd = open(path.c_str(), O_RDWR | O_NONBLOCK);  // Linux opens a FIFO so without a reader
    EXPECT_EQ(write(m_fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  ~CFifo() { close(m_fd); }
  bool Unread() {
    std::string back(m_bytes.size() + 1, '\0');
    ssize_t n = read(m_fd, back.data(), back.size());
    bool unread = n == ssize_t(m_bytes.size()) && back.compare(0, size_t(n), m_bytes) == 0;
    if (n > 0) {
      EXPECT_EQ(write(m_fd, back.data(), size_t(n)), n);  // for the next look
    }
    return unread;
  }

private:
  std::string m_bytes;
  int m_fd = -1;
};

class HostileSkinTest : public WidgetTest {
protected:
  void SetUp() override {
    WidgetTest::SetUp();
    outside_ = sandbox_.Root() + "/outside";
    std::filesystem::create_directories(outside_);
    // What must stay unread: read, each would show in the loaded skin or its log.
    lumetra::testing::WriteFile(outside_ + "/settings.xml", "<NOOP name=\"Leaked\"/>");
    lumetra::testing::WriteFile(outside_ + "/s.lua", "OutputDebugString('LEAKED SCRIPT')");
    testskin::WriteRgbaPng(outside_ + "/secret.png", 16, 16,
                           [](int, int, unsigned char* p) { p[0] = p[1] = p[2] = p[3] = 255; });
    testskin::WriteRgbaPng(dir_ + "/ok.png", 10, 10, [](int, int, unsigned char* p) {
      p[0] = 255;
      p[1] = p[2] = 0;
      p[3] = 255;
    });
  }

  // Loads the skin text as the host would, with scripts held to the given time limit, and
  // repaints it. The short limit is for the rows about time (a loop without end runs into any
  // limit); the others get one no row meets even on a loaded machine, so that their own reason
  // comes first and the row's watchdog catches a hang.
  static constexpr int32_t kShortLimitMs = 500;
  static constexpr int32_t kLongLimitMs = 10 * 60 * 1000;
  bool LoadText(const std::string& skin, int32_t limitMs = kLongLimitMs) {
    gui_.reset();
    lumetra::testing::WriteFile(dir_ + "/skin.xml", skin);
    gui_ = std::make_unique<CW32AppGui>();
    testskin::RegisterRecorder(gui_->GetFactory());
    gui_->GetApp()->SetPersistentDataStore(&store_);
    dynamic_cast<CAppGui*>(gui_->GetApp())->SetScriptTimeLimit(limitMs);
    bool ok = gui_->LoadSkin(Utf8ToWide(dir_ + "/skin.xml"));
    PumpPending();
    gui_->GetApp()->UpdateWindows();
    PumpPending();
    return ok;
  }

  static std::string Window(const std::string& body, const std::string& doctype = "") {
    return doctype + "<APPGUI name=\"App\"><WINDOW name=\"W\" position=\"(50,50)\" width=\"300\" height=\"200\">" +
           body + "</WINDOW></APPGUI>";
  }
  static std::string Include(const std::string& file) {
    return Window("&part;", "<!DOCTYPE APPGUI [<!ENTITY part SYSTEM \"" + file + "\">]>");
  }
  std::string Script(const std::string& text) {
    lumetra::testing::WriteFile(dir_ + "/s.lua", text);
    return Window("<LUA_SCRIPT name=\"Script\" file_script=\"s.lua\"/>");
  }
  IBitmap* ImageOf(const wchar_t* name) {
    auto* image = dynamic_cast<CImageGuiObj*>(Object(name));
    return image ? image->Drawn() : nullptr;
  }
  static std::string Output() {
    std::string all;
    for (const std::wstring& line : lumetra::testing::DebugOutput()) all += WideToUtf8(line);
    return all;
  }

  std::string outside_;
};

TEST_F(HostileSkinTest, EachFailsWithAClearErrorAndReadsNothingOutside) {
  std::string up;  // from the skin folder to the root, whatever the sandbox's depth
  for (int i = 0; i < 32; ++i) up += "../";
  std::unique_ptr<CFifo> fifo;
  struct Row {
    const char* label;
    std::function<std::string()> skin;  // writes what the row needs, gives the skin text
    bool loads;
    const char* logged;  // in the debugger output
    std::function<bool()> check = nullptr;
    bool timed = false;  // about the time limit: run with the short one
  } rows[] = {
      // 1. patterns that recurse past the C stack
      {"1: a pattern of a million optional items",
       [&] { return Script("string.find(string.rep('a', 1000000), string.rep('a?', 1000000))"); }, true,
       "pattern too complex"},
      {"1: gsub and gmatch of one as deep",
       [&] {
         return Script(
             "local p = string.rep('(', 30) .. string.rep('a-', 300) .. string.rep(')', 30)\n"
             "pcall(string.gsub, 'aaa', p, 'x')\n"
             "for m in string.gmatch('aaa', p) do end");
       },
       true, "pattern too complex"},
      // 2. a script without end, or without bounds
      {"2: a loop without end", [&] { return Script("while true do end"); }, true, "script ran longer than 500 ms",
       nullptr, true},
      {"2: a loop that catches its own time-out",
       [&] { return Script("while true do pcall(function() while true do end end) end"); }, true,
       "script ran longer than 500 ms", nullptr, true},
      {"2: a pattern that backs up without end",
       [&] { return Script("string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')"); }, true,
       "script ran longer than 500 ms", nullptr, true},
      // its copies of tens of megabytes may take longer than the limit under the sanitizers:
      // whichever bound it meets first ends it
      {"2: an allocation without end",
       [&] { return Script("local t, s = {}, 'x' while true do s = s .. s t[#t + 1] = s end"); }, true, "LUA ERROR",
       [&] {
         const std::string output = Output();
         return output.find("not enough memory") != std::string::npos ||
                output.find("script ran longer than 500 ms") != std::string::npos;
       },
       true},
      // 3. what skins are not given
      {"3: the collector's switch", [&] { return Script("collectgarbage('stop')"); }, true, "collectgarbage"},
      {"3: finalizers", [&] { return Script("newproxy(true)"); }, true, "newproxy"},
      {"3: the environment of a host function", [&] { return Script("setfenv(print, {})"); }, true,
       "'setfenv' of a host function is not allowed"},
      {"3: a precompiled chunk by string", [&] { return Script("assert(loadstring('\\27LuaQ\\0'))"); }, true,
       "precompiled chunks are not loaded"},
      {"3: a precompiled script file",
       [&] {
         std::string skin = Script("");
         lumetra::testing::WriteFile(dir_ + "/s.lua", std::string("\x1bLuaQ\0\1\4\x08\4\x08\0", 12));
         return skin;
       },
       true, "precompiled chunks are not loaded"},
      // 4. files outside the folder, devices and FIFOs
      {"4: an include of ../outside", [&] { return Include("../outside/settings.xml"); }, false,
       "outside the skin folder", [&] { return !Object(L"Leaked"); }},
      {"4: an include through a link that leaves",
       [&] {
         std::filesystem::create_symlink(outside_ + "/settings.xml", dir_ + "/part.xml");
         return Include("part.xml");
       },
       false, "outside the skin folder"},
      {"4: an include of /dev/zero", [&] { return Include(up + "dev/zero"); }, false, "not a file"},
      {"4: an include of a FIFO",
       [&] {
         fifo = std::make_unique<CFifo>(dir_ + "/pipe.xml", "<NOOP name=\"Leaked\"/>");
         return Include("pipe.xml");
       },
       false, "not a file", [&] { return fifo->Unread(); }},
      {"4: a compiled cache that is a device",
       [&] {
         std::filesystem::create_symlink("/dev/zero", dir_ + "/skin.xml.ate");
         return Window("<NOOP name=\"FromXml\"/>");
       },
       true, "not a file", [&] { return Object(L"FromXml") != nullptr; }},
      {"4: a script outside", [&] { return Window("<LUA_SCRIPT name=\"Script\" file_script=\"../outside/s.lua\"/>"); },
       true, "outside the skin folder", [&] { return Output().find("LEAKED") == std::string::npos; }},
      {"4: an image outside", [&] { return Window("<IMAGE name=\"I\" file_image=\"../outside/secret.png\"/>"); }, true,
       "outside the skin folder", [&] { return Object(L"I") && !ImageOf(L"I"); }},
      {"4: an image that is a FIFO",
       [&] {
         fifo = std::make_unique<CFifo>(outside_ + "/pipe", "\x89PNG\r\n\x1a\n");
         std::filesystem::create_symlink(outside_ + "/pipe", dir_ + "/pipe.png");
         return Window("<IMAGE name=\"I\" file_image=\"pipe.png\"/>");
       },
       true, "not a file", [&] { return fifo->Unread() && !ImageOf(L"I"); }},
      {"4: a cursor outside is dropped",
       [&] { return Window("<CURSOR name=\"Cur\" file_image=\"../outside/secret.png\"/>"); }, true,
       "outside the skin folder", [&] { return !Object(L"Cur"); }},
      {"4: a font that is a FIFO",
       [&] {
         fifo = std::make_unique<CFifo>(outside_ + "/font", "not a font");
         std::filesystem::create_symlink(outside_ + "/font", dir_ + "/font.ttf");
         IBitmap::UseFreeTypeText(true);
         return Window(
             "<FONT_LOADER name=\"F\" font_name=\"Hostile\" file_regular=\"font.ttf\"/>"
             "<TEXT name=\"T\" text=\"Hi\" font_name=\"Hostile\" font_height=\"12\"/>");
       },
       true, "not a file",
       [&] {
         IBitmap::UseFreeTypeText(false);
         return fifo->Unread();
       }},
      // 5. images that declare more pixels than any screen shows
      {"5: a JPEG claiming 23000 x 23000",
       [&] {
         testskin::WriteJpegClaiming(dir_ + "/huge.jpg", 23000, 23000);
         return Window("<IMAGE name=\"I\" file_image=\"huge.jpg\"/>");
       },
       true, "Skin image refused (23000 x 23000 pixels", [&] { return Object(L"I") && !ImageOf(L"I"); }},
      {"5: a PNG claiming 20000 x 20000",
       [&] {
         testskin::WritePngClaiming(dir_ + "/bomb.png", 20000, 20000);
         return Window("<IMAGE name=\"I\" file_image=\"bomb.png\"/>");
       },
       true, "Skin image refused (20000 x 20000 pixels", [&] { return Object(L"I") && !ImageOf(L"I"); }},
      {"5: a BMP claiming 20000 x 20000",
       [&] {
         lumetra::testing::WriteFile(dir_ + "/big.bmp", testskin::BmpClaiming(20000, 20000));
         return Window("<IMAGE name=\"I\" file_image=\"big.bmp\"/>");
       },
       true, "Skin image refused (20000 x 20000 pixels", [&] { return Object(L"I") && !ImageOf(L"I"); }},
      // 6. counts without end
      {"6: an IMAGE drawn two billion times",
       [&] { return Window("<IMAGE name=\"I\" file_image=\"ok.png\" N=\"2000000000\"/>"); }, true,
       "Skin attribute N=2000000000 held to 255", [&] { return ImageOf(L"I") != nullptr; }},
      // 7. a font height past 32 bits once multiplied
      {"7: a font two billion pixels high",
       [&] { return Window("<TEXT name=\"T\" text=\"Hi\" font_name=\"DejaVu Sans\" font_height=\"2000000000\"/>"); },
       true, "Skin attribute font_height=2000000000 held to 1024"},
  };
  for (const Row& r : rows) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    testskin::WriteRgbaPng(dir_ + "/ok.png", 10, 10, [](int, int, unsigned char* p) {
      p[0] = p[3] = 255;
      p[1] = p[2] = 0;
    });
    lumetra::testing::ClearDebugOutput();
    fifo.reset();
    {
      CRowWatchdog watchdog(r.label);
      EXPECT_EQ(LoadText(r.skin(), r.timed ? kShortLimitMs : kLongLimitMs), r.loads) << r.label << "\n" << Output();
      EXPECT_NE(Output().find(r.logged), std::string::npos) << r.label << "\n" << Output();
      if (r.check) {
        EXPECT_TRUE(r.check()) << r.label << "\n" << Output();
      }
      EXPECT_EQ(Object(L"Leaked"), nullptr) << r.label;
      Unload();
    }
  }
  // The program goes on: a skin made as skins are loads and draws.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  testskin::WriteRgbaPng(dir_ + "/ok.png", 10, 10, [](int, int, unsigned char* p) { p[0] = p[3] = 255; });
  lumetra::testing::ClearDebugOutput();
  ASSERT_TRUE(LoadText(Script("string.find('abc', '(b)(c)$')") + ""));
  EXPECT_TRUE(Output().empty()) << Output();
}

// What the bound of N rests on: with the normal blend, or at full opacity, a picture drawn over
// itself changes no byte after 255 draws, so holding N there draws the same picture.
TEST(HostileSkinDrawCount, PastTheBoundAnotherDrawChangesNoByte) {
  for (int32_t mode = kBlendNormal; mode <= kBlendColorBurn; ++mode) {
    for (int opacity : {255, 128, 9}) {
      if (mode != kBlendNormal && opacity != 255) continue;
      CBitmap source, target;
      ASSERT_TRUE(source.Create(16, 16, false));
      ASSERT_TRUE(target.Create(16, 16, false));
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
          uint8_t* s = source.PixelAt(x, y);
          uint8_t a = static_cast<uint8_t>(1 + 16 * y + x);
          s[0] = static_cast<uint8_t>(a * x / 15);
          s[1] = static_cast<uint8_t>(a * y / 15);
          s[2] = static_cast<uint8_t>(a / 2);
          s[3] = a;
          uint8_t* d = target.PixelAt(x, y);
          d[0] = static_cast<uint8_t>(17 * x);
          d[1] = static_cast<uint8_t>(255 - 16 * y);
          d[2] = static_cast<uint8_t>(13 * (x + y));
          d[3] = static_cast<uint8_t>(10 * x + 5 * y);
        }
      source.SetPremultiplied(true);
      GuiRect all(0, 0, 15, 15);
      for (int i = 0; i < kMaxDrawCount; ++i)
        source.BlendModeToClipped(mode, &target, all, all, all, static_cast<uint8_t>(opacity));
      std::vector<uint8_t> bound(target.PixelAt(0, 0), target.PixelAt(0, 0) + 16 * 16 * 4);
      source.BlendModeToClipped(mode, &target, all, all, all, static_cast<uint8_t>(opacity));
      std::vector<uint8_t> after(target.PixelAt(0, 0), target.PixelAt(0, 0) + 16 * 16 * 4);
      EXPECT_EQ(after, bound) << "mode " << mode << ", opacity " << opacity;
    }
  }
}

}  // namespace
}  // namespace GuiLib::widgettest
