// Sliders: reversal, steps and snapping, the application's setter, presses on the track, the
// persisted value, and the guards for a travel of no length and a step count of 0.
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/ScrollbarGuiObj.h"
#include "gui/guilib/widgets/SliderGuiObj.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"

#include <gtest/gtest.h>

#include <climits>

namespace GuiLib::widgettest {
namespace {

// Drives a slider and a scrollbar built from skin text and checks what they report three ways:
// run-time properties, the skin's own events as they land in the log, and calls on a listener. The
// fixture draws a track and a knob, and each test loads its own markup, sends attributes or
// pointer calls and reads the result back. Listeners are locals of the test and record each call
// as text, so that one comparison covers both order and values. Reading the log with Seen() also
// empties it, so a bare Seen() discards events that came earlier.
class Listener : public ISliderControlListener {
public:
  void OnSlideStart(double v) override { seen.push_back("start " + std::to_string(int(v))); }
  void OnSlide(double v) override { seen.push_back("slide " + std::to_string(int(v))); }
  void OnValueSet(double v) override { seen.push_back("set " + std::to_string(int(v))); }
  std::vector<std::string> seen;
};

class SliderTest : public WidgetTest {
protected:
  void SetUp() override {
    WidgetTest::SetUp();
    auto grey = [](int, int, unsigned char* p) {
      p[0] = p[1] = p[2] = 128;
      p[3] = 255;
    };
    testskin::WriteRgbaPng(dir_ + "/track.png", 100, 10, grey);
    testskin::WriteRgbaPng(dir_ + "/knob.png", 10, 10, grey);
  }
  // A 109 x 10 slider (travel 100) at (0, 0) of the window.
  bool LoadSlider(const std::string& attributes) {
    return Load(
        "<SLIDER name='S' position='(0,0)' type='H' file_track_normal='track.png' file_knob_normal='knob.png' " +
        attributes + ">" + Note("slide", "slide") + "</SLIDER>");
  }
  CSliderGuiObj* Slider() { return dynamic_cast<CSliderGuiObj*>(Object(L"S")); }
  // Reads the position as text with six decimals, so a snapped value such as 33.333333 can be
  // compared exactly. The string stays empty if the property is not answered.
  std::wstring Pos() {
    std::wstring v;
    Object(L"S")->GetRunTimePropValue(L"!double_sliderpos", v);
    return v;
  }
};

TEST_F(SliderTest, AReversedSliderReportsWhatItWasGiven) {
  ASSERT_TRUE(LoadSlider("reverse_slider='T'"));
  Send(L"S", {{L"sliderpos", L"30"}});
  std::wstring v;
  Object(L"S")->GetRunTimePropValue(L"!sliderpos", v);
  EXPECT_EQ(v, L"30");
  EXPECT_DOUBLE_EQ(Slider()->GetValue(), 30.0);
  EXPECT_EQ(Slider()->Travel(), 100);
  // Reversal changes only where the knob is drawn. Value 30 lies 100 - 30 = 70 along the travel,
  // the knob's centre is at 5 + 70 = 75, and taking off half the knob's 10 pixels gives a left
  // edge of 70.
  EXPECT_EQ(Slider()->KnobPosition().x, 5 + 70 - 5) << "the knob at 70 % of the travel";
}

// Found by the fuzz target: a position far outside 0 .. 100 overflowed the knob's place.
TEST_F(SliderTest, PositionsOutsideTheTravelPutTheKnobAtAnEnd) {
  // Both ends are held: 4294967296 is drawn as 100 and -1e300 as 0. In the last row the track's
  // start is already the largest int32_t, so adding any travel has to stop there instead of
  // wrapping; half a knob then comes off it.
  struct Row {
    const char* label;
    std::string attributes;
    int32_t knobX;
  } rows[] = {
      {"far past the end", "sliderpos='4294967296'", 5 + 100 - 5},
      {"far before the start", "sliderpos='-1e300'", 5 - 5},
      {"a track minimum at INT_MAX", "sliderpos='50' track_min='2147483647'", INT_MAX - 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ASSERT_TRUE(LoadSlider(r.attributes));
    EXPECT_EQ(Slider()->KnobPosition().x, r.knobX);
  }
}

// With 200 steps a step would be 0.5, yet the knob moves by 1, the smallest step. With 4 steps a
// step is 25, so 90 + 25 stops at 100 and 10 - 25 stops at 0. With 3 steps, 50 lies midway between
// 33.33 and 66.67 and goes to the lower one.
TEST_F(SliderTest, StepsSnapAndTheSetterFiresWithoutTheListener) {
  struct Row {
    const char* label;
    std::string attributes;
    std::vector<std::pair<std::wstring, std::wstring>> bag;
    const wchar_t* value;
  } rows[] = {
      {"200 steps move by 1", "inc_steps='200'", {{L"fire.event", L"inc.value"}}, L"1.000000"},
      {"4 steps stop at 100", "inc_steps='4' sliderpos='90'", {{L"fire.event", L"inc.value"}}, L"100.000000"},
      {"4 steps down from 10 stop at 0", "inc_steps='4' sliderpos='10'", {{L"fire.event", L"dec.value"}}, L"0.000000"},
      {"3 steps snap 50", "sliderpos='50'", {{L"inc_steps", L"3"}}, L"33.333333"},
      {"0 steps from an action are refused", "sliderpos='50'", {{L"inc_steps", L"0"}}, L"50.000000"},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(LoadSlider(r.attributes)) << r.label;
    Send(L"S", r.bag);
    EXPECT_EQ(Pos(), r.value) << r.label;
  }
  Listener listener;
  Slider()->SetListener(&listener);
  Seen();
  // The last row of the table leaves the slider at 50, which is what makes this the same value. A
  // row added after it must end at 50 too.
  Slider()->SetValue(50.0);
  EXPECT_TRUE(Seen().empty()) << "the same value fires nothing";
  Slider()->SetValue(60.0);
  EXPECT_EQ(Seen(), std::vector<std::wstring>{L"slide"});
  EXPECT_TRUE(listener.seen.empty()) << "the application's own setter is not told back";
  // The listener is a local of this test, so the slider has to let go of it before it goes out of
  // scope.
  Slider()->SetListener(nullptr);
}

TEST_F(SliderTest, APressJumpsTheKnobBeforeTheSlideStarts) {
  ASSERT_TRUE(LoadSlider(""));
  Listener listener;
  Slider()->SetListener(&listener);
  GuiRect r = RectOf(L"S");
  // The knob's centre starts 5 pixels in, so a press at 5 + 40 means value 40. The slide to 40 is
  // reported before the start, so a listener hears a value before it hears that dragging began.
  Slider()->OnButtonDown(r.left + 5 + 40, r.top + 5, 1);
  Slider()->OnSetCursor(r.left + 5 + 60, r.top + 5);
  Slider()->OnButtonUp(r.left + 5 + 60, r.top + 5, 1);
  EXPECT_EQ(listener.seen, (std::vector<std::string>{"slide 40", "start 40", "slide 60", "set 60"}));
  Slider()->SetListener(nullptr);
}

TEST_F(SliderTest, AnExhaustedTravelTakesNoValueFromThePointer) {
  ASSERT_TRUE(LoadSlider("track_min='60' track_max='60' sliderpos='20'"));
  // Equal track ends leave no pixels to move along, so a pointer position cannot be turned into a
  // value. Press, move and release must all leave the skin's 20 alone.
  EXPECT_LE(Slider()->Travel(), 0);
  GuiRect r = RectOf(L"S");
  Slider()->OnButtonDown(r.left + 50, r.top + 5, 1);
  Slider()->OnSetCursor(r.left + 80, r.top + 5);
  Slider()->OnButtonUp(r.left + 80, r.top + 5, 1);
  EXPECT_EQ(Pos(), L"20.000000");
}

TEST_F(SliderTest, APersistedValueComesBackWithItsFraction) {
  ASSERT_TRUE(Load("<SLIDER name='Volume' type='H' file_track_normal='track.png' persist_value='T'/>"));
  Send(L"Volume", {{L"decimal_sliderpos", L"42.5"}});
  Unload();
  double stored = 0;
  // The second load has to use the same tag and name, because the stored value is found under a
  // path made of both, //WINDOW/SLIDER/Volume.
  ASSERT_TRUE(Load("<SLIDER name='Volume' type='H' file_track_normal='track.png' persist_value='T'/>"));
  EXPECT_TRUE(gui_->GetApp()->GetPersistentDouble(L"//WINDOW/SLIDER/Volume", L"pos", stored));
  EXPECT_DOUBLE_EQ(stored, 42.5);
  std::wstring v;
  Object(L"Volume")->GetRunTimePropValue(L"!double_sliderpos", v);
  EXPECT_EQ(v, L"42.500000");
}

}  // namespace
}  // namespace GuiLib::widgettest

namespace GuiLib::widgettest {
namespace {

class Scrollable : public IScrollable {
public:
  void ScrollTo(int32_t row) override { calls.push_back("to " + std::to_string(row)); }
  void PageDown() override { calls.push_back("page down"); }
  void PageUp() override { calls.push_back("page up"); }
  void StepDown() override { calls.push_back("step down"); }
  void StepUp() override { calls.push_back("step up"); }
  std::vector<std::string> calls;
};

TEST_F(SliderTest, AScrollbarTellsWhetherItScrollsAndDrivesItsContent) {
  testskin::WriteRgbaPng(dir_ + "/knob20.png", 10, 20,
                         [](int, int, unsigned char* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  ASSERT_TRUE(
      Load("<SCROLLBAR name='Bar' position='(0,0)' width='10' height='100' type='V' file_track_nomal='knob.png' "
           "file_knob_nomal='knob20.png' knob_resize_rect='(0,5)(9,14)'>" +
           Note("scrollable", "scrollable") + Note("not.scrollable", "not scrollable") + "</SCROLLBAR>"));
  Seen();
  auto* bar = static_cast<IScrollbarControl*>(gui_->GetApp()->GetControl(L"Bar", IID_IScrollbarControl));
  ASSERT_NE(bar, nullptr);
  auto* object = dynamic_cast<CScrollbarGuiObj*>(Object(L"Bar"));
  Scrollable content;
  bar->SetScrollable(&content);
  // The bar is 100 long. Page 10 of 20 gives a knob of 50, and position 5 of the 10 possible puts
  // it at (100 - 50) * 5 / 10 = 25. Page 1 of 1000 would give less than a pixel, so the knob keeps
  // the 10 rows of its image outside the resize rectangle (20 less rows 5 to 14) and ends at 90.
  // An event comes only when the answer to whether it scrolls changes.
  struct Step {
    const char* label;
    int32_t page, total, position;
    std::vector<std::wstring> events;
    int32_t knobLength, knobAt;
  } steps[] = {
      {"page 10 of 20", 10, 20, 5, {L"scrollable"}, 50, 25},
      {"page 20 of 20", 20, 20, 0, {L"not scrollable"}, 100, 0},
      {"again fitting", 30, 20, 0, {}, 100, 0},
      {"page 1 of 1000: the knob's fixed length", 1, 1000, 999, {L"scrollable"}, 10, 90},
  };
  for (const Step& s : steps) {
    bar->SetScrollInfo(1, s.page, s.total, s.position);
    EXPECT_EQ(Seen(), s.events) << s.label;
    EXPECT_EQ(object->KnobLength(), s.knobLength) << s.label;
    EXPECT_EQ(object->KnobPosition(), s.knobAt) << s.label;
  }
  GuiRect r = RectOf(L"Bar");
  // The last step left the knob at 90, so a press at 10 falls before it and pages up. A wheel
  // value of -2 becomes two separate steps down.
  object->OnButtonDown(r.left + 5, r.top + 10, 1);  // before the knob
  object->OnWheel(r.left + 5, r.top + 10, -2);
  object->OnWheel(r.left + 5, r.top + 10, 1);
  EXPECT_EQ(content.calls, (std::vector<std::string>{"page up", "step down", "step down", "step up"}));
  content.calls.clear();
  bar->SetScrollInfo(1, 1, 1, 0);
  object->OnButtonDown(r.left + 5, r.top + 10, 1);
  EXPECT_TRUE(content.calls.empty()) << "a total of 1 takes no press";
}

}  // namespace
}  // namespace GuiLib::widgettest
