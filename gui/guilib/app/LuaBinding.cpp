// The skin's scripts: one Lua 5.1 state per application object (its bounds in LuaSandbox.cpp),
// script files and function calls in protected mode, and the three host functions scripts call
// back with. Every script failure becomes the application's event "LUA_ERROR" and debugger
// output, never an error of the engine.
#include "gui/guilib/app/AppGui.h"

#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/script/LuaSandbox.h"

#include <win/base.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace GuiLib {

namespace {

// The text of a string or number value, empty for any other. A number is written as Lua
// writes it, without the conversion in place that would allocate: outside a protected call an
// allocation past the script's budget would end the process, and inside one it would jump
// over the destructors of the host's objects.
std::wstring ToWide(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TNUMBER) {
    char text[64];
    std::snprintf(text, sizeof(text), LUA_NUMBER_FMT, static_cast<LUA_NUMBER>(lua_tonumber(L, index)));
    return Utf8ToWide(text);
  }
  size_t length = 0;
  const char* text = lua_type(L, index) == LUA_TSTRING ? lua_tolstring(L, index, &length) : nullptr;
  return text ? Utf8ToWide(text, length) : std::wstring();
}

// The text of the error value on top of the stack; a value that is no string (error({}),
// error(nil)) has no text, and says so instead of being read as one.
std::wstring ErrorText(lua_State* L) {
  if (!lua_isstring(L, -1)) return L"(error object is a " + Utf8ToWide(luaL_typename(L, -1)) + L" value)";
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    return Utf8ToWide(ScriptErrorText(L, std::string(text, length)));
  }
  return ToWide(L, -1);
}

void ReportHostError(lua_State* L, CAppGui* app, const std::wstring& error) {
  std::wstring source = L"Unknown";
  int line = 0;
  lua_Debug ar;
  if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "nSl", &ar)) {
    source = Utf8ToWide(ar.source ? ar.source : "");
    line = ar.currentline;
  }
  std::wstring message = error + L" Call made from file: " + source + L" on line " + std::to_wstring(line) + L".";
  if (!app) {
    OutputDebugStringW((message + L"\n").c_str());
    return;
  }
  CPropBag bag;
  bag.SetString(L"message", message);
  bag.SetString(L"lua_source", source);
  bag.SetString(L"lua_lineno", std::to_wstring(line));
  app->ReportLuaError(bag);
}

// The application object a script's appID number names; null for NaN, infinities and numbers
// outside the table's range, which no integer conversion may see.
CAppGui* AppOfNumber(lua_State* L, int index) {
  lua_Number n = lua_tonumber(L, index);
  if (!(n > -1.0 && n < 2147483648.0)) return nullptr;
  return CAppGui::FromId(static_cast<int32_t>(n));
}

