// The widget fuzz target's body over fixed inputs, in every run and in the sanitizer build: per
// kind its seeds and a fixed series of their mutants, and the inputs that once found faults.
#include "gui/guilib/fuzz/WidgetFuzzBody.h"
#include "gui/guilib/GuiUtil.h"
#include "gui/guilib/IAppGui.h"
#include "gui/guilib/W32AppGui.h"
#include "gui/guilib/Window.h"
#include "gui/guilib/tests/TestSkin.h"
#include "testing/Sandbox.h"

#include <win/window.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

namespace GuiLib::fuzz {
namespace {

class WidgetFuzzTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    dir_ = sandbox_.Path("skin");
    PrepareSkinFolder(dir_);
  }
  void Run(const std::string& input) {
    SCOPED_TRACE(SkinOf(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
    FuzzOne(reinterpret_cast<const uint8_t*>(input.data()), input.size(), dir_);
  }
  std::string dir_;
};

class EachKind : public WidgetFuzzTest, public ::testing::WithParamInterface<size_t> {};

// Byte flips, overwrites with extremes, insertions and cuts from a fixed generator.
std::string Mutate(std::string input, uint32_t& state) {
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int n = 1 + next() % 4; n > 0; --n) {
    size_t at = 1 + next() % (input.size() - 1);  // the kind stays
    switch (next() % 4) {
      case 0: input[at] = char(input[at] ^ (1u << (next() % 8))); break;
      case 1: input[at] = char(next() % 2 ? 0xff : 0x80); break;
      case 2: input.insert(at, 1, char(next())); break;
      case 3: if (input.size() > 2) input.erase(at, 1); break;
    }
  }
  return input;
}

TEST_P(EachKind, SeedsAndTheirMutantsRunClean) {
  size_t kind = GetParam();
  uint32_t state = 0x9e3779b9u + uint32_t(kind);
  for (const std::string& seed : Seeds()) {
    if (size_t(uint8_t(seed[0])) != kind) continue;
    Run(seed);
    for (int i = 0; i < 24; ++i) Run(Mutate(seed, state));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachKind, ::testing::Range<size_t>(0, WidgetKinds().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(WidgetKinds()[info.param].tag);
                         });

// Found by the target: a window sized or placed at the ends of the int range overflowed the
// sums of its place, size and margins, and the display tried to hold a surface of that size;
// pointer positions there overflowed the window's arithmetic.
TEST_F(WidgetFuzzTest, WindowsAskedForAnyPlaceOrSizeStayInRange) {
  struct Row {
    const char* label;
    std::function<void(CWindow&)> act;
  } rows[] = {
      {"the widest and highest size", [](CWindow& w) { w.SetSize(INT_MAX, INT_MAX); }},
      {"bounds from INT_MIN over INT_MAX", [](CWindow& w) { w.SetBounds(INT_MIN, INT_MIN, INT_MAX, INT_MAX); }},
      {"moved to INT_MAX", [](CWindow& w) { w.MoveTo(GuiPoint{INT_MAX, INT_MAX}); }},
      {"moved to INT_MIN", [](CWindow& w) { w.MoveTo(GuiPoint{INT_MIN, INT_MIN}); }},
      {"a size of INT_MIN", [](CWindow& w) { w.SetSize(INT_MIN, INT_MIN); }},
      {"a press, a drag and a release at the ends of the range",
       [](CWindow& w) {
         w.OnButtonDown(INT_MIN, INT_MIN, 1);
         w.OnMouseMove(INT_MAX, INT_MAX);
         w.OnButtonUp(INT_MAX, INT_MIN, 1);
         w.OnDoubleClick(INT_MAX, INT_MAX, 1);
         w.OnMouseWheel(INT_MIN, INT_MAX, INT_MIN);
         w.OnFileDragOver(INT_MIN, INT_MAX);
         w.OnFilesDropped(INT_MAX, INT_MIN, {L"/a.mp3"});
       }},
  };
  lumetra::testing::WriteFile(dir_ + "/skin.xml",
                              "<APPGUI name='App'><WINDOW name='W' position='(50,50)' width='300' height='200' "
                              "opaque_margins='(3,3,3,3)'><RECT name='X' width='10' height='10'/></WINDOW></APPGUI>");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    testskin::CMemoryStore store;
    CW32AppGui gui;
    gui.GetApp()->SetPersistentDataStore(&store);
    ASSERT_TRUE(gui.LoadSkin(Utf8ToWide(dir_ + "/skin.xml")));
    auto* window = dynamic_cast<CWindow*>(gui.GetApp()->FindWindow(L"W"));
    ASSERT_NE(window, nullptr);
    r.act(*window);
    window->Repaint();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    GuiRect screen;
    window->GetScreenRect(screen);
    EXPECT_LE(std::abs(int64_t(screen.left)), int64_t(1) << 25);
    EXPECT_LE(int64_t(screen.Width()), int64_t(1) << 25);
    std::wstring value;
    for (const wchar_t* name : {L"!control.rect", L"!x1", L"!lower.right.corner"})
      EXPECT_TRUE(gui.GetApp()->FindByName(L"X")->GetRunTimePropValue(name, value)) << WideToUtf8(name);
  }
}

}  // namespace
}  // namespace GuiLib::fuzz
