// The bounds of skin scripts: the budgeted allocator, the deadline hook and the trimmed
// libraries. A skin is downloaded code: its scripts get the libraries that compute (base,
// table, string, math; coroutines come with base) and none that reach files, programs, native
// modules, the collector or the interpreter's insides, and may not load precompiled chunks,
// which can break the interpreter.
#include "gui/guilib/script/LuaSandbox.h"

#include <win/base.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <time.h>

namespace GuiLib {

namespace {

// Instructions between two looks at the clock; a look costs about as much as a few of them.
// One instruction can work through a text as long as the budget allows (a number read from
// it, a comparison), so a loop of such instructions runs a hundred of them past the deadline
// at most. Every call of a function is looked at too: a library function can work through a
// list or text as long as the budget allows in one call (table.concat, table.insert at the
// front, sort), which in a loop would come dozens of times between two counted looks.
constexpr int kHookInstructions = 100;
constexpr int kHookMask = LUA_MASKCOUNT | LUA_MASKCALL;
// Bytes a C loop of the libraries adds between two looks at the clock.
constexpr size_t kBytesPerCheck = size_t(1) << 20;
// A block at least this much larger is refused once the call is past its deadline: one
// instruction or call can copy as much as the budget holds (a concatenation of long texts).
constexpr size_t kLargeBlock = size_t(64) << 10;

std::atomic<unsigned> g_ended{0};

// The states with a call under way on this thread.
thread_local std::vector<CScriptLimits*> t_running;

// The steady clock as the kernel last ticked it: a few milliseconds late at most, and a look
// at it costs a fraction of a precise one, which matters at every call of a function.
std::chrono::steady_clock::time_point CoarseNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::steady_clock::time_point(std::chrono::seconds(now.tv_sec) +
                                               std::chrono::nanoseconds(now.tv_nsec));
}

bool PastDeadline(const CScriptLimits& limits) {
  return g_ended.load(std::memory_order_relaxed) != limits.ended || CoarseNow() >= limits.deadline;
}

// Growing a block past the budget is refused, which Lua raises as "not enough memory" in the
// script; so is a large one past the call's deadline. Freeing and shrinking never are, as Lua
// expects.
void* Allocate(void* ud, void* block, size_t oldSize, size_t newSize) {
  CScriptLimits* limits = static_cast<CScriptLimits*>(ud);
  if (newSize == 0) {
    std::free(block);
    limits->used -= oldSize;
    return nullptr;
  }
  if (newSize > oldSize && !limits->collecting) {
    if (newSize - oldSize > limits->budget - limits->used) return nullptr;
    if (newSize - oldSize >= kLargeBlock && limits->calls > 0 && PastDeadline(*limits)) {
      limits->overtime = true;
      return nullptr;
    }
  }
  void* moved = std::realloc(block, newSize);
  if (!moved) {
    if (newSize > oldSize) return nullptr;
    moved = block;  // a shrink that could not move keeps its block
  }
  limits->used = limits->used - oldSize + newSize;
  return moved;
}

// Every call into the state is protected; reaching here is a fault of the host, and Lua ends
// the process after it.
int Panic(lua_State* L) {
  const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(no message)";
  OutputDebugStringA((std::string("Unprotected error in a skin script: ") + text + "\n").c_str());
  return 0;
}

void OnHook(lua_State* L, lua_Debug*) { CheckScriptDeadline(L); }

constexpr char kBinaryChunkMark = '\033';  // Lua takes a chunk beginning so for precompiled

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
// nil or an empty piece ends the chunk.
int LuaLoad(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  const char* name = luaL_optstring(L, 2, "=(load)");
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (;;) {
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1) || (lua_isstring(L, -1) && lua_objlen(L, -1) == 0)) {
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

// The function whose environment getfenv or setfenv names (a function, or a level counted
// from the caller, 1 when optional and absent), pushed. Only the scripts' own Lua functions
// qualify: not a C function (the host's and the libraries'), nor level 0, the thread's
// globals that every script shares.
void PushOwnFunction(lua_State* L, bool optional, const char* name) {
  if (lua_isfunction(L, 1)) {
    lua_pushvalue(L, 1);
  } else {
    int level = optional ? luaL_optint(L, 1, 1) : luaL_checkint(L, 1);
    luaL_argcheck(L, level > 0, 1, "level must be positive");
    lua_Debug ar;
    if (lua_getstack(L, level, &ar) == 0) luaL_argerror(L, 1, "invalid level");
    lua_getinfo(L, "f", &ar);
    if (lua_isnil(L, -1)) luaL_error(L, "no function environment for tail call at level %d", level);
  }
  if (lua_iscfunction(L, -1)) luaL_error(L, "'%s' of a host function is not allowed", name);
}

int LuaGetfenv(lua_State* L) {
  PushOwnFunction(L, true, "getfenv");
  lua_getfenv(L, -1);
  return 1;
}

int LuaSetfenv(lua_State* L) {
  luaL_checktype(L, 2, LUA_TTABLE);
  PushOwnFunction(L, false, "setfenv");
  lua_pushvalue(L, 2);
  if (lua_setfenv(L, -2) == 0) luaL_error(L, "'setfenv' cannot change environment of given object");
  return 1;
}

// xpcall (f, handler), with the handler run once the error has unwound. Lua 5.1 runs it at the
// error itself, and when the error comes from the count hook that is inside the hook, where no
// hook comes: a handler that loops there would never end. Memory errors skip the handler, as
// in Lua's own.
int LuaXpcall(lua_State* L) {
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_insert(L, 1);  // the handler below the function
  int status = lua_pcall(L, 0, LUA_MULTRET, 0);
  if (status == 0) {
    lua_pushboolean(L, 1);
    lua_replace(L, 1);
    return lua_gettop(L);
  }
  if (status != LUA_ERRMEM) {
    lua_pushvalue(L, 1);
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) != 0) {
      lua_pop(L, 1);
      lua_pushliteral(L, "error in error handling");
    }
  }
  lua_pushboolean(L, 0);
  lua_insert(L, -2);
  return 2;
}