int LuaGuiObjSetProps(lua_State* L) {
  static const wchar_t kInvalidAppId[] =
      L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() invalid appID argument";
  if (!lua_isnumber(L, 1)) {
    ReportHostError(L, CAppGui::FromId(0), kInvalidAppId);
    return 0;
  }
  if (!lua_istable(L, 2)) {
    ReportHostError(L, CAppGui::FromId(0),
                    L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() invalid props argument");
    return 0;
  }
  CAppGui* app = AppOfNumber(L, 1);
  if (!app) {
    ReportHostError(L, CAppGui::FromId(0), kInvalidAppId);
    return 0;
  }
  CPropBag bag;
  lua_pushnil(L);
  while (lua_next(L, 2) != 0) {
    // Copies, so lua_tolstring does not turn a number key into a string under lua_next.
    lua_pushvalue(L, -2);
    lua_pushvalue(L, -2);
    std::wstring key = ToWide(L, -2), value = ToWide(L, -1);
    lua_pop(L, 3);
    bag.SetString(key, value);
  }
  std::wstring receiver;
  if (!bag.GetString(L"send.to", receiver)) bag.GetString(L"send_to", receiver);
  if (receiver.empty()) return 0;
  IActionObject* target = app->FindByName(receiver);
  if (!target) {
    ReportHostError(L, app,
                    L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() can't find GuiObject for send.to = \"" +
                        receiver + L"\"");
    return 0;
  }
  // The action may run a host command that throws: no C++ exception may cross the
  // interpreter's C frames, so it ends here as a reported failure of this call.
  std::wstring failure;
  try {
    target->ReceiveAction(bag);
  } catch (const std::exception& e) {
    failure = L": " + Utf8ToWide(e.what());
  } catch (...) {
    failure = L".";
  }
  if (!failure.empty()) {
    ReportHostError(L, app,
                    L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() the action for send.to = \"" + receiver +
                        L"\" failed" + failure);
  }
  return 0;
}

typedef std::vector<std::pair<std::string, std::string>> PropertyValues;

// Where MakePropertyTable leaves its table: a protected call gives back no values.
const char kPropertyTableKey = 0;

int MakePropertyTable(lua_State* L) {
  const PropertyValues* values = static_cast<const PropertyValues*>(lua_touserdata(L, 1));
  lua_pushlightuserdata(L, const_cast<char*>(&kPropertyTableKey));
  lua_newtable(L);
  for (const auto& [name, value] : *values) {
    lua_pushstring(L, name.c_str());
    lua_pushstring(L, value.c_str());
    lua_settable(L, -3);
  }
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 0;
}

int LuaGuiObjGetRunTimePropValue(lua_State* L) {
  if (!lua_isnumber(L, 1) || !lua_isstring(L, 2) || !lua_istable(L, 3)) {
    lua_pushnil(L);
    return 1;
  }
  CAppGui* app = AppOfNumber(L, 1);
  if (!app) {
    lua_pushnil(L);
    return 1;
  }
  // The table is made in a protected call, and the host's objects are gone before its error,
  // if any, goes on.
  int status;
  {
    std::set<std::wstring> names;
    lua_pushnil(L);
    while (lua_next(L, 3) != 0) {
      names.insert(ToWide(L, -1));
      lua_pop(L, 1);
    }
    IActionObject* object = app->FindByName(ToWide(L, 2));
    PropertyValues values;
    for (const std::wstring& name : names) {
      std::wstring value;
      if (object && object->GetRunTimePropValue(name, value)) values.emplace_back(WideToUtf8(name), WideToUtf8(value));
    }
    status = lua_cpcall(L, MakePropertyTable, &values);
  }
  if (status != 0) return lua_error(L);
  lua_pushlightuserdata(L, const_cast<char*>(&kPropertyTableKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_pushlightuserdata(L, const_cast<char*>(&kPropertyTableKey));
  lua_pushnil(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 1;
}

int LuaOutputDebugString(lua_State* L) {
  if (lua_isstring(L, 1)) OutputDebugStringW(ToWide(L, 1).c_str());
  return 0;
}

int RegisterHostFunctions(lua_State* L) {
  static const luaL_Reg kHostFunctions[] = {{"GuiObjSetProps", LuaGuiObjSetProps},
                                            {"GuiObjGetRunTimePropValue", LuaGuiObjGetRunTimePropValue},
                                            {"OutputDebugString", LuaOutputDebugString}};
  for (const luaL_Reg& f : kHostFunctions) {
    lua_pushcclosure(L, f.func, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, f.name);
  }
  return 0;
}

}  // namespace

void CAppGui::OpenLua() {
  m_lua = NewSkinLuaState(&m_scriptLimits);
  if (m_lua && lua_cpcall(m_lua, RegisterHostFunctions, nullptr) != 0) CloseLua();
}

void CAppGui::SetScriptTimeLimit(int32_t ms) { m_scriptLimits.timeLimit = std::chrono::milliseconds(ms); }

void CAppGui::CloseLua() {
  if (m_lua) lua_close(m_lua);
  m_lua = nullptr;
}

void CAppGui::ReportLuaError(CPropBag& bag) {
  std::wstring message;
  bag.GetString(L"message", message);
  GuiReportSkinProblem(message);
  // A LUA_ERROR binding whose own script fails would report itself without end: an error
  // raised while one is being reported goes to the debugger output only.
  if (m_reportingLuaError) return;
  m_reportingLuaError = true;
  FireEvent(L"LUA_ERROR", &bag);
  m_reportingLuaError = false;
}

void CAppGui::LoadScript(const std::wstring& file) {
  if (!m_lua) return;
  int top = lua_gettop(m_lua);
  std::wstring path = m_skinDirectory + file;
  std::wstring error;
  std::string chunk;
  if (GuiReadFileIn(m_skinDirectory, file, chunk) != GuiFileRead::kDone) {
    error = L"cannot open " + path;
  } else {
    // A first line starting with "#" is skipped, its line end kept for the line numbers.
    size_t start = 0;
    if (!chunk.empty() && chunk[0] == '#') {
      size_t end = chunk.find('\n');
      chunk.erase(0, end == std::string::npos ? chunk.size() : end);
      start = chunk.empty() ? 0 : 1;
    }
    if (chunk.size() > start && chunk[start] == '\033') {
      error = L"precompiled chunks are not loaded: " + path;
    } else {
      std::string name = "@" + WideToUtf8(path);
      CScriptCall call(m_lua);
      if (luaL_loadbuffer(m_lua, chunk.data(), chunk.size(), name.c_str()) != 0 ||
          lua_pcall(m_lua, 0, LUA_MULTRET, 0) != 0)
        error = ErrorText(m_lua);
    }
  }
  lua_settop(m_lua, top);
  if (!error.empty()) {
    CPropBag bag;
    bag.SetString(L"message", L"LUA ERROR: " + error);
    ReportLuaError(bag);
  }
}

namespace {

struct FunctionCall {
  std::string function;
  int32_t appId;
  PropertyValues payload;
};

// Everything that touches the state is in the protected call: pushing the name and the table
// allocates, and may fail when the scripts hold their whole budget.
int CallFunction(lua_State* L) {
  const FunctionCall* call = static_cast<const FunctionCall*>(lua_touserdata(L, 1));
  lua_getfield(L, LUA_GLOBALSINDEX, call->function.c_str());
  lua_pushnumber(L, call->appId);
  lua_newtable(L);
  for (const auto& [name, value] : call->payload) {
    lua_pushstring(L, name.c_str());
    lua_pushstring(L, value.c_str());
    lua_settable(L, -3);
  }
  lua_call(L, 2, 0);
  return 0;
}

}  // namespace

void CAppGui::CallLuaFunction(const std::wstring& function, const CPropBag& payload) {
  if (!m_lua) return;
  int top = lua_gettop(m_lua);
  FunctionCall call{WideToUtf8(function), m_appId, {}};
  for (const auto& [name, value] : payload) call.payload.emplace_back(WideToUtf8(name), WideToUtf8(value));
  std::wstring error;
  {
    CScriptCall scope(m_lua);
    if (lua_cpcall(m_lua, CallFunction, &call) != 0) error = ErrorText(m_lua);
  }
  lua_settop(m_lua, top);
  if (!error.empty()) {
    CPropBag bag;
    bag.SetString(L"message", L"LUA ERROR " + function + L"(): " + error);
    ReportLuaError(bag);
  }
}

}  // namespace GuiLib
