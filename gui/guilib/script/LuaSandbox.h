// The bounds of skin scripts: a Lua state whose allocator keeps to a memory budget, a deadline
// that ends any call of the host into a script that runs past it (as a Lua error), and the
// libraries a downloaded script gets. GUI thread only, like the state.
#pragma once

#include "gui/guilib/base/PersonWait.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct lua_State;

namespace GuiLib {

// What one skin's scripts may hold at once, and how long one call into them may run.
constexpr size_t kScriptMemoryBudget = size_t(64) << 20;
constexpr int32_t kScriptTimeLimitMs = 5000;

// One per state, owned by whoever made the state and outliving it; the allocator's user data,
// so that every thread (coroutine) of the state reaches it.
struct CScriptLimits {
  size_t used = 0;  // bytes the state holds
  size_t budget = kScriptMemoryBudget;
  std::chrono::milliseconds timeLimit{kScriptTimeLimitMs};
  std::chrono::steady_clock::time_point deadline;
  int calls = 0;            // host calls into scripts under way; they nest
  int waits = 0;            // the modal waits (WhileAPersonAnswers) under way when the call began
  unsigned ended = 0;       // EndRunningScripts' count when the outermost call began
  bool ending = false;      // the call began after EndRunningScripts: its shorter limit holds
  bool collecting = false;  // the host's own collection between calls, which the budget lets be
  bool overtime = false;    // a large block was refused because the call was past its deadline
};

// A state with the skin libraries open (base without dofile, loadfile, collectgarbage, gcinfo
// and newproxy; getfenv and setfenv only on Lua functions; load and loadstring of text only;
// xpcall with its handler run after the error has unwound; table; string without dump, with
// the guarded pattern functions; math), or null.
lua_State* NewSkinLuaState(CScriptLimits* limits);

// Held across each call of the host into the state (running a chunk, calling a function): the
// outermost one sets the deadline, and leaves the state as it found it; one inside it shares
// that deadline, unless it is made from a modal loop the outer one waits in (WhileAPersonAnswers) or the
// program's end came after the outer one began: then it has a limit of its own.
class CScriptCall {
public:
  explicit CScriptCall(lua_State* L);
  ~CScriptCall();
  CScriptCall(const CScriptCall&) = delete;
  CScriptCall& operator=(const CScriptCall&) = delete;

private:
  lua_State* m_lua;
  CScriptLimits* m_limits;
  // The limits of the call around this one, when this one had limits of its own.
  struct Outer {
    std::chrono::steady_clock::time_point deadline;
    unsigned ended;
    int waits;
    bool ending;
    bool overtime;
  };
  std::optional<Outer> m_outer;
};

// Raises the time-limit error when a call is under way and past its deadline, or was under way
// when EndRunningScripts was called; for C code that can run long between two instructions of
// the interpreter.
void CheckScriptDeadline(lua_State* L);

// The text to report for a failed call's error text: a "not enough memory" that the deadline
// caused (a large block refused past it) says so instead.
std::string ScriptErrorText(lua_State* L, const std::string& text);

// Ends every call into scripts under way now, from any thread: each fails at its next look at
// the deadline. The program is ending: later calls run for kEndingTimeLimitMs at most.
constexpr int32_t kEndingTimeLimitMs = 250;
void EndRunningScripts();

// Replaces string.find, match, gmatch (and its old name gfind) and gsub (LuaPatterns.cpp).
void OpenSkinPatterns(lua_State* L);

}  // namespace GuiLib