CScriptLimits* LimitsOf(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return static_cast<CScriptLimits*>(ud);
}

// Whether the call ends because the program does, rather than at its own time limit.
bool EndedByProgram(const CScriptLimits& limits) {
  return g_ended.load(std::memory_order_relaxed) != limits.ended || limits.ending;
}

constexpr char kEndedText[] = "script ended: the program is ending";
constexpr char kOvertimeFormat[] = "script ran longer than %d ms";

// string.rep (s, n): one C call whose count Lua's own never bounds ("" repeated 2^31 times
// runs for seconds without an instruction of the interpreter). A result past the budget fails
// before any work, and the deadline is looked at as the result grows.
int StringRep(lua_State* L) {
  size_t length = 0;
  const char* s = luaL_checklstring(L, 1, &length);
  lua_Number count = luaL_checknumber(L, 2);
  if (!(count >= 1) || length == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  CScriptLimits* limits = LimitsOf(L);
  if (count > static_cast<lua_Number>(limits->budget / length)) {
    lua_pushliteral(L, "not enough memory");
    return lua_error(L);
  }
  // The result is made in one block of the state's by doubling what is there, then the text is
  // made of it: Lua's buffer, which adds a byte at a time and joins its pieces over and over,
  // takes most of a second for a few megabytes under the sanitizers.
  const size_t total = static_cast<size_t>(count) * length;
  char* made = static_cast<char*>(lua_newuserdata(L, total));
  std::memcpy(made, s, length);
  size_t done = length, added = length;
  while (done < total) {
    const size_t n = std::min(done, total - done);
    std::memcpy(made + done, made, n);
    done += n;
    added += n;
    if (added >= kBytesPerCheck) {
      added = 0;
      CheckScriptDeadline(L);
    }
  }
  lua_pushlstring(L, made, total);
  return 1;
}

// Lua's own function that a wrapper below replaces, run in the wrapper's frame, so its errors
// name it as ever.
int RunOriginal(lua_State* L) { return lua_tocfunction(L, lua_upvalueindex(1))(L); }

// Argument INDEX, when a text that reads as a number, replaced by the number, with the deadline
// looked at first. Reading one goes through all of its text in C, and a call can be given
// thousands of texts as long as the budget allows; the functions that take them read each the
// same way, so the result is the same.
void ReadNumberText(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) return;
  CheckScriptDeadline(L);
  const lua_Number number = lua_tonumber(L, index);
  if (number == 0 && !lua_isnumber(L, index)) return;
  lua_pushnumber(L, number);
  lua_replace(L, index);
}

// math.max, math.min, string.char: every argument is a number.
int WithNumbersRead(lua_State* L) {
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) ReadNumberText(L, i);
  return RunOriginal(L);
}

