// The widget fuzz target's body over fixed inputs, in every run and in the sanitizer build: per
// kind its seeds and a fixed series of their mutants, and the inputs that once found faults.
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/fuzz/WidgetFuzzBody.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/tests/TestSkin.h"
#include "gui/guilib/window/Window.h"
#include "testing/MessagePump.h"
#include "testing/Sandbox.h"

#include <win/window.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

namespace GuiLib::fuzz {
namespace {

// Gives each test a skin folder of its own inside the sandbox and a Run that puts one raw input
// through FuzzOne there. The tests below differ in where their inputs come from: seeds and mutants
// made on the spot, byte strings kept from earlier faults, or calls made straight on a window.
class WidgetFuzzTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    // The path has to be set before the folder is prepared, and Run later hands the same path to
    // FuzzOne.
    dir_ = sandbox_.Path("skin");
    PrepareSkinFolder(dir_);
  }
  void Run(const std::string& input) {
    // The trace is in place before FuzzOne runs, so a failure raised inside it is reported with
    // what SkinOf makes of the same bytes. The size goes along with the pointer because an input
    // may hold zero bytes.
    SCOPED_TRACE(SkinOf(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
    FuzzOne(reinterpret_cast<const uint8_t*>(input.data()), input.size(), dir_);
  }
  // gtest builds a new fixture object for each test, so the path is set again in every SetUp.
  std::string dir_;
};

// The parameter is a widget kind's index: it is compared with a seed's first byte and also picks
// the tag that names the test.
class EachKind : public WidgetFuzzTest, public ::testing::WithParamInterface<size_t> {};

// Byte flips, overwrites with extremes, insertions and cuts from a fixed generator.
std::string Mutate(std::string input, uint32_t& state) {
  // A 32-bit xorshift step: a state of 1 becomes 270369. From a state other than 0 it does not
  // reach 0, while 0 would stay 0 for good. The state is the caller's, so the next call goes on
  // with the series and does not repeat it.
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  // The start value is drawn once, so an input gets one to four edits.
  for (int n = 1 + next() % 4; n > 0; --n) {
    // Five bytes give 1 plus 0 to 3, so a place from 1 to 4. The input must hold at least two
    // bytes, or the remainder would be taken by zero.
    size_t at = 1 + next() % (input.size() - 1);  // the kind stays
    switch (next() % 4) {
      case 0:
        // Flips exactly one of the eight bits: 0x41 with bit 1 flipped becomes 0x43.
        input[at] = char(input[at] ^ (1u << (next() % 8)));
        break;
      case 1:
        // Read as a signed byte these are -1 and the lowest value, -128.
        input[at] = char(next() % 2 ? 0xff : 0x80);
        break;
      case 2:
        // The byte at this place and those after it move back by one, which shifts whatever is
        // read from them later.
        input.insert(at, 1, char(next()));
        break;
      case 3:
        // Cutting from three bytes or more leaves at least two, which the remainder of the next
        // round needs.
        if (input.size() > 2) input.erase(at, 1);
        break;
    }
  }
  return input;
}

TEST_P(EachKind, SeedsAndTheirMutantsRunClean) {
  size_t kind = GetParam();
  // The start value depends on the kind alone, so a kind gets the same mutants whether its test
  // runs by itself or after others.
  uint32_t state = 0x9e3779b9u + uint32_t(kind);
  for (const std::string& seed : Seeds()) {
    // The cast to uint8_t comes first: where char is signed, a byte from 0x80 up would otherwise
    // turn into a huge size_t.
    if (size_t(uint8_t(seed[0])) != kind) continue;
    Run(seed);
    // Mutate takes its input by value, so each mutant starts from the untouched seed and edits do
    // not pile up. With the seed itself that makes 25 runs per seed.
    for (int i = 0; i < 24; ++i) Run(Mutate(seed, state));
  }
}

// Range leaves out its end, so the last index is one below the number of kinds.
INSTANTIATE_TEST_SUITE_P(Kinds, EachKind, ::testing::Range<size_t>(0, WidgetKinds().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // gtest takes letters, digits and underscores in a test name and wants
                           // each name once, so the tags have to keep to that.
                           return std::string(WidgetKinds()[info.param].tag);
                         });

// Inputs the target found faults with, each mended where it was found.
TEST_F(WidgetFuzzTest, InputsThatFoundFaultsRunClean) {
  const struct {
    const char* label;
    // Built with an explicit length, since a constructor given the literal alone would stop at its
    // first zero byte. The length must match the bytes: in the first row five lines of 24 and one
    // of 21 make 141.
    std::string input;
  } rows[] = {
      {"a box whose children measure INT_MAX",
       std::string("\x02\x05\x04\x01\x4e\x36\x47\x75\x69\x4c\x69\x62\x37\x49\x57\x69\x6e\x64\x6f\x77\x45\x09\x02\x0a"
                   "\x15\x0e\x26\x00\x0c\x01\x03\x02\x01\x03\x01\x7b\x00\x80\xff\x03\x32\x03\x04\x01\x80\x00\x80\xff"
                   "\x03\x02\x01\x05\x01\x80\x00\x80\xff\x03\x02\x01\x06\x01\x01\x80\x00\x80\xff\x03\x02\x01\x06\x01"
                   "\x80\x00\x80\x01\x00\x00\x00\x00\x00\x00\x67\x05\x82\x00\x80\xff\x03\x02\x11\x05\x01\x80\x00\x80"
                   "\xff\x03\x01\xff\x4d\x69\x6e\x67\x28\x66\x6f\x72\x20\x49\x53\x4f\x31\x30\x36\x34\x36\x29\x06\x01"
                   "\x80\x00\x80\xff\x01\x03\x02\x02\x01\x80\x01\x80\x00\x02\x21\x01\x00\x00\x11\x00\x20",
                   141)},
      {"text cut to a width of INT_MAX",
       std::string("\x0d\x04\x01\x09\x02\x0a\x4e\x31\x30\x5f\x5f\x63\x78\x78\x1c\x04\x01\x09\x02\x0a\x15\x0e\x26\x00"
                   "\x0c\x0d\x60\x01\x80\x00\x80\xff\x03\x02\x01\xf6\xfe\x7f\xff\x7f\x00\xfc\xfd\x01\x02\x01\x80\x00"
                   "\x80\xff\x03\x02\x61\x62\x69\x76\x31\x32\x31\x5f\x5f\x76\x6d\x69\x5f\x63\x6c\x61\x73\x73\x5f\x74"
                   "\x79\x70\x65\x5f\x69\x03\x01\x80\x00\x80\xff\x01\x03\x01\x80\x00\x80\xff\x03\x01\x03\x10\x00\x20"
                   "\x00\x01\x01\x01\x01\x04\x10\x00\x20\x00\xc0\x02\x01\x04\x01\x01\x01\x01\x01\x05",
                   116)},
      {"a window moved by a drag from INT_MIN",
       std::string("\x02\x04\x01\x09\x02\x0a\x15\x0e\x26\x00\x0c\x0d\x00\x01\x80\x00\x80\xff\x03\x02\x01\x01\x01\x80"
                   "\x00\x80\xff\x03\x02\x01\x02\x01\x80\x2a\x80\xff\x03\x02\x01\x03\x01\x80\x00\x80\xff\x03\x02\x01"
                   "\x04\x01\x80\x00\x80\xff\x03\x02\x01\x05\x01\x80\x00\x80\xff\x03\x02\x01\x06\x01\x80\x00\x80\xff"
                   "\x03\x02\x01\x07\x01\x02\x04\x01\x09\x02\x0a\x15\x0e\x26\x00\x0c\x0d\x00\x01\x80\x00\x80\xff\x03"
                   "\x02\x01\x01\x01\x80\x00\x80\xff\x03\x02\x01\x02\x01\x05\x04\x80\x00\x80\xff\x03\x02\x01\x03\x01"
                   "\x09\x01\x80\x00\x80\xff\x03\x02\x01\x0d\x01\x80\x00\x80\xff\x03\x02\x01\x0e\x01\x80\x00\x80\xff"
                   "\x03\x02\x0d\x00\x01\x80\x00\x80\xff\x03\x02\x01\x01\x01\x80\x00\x80\xff\x03\x02\x01\x11\x01\x80"
                   "\x00\x80\xff\x2f\x75\x73\x72\x2f\x73\x68\x61\x72\x65\x2f\x66\x6f\x6e\x74\x73\x80\xff\x03\x02\x01",
                   192)},
      {"a slider position of 2^32",
       std::string("\x06\x04\x01\x09\x02\x0a\x15\x0e\x26\x00\x0c\x0d\x00\x01\x80\x00\x80\xff\x03\x02\x01\x01\x01\x80"
                   "\x00\x80\xff\x03\x02\x01\x02\x01\x80\x00\x80\xff\x03\x02\x01\x03\x01\x80\x00\x80\xff\x03\x02\x01"
                   "\x04\x01\x80\x00\x80\xff\x03\x02\x01\x05\x01\x80\x00\x80\xff\x03\x02\x01\x06\x01\x80\x00\x80\xff"
                   "\x03\x02\x01\x07\x01\x80\x00\x80\xff\x03\x02\x01\x08\x01\x80\x00\x80\xff\x03\x02\x01\x09\x01\x80"
                   "\x00\x80\xff\x03\x02\x01\x0a\x01\x80\x00\x80\xff\x02\x01\x01\x03\x0b\x80\x00\x80\xff\x03\x02\x01"
                   "\x0c\x01\x80\x00\x80\xff\x03\x02\x01\x0d\x01\x80\x00\x80\xff\x03\x02\x01\x0e\x01\x80\x00\x80\xff"
                   "\x03\x02\x01\x0f\x01\x80\x00\x80\xff\x03\x02\x01\xff\x02\x01\x01\x03\x0b\x80\x00\x80\xff\x03\x02"
                   "\x01\x0c\x01\x80\x00\x80\xff\x03\x02\x01\x0d\x01\x03\x02\x01\x13\x01\x80\x00\x80\xff\x03\x02\x01",
                   192)},
      {"a window surface that grows from 0 pixels wide",
       std::string("\x1c\x1c\x04\x01\x09\x02\x0a\x15\x0e\x26\x00\x0c\x0d\x00\x01\x80\x00\x80\xff\x03\x02\x01\x01\x01"
                   "\x80\x00\x80\xff\x03\x02\x01\x02\x01\x80\x00\x80\xff\x03\x02\x01\xc0\x00\x00\x00\x00\x00\x00\x00"
                   "\x00\x01\x80\x00\x80\xff\x03\x02\x01\x01\x01\x80\x00\x80\xff\x03\x02\x01\x02\x01\x80\x00\x80\xff"
                   "\x03\x02\x01\xc0\x00\x00\x00\x00\x00\x00\x00\x01\x04\x01\x80\x00\xff\x02\x03\x80\x01\x05\x01\x80"
                   "\x00\x80\xff\x03\x02\x01\x06\x01\x80\x00\x80\xff\x03\x02\x01\x4d\x69\x6e\x67\x4d\x65\x64\x69\x75"
                   "\x6d\x01\x80\x00\x80\xff\x03\x02\x01\x09\x01\x80\x00\x80\xff\x03\x02\x01\x0a\x01\x80\x03\x02\xff"
                   "\x80\x00\x01\x0b\x01\x80\x00\x80\xff\x03\x02\x01\x0c\x01\x80\x00\x80\xff\x03\x02\x01\x0d\x01\x80"
                   "\x00\x80\xff\x7e\x02\x01\x01\x12\x01\x80\x00\x80\xff\x03\x02\x01\x13\x01\x80\x80\xff\x03\x02\x01",
                   192)},
      {"an object as wide as INT_MAX laid out in its window",
       std::string("\x1a\x04\x01\x09\x02\x0a\x00\x1f\x04\x01\x09\x02\x0a\x15\x0e\x26\x4e\x36\x47\x75\x69\x4c\x69\x62"
                   "\x31\x37\x43\x47\x75\x69\x4f\x62\x6a\x65\x63\x74\x46\x61\x63\x74\x6f\x72\x79\x45\x02\x01\x03\x01"
                   "\x80\x00\x80\xff\x03\x02\x01\x04\x01\x80\x00\x80\xff\x03\x02\x01\x05\x01\x80\x00\x80\xff\x03\x02"
                   "\x01\x06\x01\x80\x00\x80\xff\x03\x02\x01\x07\x01\x80\x00\x80\xff\x03\x02\x01\x08\x01\x80\x00\x80"
                   "\xff\x03\x02\x01\x09\x15\x0e\x26\x00\x0c\x01\x01\x01\x0b\x10\x00\x20\x00\x01\x80\x00\x80\xff\x03"
                   "\x02\x01\x0a\x01\x80\x00\x80\xff\x03\x02\x01\x0b\x01\x80\x00\x80\xff\x03\x02\x01\x0c\x01\x80\x01"
                   "\x00",
                   145)},
  };
  for (const auto& r : rows) {
    // Stands beside the trace that Run adds, so a failure shows both the label and the skin.
    SCOPED_TRACE(r.label);
    Run(r.input);
  }
}

// Found by the target: a window sized or placed at the ends of the int range overflowed the
// sums of its place, size and margins, and the display tried to hold a surface of that size;
// pointer positions there overflowed the window's arithmetic.
TEST_F(WidgetFuzzTest, WindowsAskedForAnyPlaceOrSizeStayInRange) {
  struct Row {
    const char* label;
    // Runs on a window freshly loaded for its row, so no row starts from what another left behind.
    std::function<void(CWindow&)> act;
  } rows[] = {
      {"the widest and highest size", [](CWindow& w) { w.SetSize(INT_MAX, INT_MAX); }},
      {"bounds from INT_MIN over INT_MAX", [](CWindow& w) { w.SetBounds(INT_MIN, INT_MIN, INT_MAX, INT_MAX); }},
      {"moved to INT_MAX",
       [](CWindow& w) {
         w.MoveTo(GuiPoint{INT_MAX, INT_MAX});
       }},
      {"moved to INT_MIN",
       [](CWindow& w) {
         w.MoveTo(GuiPoint{INT_MIN, INT_MIN});
       }},
      {"a size of INT_MIN", [](CWindow& w) { w.SetSize(INT_MIN, INT_MIN); }},
      {"a press, a drag and a release at the ends of the range",
       [](CWindow& w) {
         // These calls act on one window in turn, each meeting the state the ones before it left.
         // From INT_MIN to INT_MAX the pointer travels 2^32 - 1, more than an int can hold.
         w.OnButtonDown(INT_MIN, INT_MIN, 1);
         w.OnMouseMove(INT_MAX, INT_MAX);
         w.OnButtonUp(INT_MAX, INT_MIN, 1);
         w.OnDoubleClick(INT_MAX, INT_MAX, 1);
         w.OnMouseWheel(INT_MIN, INT_MAX, INT_MIN);
         w.OnFileDragOver(INT_MIN, INT_MAX);
         w.OnFilesDropped(INT_MAX, INT_MIN, {L"/a.mp3"});
       }},
  };
  // The window has no background picture, so its minimum size comes from its child and its current
  // size. The child X is there to be laid out and asked for its properties at the end.
  lumetra::testing::WriteFile(dir_ + "/skin.xml",
                              "<APPGUI name='App'><WINDOW name='W' position='(50,50)' width='300' height='200' "
                              "opaque_margins='(3,3,3,3)'><RECT name='X' width='10' height='10'/></WINDOW></APPGUI>");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Declared before the gui and so destroyed after it, because the gui's app is given a pointer
    // to the store.
    testskin::CMemoryStore store;
    CW32AppGui gui;
    gui.GetApp()->SetPersistentDataStore(&store);
    ASSERT_TRUE(gui.LoadSkin(Utf8ToWide(dir_ + "/skin.xml")));
    auto* window = dynamic_cast<CWindow*>(gui.GetApp()->FindWindow(L"W"));
    ASSERT_NE(window, nullptr);
    r.act(*window);
    // Paints what the call left dirty; the pump then handles the messages still waiting, so the
    // checks see the settled window.
    window->Repaint();
    lumetra::testing::PumpPending();
    GuiRect screen;
    window->GetScreenRect(screen);
    // Widened before abs, as the absolute value of INT_MIN does not fit an int. The bound is
    // 33554432, a 64th of the int range above 0.
    EXPECT_LE(std::abs(int64_t(screen.left)), int64_t(1) << 25);
    EXPECT_LE(int64_t(screen.Width()), int64_t(1) << 25);
    std::wstring value;
    // Asks that each property can still be worked out after the extreme call; the values
    // themselves are not compared.
    for (const wchar_t* name : {L"!control.rect", L"!x1", L"!lower.right.corner"})
      EXPECT_TRUE(gui.GetApp()->FindByName(L"X")->GetRunTimePropValue(name, value)) << WideToUtf8(name);
  }
}

}  // namespace
}  // namespace GuiLib::fuzz
