// The application object, the Win32 application object and the script binding.
#include "gui/guilib/app/AppGui.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/model/GuiObjectFactory.h"
#include "gui/guilib/script/LuaSandbox.h"
#include "gui/guilib/tests/TestSkin.h"
#include "testing/Sandbox.h"

#include <win/lumetra_test_hooks.h>
#include <win/msgbox.h>

extern "C" {
#include <lua.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace GuiLib {
namespace {

using testskin::CRecorder;
using testskin::DebugOutput;
using testskin::ThreadTime;

class AppTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    app_.DeclareProps();
    app_.SetSkinDirectory(Utf8ToWide(sandbox_.Root() + "/"));
  }
  template <typename Object = CRecorder>
  Object* Make(const std::wstring& name) {
    auto* r = new Object();
    r->DeclareProps();
    r->SetApp(&app_);
    CPropBag bag;
    bag.SetString(L"name", name);
    r->Init(bag);
    app_.AddTopLevelObject(r);
    return r;
  }
  // "ID" in the text stands for this application object's appID.
  void Script(std::string text) {
    for (size_t at; (at = text.find("ID")) != std::string::npos;) text.replace(at, 2, std::to_string(app_.GetAppId()));
    lumetra::testing::WriteFile(sandbox_.Path("s.lua"), text);
  }
  // The store outlives the application object, which saves into it when it goes.
  testskin::CMemoryStore store_;
  CAppGui app_;
};

TEST_F(AppTest, PersistentValuesNeedAStoreAndStartFromRootWhenItsLoadFails) {
  int32_t n = 0;
  EXPECT_FALSE(app_.GetPersistentInt(L"//WINDOW/SLIDER/Volume", L"value", n));
  EXPECT_FALSE(app_.SetPersistentInt(L"//WINDOW/SLIDER/Volume", L"value", 3));
  store_.loadSucceeds = false;
  app_.SetPersistentDataStore(&store_);
  EXPECT_TRUE(app_.SetPersistentInt(L"//WINDOW/SLIDER/Volume", L"value", 3));
  EXPECT_TRUE(app_.GetPersistentInt(L"//WINDOW/SLIDER/Volume", L"value", n));
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(app_.SetPersistentBool(L"//WINDOW/BOOL_VAR/X", L"value", true));
  EXPECT_EQ(*app_.GetPersistentString(L"//WINDOW/BOOL_VAR/X", L"value"), L"T");
}

TEST_F(AppTest, NamesAndServicesKeepTheirFirstRegistration) {
  CRecorder* first = Make(L"Same");
  CRecorder second;
  EXPECT_FALSE(app_.RegisterName(L"Same", &second));
  EXPECT_EQ(app_.FindByName(L"Same"), first);
  GUID a = {1, 2, 3, {4}}, b = {9, 9, 9, {9}};
  int value = 0;
  EXPECT_TRUE(app_.RegisterService(L"svc", &value, a));
  EXPECT_FALSE(app_.RegisterService(L"svc", nullptr, a));
  EXPECT_EQ(app_.QueryService(L"svc", a), &value);
  EXPECT_EQ(app_.QueryService(L"svc", b), nullptr);
  EXPECT_TRUE(app_.SetFeederSupplier(nullptr));
}

TEST_F(AppTest, DialogReturnsWhatTheModalWindowPushed) {
  CRecorder* dialog = Make(L"Dialog1");
  CPropBag bag;
  bag.SetString(L"fire.event", L"Dialog");
  bag.SetString(L"id", L"Dialog1");
  app_.ReceiveAction(bag);
  EXPECT_EQ(*bag.GetStringPtr(L"return.value"), L"F");
  // A binding whose receiver pushes true, as a modal window does when it closes.
  class Pusher : public CRecorder {
  public:
    bool ReceiveAction(CPropBag& b) override {
      GetApp()->PushModalResult(true);
      return CRecorder::ReceiveAction(b);
    }
  };
  auto* pusher = new Pusher();
  pusher->DeclareProps();
  pusher->SetApp(&app_);
  CPropBag init;
  init.SetString(L"name", L"Pusher");
  pusher->Init(init);
  app_.AddTopLevelObject(pusher);
  app_.AddOnEvent(L"Dialog", L"Pusher", CPropBag());
  CPropBag again;
  again.SetString(L"fire.event", L"Dialog");
  app_.ReceiveAction(again);
  EXPECT_EQ(*again.GetStringPtr(L"return.value"), L"T");
  (void)dialog;
}