// string.format (format, ...): the arguments of the numeric conversions are read first; a text
// for %s or %q stays as written. A conversion Lua refuses is refused there, whatever is read.
int StringFormat(lua_State* L) {
  size_t length = 0;
  const char* p = luaL_checklstring(L, 1, &length);
  const char* const end = p + length;
  const int top = lua_gettop(L);
  for (int arg = 1; arg < top && (p = static_cast<const char*>(std::memchr(p, '%', end - p))) && ++p < end; ++p) {
    if (*p == '%') continue;
    while (p < end && *p != '\0' && std::strchr("-+ #0", *p)) ++p;
    while (p < end && ((*p >= '0' && *p <= '9') || *p == '.')) ++p;
    if (p == end) break;
    ++arg;
    if (*p != '\0' && std::strchr("cdiouxXeEfgG", *p)) ReadNumberText(L, arg);
  }
  return RunOriginal(L);
}

int LessThan(lua_State* L) {
  lua_pushboolean(L, lua_lessthan(L, 1, 2));
  return 1;
}

// table.sort (t [, comp]): without a comparator Lua's compares in C, where no hook comes, and
// two long texts take as long to compare as they are long. Given the same order as a function
// (the second upvalue), each comparison is a call, which the hook looks at.
int TableSort(lua_State* L) {
  if (lua_isnoneornil(L, 2)) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(2));
  }
  return RunOriginal(L);
}

// LIBRARY.NAME replaced by WRAPPER, with Lua's own function and EXTRA, when given, for upvalues.
void Wrap(lua_State* L, const char* library, const char* name, lua_CFunction wrapper, lua_CFunction extra = nullptr) {
  lua_getfield(L, LUA_GLOBALSINDEX, library);
  lua_getfield(L, -1, name);
  if (extra) lua_pushcfunction(L, extra);
  lua_pushcclosure(L, wrapper, extra ? 2 : 1);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

int OpenLibraries(lua_State* L) {
  static const luaL_Reg kLibraries[] = {{"", luaopen_base},
                                        {LUA_TABLIBNAME, luaopen_table},
                                        {LUA_STRLIBNAME, luaopen_string},
                                        {LUA_MATHLIBNAME, luaopen_math}};
  for (const luaL_Reg& library : kLibraries) {
    lua_pushcfunction(L, library.func);
    lua_pushstring(L, library.name);
    lua_call(L, 1, 0);
  }
  // The collector's switches would let a script stop it and fill the budget with garbage;
  // newproxy gives finalizers, which run wherever the collector happens to step.
  for (const char* name : {"dofile", "loadfile", "collectgarbage", "gcinfo", "newproxy"}) {
    lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
  }
  const luaL_Reg kReplaced[] = {{"loadstring", LuaLoadString},
                                {"load", LuaLoad},
                                {"getfenv", LuaGetfenv},
                                {"setfenv", LuaSetfenv},
                                {"xpcall", LuaXpcall}};
  for (const luaL_Reg& f : kReplaced) {
    lua_pushcfunction(L, f.func);
    lua_setfield(L, LUA_GLOBALSINDEX, f.name);
  }
  lua_getfield(L, LUA_GLOBALSINDEX, LUA_STRLIBNAME);
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  lua_pushcfunction(L, StringRep);
  lua_setfield(L, -2, "rep");
  lua_pop(L, 1);
  Wrap(L, LUA_MATHLIBNAME, "max", WithNumbersRead);
  Wrap(L, LUA_MATHLIBNAME, "min", WithNumbersRead);
  Wrap(L, LUA_STRLIBNAME, "char", WithNumbersRead);
  Wrap(L, LUA_STRLIBNAME, "format", StringFormat);
  Wrap(L, LUA_TABLIBNAME, "sort", TableSort, LessThan);
  OpenSkinPatterns(L);
  return 0;
}

}  // namespace

static void OnModalWaitEnded(int depthLeft, std::chrono::steady_clock::duration waited);

lua_State* NewSkinLuaState(CScriptLimits* limits) {
  SetModalWaitEnded(&OnModalWaitEnded);
  lua_State* L = lua_newstate(Allocate, limits);
  if (!L) return nullptr;
  lua_atpanic(L, Panic);
  lua_gc(L, LUA_GCSTOP, 0);
  if (lua_cpcall(L, OpenLibraries, nullptr) != 0) {
    lua_close(L);
    return nullptr;
  }
  lua_gc(L, LUA_GCRESTART, 0);
  // Coroutines take the hook of the thread that makes them.
  lua_sethook(L, OnHook, kHookMask, kHookInstructions);
  return L;
}

