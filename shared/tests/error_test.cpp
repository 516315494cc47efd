// Tests of lumetra::err: the three exception kinds, their log block, the developer switches,
// the stack-trace protocol and the guards that keep an exception from building itself again.

#include "shared/lumetra.error.h"
#include "shared/lumetra.logger.h"
#include "shared/lumetra.settings.h"

#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"
#include <bsu.h>
#include <gtest/gtest.h>
#include <win/thread.h>

#include <filesystem>
#include <string>
#include <vector>

using lumetra::err::CException;
using lumetra::logger::CLogger;

namespace {

// Opens the machine-wide settings with full access and stores one switch there. A switch set this
// way acts on later calls in the same test: DisplayString turns one on after its exception is
// built and still gets the long form.
void SetMachineSwitch(const wchar_t* name, bool value) {
  lumetra::settings::CGlobalSettings settings(KEY_ALL_ACCESS);
  settings.SetBool(name, value);
}

// Makes logger_ the error module's logger for the length of a test. The module holds only a
// pointer to this member, so TearDown has to take it away before the fixture is destroyed.
class ErrorTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override { lumetra::err::SetLogger(&logger_); }
  // This also drops the pointer to the local logger of LoggerThatThrowsIsNotReentered, whose
  // object is gone once that test body returns.
  void TearDown() override { lumetra::err::SetLogger(nullptr); }
  lumetra::testing::RecordingLogger logger_;  // what the error module logs
};

}  // namespace

// Building an exception is what writes its block, so the order of the push_back calls fixes the
// order of the log. The block of row i starts at message i * 5; the third row, i = 2, owns
// messages 10 to 14.
TEST_F(ErrorTest, ThreeKinds) {
  struct Row {
    const char* label;
    CException exception;
    int type;
    // The integer kind gives its number in decimal, the HRESULT kind eight hex digits after 0x,
    // and the message kind the message itself.
    std::wstring errorString;
    std::wstring expressionLine;
    std::wstring stackTrace;
  };
  std::vector<Row> rows;
  rows.push_back(
      {"integer", CException(42, L"answer.", "dir/a.cpp", "ns::F", 7), 0, L"42", L"EXPRESSION: error = 42\n", L""});
  rows.push_back({"hresult", CException(lumetra::err::HResult(E_FAIL), L"failed.", "dir/a.cpp", "ns::F", 7), 1,
                  L"0x80004005", L"EXPRESSION: HRESULT = 0x80004005\n", L"(unavailable)"});
  rows.push_back({"message", CException(L"bad arg ptr.", "dir/a.cpp", "ns::F", 7), 2, L"bad arg ptr.",
                  L"EXPRESSION: bad arg ptr.\n", L"(unavailable)"});
  // This has to be an ASSERT, since the loop below indexes Lines() up to 14. The exact count also
  // shows that copying the exceptions into the vector wrote no further blocks.
  ASSERT_EQ(logger_.Lines().size(), 3u * 5u) << "each block is five log messages";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(r.exception.GetErrorType(), r.type) << r.label;
    EXPECT_EQ(r.exception.GetErrorString(), r.errorString) << r.label;
    EXPECT_EQ(r.exception.GetStackTrace(), r.stackTrace) << r.label;
    EXPECT_EQ(logger_.Lines()[i * 5 + 0], L"\n\n*** EXCEPTION! ***\n") << r.label;
    EXPECT_EQ(logger_.Lines()[i * 5 + 1], r.expressionLine) << r.label;
    EXPECT_EQ(logger_.Lines()[i * 5 + 2], L"LOCATION: dir/a.cpp, ns::F, 7\n") << r.label;
    EXPECT_EQ(logger_.Lines()[i * 5 + 3], L"\n=== STACK TRACE ===\n") << r.label;
    // For the integer kind the trace is empty, so the fifth message is a bare line end. The other
    // two kinds carry the placeholder, because GetStackTrace is not switched on here.
    EXPECT_EQ(logger_.Lines()[i * 5 + 4], r.stackTrace + L"\n") << r.label;
  }
  for (CLogger::eLogLevel level : logger_.Levels()) EXPECT_EQ(level, CLogger::LOG_DEBUG);
  EXPECT_EQ(rows[0].exception.GetErrorCodeInt(), 42);
  EXPECT_EQ(rows[1].exception.GetErrorCodeHresult(), E_FAIL);
  // The message kind holds no number, and its integer code reads as 0.
  EXPECT_EQ(rows[2].exception.GetErrorCodeInt(), 0);
}

