// Boolean and string variables: change sequences, commands, the listener and persistence.
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/VarGuiObj.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace GuiLib::widgettest {
namespace vars_test {

// Changes boolean and string variables by sent attributes, by commands and through their control
// interfaces, and compares the events each change raises. This helper subscribes the log to five
// events, each noted with the variable's name in front, as in "B true", so that two variables can
// share one log. The tests empty the log before a change and read it after, except where the
// events of loading are themselves the subject.
std::string Notes(const std::string& object) {
  std::string body;
  for (const char* e : {"ValueChanging", "ValueChanged", "true", "false", "persistent.data.loaded"})
    body += WidgetTest::Note(e, object + " " + e);
  return body;
}

// Serves both kinds of variable: the overloads differ only in the argument's type, so one list
// holds the calls in order.
class Listener : public IBoolVarControlListener, public IStringVarControlListener {
public:
  void OnValueChanging(bool v) override { seen.push_back(std::wstring(L"changing ") + (v ? L"T" : L"F")); }
  void OnValueChanged(bool v) override { seen.push_back(std::wstring(L"changed ") + (v ? L"T" : L"F")); }
  void OnValueChanging(const std::wstring& v) override { seen.push_back(L"changing " + v); }
  void OnValueChanged(const std::wstring& v) override { seen.push_back(L"changed " + v); }
  std::vector<std::wstring> seen;
};

TEST_F(WidgetTest, BoolVarCommandsAndChanges) {
  ASSERT_TRUE(Load("<BOOL_VAR name='B'>" + Notes("B") + "</BOOL_VAR>"));
  Seen();
  // The steps form one sequence, each starting from the value the one before left. Setting the
  // same value is silent, and poke repeats the state event without a change. Push stores T, toggle
  // moves to F, and pop brings T back as an ordinary change; the second pop finds nothing stored
  // and does nothing.
  struct Step {
    const char* label;
    std::vector<std::pair<std::wstring, std::wstring>> bag;
    std::vector<std::wstring> seen;
    const wchar_t* value;
  } steps[] = {
      {"F again", {{L"value", L"F"}}, {}, L"F"},
      {"T", {{L"value", L"T"}}, {L"B ValueChanging", L"B ValueChanged", L"B true"}, L"T"},
      {"poke", {{L"fire.event", L"poke"}}, {L"B true"}, L"T"},
      {"push", {{L"fire.event", L"push"}}, {}, L"T"},
      {"toggle", {{L"fire.event", L"toggle"}}, {L"B ValueChanging", L"B ValueChanged", L"B false"}, L"F"},
      {"pop", {{L"fire.event", L"pop"}}, {L"B ValueChanging", L"B ValueChanged", L"B true"}, L"T"},
      {"pop on an empty stack", {{L"fire.event", L"pop"}}, {}, L"T"},
  };
  for (const Step& s : steps) {
    Send(L"B", s.bag);
    EXPECT_EQ(Seen(), s.seen) << s.label;
    std::wstring value;
    ASSERT_TRUE(Object(L"B")->GetRunTimePropValue(L"!value", value));
    EXPECT_EQ(value, s.value) << s.label;
  }
  auto* control = static_cast<IBoolVarControl*>(gui_->GetApp()->GetControl(L"B", IID_IBoolVarControl));
  ASSERT_NE(control, nullptr);
  Listener listener;
  control->SetListener(&listener);
  EXPECT_FALSE(control->Toggle());
  // The two calls carry different values: changing gets the old one, T, and changed gets the new
  // one, F. Toggle() returns the new one.
  EXPECT_EQ(listener.seen, (std::vector<std::wstring>{L"changing T", L"changed F"}));
  control->SetListener(nullptr);
}

TEST_F(WidgetTest, StringVarChangesOnceAndRunsItsValueActions) {
  ASSERT_TRUE(Load("<STRING_VAR name='S'>" + Notes("S") +
                   "<ACTION on.value='value' equals='Jazz' send.to='Log' seen='is jazz'/></STRING_VAR>"));
  Seen();
  auto* control = static_cast<IStringVarControl*>(gui_->GetApp()->GetControl(L"S", IID_IStringVarControl));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(gui_->GetApp()->GetControl(L"S", IID_IGuiControl), nullptr);
  Listener listener;
  control->SetListener(&listener);
  Send(L"S", {{L"value", L"Jazz"}});
  // The action bound to the value "Jazz" runs after both change events.
  EXPECT_EQ(Seen(), (std::vector<std::wstring>{L"S ValueChanging", L"S ValueChanged", L"is jazz"}));
  Send(L"S", {{L"value", L"Jazz"}});
  EXPECT_TRUE(Seen().empty()) << "the same value fires nothing";
  // The old value was empty, hence nothing after "changing ". Two sends left a single pair, so the
  // repeated value did not reach the listener either.
  EXPECT_EQ(listener.seen, (std::vector<std::wstring>{L"changing ", L"changed Jazz"}));
  Send(L"S", {{L"fire.event", L"push"}});
  Send(L"S", {{L"value", L"Rock"}});
  Send(L"S", {{L"fire.event", L"pop"}});
  // Push stored "Jazz" before "Rock" replaced it, so pop returns to "Jazz".
  EXPECT_EQ(control->GetValue(), L"Jazz");
  control->SetValue(L"Quiet");
  Seen();
  EXPECT_EQ(control->GetValue(), L"Quiet");
  control->SetListener(nullptr);
}

TEST_F(WidgetTest, PersistedVariablesComeBackAndAnUnchangedBoolStillSaysItsState) {
  ASSERT_TRUE(Load("<BOOL_VAR name='B' persist_value='T'/><STRING_VAR name='S' persist_value='T'/>"));
  Send(L"B", {{L"value", L"T"}});
  Send(L"S", {{L"value", L"Blues"}});
  Unload();  // saves
  ASSERT_TRUE(Load("<BOOL_VAR name='B' persist_value='T' value='T'>" + Notes("B") +
                   "</BOOL_VAR><STRING_VAR name='S' persist_value='T'>" + Notes("S") + "</STRING_VAR>"));
  // The log is not emptied after this load, because the events fired while loading are what is
  // checked. They are searched for one by one, since others may be among them.
  std::vector<std::wstring> seen = Seen();
  EXPECT_NE(std::find(seen.begin(), seen.end(), L"B true"), seen.end()) << "already T, still fires true";
  EXPECT_NE(std::find(seen.begin(), seen.end(), L"S persistent.data.loaded"), seen.end());
  std::wstring value;
  ASSERT_TRUE(Object(L"S")->GetRunTimePropValue(L"!value", value));
  EXPECT_EQ(value, L"Blues");
}

}  // namespace vars_test
}  // namespace GuiLib::widgettest
