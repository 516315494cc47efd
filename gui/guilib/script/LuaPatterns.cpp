// string.find, match, gmatch (gfind) and gsub for skin scripts: Lua 5.1's pattern functions with
// the two bounds its own matcher lacks.
//
// What bounds the matcher. It walks the pattern item by item; it calls itself again only to
// try a choice it may have to take back: once per single-character class followed by "*", "+",
// "-" or "?", and once per capture opened or closed (at most 32 captures). Every other item
// (a plain class, %b, %f, a back-reference, an anchor) is matched in the same call. So the
// depth of the recursion is the number of such items along the pattern, and a pattern made of
// many of them, string.rep("a?", 100000), overflows the C stack of Lua 5.1's matcher. Here each
// call counts its depth and a pattern past kMaxMatchDepth fails with "pattern too complex", as
// later versions of Lua say, at the same depth they allow.
// The depth does not bound the time: every choice is tried again for each way the items after
// it can match, so string.rep("a*", 20) .. "b" against a line of "a"s runs for ages inside one
// C call, where the interpreter's count hook never comes. So the matcher counts its steps and
// looks at the script's deadline every kStepsPerCheck of them.
//
// Everything else is as in Lua 5.1: a pattern ends at its first zero byte (use %z for one),
// gmatch takes "^" as a plain character, and the error texts are Lua's.
#include "gui/guilib/script/LuaSandbox.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cctype>
#include <cstring>

namespace GuiLib {

namespace {

constexpr int kMaxMatchDepth = 200;
constexpr unsigned kStepsPerCheck = 1u << 16;
constexpr ptrdiff_t kCaptureUnfinished = -1;
constexpr ptrdiff_t kCapturePosition = -2;
constexpr char kEscape = '%';
constexpr char kSpecials[] = "^$*+?.([%-";

// One match of a pattern against a subject. Holds no object with a destructor: Lua errors
// leave it by a long jump.
class CMatcher {
public:
  CMatcher(lua_State* L, const char* subject, size_t length) : L(L), m_begin(subject), m_end(subject + length) {}

  // The end of a match of pattern at s, or null; the captures are those of that match.
  const char* MatchAt(const char* s, const char* pattern) {
    m_level = 0;
    m_depth = 0;
    return Match(s, pattern);
  }
  int Level() const { return m_level; }
  // Pushes capture i of the match s..e (the whole match when there are none).
  void PushCapture(int i, const char* s, const char* e);
  // Pushes every capture, or the whole match when there are none and s is given.
  int PushCaptures(const char* s, const char* e);

private:
  const char* Match(const char* s, const char* p);
  const char* ClassEnd(const char* p);
  bool SingleMatch(const char* s, const char* p, const char* ep);
  const char* MaxExpand(const char* s, const char* p, const char* ep);
  const char* MinExpand(const char* s, const char* p, const char* ep);
  const char* StartCapture(const char* s, const char* p, ptrdiff_t what);
  const char* EndCapture(const char* s, const char* p);
  const char* MatchBalance(const char* s, const char* p);
  const char* MatchBackReference(const char* s, int l);
  void Step() {
    if (++m_steps % kStepsPerCheck == 0) CheckScriptDeadline(L);
  }