TEST_F(AppTest, AlertsNeedAllowAlertsAndVerboseListsTheBag) {
  LumetraMessageBoxTakeRecords();
  CPropBag bag;
  bag.SetString(L"fire.event", L"ALERT");
  bag.SetString(L"message", L"hello");
  app_.ReceiveAction(bag);
  EXPECT_TRUE(LumetraMessageBoxTakeRecords().empty());
  CPropBag allow;
  allow.SetString(L"AllowAlerts", L"T");
  app_.ReceiveAction(allow);
  bag.SetString(L"verbose", L"T");
  app_.ReceiveAction(bag);
  auto records = LumetraMessageBoxTakeRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].caption, L"Alert");
  EXPECT_EQ(records[0].text, L"fire.event: ALERT\nmessage: hello\nverbose: T\n");
}

TEST_F(AppTest, RunTimePropertiesReportBitmapCounts) {
  std::wstring v;
  EXPECT_TRUE(app_.GetRunTimePropValue(L"!BitmapObjectsCount", v));
  EXPECT_FALSE(v.empty());
  CPropBag named;
  named.SetString(L"name", L"Skin");
  app_.ReceiveAction(named);
  EXPECT_TRUE(app_.GetRunTimePropValue(L"!name", v));
  EXPECT_EQ(v, L"Skin");
  EXPECT_FALSE(app_.GetRunTimePropValue(L"!nope", v));
}

// An object whose actions fail with an exception of the host's: a standard one, or another.
class CThrower : public CRecorder {
public:
  bool ReceiveAction(CPropBag& bag) override {
    std::wstring kind;
    bag.GetString(L"throw", kind);
    if (kind == L"standard") throw std::runtime_error("the host failed");
    if (kind == L"other") throw 42;
    return CRecorder::ReceiveAction(bag);
  }
};

