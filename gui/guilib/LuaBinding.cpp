// The skin's scripts: one Lua 5.1 state per application object, script files and function
// calls in protected mode, and the three host functions scripts call back with. Every script
// failure becomes the application's event "LUA_ERROR" and debugger output, never an error of
// the engine.
#include "gui/guilib/AppGui.h"

#include "gui/guilib/GuiUtil.h"

#include <win/base.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <set>

namespace GuiLib {

namespace {

// The text of the error value on top of the stack; a value that is no string (error({}),
// error(nil)) has no text, and says so instead of being read as one.
std::wstring ErrorText(lua_State* L) {
  size_t length = 0;
  const char* text = lua_isstring(L, -1) ? lua_tolstring(L, -1, &length) : nullptr;
  if (!text) return L"(error object is a " + Utf8ToWide(luaL_typename(L, -1)) + L" value)";
  return Utf8ToWide(text, length);
}

std::wstring ToWide(lua_State* L, int index) {
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return text ? Utf8ToWide(text, length) : std::wstring();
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
  static const wchar_t kInvalidAppId[] = L"GUILIB LUA C CALL ERROR: CAppGui::LuaGuiObjSetProps() invalid appID argument";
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
  target->ReceiveAction(bag);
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
  std::wstring objectName = ToWide(L, 2);
  std::set<std::wstring> names;
  lua_pushnil(L);
  while (lua_next(L, 3) != 0) {
    lua_pushvalue(L, -1);
    names.insert(ToWide(L, -1));
    lua_pop(L, 2);
  }
  IActionObject* object = app->FindByName(objectName);
  lua_newtable(L);
  for (const std::wstring& name : names) {
    std::wstring value;
    if (!object || !object->GetRunTimePropValue(name, value)) continue;
    lua_pushstring(L, WideToUtf8(name).c_str());
    lua_pushstring(L, WideToUtf8(value).c_str());
    lua_settable(L, -3);
  }
  return 1;
}

int LuaOutputDebugString(lua_State* L) {
  if (lua_isstring(L, 1)) OutputDebugStringW(ToWide(L, 1).c_str());
  return 0;
}

// A skin is downloaded code: its scripts get the libraries that compute (base, table, string,
// math; coroutines come with base) and none that reach files, programs, native modules or the
// interpreter's insides, and may not load precompiled chunks, which can break the interpreter.
constexpr char kBinaryChunkMark = '\033';

int RefuseBinaryChunk(lua_State* L) {
  lua_pushnil(L);
  lua_pushliteral(L, "precompiled chunks are not loaded");
  return 2;
}

// loadstring (text [, name]) for text only.
int LuaLoadString(lua_State* L) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  if (length > 0 && text[0] == kBinaryChunkMark) return RefuseBinaryChunk(L);
  const char* name = luaL_optstring(L, 2, text);
  if (luaL_loadbuffer(L, text, length, name) == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

// load (function [, name]): the pieces are gathered first, so the first byte can be checked.
int LuaLoad(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  const char* name = luaL_optstring(L, 2, "=(load)");
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (;;) {
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    if (!lua_isstring(L, -1)) return luaL_error(L, "reader function must return a string");
    luaL_addvalue(&buffer);
  }
  luaL_pushresult(&buffer);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  if (length > 0 && text[0] == kBinaryChunkMark) return RefuseBinaryChunk(L);
  if (luaL_loadbuffer(L, text, length, name) == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

void OpenSkinLibraries(lua_State* L) {
  static const luaL_Reg kLibraries[] = {
      {"", luaopen_base}, {LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string},
      {LUA_MATHLIBNAME, luaopen_math}};
  for (const luaL_Reg& library : kLibraries) {
    lua_pushcfunction(L, library.func);
    lua_pushstring(L, library.name);
    lua_call(L, 1, 0);
  }
  for (const char* name : {"dofile", "loadfile"}) {
    lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
  }
  lua_pushcfunction(L, LuaLoadString);
  lua_setfield(L, LUA_GLOBALSINDEX, "loadstring");
  lua_pushcfunction(L, LuaLoad);
  lua_setfield(L, LUA_GLOBALSINDEX, "load");
}

}  // namespace

void CAppGui::OpenLua() {
  m_lua = luaL_newstate();
  if (!m_lua) return;
  lua_gc(m_lua, LUA_GCSTOP, 0);
  OpenSkinLibraries(m_lua);
  lua_gc(m_lua, LUA_GCRESTART, 0);
  static const struct {
    const char* name;
    lua_CFunction function;
  } kHostFunctions[] = {{"GuiObjSetProps", LuaGuiObjSetProps},
                        {"GuiObjGetRunTimePropValue", LuaGuiObjGetRunTimePropValue},
                        {"OutputDebugString", LuaOutputDebugString}};
  for (const auto& f : kHostFunctions) {
    lua_pushcclosure(m_lua, f.function, 0);
    lua_setfield(m_lua, LUA_GLOBALSINDEX, f.name);
  }
}

void CAppGui::CloseLua() {
  if (m_lua) lua_close(m_lua);
  m_lua = nullptr;
}

void CAppGui::ReportLuaError(CPropBag& bag) {
  std::wstring message;
  bag.GetString(L"message", message);
  OutputDebugStringW((message + L"\n").c_str());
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
  std::string path = WideToUtf8(m_skinDirectory + file);
  if (luaL_loadfile(m_lua, path.c_str()) != 0 || lua_pcall(m_lua, 0, LUA_MULTRET, 0) != 0) {
    CPropBag bag;
    bag.SetString(L"message", L"LUA ERROR: " + ErrorText(m_lua));
    lua_settop(m_lua, top);
    ReportLuaError(bag);
  }
  lua_settop(m_lua, top);
}

void CAppGui::CallLuaFunction(const std::wstring& function, const CPropBag& payload) {
  if (!m_lua) return;
  int top = lua_gettop(m_lua);
  lua_getfield(m_lua, LUA_GLOBALSINDEX, WideToUtf8(function).c_str());
  lua_pushnumber(m_lua, m_appId);
  lua_newtable(m_lua);
  for (const auto& [name, value] : payload) {
    lua_pushstring(m_lua, WideToUtf8(name).c_str());
    lua_pushstring(m_lua, WideToUtf8(value).c_str());
    lua_settable(m_lua, -3);
  }
  if (lua_pcall(m_lua, 2, 0, 0) != 0) {
    CPropBag bag;
    bag.SetString(L"message", L"LUA ERROR " + function + L"(): " + ErrorText(m_lua));
    lua_settop(m_lua, top);
    ReportLuaError(bag);
  }
  lua_settop(m_lua, top);
}

}  // namespace GuiLib
