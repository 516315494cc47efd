// Tests of the message boxes without a display: the answer (script, test hook, default
// button), the record a test reads back, and the line written to the debugger output.
#include <win/lumetra_test_hooks.h>
#include <win/msgbox.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The debugger output recorded since the test began.
std::wstring DebugOutput() {
  std::wstring text;
  for (const LumetraDebugOutputRecord& r : LumetraDebugOutputTakeRecords()) text += r.text;
  return text;
}

// The answers, the records and the environment belong to the whole process, not to a fixture
// object, so they are cleared both before and after a test; a leftover script or queued answer
// would otherwise decide the boxes of the next one.
class MsgBoxTest : public ::testing::Test {
protected:
  void SetUp() override {
    unsetenv("LUMETRA_MSGBOX_SCRIPT");
    LumetraMessageBoxSetAnswers({});
    LumetraMessageBoxTakeRecords();
    setenv("LUMETRA_HEADLESS", "1", 1);
    // The result is dropped on purpose: taking the records here is what makes a later
    // DebugOutput() start at this test.
    LumetraDebugOutputTakeRecords();
  }
  void TearDown() override {
    unsetenv("LUMETRA_MSGBOX_SCRIPT");
    LumetraMessageBoxSetAnswers({});
    LumetraMessageBoxTakeRecords();
  }
};

}  // namespace