  lua_State* L;
  const char* m_begin;
  const char* m_end;
  int m_level = 0;  // captures opened
  int m_depth = 0;
  unsigned m_steps = 0;
  struct {
    const char* init;
    ptrdiff_t length;
  } m_capture[LUA_MAXCAPTURES];
};

bool MatchClass(int c, int cl) {
  bool result;
  switch (std::tolower(cl)) {
    case 'a':
      result = std::isalpha(c);
      break;
    case 'c':
      result = std::iscntrl(c);
      break;
    case 'd':
      result = std::isdigit(c);
      break;
    case 'l':
      result = std::islower(c);
      break;
    case 'p':
      result = std::ispunct(c);
      break;
    case 's':
      result = std::isspace(c);
      break;
    case 'u':
      result = std::isupper(c);
      break;
    case 'w':
      result = std::isalnum(c);
      break;
    case 'x':
      result = std::isxdigit(c);
      break;
    case 'z':
      result = c == 0;
      break;
    default:
      return cl == c;
  }
  return std::isupper(cl) ? !result : result;
}

// c against the set [ ... ] from p (at "[") to ec (at its "]").
bool MatchBracketClass(int c, const char* p, const char* ec) {
  bool found = true;
  if (p[1] == '^') {
    found = false;
    ++p;
  }
  while (++p < ec) {
    if (*p == kEscape) {
      ++p;
      if (MatchClass(c, static_cast<unsigned char>(*p))) return found;
    } else if (p[1] == '-' && p + 2 < ec) {
      p += 2;
      if (static_cast<unsigned char>(p[-2]) <= c && c <= static_cast<unsigned char>(*p)) return found;
    } else if (static_cast<unsigned char>(*p) == c) {
      return found;
    }
  }
  return !found;
}

const char* CMatcher::ClassEnd(const char* p) {
  switch (*p++) {
    case kEscape:
      if (*p == '\0') luaL_error(L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (*p == '^') ++p;
      // The first character is in the set even when it is "]".
      do {
        if (*p == '\0') luaL_error(L, "malformed pattern (missing ']')");
        if (*p++ == kEscape && *p != '\0') ++p;
      } while (*p != ']');
      return p + 1;
    default:
      return p;
  }
}

bool CMatcher::SingleMatch(const char* s, const char* p, const char* ep) {
  if (s >= m_end) return false;
  int c = static_cast<unsigned char>(*s);
  switch (*p) {
    case '.':
      return true;
    case kEscape:
      return MatchClass(c, static_cast<unsigned char>(p[1]));
    case '[':
      return MatchBracketClass(c, p, ep - 1);
    default:
      return static_cast<unsigned char>(*p) == c;
  }
}

const char* CMatcher::MatchBalance(const char* s, const char* p) {
  if (p[0] == '\0' || p[1] == '\0') luaL_error(L, "unbalanced pattern");
  if (s >= m_end || *s != p[0]) return nullptr;
  int open = 1;
  while (++s < m_end) {
    Step();
    if (*s == p[1]) {
      if (--open == 0) return s + 1;
    } else if (*s == p[0]) {
      ++open;
    }
  }
  return nullptr;
}

const char* CMatcher::MaxExpand(const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (SingleMatch(s + i, p, ep)) {
    Step();
    ++i;
  }
  // The longest run first, then one shorter each time the rest fails.
  for (; i >= 0; --i) {
    if (const char* r = Match(s + i, ep + 1)) return r;
  }
  return nullptr;
}

const char* CMatcher::MinExpand(const char* s, const char* p, const char* ep) {
  for (;;) {
    if (const char* r = Match(s, ep + 1)) return r;
    if (!SingleMatch(s, p, ep)) return nullptr;
    ++s;
  }
}

const char* CMatcher::StartCapture(const char* s, const char* p, ptrdiff_t what) {
  if (m_level >= LUA_MAXCAPTURES) luaL_error(L, "too many captures");
  m_capture[m_level].init = s;
  m_capture[m_level].length = what;
  ++m_level;
  const char* r = Match(s, p);
  if (!r) --m_level;
  return r;
}

const char* CMatcher::EndCapture(const char* s, const char* p) {
  int l = m_level - 1;
  while (l >= 0 && m_capture[l].length != kCaptureUnfinished) --l;
  if (l < 0) luaL_error(L, "invalid pattern capture");
  m_capture[l].length = s - m_capture[l].init;
  const char* r = Match(s, p);
  if (!r) m_capture[l].length = kCaptureUnfinished;
  return r;
}

const char* CMatcher::MatchBackReference(const char* s, int l) {
  l -= '1';
  if (l < 0 || l >= m_level || m_capture[l].length == kCaptureUnfinished) luaL_error(L, "invalid capture index");
  // A position capture has no text, and matches none.
  ptrdiff_t length = m_capture[l].length;
  if (length < 0 || m_end - s < length || std::memcmp(m_capture[l].init, s, size_t(length)) != 0) return nullptr;
  return s + length;
}

const char* CMatcher::Match(const char* s, const char* p) {
  if (++m_depth > kMaxMatchDepth) luaL_error(L, "pattern too complex");
  const char* result = nullptr;
  // Items that need no choice go on in this call.
  for (;;) {
    Step();
    if (*p == '\0') {
      result = s;
      break;
    }
    if (*p == '(') {
      result = p[1] == ')' ? StartCapture(s, p + 2, kCapturePosition) : StartCapture(s, p + 1, kCaptureUnfinished);
      break;
    }
    if (*p == ')') {
      result = EndCapture(s, p + 1);
      break;
    }
    if (*p == '$' && p[1] == '\0') {
      result = s == m_end ? s : nullptr;
      break;
    }
    if (*p == kEscape && p[1] == 'b') {
      s = MatchBalance(s, p + 2);
      if (!s) break;
      p += 4;
      continue;
    }
    if (*p == kEscape && p[1] == 'f') {
      p += 2;
      if (*p != '[') luaL_error(L, "missing '[' after '%%f' in pattern");
      const char* ep = ClassEnd(p);
      int previous = s == m_begin ? '\0' : static_cast<unsigned char>(s[-1]);
      int next = s < m_end ? static_cast<unsigned char>(*s) : '\0';
      if (MatchBracketClass(previous, p, ep - 1) || !MatchBracketClass(next, p, ep - 1)) break;
      p = ep;
      continue;
    }
    if (*p == kEscape && std::isdigit(static_cast<unsigned char>(p[1]))) {
      s = MatchBackReference(s, static_cast<unsigned char>(p[1]));
      if (!s) break;
      p += 2;
      continue;
    }
    const char* ep = ClassEnd(p);
    bool matched = SingleMatch(s, p, ep);
    if (*ep == '?') {
      if (matched && (result = Match(s + 1, ep + 1))) break;
      p = ep + 1;
      continue;
    }
    if (*ep == '*') {
      result = MaxExpand(s, p, ep);
      break;
    }
    if (*ep == '+') {
      result = matched ? MaxExpand(s + 1, p, ep) : nullptr;
      break;
    }
    if (*ep == '-') {
      result = MinExpand(s, p, ep);
      break;
    }
    if (!matched) break;
    ++s;
    p = ep;
  }
  --m_depth;
  return result;
}

void CMatcher::PushCapture(int i, const char* s, const char* e) {
  if (i >= m_level) {
    if (i != 0) luaL_error(L, "invalid capture index");
    lua_pushlstring(L, s, size_t(e - s));
    return;
  }
  ptrdiff_t length = m_capture[i].length;
  if (length == kCaptureUnfinished) luaL_error(L, "unfinished capture");
  if (length == kCapturePosition)
    lua_pushinteger(L, m_capture[i].init - m_begin + 1);
  else
    lua_pushlstring(L, m_capture[i].init, size_t(length));
}

int CMatcher::PushCaptures(const char* s, const char* e) {
  int n = m_level == 0 && s ? 1 : m_level;
  luaL_checkstack(L, n, "too many captures");
  for (int i = 0; i < n; ++i) PushCapture(i, s, e);
  return n;
}

// A start position counted from 1, negative ones from the end; 0 when before the start.
ptrdiff_t Position(ptrdiff_t position, size_t length) {
  if (position < 0) position += ptrdiff_t(length) + 1;
  return position >= 0 ? position : 0;
}

// A plain search costs up to the product of the two lengths (a long needle that nearly matches
// everywhere): the deadline is looked at every kStepsPerCheck bytes compared.
const char* FindPlain(lua_State* L, const char* s, size_t length, const char* p, size_t patternLength) {
  if (patternLength == 0) return s;
  if (patternLength > length) return nullptr;
  const char* last = s + (length - patternLength);
  size_t compared = 0;
  for (; s <= last; ++s) {
    s = static_cast<const char*>(std::memchr(s, *p, size_t(last - s) + 1));
    if (!s) return nullptr;
    if (std::memcmp(s + 1, p + 1, patternLength - 1) == 0) return s;
    compared += patternLength;
    if (compared >= kStepsPerCheck) {
      compared = 0;
      CheckScriptDeadline(L);
    }
  }
  return nullptr;
}

int FindOrMatch(lua_State* L, bool find) {
  size_t length = 0, patternLength = 0;
  const char* s = luaL_checklstring(L, 1, &length);
  const char* p = luaL_checklstring(L, 2, &patternLength);
  ptrdiff_t init = Position(luaL_optinteger(L, 3, 1), length) - 1;
  if (init < 0)
    init = 0;
  else if (size_t(init) > length)
    init = ptrdiff_t(length);
  if (find && (lua_toboolean(L, 4) || std::strpbrk(p, kSpecials) == nullptr)) {
    if (const char* at = FindPlain(L, s + init, length - size_t(init), p, patternLength)) {
      lua_pushinteger(L, at - s + 1);
      lua_pushinteger(L, at - s + ptrdiff_t(patternLength));
      return 2;
    }
  } else {
    bool anchor = *p == '^';
    if (anchor) ++p;
    CMatcher matcher(L, s, length);
    for (const char* from = s + init;; ++from) {
      if (const char* e = matcher.MatchAt(from, p)) {
        if (!find) return matcher.PushCaptures(from, e);
        lua_pushinteger(L, from - s + 1);
        lua_pushinteger(L, e - s);
        return matcher.PushCaptures(nullptr, nullptr) + 2;
      }
      if (anchor || from == s + length) break;
    }
  }
  lua_pushnil(L);
  return 1;
}

int StringFind(lua_State* L) { return FindOrMatch(L, true); }
int StringMatch(lua_State* L) { return FindOrMatch(L, false); }

// The iterator of gmatch; its upvalues are the subject, the pattern and where to go on.
int NextMatch(lua_State* L) {
  size_t length = 0;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &length);
  const char* p = lua_tostring(L, lua_upvalueindex(2));
  CMatcher matcher(L, s, length);
  for (lua_Integer at = lua_tointeger(L, lua_upvalueindex(3)); at <= lua_Integer(length); ++at) {
    const char* from = s + at;
    if (const char* e = matcher.MatchAt(from, p)) {
      // An empty match moves on by one, or the iteration would stand still.
      lua_Integer next = e - s;
      if (e == from) ++next;
      lua_pushinteger(L, next);
      lua_replace(L, lua_upvalueindex(3));
      return matcher.PushCaptures(from, e);
    }
  }
  return 0;
}

int StringGmatch(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, NextMatch, 3);
  return 1;
}

// The replacement text for the match s..e: %0 the match, %1-%9 its captures, "%" before any
// other character that character.
void AddReplacementText(CMatcher& matcher, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = b->L;
  size_t length = 0;
  const char* text = lua_tolstring(L, 3, &length);
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != kEscape) {
      luaL_addchar(b, text[i]);
      continue;
    }
    ++i;  // a "%" at the end takes the string's terminating zero, as Lua's does
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      luaL_addchar(b, text[i]);
    } else if (text[i] == '0') {
      luaL_addlstring(b, s, size_t(e - s));
    } else {
      matcher.PushCapture(text[i] - '1', s, e);
      luaL_addvalue(b);
    }
  }
}