CScriptCall::CScriptCall(lua_State* L) : m_lua(L), m_limits(LimitsOf(L)) {
  const unsigned ended = g_ended.load();
  if (m_limits->calls++ > 0) {
    if (ended == m_limits->ended && ModalWaitDepth() == m_limits->waits) return;
    // A call made from a modal loop that the call around it waits in (a dialog's button), or
    // inside one that the program's end came during (the shutdown's handlers, run from such a
    // loop), is a later call with a limit of its own, the ending's once the program ends. The
    // call around it has its own back when this one returns, and is still ended if the
    // program's end came.
    m_outer = Outer{m_limits->deadline, m_limits->ended, m_limits->waits, m_limits->ending, m_limits->overtime};
  } else {
    t_running.push_back(m_limits);
  }
  auto now = std::chrono::steady_clock::now();
  m_limits->deadline = now + m_limits->timeLimit;
  m_limits->ended = ended;
  m_limits->waits = ModalWaitDepth();
  m_limits->overtime = false;
  m_limits->ending = ended != 0 && m_limits->timeLimit.count() > kEndingTimeLimitMs;
  if (m_limits->ending) m_limits->deadline = now + std::chrono::milliseconds(kEndingTimeLimitMs);
}

CScriptCall::~CScriptCall() {
  if (m_outer) {
    m_limits->deadline = m_outer->deadline;
    m_limits->ended = m_outer->ended;
    m_limits->waits = m_outer->waits;
    m_limits->ending = m_outer->ending;
    m_limits->overtime = m_outer->overtime;
    // past this call's deadline the hook came at every instruction; the outer call has its own
    lua_sethook(m_lua, OnHook, kHookMask, kHookInstructions);
  }
  if (--m_limits->calls != 0) return;
  auto running = std::find(t_running.begin(), t_running.end(), m_limits);
  if (running != t_running.end()) t_running.erase(running);
  lua_sethook(m_lua, OnHook, kHookMask, kHookInstructions);
  // Lua 5.1 does not collect before it fails an allocation, and collects only when its debt
  // comes due: garbage left near the budget could fail every later call. Between calls the
  // garbage goes (no finalizer runs: scripts cannot make one).
  if (m_limits->used > m_limits->budget / 2) {
    // The cycle's end shrinks the string table into a new block, which must not fail for want
    // of the room the cycle is making.
    m_limits->collecting = true;
    lua_gc(m_lua, LUA_GCCOLLECT, 0);
    m_limits->collecting = false;
  }
}

// The calls made from the loop are over. The calls that began outside any deeper wait are
// those this one held up (the deeper waits held up the calls inside this one only).
static void OnModalWaitEnded(int depthLeft, std::chrono::steady_clock::duration waited) {
  for (CScriptLimits* limits : t_running)
    if (limits->waits == depthLeft) limits->deadline += waited;
}

void CheckScriptDeadline(lua_State* L) {
  CScriptLimits* limits = LimitsOf(L);
  if (!limits || limits->calls == 0 || !PastDeadline(*limits)) return;
  // From here every instruction fails, so a script that catches the error (pcall, xpcall, a
  // coroutine) cannot go on either: each frame ends at its next instruction.
  lua_sethook(L, OnHook, kHookMask, 1);
  if (EndedByProgram(*limits)) luaL_error(L, kEndedText);
  luaL_error(L, kOvertimeFormat, static_cast<int>(limits->timeLimit.count()));
}

std::string ScriptErrorText(lua_State* L, const std::string& text) {
  CScriptLimits* limits = LimitsOf(L);
  // Lua's own text for a refused block, where a coroutine may have put its place before it:
  // the refusal was the deadline's
  static const std::string kRefused = "not enough memory";
  if (!limits || !limits->overtime || text.size() < kRefused.size() ||
      text.compare(text.size() - kRefused.size(), kRefused.size(), kRefused) != 0)
    return text;
  char overtime[64];
  std::snprintf(overtime, sizeof overtime, kOvertimeFormat, static_cast<int>(limits->timeLimit.count()));
  return text.substr(0, text.size() - kRefused.size()) + (EndedByProgram(*limits) ? kEndedText : overtime);
}

void EndRunningScripts() { g_ended.fetch_add(1); }

}  // namespace GuiLib
