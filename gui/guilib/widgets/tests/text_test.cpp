// Text objects with a fixed font: change events, sizes, the run-time text, and the wrapping,
// line breaks, scrolling and guards of multi-line texts.
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"
#include "gui/guilib/widgets/TextGuiObj.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"

#include <gtest/gtest.h>

namespace GuiLib::widgettest {
namespace text_test {

// Loads text objects in one fixed font and checks their events, sizes and line layout. Single-line
// texts are changed through both the control interface and sent attributes, and must fire only
// when the text differs. Multi-line texts are laid out explicitly with LayOutVisible() before
// their lines or first line are read. The blanks around this attribute string let it be joined
// between other attributes.
const std::string kFont = " font_name='DejaVu Sans' font_height='12' ";

TEST_F(WidgetTest, TextFiresOnlyOnChangesAndSizesToItsText) {
  ASSERT_TRUE(Load("<HBOX stretchX='1' stretchY='1'><TEXT name='T' text='Hi'" + kFont + ">" +
                   Note("ValueChanged", "changed") + "</TEXT><TEXT name='Empty' width='50' height='14'" + kFont +
                   "/></HBOX>"));
  Seen();
  auto* control = static_cast<ITextControl*>(gui_->GetApp()->GetControl(L"T", IID_ITextControl));
  ASSERT_NE(control, nullptr);
  int32_t shortWidth = RectOf(L"T").Width();
  EXPECT_GT(shortWidth, 0);
  // The setter and the sent attribute are both tried with the text already shown, since either
  // could fire a change of its own.
  control->SetText(L"Hi");
  Send(L"T", {{L"text", L"Hi"}});
  EXPECT_TRUE(Seen().empty()) << "the same text fires nothing";
  control->SetText(L"Hello, a much longer title");
  PumpPending();
  EXPECT_EQ(Seen(), std::vector<std::wstring>{L"changed"});
  // The new width is read after a layout of the window, which is what hands the longer text its
  // larger rectangle.
  gui_->GetApp()->FindWindow(L"W")->Layout();
  EXPECT_GT(RectOf(L"T").Width(), shortWidth) << "the object grows with its text";
  Send(L"T", {{L"text", L"Bye"}});
  EXPECT_EQ(Seen(), std::vector<std::wstring>{L"changed"});
  std::wstring text;
  ASSERT_TRUE(Object(L"T")->GetRunTimePropValue(L"!text", text));
  EXPECT_EQ(text, L"Bye");
  EXPECT_EQ(RectOf(L"Empty").Width(), 50) << "an empty text keeps the skin's size";
  EXPECT_EQ(RectOf(L"Empty").Height(), 14);
}

TEST_F(WidgetTest, MultiLineTextsWrapBreakAndStopAtAWordTooWide) {
  // At 60 pixels "one two" fits but "one two three" does not, so the line breaks at the space. A
  // word wider than the box is not split: layout ends there, and the "two" after it is dropped as
  // well. The doubled backslash reaches the skin as a backslash and an n, while &#10; is a real
  // line feed.
  struct Row {
    const char* label;
    std::string text;
    int width;
    std::vector<std::wstring> lines;
  } rows[] = {
      {"a typed backslash n", "a\\nb", 200, {L"a", L"b"}},
      {"a short text in a wide box", "a", 280, {L"a"}},
      {"wrapped at spaces", "one two three four", 60, {L"one two", L"three", L"four"}},
      {"an empty line between", "a&#10;&#10;b", 200, {L"a", L"", L"b"}},
      {"a word too wide ends it", "one averyveryverylongword two", 60, {L"one"}},
      {"narrower than a W", "one two", 5, {}},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(Load("<MULTI_LINE_TEXT name='M' width='" + std::to_string(r.width) + "' height='150' text='" + r.text +
                     "'" + kFont + "/>"))
        << r.label;
    auto* m = dynamic_cast<CMultiLineTextGuiObj*>(Object(L"M"));
    ASSERT_NE(m, nullptr) << r.label;
    m->LayOutVisible();
    EXPECT_EQ(m->LaidOutLines(), r.lines) << r.label;
  }
}

TEST_F(WidgetTest, MultiLineTextsStepThroughTheirLines) {
  ASSERT_TRUE(Load("<MULTI_LINE_TEXT name='M' width='200' height='30' text='a\\nb\\nc\\nd'" + kFont + "/>"));
  auto* m = dynamic_cast<CMultiLineTextGuiObj*>(Object(L"M"));
  ASSERT_NE(m, nullptr);
  m->LayOutVisible();
  struct Step {
    const wchar_t* command;
    int32_t first;
  } steps[] = {{L"stepup", 0}, {L"stepdown", 1}, {L"pgdown", 1}, {L"stepdown", 2}, {L"goto_top", 0}};
  for (const Step& s : steps) {
    Send(L"M", {{L"fire.event", s.command}});
    // Laying out after each command matters because the next step down is limited by the lines
    // laid out so far.
    m->LayOutVisible();
    EXPECT_EQ(m->FirstLine(), s.first) << WideToUtf8(s.command);
  }
  // Stepping down stops at the last line laid out.
  for (int i = 0; i < 10; ++i) {
    Send(L"M", {{L"fire.event", L"stepdown"}});
    m->LayOutVisible();
  }
  EXPECT_EQ(m->FirstLine(), 3);
}

}  // namespace text_test
}  // namespace GuiLib::widgettest