void AddReplacement(CMatcher& matcher, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = b->L;
  switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
      AddReplacementText(matcher, b, s, e);
      return;
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      int n = matcher.PushCaptures(s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      matcher.PushCapture(0, s, e);
      lua_gettable(L, 3);
      break;
  }
  // false or nil keeps the match as it was.
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    lua_pushlstring(L, s, size_t(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
}

int StringGsub(lua_State* L) {
  size_t length = 0;
  const char* s = luaL_checklstring(L, 1, &length);
  const char* p = luaL_checkstring(L, 2);
  int type = lua_type(L, 3);
  int most = luaL_optint(L, 4, static_cast<int>(length + 1));
  luaL_argcheck(L, type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TFUNCTION || type == LUA_TTABLE, 3,
                "string/function/table expected");
  bool anchor = *p == '^';
  if (anchor) ++p;
  CMatcher matcher(L, s, length);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  const char* from = s;
  const char* end = s + length;
  int n = 0;
  while (n < most) {
    const char* e = matcher.MatchAt(from, p);
    if (e) {
      ++n;
      AddReplacement(matcher, &b, from, e);
    }
    if (e && e > from)
      from = e;
    else if (from < end)
      luaL_addchar(&b, *from++);
    else
      break;
    if (anchor) break;
  }
  luaL_addlstring(&b, from, size_t(end - from));
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

}  // namespace

void OpenSkinPatterns(lua_State* L) {
  static const luaL_Reg kFunctions[] = {{"find", StringFind},
                                        {"match", StringMatch},
                                        {"gmatch", StringGmatch},
                                        {"gfind", StringGmatch},
                                        {"gsub", StringGsub}};
  lua_getfield(L, LUA_GLOBALSINDEX, LUA_STRLIBNAME);
  for (const luaL_Reg& f : kFunctions) {
    lua_pushcfunction(L, f.func);
    lua_setfield(L, -2, f.name);
  }
  lua_pop(L, 1);
}

}  // namespace GuiLib