// GetFile cuts the path at the last backslash here; DisplayString checks the same with forward
// slashes.
TEST_F(ErrorTest, Accessors) {
  CException e(L"m.", ".\\dir\\file.cpp", "lumetra::thread::CEvent::Set", 12);
  EXPECT_EQ(e.GetPath(), L".\\dir\\file.cpp");
  EXPECT_EQ(e.GetFile(), L"file.cpp");
  EXPECT_EQ(e.GetFunction(), L"lumetra::thread::CEvent::Set");
  EXPECT_EQ(e.GetLine(), 12);
  EXPECT_EQ(e.GetErrorCodeString(), L"m.");
  EXPECT_FALSE(e.IsHandled());

  CException copy(e);
  EXPECT_EQ(copy.GetFunction(), e.GetFunction());
  // The count is taken just before one more copy construction. If copying ran the logging
  // constructor, the log would grow by five messages.
  size_t logged = logger_.Lines().size();
  CException assigned = copy;
  EXPECT_EQ(logger_.Lines().size(), logged) << "copying logs nothing";
}

TEST_F(ErrorTest, HandledThroughConstReference) {
  try {
    throw CException(L"x.", __FILE__, "t", __LINE__);
  } catch (const CException& e) {
    // Handled must be callable on a const object, because a handler that catches by const
    // reference has no other way to mark the exception.
    e.Handled(true);
    EXPECT_TRUE(e.IsHandled());
  }
}

TEST_F(ErrorTest, NoLoggerNoBlock) {
  lumetra::err::SetLogger(nullptr);
  CException e(1, L"expression failed.", __FILE__, "t", __LINE__);
  EXPECT_TRUE(logger_.Lines().empty());
}

TEST_F(ErrorTest, DisplayString) {
  CException e(L"the message.", "/src/x/file.cpp", "ns::G", 3);
  EXPECT_EQ(e.GetDisplayString(), e.GetErrorCodeString()) << "switch off";

  // The switch is read when the text is asked for, not when the exception is built: e already
  // exists, and its display string changes from the bare message to the long form. The stack part
  // stays at the placeholder because GetStackTrace is a separate switch.
  SetMachineSwitch(L"debug.FullErrorDisplay", true);
  EXPECT_EQ(e.GetDisplayString(),
            L"File:\tfile.cpp\nLine:\t3\nPath:\t/src/x/file.cpp\nFunc:\tns::G\n"
            L"Stack:\t\n(unavailable)\n\nthe message.");
}

TEST_F(ErrorTest, StackTraceWhenSwitchedOn) {
  SetMachineSwitch(L"GetStackTrace", true);
  CException message(L"m.", __FILE__, "t", __LINE__);
  EXPECT_NE(message.GetStackTrace(), L"(unavailable)");
  // gtest turns the test into a class named after suite and test, so finding that name proves that
  // the trace reaches this function and that its symbol was resolved.
  EXPECT_NE(message.GetStackTrace().find(L"ErrorTest_StackTraceWhenSwitchedOn"), std::wstring::npos)
      << message.GetStackTrace();
  CException integer(5, L"m.", __FILE__, "t", __LINE__);
  EXPECT_EQ(integer.GetStackTrace(), L"") << "integer exceptions take no trace";

  std::wstring out;
  // The function fills the string it is given and returns a reference to that same string. A null
  // thread is accepted, while Deep below passes GetCurrentThread().
  EXPECT_EQ(&lumetra::err::GetStackTrace(out, nullptr), &out);
  EXPECT_FALSE(out.empty());
}

namespace a_namespace_with_a_rather_long_name_so_that_each_frame_of_the_stack_trace_is_long_enough {
// Deep frames with long names make a trace larger than the first 16384-character buffer.
__attribute__((noinline)) size_t Deep(int depth, std::wstring& out) {
  // The innermost call takes the trace while all its callers are still on the stack. Deep(110)
  // gives 111 such frames, so each needs about 148 characters to pass 16384, and the namespace
  // name alone brings 88.
  if (depth == 0) {
    lumetra::err::GetStackTrace(out, GetCurrentThread());
    return out.size();
  }
  size_t n = Deep(depth - 1, out);
  return n + out.size() % 2;  // work after the call keeps every frame
}
}  // namespace a_namespace_with_a_rather_long_name_so_that_each_frame_of_the_stack_trace_is_long_enough