// Bad scripts: each becomes one LUA_ERROR whose message starts as given, never a crash. The
// appID errors are reported on the process's first application object, which another test
// may have made, so those rows look at the debugger output only.
TEST_F(AppTest, ScriptErrorsBecomeLuaErrorEvents) {
  CRecorder* log = Make(L"Log");
  CRecorder* volume = Make(L"Volume");
  Make<CThrower>(L"Thrower");
  app_.AddOnEvent(L"LUA_ERROR", L"Log", CPropBag());
  struct Row {
    const char* label;
    std::string script;
    const wchar_t* function;  // called after loading, when set
    const wchar_t* message;   // the start of the message
    bool hostError;           // carries lua_source and lua_lineno
    bool onFirstApp = false;
  } rows[] = {
      // first: the rows after them run in the state they leave
      {"an action that throws", "GuiObjSetProps(ID, {['send.to'] = 'Thrower', throw = 'standard'})", nullptr,
       L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() the action for send.to = \"Thrower\" failed: the host "
       L"failed Call made from file: ",
       true},
      {"an action that throws something else, from a function",
       "function Fails(id, t) GuiObjSetProps(id, {['send.to'] = 'Thrower', throw = 'other'}) end", L"Fails",
       L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() the action for send.to = \"Thrower\" failed. Call made "
       L"from file: ",
       true},
      {"syntax error", "function (", nullptr, L"LUA ERROR: ", false},
      {"runtime error", "local x = nil; x.y = 1", nullptr, L"LUA ERROR: ", false},
      {"error with a table", "error({})", nullptr, L"LUA ERROR: (error object is a table value)", false},
      {"error with nil", "error(nil)", nullptr, L"LUA ERROR: (error object is a nil value)", false},
      {"missing function", "", L"NoSuchFunction", L"LUA ERROR NoSuchFunction(): ", false},
      {"not a function", "NotAFunction = 3", L"NotAFunction", L"LUA ERROR NotAFunction(): ", false},
      {"function that fails", "function Fails(id, t) error('bad ' .. t.k) end", L"Fails", L"LUA ERROR Fails(): ",
       false},
      {"unknown receiver", "GuiObjSetProps(ID, {['send.to'] = 'Nobody'})", nullptr,
       L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() can't find GuiObject for send.to = \"Nobody\" Call made "
       L"from file: ",
       true},
      {"props not a table", "GuiObjSetProps(ID, 'x')", nullptr,
       L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() invalid props argument", true, true},
      {"appID out of range", "GuiObjSetProps(100000, {})", nullptr,
       L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() invalid appID argument", true, true},
      {"appID not a number", "GuiObjSetProps({}, {})", nullptr,
       L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() invalid appID argument", true, true},
      // sanitize: appIDs no integer conversion may see.
      {"appID NaN", "GuiObjSetProps(0/0, {})", nullptr,
       L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() invalid appID argument", true, true},
      {"appID 1e300", "GuiObjSetProps(1e300, {})", nullptr,
       L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() invalid appID argument", true, true},
      {"appID minus infinity", "GuiObjSetProps(-1/0, {})", nullptr,
       L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() invalid appID argument", true, true},
      {"run-time value of appID NaN is nil",
       "if GuiObjGetRunTimePropValue(0/0, 'Volume', {'!name'}) == nil then error('nil') end", nullptr, L"LUA ERROR: ",
       false},
      {"run-time value of appID 1e300 is nil",
       "if GuiObjGetRunTimePropValue(1e300, 'Volume', {'!name'}) == nil then error('nil') end", nullptr, L"LUA ERROR: ",
       false},
      {"endless recursion", "local function f() return 1 + f() end f()", nullptr, L"LUA ERROR: ", false},
  };
  DebugOutput();
  for (const Row& r : rows) {
    log->received.clear();
    Script(r.script);
    app_.LoadScript(L"s.lua");
    if (r.function) {
      CPropBag payload;
      payload.SetString(L"k", L"v");
      app_.CallLuaFunction(r.function, payload);
    }
    std::wstring output = DebugOutput();
    EXPECT_EQ(output.rfind(r.message, 0), 0u) << r.label << ": " << WideToUtf8(output);
    EXPECT_EQ(lua_gettop(app_.GetLuaState()), 0) << r.label;
    if (r.onFirstApp && app_.GetAppId() != 0) continue;
    ASSERT_EQ(log->received.size(), 1u) << r.label;
    const std::wstring* message = log->received[0].GetStringPtr(L"message");
    ASSERT_NE(message, nullptr) << r.label;
    EXPECT_EQ(message->rfind(r.message, 0), 0u) << r.label << ": " << WideToUtf8(*message);
    EXPECT_EQ(log->received[0].Has(L"lua_lineno"), r.hostError) << r.label;
  }
  (void)volume;
}

// Skin scripts compute but reach no files, programs, native modules or precompiled code: each
// attempt is one LUA_ERROR and leaves the marker file unmade.
TEST_F(AppTest, ScriptsCannotReachFilesProgramsOrNativeCode) {
  CRecorder* log = Make(L"Log");
  app_.AddOnEvent(L"LUA_ERROR", L"Log", CPropBag());
  std::string marker = sandbox_.Path("marker");
  struct Row {
    const char* label;
    std::string script;
  } rows[] = {
      {"os.execute", "os.execute('touch " + marker + "')"},
      {"io.open", "local f = io.open('" + marker + "', 'w') f:write('x') f:close()"},
      {"io.popen", "io.popen('touch " + marker + "')"},
      {"require of a C module", "require('io')"},
      {"package.loadlib", "package.loadlib('libc.so.6', 'system')"},
      {"dofile", "dofile('" + marker + "')"},
      {"loadfile", "loadfile('" + marker + "')"},
      {"debug", "debug.getinfo(1)"},
      {"precompiled chunk by loadstring", "assert(loadstring(string.dump(function() return 1 end)))"},
      {"precompiled chunk by load",
       "local s = string.dump(function() return 1 end) local done = false "
       "assert(load(function() if done then return nil end done = true return s end))"},
      {"precompiled chunk by loadstring, written out", "assert(loadstring('\\27LuaQ\\0\\1\\4\\8\\4\\8\\0'))"},
      {"precompiled chunk by load, its mark a piece of its own",
       "local pieces, i = {'\\27', 'LuaQ\\0\\1\\4\\8\\4\\8\\0'}, 0 "
       "assert(load(function() i = i + 1 return pieces[i] end))"},
      {"string.dump", "string.dump(function() end)"},
      {"collectgarbage", "collectgarbage('stop')"},
      {"gcinfo", "gcinfo()"},
      {"newproxy", "newproxy(true)"},
      {"the environment of the thread", "getfenv(0)"},
      {"a new environment for the thread", "setfenv(0, {})"},
      {"the environment of a library function", "getfenv(print)"},
      {"a new environment for a host function", "setfenv(GuiObjSetProps, {})"},
  };
  for (const Row& r : rows) {
    log->received.clear();
    Script(r.script);
    app_.LoadScript(L"s.lua");
    DebugOutput();
    EXPECT_EQ(log->received.size(), 1u) << r.label;
    EXPECT_FALSE(std::filesystem::exists(marker)) << r.label;
    EXPECT_EQ(lua_gettop(app_.GetLuaState()), 0) << r.label;
  }
  // What skins compute with is there, text chunks load, and coroutines run.
  log->received.clear();
  Script(
      "local t = {3, 1, 2} table.sort(t) assert(t[1] == 1)\n"
      "assert(string.format('%d', math.floor(2.5)) == '2')\n"
      "assert(loadstring('return 7')() == 7)\n"
      "local co = coroutine.create(function(a) coroutine.yield(a + 1) end)\n"
      "assert(select(2, coroutine.resume(co, 1)) == 2)\n"
      // the environments of the scripts' own functions, and a reader whose empty piece ends it
      "local env = setmetatable({}, {__index = _G})\n"
      "local function f() x = 1 end\n"
      "assert(setfenv(f, env) == f and getfenv(f) == env)\n"
      "f() assert(env.x == 1 and x == nil)\n"
      "assert(getfenv() == _G and getfenv(1) == _G)\n"
      "local i, pieces = 0, {'return ', '8', '', 'error()'}\n"
      "assert(load(function() i = i + 1 return pieces[i] end)() == 8)\n");
  app_.LoadScript(L"s.lua");
  EXPECT_TRUE(log->received.empty()) << WideToUtf8(DebugOutput());
}

// The library functions the sandbox gives deadlines of its own give Lua's results and errors.
TEST_F(AppTest, LibraryFunctionsWithDeadlinesKeepTheirResults) {
  CRecorder* log = Make(L"Log");
  app_.AddOnEvent(L"LUA_ERROR", L"Log", CPropBag());
  struct Row {
    const char* label;
    const char* script;  // asserts what Lua's own gives
  } rows[] = {
      {"sort of numbers",
       "local t = {5, 3, 9, 1, 3, -2, 7.5} table.sort(t) assert(table.concat(t, ' ') == '-2 1 3 3 5 7.5 9')"},
      {"sort of texts",
       "local t = {'pear', 'apple', 'fig', '', 'banana'} table.sort(t)\n"
       "assert(table.concat(t, ',') == ',apple,banana,fig,pear')"},
      {"sort with nil for comparator",
       "local t = {2, 3, 1} table.sort(t, nil) assert(table.concat(t, ' ') == '1 2 3')"},
      {"sort with a comparator",
       "local t = {1, 4, 2, 3} table.sort(t, function(a, b) return a > b end)\n"
       "assert(table.concat(t, ' ') == '4 3 2 1')"},
      {"sort by the values' own order",
       "local mt = {__lt = function(a, b) return a.v < b.v end} local t = {}\n"
       "for i, v in ipairs({3, 1, 2}) do t[i] = setmetatable({v = v}, mt) end table.sort(t)\n"
       "assert(t[1].v == 1 and t[2].v == 2 and t[3].v == 3)"},
      {"sort of values without an order",
       "local ok, e = pcall(table.sort, {1, 'a', 2})\n"
       "assert(not ok and e:find('attempt to compare %a+ with %a+'), e)"},
      {"sort of no table",
       "local ok, e = pcall(function() table.sort(nil) end)\n"
       "assert(e:find(\"bad argument #1 to 'sort' %(table expected, got nil%)\"), e)"},
      {"sort with a comparator that is not a function",
       "local ok, e = pcall(function() table.sort({2, 1}, 5) end)\n"
       "assert(e:find(\"bad argument #2 to 'sort'\"), e)"},
      {"max and min of numbers and their texts",
       "assert(math.max(3, '10', -1, 2.5) == 10 and math.min(3, '10', ' -1 ', 2.5) == -1)\n"
       "assert(math.max('0x10', 2) == 16 and math.max(7) == 7 and math.min('0') == 0)"},
      {"max of a text that is no number",
       "local ok, e = pcall(function() return math.max(1, 'x') end)\n"
       "assert(e:find(\"bad argument #2 to 'max' %(number expected, got string%)\"), e)"},
      {"min of nothing",
       "local ok, e = pcall(function() return math.min() end)\n"
       "assert(e:find(\"bad argument #1 to 'min' %(number expected, got no value%)\"), e)"},
      {"char of numbers and their texts",
       "assert(string.char(72, '105', 33.0, '0') == 'Hi!\\0' and string.char() == '')"},
      {"char of a code out of range",
       "local ok, e = pcall(function() return string.char(65, '256') end)\n"
       "assert(e:find(\"bad argument #2 to 'char' %(invalid value%)\"), e)"},
      {"format of numbers and texts, the texts kept as written",
       "local s = string.format('%d|%-3d|%5.1f|%x|%%|%s|%s|%q|%c', '42', '5', '2.5', '255', '0x10', 7, '1', '65')\n"
       "assert(s == '42|5  |  2.5|ff|%|0x10|7|\"1\"|A', s)"},
      {"format of a text that is no number",
       "local ok, e = pcall(function() return string.format('%s %d', 'a', 'b') end)\n"
       "assert(e:find(\"bad argument #3 to 'format' %(number expected, got string%)\"), e)"},
  };
  for (const Row& r : rows) {
    log->received.clear();
    lumetra::testing::WriteFile(sandbox_.Path("s.lua"), r.script);
    app_.LoadScript(L"s.lua");
    EXPECT_TRUE(log->received.empty()) << r.label << ": " << WideToUtf8(DebugOutput());
  }
}

// A call into the scripts that runs past its time limit fails as a Lua error, however the
// script tries to go on, and ends within a second of its limit: also where a single function
// of the libraries, or a single instruction, works for as long as the memory budget lets it,
// and the script calls it in a loop. The next call runs as usual.
TEST_F(AppTest, ScriptsThatRunPastTheirTimeLimitFail) {
  CRecorder* log = Make(L"Log");
  // A dialog whose person answers at once: the waits for a person do not count, the script's
  // own time between them does.
  class CAnsweredAtOnce : public CRecorder {
  public:
    bool ReceiveAction(CPropBag&) override {
      return WhileAPersonAnswers([] { return true; });
    }
  };
  Make<CAnsweredAtOnce>(L"Dialog");
  const std::string id = std::to_string(app_.GetAppId());
  app_.AddOnEvent(L"LUA_ERROR", L"Log", CPropBag());
  constexpr int kLimitMs = 200;
  Script(
      "function Fine(id, props) GuiObjSetProps(id, {['send.to'] = 'Log', fine = props.k}) end\n"
      "function Spin() while true do end end\n");
  app_.LoadScript(L"s.lua");
  struct Row {
    const char* label;
    std::string script;       // loaded, when set
    const wchar_t* function;  // else called
    const char* setup = "";   // loaded first, with all the time it needs: what the row works on
    const char* ends = "script ran longer than 200 ms";  // the error's text, or part of it
  } rows[] = {
      {"a loop", "while true do end", nullptr},
      {"a loop that catches the error", "while true do pcall(Spin) end", nullptr},
      {"a handler that loops too", "xpcall(Spin, Spin) while true do end", nullptr},
      {"a coroutine", "coroutine.wrap(Spin)()", nullptr},
      {"a coroutine resumed without end",
       "local co = coroutine.create(function() while true do coroutine.yield() end end)\n"
       "while true do coroutine.resume(co) end",
       nullptr},
      {"a replacement function of gsub", "string.gsub('abc', '.', Spin)", nullptr},
      {"a pattern that backs up for ages", "string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')", nullptr},
      {"a reader of load", "load(function() while true do end end)", nullptr},
      // one C call each, in which the count hook never comes
      {"a plain search of a long needle that nearly matches everywhere",
       "string.find(string.rep('a', 4 * 1024 * 1024), string.rep('a', 1024 * 1024) .. 'b', 1, true)", nullptr},
      {"a search without specials is plain too",
       "string.find(string.rep('a', 4 * 1024 * 1024), string.rep('a', 1024 * 1024) .. 'b')", nullptr},
      {"rep of an empty string to the largest count, endlessly", "while true do string.rep('', 2^31 - 1) end", nullptr},
      {"rep of a short string, endlessly", "while true do local s = string.rep('ab', 2^20) end", nullptr},
      {"rep with a separator, which this Lua does not take", "while true do local s = string.rep('ab', 2^20, ',') end",
       nullptr},
      // texts of numbers read one by one, or texts compared, as long as the budget lets them be
      {"max of many long number texts", "local n = math.max(unpack(data))", nullptr,
       "local s = string.rep('1', 2^24) data = {} for i = 1, 7000 do data[i] = s end"},
      {"min of many long number texts", "local n = math.min(unpack(data))", nullptr,
       "local s = string.rep('1', 2^24) data = {} for i = 1, 7000 do data[i] = s end"},
      {"char of many long number texts", "local s = string.char(unpack(data))", nullptr,
       "local s = string.rep('0', 2^24) data = {} for i = 1, 7000 do data[i] = s end"},
      {"format of many long number texts", "local s = string.format(string.rep('%d', 7000), unpack(data))", nullptr,
       "local s = string.rep('0', 2^24) data = {} for i = 1, 7000 do data[i] = s end"},
      {"sort of long texts without a comparator", "table.sort(data)", nullptr,
       "local a, b = string.rep('x', 2^22) .. 'a', string.rep('x', 2^22) .. 'b'\n"
       "data = {} for i = 1, 4096 do data[i] = i % 2 == 0 and a or b end"},
      // calls of library functions that each work through all the row's data, in a loop; the
      // data and the garbage of the turns the collector has not reached yet stay far inside the
      // memory budget, so that only the time limit can end the loop, however many turns a fast
      // machine runs before it
      {"gsub of a long text", "while true do data:gsub('b', 'cc') end", nullptr, "data = string.rep('ab', 2^22)"},
      {"gsub with a library function", "while true do data:gsub('%a', string.upper) end", nullptr,
       "data = string.rep('ab', 2^20)"},
      {"format of long texts", "while true do local s = string.format('%s%s%q', data, data, data) end", nullptr,
       "data = string.rep('x', 2^21)"},
      {"table.concat of a long list", "while true do local s = table.concat(data) end", nullptr,
       "data = {} for i = 1, 2^20 do data[i] = 'xxxxxxxx' end"},
      {"table.concat with a separator", "while true do local s = table.concat(data, ', ') end", nullptr,
       "data = {} for i = 1, 2^19 do data[i] = 'x' end"},
      {"sort with a library function for comparator", "while true do table.sort(data, rawequal) end", nullptr,
       "data = {} for i = 1, 2^20 do data[i] = i end"},
      {"sort with a comparator of the script", "while true do table.sort(data, function(a, b) return a > b end) end",
       nullptr, "data = {} for i = 1, 2^20 do data[i] = i end"},
      {"sort without a comparator", "while true do table.sort(data) end", nullptr,
       "data = {} for i = 1, 2^20 do data[i] = (i * 7919) % 1000003 end"},
      {"insert and remove at the front of a long list",
       "while true do table.insert(data, 1, 0) table.remove(data, 1) end", nullptr,
       "data = {} for i = 1, 2^20 - 1 do data[i] = i end"},
      {"maxn of a long list", "while true do local n = table.maxn(data) end", nullptr,
       "data = {} for i = 1, 2^20 - 1 do data[i] = i end"},
      {"reverse and upper of a long text", "while true do local s = data:reverse():upper() end", nullptr,
       "data = string.rep('x', 2^22)"},
      {"char of many codes", "while true do local s = string.char(unpack(data)) end", nullptr,
       "data = {} for i = 1, 7000 do data[i] = 65 end"},
      {"tostring of a value that makes a long text", "while true do local s = tostring(data) end", nullptr,
       "data = setmetatable({}, {__tostring = function() return string.rep('x', 2^22) end})"},
      {"byte of a long range", "local t = {data:byte(1, -1)}", nullptr, "data = string.rep('x', 2^20)",
       "string slice too long"},
      {"unpack of the largest range", "while true do unpack({}, 1, 2^31 - 1) end", nullptr, "",
       "too many results to unpack"},
      // single instructions that each work through a long text, in a loop
      {"concatenation of long texts", "while true do local s = data .. data .. data .. data .. data .. data end",
       nullptr, "data = string.rep('x', 2^22)"},
      {"concatenation in a coroutine",
       "coroutine.wrap(function() while true do local s = data .. data .. data .. data .. data .. data end end)()",
       nullptr, "data = string.rep('x', 2^22)"},
      {"comparison of long texts", "local a, b = data[1], data[2] while true do local c = a < b end", nullptr,
       "data = {string.rep('x', 2^23) .. 'a', string.rep('x', 2^23) .. 'b'}"},
      {"a long number text in arithmetic", "while true do local n = data + 0 end", nullptr,
       "data = string.rep('1', 2^24)"},
      {"a function the host calls", "", L"Spin"},
      {"dialogs answered at once, a million times (more than the limit lets be)",
       "for i = 1, 1000000 do GuiObjSetProps(" + id + ", {['send.to'] = 'Dialog'}) end", nullptr},
  };
  for (const Row& r : rows) {
    log->received.clear();
    app_.SetScriptTimeLimit(10 * 60 * 1000);
    lumetra::testing::WriteFile(sandbox_.Path("setup.lua"), std::string("data = nil\n") + r.setup);
    app_.LoadScript(L"setup.lua");
    ASSERT_TRUE(log->received.empty()) << r.label << ": the setup failed";
    app_.SetScriptTimeLimit(kLimitMs);
    const auto start = ThreadTime();
    if (r.function) {
      app_.CallLuaFunction(r.function, CPropBag());
    } else {
      lumetra::testing::WriteFile(sandbox_.Path("loop.lua"), r.script);
      app_.LoadScript(L"loop.lua");
    }
    // processor time, which a loaded machine does not stretch as it stretches the clock's
    const double used = (ThreadTime() - start).count();
    EXPECT_LT(used, kLimitMs / 1000.0 + 1.0) << r.label;
    ASSERT_EQ(log->received.size(), 1u) << r.label;
    const std::wstring* message = log->received[0].GetStringPtr(L"message");
    ASSERT_NE(message, nullptr) << r.label;
    EXPECT_NE(message->find(Utf8ToWide(r.ends)), std::wstring::npos) << r.label << ": " << WideToUtf8(*message);
    EXPECT_EQ(lua_gettop(app_.GetLuaState()), 0) << r.label;
    log->received.clear();
    CPropBag payload;
    payload.SetString(L"k", L"after");
    app_.CallLuaFunction(L"Fine", payload);
    ASSERT_EQ(log->received.size(), 1u) << r.label;
    EXPECT_EQ(log->received[0].GetStringPtr(L"fine") ? *log->received[0].GetStringPtr(L"fine") : L"", L"after")
        << r.label;
  }
  DebugOutput();
}

// The scripts of a skin hold at most their budget: what passes it fails as "not enough memory"
// in the script, the host functions fail the same way in a full state, the garbage goes before
// the next call, and a state whose scripts keep it full fails the host's calls as script errors.
TEST_F(AppTest, ScriptsThatFillTheirMemoryBudgetFailAndTheStateRecovers) {
  // The budget is under test, not the clock: filling it takes seconds under the sanitizers, and
  // a call that ran past its time on a loaded machine would fail for want of room for the
  // time-out's message instead.
  app_.SetScriptTimeLimit(10 * 60 * 1000);
  CRecorder* volume = Make(L"Volume");
  volume->SetRect(GuiRect::FromXYWH(0, 0, 40, 10));
  CRecorder* log = Make(L"Log");
  app_.AddOnEvent(L"LUA_ERROR", L"Log", CPropBag());
  Script(
      "local function Full(hold)\n"
      "  local s, size = 'x', 0\n"
      "  pcall(function() while true do s = s .. s hold[#hold + 1] = s end end)\n"
      // then ever smaller pieces, each new (one equal to a string held takes no room), until not
      // even a small one fits; the function is made first, as making one takes room too
      "  local function add() hold[#hold + 1] = s:sub(1, size) .. #hold end\n"
      "  size = #s\n"
      "  while size >= 64 do\n"
      "    if not pcall(add) then size = size / 2 end\n"
      "  end\n"
      "end\n"
      "function Fill()\n"
      "  local names, props, hold = {'!width', '!height'}, {['send.to'] = 'Volume', [1] = 1, [2] = 2}, {}\n"
      "  Full(hold)\n"
      "  for i = 1, 100 do pcall(GuiObjGetRunTimePropValue, ID, 'Volume', names) end\n"
      "  for i = 1, 100 do pcall(GuiObjSetProps, ID, props) end\n"
      "  error(12345, 0)\n"
      "end\n"
      "function Keep() kept = {} Full(kept) end\n"
      "function Big(id, props)\n"
      "  local s = string.rep('y', 16 * 1024 * 1024)\n"
      "  GuiObjSetProps(id, {['send.to'] = 'Log', size = #s, text = props.k})\n"
      "end\n");
  auto value = [&](const wchar_t* name) {
    const std::wstring* v = log->received.empty() ? nullptr : log->received[0].GetStringPtr(name);
    return v ? *v : std::wstring(L"(none)");
  };
  app_.LoadScript(L"s.lua");
  ASSERT_TRUE(log->received.empty()) << WideToUtf8(DebugOutput());
  app_.CallLuaFunction(L"Fill", CPropBag());
  ASSERT_EQ(log->received.size(), 1u);
  EXPECT_EQ(value(L"message"), L"LUA ERROR Fill(): 12345");
  // What Fill held is garbage now, and gone: 16 MB fit again.
  log->received.clear();
  CPropBag payload;
  payload.SetString(L"k", L"room again");
  app_.CallLuaFunction(L"Big", payload);
  ASSERT_EQ(log->received.size(), 1u) << WideToUtf8(DebugOutput());
  EXPECT_EQ(value(L"size"), std::to_wstring(16 * 1024 * 1024));
  EXPECT_EQ(value(L"text"), L"room again");
  // Scripts that keep their state full: the host's calls fail in the scripts, not in the host.
  log->received.clear();
  app_.CallLuaFunction(L"Keep", CPropBag());
  EXPECT_TRUE(log->received.empty()) << WideToUtf8(DebugOutput());
  app_.CallLuaFunction(L"Big", payload);
  ASSERT_EQ(log->received.size(), 1u);
  EXPECT_EQ(value(L"message"), L"LUA ERROR Big(): not enough memory");
  EXPECT_EQ(lua_gettop(app_.GetLuaState()), 0);
  DebugOutput();
}

TEST_F(AppTest, ScriptsReachObjectsThroughTheHostFunctions) {
  CRecorder* volume = Make(L"Volume");
  volume->SetRect(GuiRect::FromXYWH(0, 0, 40, 10));
  CRecorder* log = Make(L"Log");
  app_.AddOnEvent(L"LUA_ERROR", L"Log", CPropBag());
  Script(
      "GuiObjSetProps(ID, {['send.to'] = 'Volume', hidden = 'T'})\n"
      "local t = GuiObjGetRunTimePropValue(ID, 'Volume', {'!width', '!bogus'})\n"
      "local missing = GuiObjGetRunTimePropValue(ID, 'Nobody', {'!width'})\n"
      "local bad = GuiObjGetRunTimePropValue(ID, {}, {'!width'})\n"
      "local count = 0 for k, v in pairs(missing) do count = count + 1 end\n"
      "GuiObjSetProps(ID, {['send.to'] = 'Log', width = t['!width'], bogus = tostring(t['!bogus']),\n"
      "                   missing = tostring(count), bad = tostring(bad)})\n"
      "function OnClicked(id, props) GuiObjSetProps(id, {['send.to'] = 'Log', got = props.payload}) end\n");
  app_.LoadScript(L"s.lua");
  EXPECT_TRUE(volume->IsHidden());
  ASSERT_EQ(log->received.size(), 1u);
  CPropBag& b = log->received[0];
  EXPECT_EQ(*b.GetStringPtr(L"width"), L"40");
  EXPECT_EQ(*b.GetStringPtr(L"bogus"), L"nil");
  EXPECT_EQ(*b.GetStringPtr(L"missing"), L"0");
  EXPECT_EQ(*b.GetStringPtr(L"bad"), L"nil");
  // An ACTION with lua.function calls the script with the payload.
  CPropBag payload;
  payload.SetString(L"payload", L"p1");
  volume->AddOnEventLua(L"Clicked", L"OnClicked", payload);
  volume->FireEvent(L"Clicked", nullptr);
  ASSERT_EQ(log->received.size(), 2u);
  EXPECT_EQ(*log->received[1].GetStringPtr(L"got"), L"p1");
}

TEST_F(AppTest, AnErrorInTheErrorHandlerDoesNotReportItselfForever) {
  Script("function OnError(id, props) error('again') end\nerror('first')");
  app_.AddOnEventLua(L"LUA_ERROR", L"OnError", CPropBag());
  app_.LoadScript(L"s.lua");
  SUCCEED();
}

TEST(W32AppGui, CommandsReachEveryHandlerLastHookedFirst) {
  CW32AppGui gui;
  std::vector<std::wstring> calls;
  gui.OnExecuteCommand.Hook([&](const std::wstring& c, CPropBag&) { calls.push_back(L"first:" + c); });
  gui.OnExecuteCommand.Hook([&](const std::wstring& c, CPropBag&) { calls.push_back(L"second:" + c); });
  CPropBag bag;
  bag.SetString(L"execute.command", L"PlayerPlay");
  gui.GetApp()->ReceiveAction(bag);
  EXPECT_EQ(calls, (std::vector<std::wstring>{L"second:PlayerPlay", L"first:PlayerPlay"}));
  EXPECT_EQ(gui.GetWindowHandle(L"NoSuchWindow"), nullptr);
  EXPECT_EQ(*gui.GetApp()->GetVariable(L"SYS_PLATFORM"), L"WINDOWS");
  CW32AppGui quiet;
  quiet.GetApp()->ReceiveAction(bag);  // nothing hooked: nothing happens
}

}  // namespace
}  // namespace GuiLib