TEST_F(MsgBoxTest, DefaultButtons) {
  // The type combines a button set with the position of the default button. MB_YESNOCANCEL |
  // MB_DEFBUTTON3 picks the third button, IDCANCEL, while MB_YESNO | MB_DEFBUTTON3 has only two to
  // pick from and gives the first, IDYES.
  struct Row {
    const char* label;
    UINT type;
    int expected;
  } rows[] = {
      {"OK", MB_OK | MB_ICONERROR, IDOK},
      {"OK and Cancel", MB_OKCANCEL, IDOK},
      {"second of OK and Cancel", MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {"Yes and No", MB_YESNO | MB_ICONWARNING, IDYES},
      {"second of Yes and No", MB_YESNO | MB_DEFBUTTON2, IDNO},
      {"third of Yes, No and Cancel", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {"third of Abort, Retry and Ignore", MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
      {"Retry and Cancel", MB_RETRYCANCEL, IDRETRY},
      {"Cancel, Try Again, Continue", MB_CANCELTRYCONTINUE | MB_DEFBUTTON2, IDTRYAGAIN},
      {"a default past the last button means the first", MB_YESNO | MB_DEFBUTTON3, IDYES},
      {"modality and placement flags change nothing", MB_OK | MB_TOPMOST | MB_SETFOREGROUND | MB_TASKMODAL, IDOK},
  };
  for (const Row& row : rows) EXPECT_EQ(MessageBoxW(nullptr, L"t", L"c", row.type), row.expected) << row.label;
  // One record per call, so a box that was answered but not recorded, or recorded twice, shows up
  // here.
  EXPECT_EQ(LumetraMessageBoxTakeRecords().size(), std::size(rows));
}

TEST_F(MsgBoxTest, ScriptedAnswers) {
  // The boxes are shown in order and each may use up an answer, so boxes and expected must have
  // the same length. In the row with both sources, the hook's IDCANCEL goes to the first box, the
  // script's IDNO to the second, and the third finds neither and gets its default, IDYES.
  struct Row {
    const char* label;
    const char* script;     // LUMETRA_MSGBOX_SCRIPT; null: not set
    std::vector<int> hook;  // answers set by the test hook
    std::vector<UINT> boxes;
    std::vector<int> expected;
  } rows[] = {
      {"script in order", "IDNO,IDCANCEL", {}, {MB_YESNO, MB_YESNOCANCEL}, {IDNO, IDCANCEL}},
      {"names in any case, blanks, numbers", " idno , 2", {}, {MB_YESNO, MB_OKCANCEL}, {IDNO, IDCANCEL}},
      {"default once the script runs out", "IDNO", {}, {MB_YESNO, MB_YESNO}, {IDNO, IDYES}},
      {"an answer the box has not falls back to the default", "IDNO,IDNO", {}, {MB_OK, MB_YESNO}, {IDOK, IDNO}},
      {"a word not understood is used up", "maybe,IDNO", {}, {MB_YESNO, MB_YESNO}, {IDYES, IDNO}},
      {"an empty word gives the default", ",IDNO", {}, {MB_YESNO, MB_YESNO}, {IDYES, IDNO}},
      {"hook answers come first", "IDNO", {IDCANCEL}, {MB_OKCANCEL, MB_YESNO, MB_YESNO}, {IDCANCEL, IDNO, IDYES}},
      {"hook without a script", nullptr, {IDNO, IDYES}, {MB_YESNO, MB_YESNO, MB_YESNO}, {IDNO, IDYES, IDYES}},
  };
  for (const Row& row : rows) {
    if (row.script)
      setenv("LUMETRA_MSGBOX_SCRIPT", row.script, 1);
    else
      unsetenv("LUMETRA_MSGBOX_SCRIPT");
    LumetraMessageBoxSetAnswers(row.hook);
    std::vector<int> answers;
    for (UINT type : row.boxes) answers.push_back(MessageBoxW(nullptr, L"question", L"Lumetra", type));
    EXPECT_EQ(answers, row.expected) << row.label;
    // a different script value next row starts from its beginning; clear it to be sure
    unsetenv("LUMETRA_MSGBOX_SCRIPT");
    // Shown while the variable is unset, so that the code reading the script meets its absence
    // between two rows. The row's hook answers are used up by now, as no row has more of them than
    // boxes.
    MessageBoxW(nullptr, L"reset", L"reset", MB_OK);
  }
}

TEST_F(MsgBoxTest, TheSameScriptAgainRunsOnFromWhereItWas) {
  setenv("LUMETRA_MSGBOX_SCRIPT", "IDNO,IDYES,IDNO", 1);
  EXPECT_EQ(MessageBoxW(nullptr, L"1", L"c", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, L"2", L"c", MB_YESNO), IDYES);
  setenv("LUMETRA_MSGBOX_SCRIPT", "IDNO,IDYES,IDNO", 1);
  // This box alone cannot tell a continued script from a restarted one, since the first and the
  // third word are both IDNO.
  EXPECT_EQ(MessageBoxW(nullptr, L"3", L"c", MB_YESNO), IDNO) << "one script, read one answer per box";
  // This one can: a restarted script would answer IDYES here. MB_DEFBUTTON2 matters, because
  // without it the default would be IDYES as well.
  EXPECT_EQ(MessageBoxW(nullptr, L"4", L"c", MB_YESNO | MB_DEFBUTTON2), IDNO) << "used up: the default";
}

TEST_F(MsgBoxTest, RecordsAndDebuggerOutput) {
  // A made-up handle, used only to see that the record returns the same value.
  HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x40));
  LumetraMessageBoxSetAnswers({IDNO});
  EXPECT_EQ(MessageBoxW(owner, L"COM components may be incorrectly registered.", L"Lumetra Debug Message",
                        MB_ICONWARNING | MB_YESNO),
            IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, nullptr, nullptr, MB_OK), IDOK);
  // MB_OK is zero, so an icon flag alone still means a single OK button. The bytes c3 a9 are one
  // character in UTF-8, U+00E9, which the record must hold as one wide character.
  EXPECT_EQ(MessageBoxA(nullptr, "Fehler: \xc3\xa9t\xc3\xa9", "Lumetra Software Player", MB_ICONERROR), IDOK);

  std::vector<LumetraMessageBoxRecord> records = LumetraMessageBoxTakeRecords();
  // An assertion that ends the test, because the lines below index the records.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].owner, owner);
  EXPECT_EQ(records[0].caption, L"Lumetra Debug Message");
  EXPECT_EQ(records[0].text, L"COM components may be incorrectly registered.");
  EXPECT_EQ(records[0].type, static_cast<UINT>(MB_ICONWARNING | MB_YESNO));
  EXPECT_EQ(records[0].answer, IDNO);
  EXPECT_EQ(records[1].caption, L"Error") << "a null caption";
  EXPECT_EQ(records[1].text, L"");
  EXPECT_EQ(records[2].text, L"Fehler: \u00e9t\u00e9") << "ANSI texts are UTF-8";
  EXPECT_EQ(records[2].caption, L"Lumetra Software Player");
  EXPECT_TRUE(LumetraMessageBoxTakeRecords().empty()) << "taken records are forgotten";

  std::wstring output = DebugOutput();
  // The type is printed in hexadecimal: 0x30 for the warning icon plus 0x04 for Yes and No gives
  // 0x34. Searching for the line leaves room for the output of the other two boxes.
  EXPECT_NE(output.find(L"MessageBox \"Lumetra Debug Message\" [0x00000034]: COM components may be incorrectly "
                        L"registered. -> IDNO\n"),
            std::wstring::npos)
      << output;
}

TEST_F(MsgBoxTest, UnknownButtonSetFails) {
  // Cleared first, so that the error read below must come from this call.
  SetLastError(0);
  // The button sets run from 0 to 6 (MB_CANCELTRYCONTINUE), so 7 is the first value without one.
  // The result 0 is no button's id.
  EXPECT_EQ(MessageBoxW(nullptr, L"t", L"c", 0x7), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(LumetraMessageBoxTakeRecords().empty()) << "no box was shown";
}