TEST_F(ErrorTest, StackTraceLargerThanFirstBuffer) {
  SetMachineSwitch(L"GetStackTrace", true);
  std::wstring out;
  a_namespace_with_a_rather_long_name_so_that_each_frame_of_the_stack_trace_is_long_enough::Deep(110, out);
  EXPECT_GT(out.size(), 16384u) << "the second, larger buffer was used";
  // The end of the namespace name joined to the function and its first parameter shows that the
  // long names come out whole and readable.
  EXPECT_NE(out.find(L"long_enough::Deep(int"), std::wstring::npos);
}

TEST_F(ErrorTest, DamagedSettingsStoreReadsSwitchesAsOff) {
  // A damaged machine hive makes every settings read fail; building an exception must still
  // finish, with the switches at their defaults, instead of building exceptions without end.
  SetMachineSwitch(L"GetStackTrace", true);
  // Setting the switch above made sure there is a store to damage. Every regular file under the
  // sandbox is overwritten, so the test need not know which one is the hive.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox_.Root())) {
    if (entry.is_regular_file()) lumetra::testing::WriteFile(entry.path().string(), std::string(4096, 'x'));
  }
  CException e(L"still built.", __FILE__, "t", __LINE__);
  EXPECT_EQ(e.GetErrorCodeString(), L"still built.");
  EXPECT_EQ(e.GetDisplayString(), L"still built.");
}

TEST_F(ErrorTest, LoggerThatThrowsIsNotReentered) {
  // A logger that fails by building an exception of its own: that inner exception is not
  // logged again, and the outer one is still built.
  class ThrowingLogger : public CLogger {
  public:
    void Log(const std::wstring&, eLogLevel) override {
      // Counted before the throw, so that a call that fails is counted as well.
      ++calls;
      throw CException(L"logger broke.", __FILE__, "ThrowingLogger::Log", __LINE__);
    }
    int calls = 0;
  } throwing;
  lumetra::err::SetLogger(&throwing);
  CException e(L"outer.", __FILE__, "t", __LINE__);
  EXPECT_EQ(e.GetErrorCodeString(), L"outer.");
  // One call, not five: the first throw ends the outer exception's block, and the inner exception
  // built inside Log does not call Log again.
  EXPECT_EQ(throwing.calls, 1);
}

// The name is what remains once the return type, the parameter list and anything after it are cut
// off. The call operator is the hard case: the first pair of parentheses in operator()(int)
// belongs to the name, and only the second is the parameter list.
TEST(ErrorFunctionName, FromPrettyFunction) {
  struct Row {
    const char* label;
    const char* pretty;
    const char* name;
  } rows[] = {
      {"member", "void lumetra::thread::CEvent::Set()", "lumetra::thread::CEvent::Set"},
      {"constructor", "lumetra::thread::CEvent::CEvent(const std::wstring&, bool)", "lumetra::thread::CEvent::CEvent"},
      {"templated return type", "std::__cxx11::basic_string<wchar_t> lumetra::win32::GetExeName()",
       "lumetra::win32::GetExeName"},
      {"const member", "virtual int a::B::Get() const", "a::B::Get"},
      {"template", "void a::F(T) [with T = int]", "a::F"},
      {"pointer return", "const char* a::Name()", "a::Name"},
      {"call operator", "bool a::B::operator()(int)", "a::B::operator()"},
      {"plain", "int main()", "main"},
  };
  for (const Row& r : rows) EXPECT_EQ(lumetra::err::FunctionName(r.pretty), r.name) << r.label;
}

TEST_F(ErrorTest, ThrowMacros) {
  // The macros are called from functions of a local struct, so that the function name they record
  // can be told from the test body's own.
  struct Local {
    static void Fail() { LUMETRA_THROW_FAILED(); }
    static void Message() { LUMETRA_THROW_MSG(L"bad arg ptr."); }
    static void Named() { LUMETRA_THROW_MSG_IN("lumetra::thread::CEvent::Set", L"x."); }
    static void Hr() { LUMETRA_THROW_HR(E_POINTER, L"null."); }
    static void Check(bool ok) { LUMETRA_CHECK(ok); }
  };
  try {
    Local::Fail();
    // Reached only when the macro did not throw; FAIL then ends the test.
    FAIL();
  } catch (const CException& e) {
    EXPECT_EQ(e.GetErrorCodeInt(), 1);
    EXPECT_EQ(e.GetErrorCodeString(), L"expression failed.");
    // Only the last parameter list is cut. The parentheses of TestBody() lie inside the qualified
    // name and stay.
    EXPECT_EQ(e.GetFunction(), L"ErrorTest_ThrowMacros_Test::TestBody()::Local::Fail");
    EXPECT_EQ(e.GetFile(), L"error_test.cpp");
  }
  try {
    Local::Message();
    FAIL();
  } catch (const CException& e) {
    EXPECT_EQ(e.GetErrorType(), 2);
  }
  try {
    Local::Named();
    FAIL();
  } catch (const CException& e) {
    // The _IN form records the name it is given; the plain form would have recorded Local::Named.
    EXPECT_EQ(e.GetFunction(), L"lumetra::thread::CEvent::Set");
  }
  try {
    Local::Hr();
    FAIL();
  } catch (const CException& e) {
    EXPECT_EQ(e.GetErrorType(), 1);
    EXPECT_EQ(e.GetErrorString(), L"0x80004003");
  }
  EXPECT_NO_THROW(Local::Check(true));
  EXPECT_THROW(Local::Check(false), CException);
}

namespace {
std::vector<std::wstring> g_asserted;  // written by the hook on the test's own thread
// Joins kind and expression text, as in "Assert:1 + 1 == 3", and leaves out file and line, which
// would change with each edit of this file.
void RecordAssert(const wchar_t* type, const wchar_t* expression, const wchar_t*, unsigned) {
  g_asserted.push_back(std::wstring(type) + L":" + expression);
}
}  // namespace

TEST(ErrorAssertions, ReportedThroughDiagnosticsLibrary) {
  g_asserted.clear();
  BSUSetAssertHookW(RecordAssert);
  bool reached = false;
  LUMETRA_DIAG_ASSERT(1 + 1 == 3);
  reached = true;
  LUMETRA_VERIFY(2 > 5);
  lumetra::err::CAssert(L"x", L"f", L"g", 1);
  // The hook is process-wide, so it is removed before the checks: a failing ASSERT_EQ returns at
  // once and would leave it installed for later tests.
  BSUSetAssertHookW(nullptr);
  EXPECT_TRUE(reached) << "the code goes on after a failed assertion";
  ASSERT_EQ(g_asserted.size(), 2u) << "CAssert reports nothing";
  EXPECT_EQ(g_asserted[0], L"Assert:1 + 1 == 3");
  EXPECT_EQ(g_asserted[1], L"Verify:2 > 5");
}

// A test without a sandbox of its own still runs in the one the test main made for the whole
// program: building an exception reads the machine-wide settings, and a per-user write makes
// the user hive, both under that folder and never in the machine's real places.
TEST(ErrorWithoutSandbox, SettingsStayInsideTheTestProgramsSandbox) {
  const char* sysroot = std::getenv("LUMETRA_SYSROOT");
  // Must stop the test on null, since the pointer is turned into a path and a string next.
  ASSERT_NE(sysroot, nullptr) << "the test main sets a sandbox";
  ASSERT_TRUE(std::filesystem::is_directory(sysroot));
  // rfind with position 0 can match only at the start, so this asks whether the sandbox path
  // begins with the temporary folder.
  EXPECT_EQ(std::string(sysroot).rfind(std::filesystem::temp_directory_path().string(), 0), 0u) << sysroot;
  lumetra::err::CException e(L"inside the sandbox", __FILE__, "test", __LINE__);
  // The settings object is a temporary that is destroyed at the end of this statement, so the
  // search below starts after it has been closed.
  lumetra::settings::CUserSettings().SetInt(L"test.sandboxed", 1);
  bool userHive = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sysroot))
    if (entry.path().filename() == "user.db") userHive = true;
  EXPECT_TRUE(userHive) << "the user hive was made under " << sysroot;
}
