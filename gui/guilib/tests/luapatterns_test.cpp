// The pattern functions (and rep) of skin scripts against Lua's own: the same answers and the
// same errors on a table of cases and on generated ones, and "pattern too complex" where Lua's
// would overflow the C stack.
#include "gui/guilib/script/LuaSandbox.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace GuiLib {
namespace {

// Every result of an expression, or its error, as one text.
const char kShow[] =
    "function Show(ok, ...)\n"
    "  local out = {tostring(ok)}\n"
    "  for i = 1, select('#', ...) do\n"
    "    local v = select(i, ...)\n"
    "    out[#out + 1] = type(v) == 'string' and string.format('%q', v) or tostring(v)\n"
    "  end\n"
    "  return table.concat(out, ' ')\n"
    "end\n"
    "function All(f, ...)\n"
    "  local out = {}\n"
    "  for a, b in f(...) do out[#out + 1] = tostring(a) .. '|' .. tostring(b) end\n"
    "  return table.concat(out, ',')\n"
    "end\n";

// Fixture with two Lua states, one with the stock libraries and one made by NewSkinLuaState. Both
// load the same Show and All helpers, so one expression text can run in each and the two answers
// compare as plain strings.
class SkinPatterns : public ::testing::Test {
protected:
  // The helpers go in last because they are globals that Run's chunks call by name. Show itself
  // needs select, string.format and table.concat, so the skin state has to offer these as well.
  void SetUp() override {
    lua_ = luaL_newstate();
    luaL_openlibs(lua_);
    skin_ = NewSkinLuaState(&limits_);
    ASSERT_NE(skin_, nullptr);
    // On failure luaL_dostring leaves its message on top of the stack, which is what
    // lua_tostring(L, -1) prints.
    for (lua_State* L : {lua_, skin_}) ASSERT_EQ(luaL_dostring(L, kShow), 0) << lua_tostring(L, -1);
  }
  // Runs before the fixture's members are destroyed, so limits_ is still alive while skin_ closes.
  void TearDown() override {
    lua_close(lua_);
    lua_close(skin_);
  }
  // Evaluates one expression and returns its results or its error as text, leaving the Lua stack
  // as it found it so a state can serve thousands of calls. For string.find('hello world', 'o w')
  // the text is "true 5 7"; an expression that raises an error gives "false" and the quoted
  // message.
  static std::string Run(lua_State* L, const std::string& expression) {
    // The inner pcall turns a run-time error into ordinary results, which Show then prints behind
    // the leading true or false.
    std::string chunk = "return Show(pcall(function() return " + expression + " end))";
    // Reached by text that does not compile or by a failure outside the inner pcall. The chunk
    // name "=t" makes Lua use t itself in messages, the same in both states, so that error texts
    // can be compared too.
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=t") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
      // The text is copied before the pop, because lua_tostring's pointer is only good while the
      // value is on the stack.
      std::string error = lua_tostring(L, -1);
      lua_pop(L, 1);
      return "not run: " + error;
    }
    // Strings were written with %q, which escapes zero bytes, so reading the result as a C string
    // does not cut it short.
    std::string shown = lua_tostring(L, -1);
    lua_pop(L, 1);
    return shown;
  }

  lua_State* lua_ = nullptr;
  // NewSkinLuaState gets the address of this member, so it has to outlive skin_.
  CScriptLimits limits_;
  lua_State* skin_ = nullptr;
};

// No expected answers are written down: the stock state supplies them, so a new case is just one
// more expression. Several cases sit on a boundary, such as 32 captures against 33, or a start of
// 6 against 10 in the five letters of 'hello'.
TEST_F(SkinPatterns, AnswerAndFailAsLuasOwn) {
  const char* const cases[] = {
      // find: positions, plain searches, starts
      "string.find('hello world', 'o w')",
      "string.find('hello world', 'o', 6)",
      "string.find('hello', 'l', -2)",
      "string.find('hello', 'l', -100)",
      "string.find('hello', 'l', 100)",
      "string.find('hello', '', 10)",
      "string.find('hello', '', 6)",
      "string.find('a.b', '.', 1, true)",
      "string.find('a+b', '+', 1, true)",
      "string.find('a+b', 'a+b')",
      "string.find('hello', '(l)(l)')",
      "string.find('hello', '()ll()')",
      "string.find('aaa', 'a-', 2)",
      "string.find('', '')",
      "string.find('', 'a*')",
      "string.find(12345, 34)",
      "string.find('x\\0y', 'y')",
      "string.find('x\\0y', '\\0y', 1, true)",
      // match: classes, sets, anchors, captures
      "string.match('key = value', '(%w+)%s*=%s*(%w+)')",
      "string.match('  trim  ', '^%s*(.-)%s*$')",
      "string.match('abc', '^(a)')",
      "string.match('abc', 'c$')",
      "string.match('a$c', 'a$c')",
      "string.match('abc', '^b')",
      "string.match('THE (quick) fox', '%((%a+)%)')",
      "string.match('f(a(b)c)d', '%b()')",
      "string.match('f(a(b c)d', '%b()')",
      "string.match('THE (quick) fox', '%f[%a]%a+')",
      "string.match('hello', '%f[%l]%l+$')",
      "string.match('hello', '(l)%1')",
      "string.match('x\\0y', 'x%zy')",
      "string.match('x\\0y', '[%z]')",
      "string.match('ABC123', '[^%d]+')",
      "string.match('a-b', '[a%-]+')",
      "string.match(']', '[]]')",
      "string.match('^x', '[^^]')",
      "string.match('a^', '[]^]+')",
      "string.match('b-', '[a-]+')",
      "string.match('hello', '.-l')",
      "string.match('hello', '.*l')",
      "string.match('hello', 'l+')",
      "string.match('hello', 'x?h')",
      "string.match('Hello', '%u')",
      "string.match('Hello', '%U+')",
      "string.match('a1_ \\t!', '%W+')",
      "string.match('0x1F', '%x+', 3)",
      "string.match('a.b', '%.')",
      "string.match(12345, '%d%d')",
      "string.match('abc', '(.)(.)(.)(.)')",
      "string.match('hello', '(h)(e)(l)(l)(o)')",
      "string.match('hello', '()')",
      "string.match('hello', '(()l)')",
      "string.match('abcabc', '(abc)%1$')",
      "string.match(string.rep('a', 150), string.rep('a?', 150) .. '$')",
      "string.match(string.rep('ab', 40), string.rep('(%a)', 32))",
      // errors
      "string.find('x', '[a')",
      "string.find('x', '%')",
      "string.find('x', '[%')",
      "string.match('hello', '%1')",
      "string.match('hello', '(()')",
      "string.match('hello', ')')",
      "string.match('hello', 'l)')",
      "string.match('abc', '%b')",
      "string.match('abc', '%ba')",
      "string.match('abc', '%fa')",
      "string.match('hello', '(l)%2')",
      "string.match('hello', '()%1')",
      "string.match(string.rep('a', 33), string.rep('(a)', 33))",
      "string.find({}, 'a')",
      "string.find('a')",
      "string.find('a', 'a', {})",
      // gsub: replacement texts, tables, functions, counts, anchors
      "string.gsub('hello world', 'o', '0')",
      "string.gsub('hello world', 'o', '0', 1)",
      "string.gsub('hello world', 'o', '0', 0)",
      "string.gsub('hello world', 'o', '0', -1)",
      "string.gsub('hello', '', '-')",
      "string.gsub('abc', '%w', '%0%0')",
      "string.gsub('abc', '(%w)', '%1-')",
      "string.gsub('abc', '%w', '%2')",
      "string.gsub('abc', '%w', '%')",
      "string.gsub('abc', '%w', '%x')",
      "string.gsub('abc', '%w', '%%')",
      "string.gsub('hello world', '%w+', {hello = 'HI'})",
      "string.gsub('hello world', '(%w+)', {hello = 3})",
      "string.gsub('hello world', '%w+', {hello = {}})",
      "string.gsub('hello world', '%w+', function(w) return w:upper() end)",
      "string.gsub('hello world', '(%w)(%w*)', function(a, b) return b .. a end)",
      "string.gsub('hello world', '%w+', function() return nil end)",
      "string.gsub('hello world', '%w+', function() return false end)",
      "string.gsub('hello world', '%w+', function() return {} end)",
      "string.gsub('abc', '^a', 'x')",
      "string.gsub('aaa', '^a', 'x')",
      "string.gsub('abc', 'b', 5)",
      "string.gsub('abc', 'b', true)",
      "string.gsub('x', '(', 'y')",
      "string.gsub('a,b,,c', ',', ';', 2^31)",
      "string.gsub('abc', '()', '%1')",
      "string.gsub('abc', 'x*', '-')",
      "string.gsub('', 'x*', '-')",
      "string.gsub('abc', '$', '!')",
      "string.gsub('a b c', '%s', '', 1.9)",
      "string.gsub(123, 2, 9)",
      // gmatch and its old name
      "All(string.gmatch, 'one two  three', '%a+')",
      "All(string.gmatch, 'k1=v1, k2=v2', '(%w+)=(%w+)')",
      "All(string.gmatch, 'abc', 'x*')",
      "All(string.gmatch, 'a^b', '^b')",
      "All(string.gmatch, 'abc', '()')",
      "All(string.gfind, 'a1b2', '%a(%d)')",
      "All(string.gmatch, 'x', '(')",
      "All(string.gmatch, 'x', '[')",
      "string.gmatch({}, 'a')",
      // rep, which skin scripts get in a form of their own too
      "string.rep('ab', 3)",
      "string.rep('xyz', 2.9)",
      "string.rep('ab', 1)",
      "string.rep('ab', 0)",
      "string.rep('ab', -1)",
      "string.rep('ab', 0/0)",
      "string.rep('', 5)",
      "string.rep(5, 2)",
      "string.rep(string.rep('z', 8191) .. 'y', 3)",
      "string.rep('abc', 333333)",
      "string.rep('a')",
      "string.rep('a', 'x')",
      "string.rep({}, 2)",
      // the string methods reach the same functions
      "('hello'):find('l')",
      "('hello'):gsub('l', 'L')",
      "('a=1'):match('(%a)=(%d)')",
  };
  // EXPECT rather than ASSERT, so one run lists each differing case. The cases assign no globals,
  // so they do not affect one another.
  for (const char* expression : cases) EXPECT_EQ(Run(skin_, expression), Run(lua_, expression)) << expression;
}

// Generated patterns and subjects over a small alphabet, through all four functions: the same
// answers, errors included. Patterns are short, so that Lua's own matcher ends quickly.
TEST_F(SkinPatterns, AnswerAsLuasOwnOnGeneratedCases) {
  // The lone "%", "[", "(" and ")" are there to make malformed patterns, and pieces can fuse: "%"
  // followed by "b" reads as %b, which then wants two more characters.
  const char* const items[] = {"a", "b",  ".",  "%a", "%d", "[ab]", "[^a]", "[a-c]", "%b()", "%f[%a]", "(",
                               ")", "()", "%1", "%2", "%",  "[",    "$",    "^",     "%s",   "%W"};
  // The empty text stands three times among seven entries, so about three items in seven get no
  // quantifier.
  const char* const quantifiers[] = {"", "", "", "*", "+", "-", "?"};
  const char subjectLetters[] = "ab1() ";
  // The seed is fixed and pick uses a plain remainder instead of a standard distribution, whose
  // results differ between libraries. The same cases therefore come up on each run and platform.
  std::mt19937 random(20240611);
  auto pick = [&](size_t n) { return size_t(random() % n); };
  // Makes a Lua string literal. Neither alphabet holds a quote or a backslash at present; the
  // escapes keep the literal whole if one is added.
  auto quote = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) {
      if (c == '\\' || c == '\'') q += '\\';
      q += c;
    }
    return q + "'";
  };
  for (int n = 0; n < 4000; ++n) {
    std::string pattern;
    // One to five items.
    size_t length = 1 + pick(5);
    for (size_t i = 0; i < length; ++i) {
      pattern += items[pick(std::size(items))];
      pattern += quantifiers[pick(std::size(quantifiers))];
    }
    std::string subject;
    // Subjects have 0 to 9 letters. The length is drawn once, in the loop's initialiser; drawn in
    // the condition it would change at each step. The - 1 leaves out the array's terminating zero.
    for (size_t i = 0, l = pick(10); i < l; ++i) subject += subjectLetters[pick(sizeof(subjectLetters) - 1)];
    std::string s = quote(subject), p = quote(pattern);
    // The start given to match runs from -2 to 2, and the cast to int comes before the subtraction
    // so that it cannot wrap as a size_t. The replacement '<%0>' brackets each match, which shows
    // where it began and ended.
    const std::string expressions[] = {
        "string.find(" + s + ", " + p + ")",
        "string.match(" + s + ", " + p + ", " + std::to_string(int(pick(5)) - 2) + ")",
        "string.gsub(" + s + ", " + p + ", '<%0>')",
        "All(string.gmatch, " + s + ", " + p + ")",
    };
    // Stops at the first difference; the printed expression is enough to reproduce it.
    for (const std::string& e : expressions) ASSERT_EQ(Run(skin_, e), Run(lua_, e)) << e;
  }
}

// Lua's matcher recurses once per optional or repeated item it matches: a million of them
// overflow its C stack. Here each function fails with "pattern too complex".
TEST_F(SkinPatterns, DeepPatternsFailInsteadOfOverflowing) {
  // Only the skin state runs these. The strings stay in globals, so the million-letter subject and
  // the pattern twice as long are built once for all calls.
  ASSERT_EQ(luaL_dostring(skin_, "s, p = string.rep('a', 1000000), string.rep('a?', 1000000)"), 0);
  // gmatch and gfind only return an iterator, and the trailing () makes it match. The last call
  // needs just 300 nested items to fail, while the case table above has 150 optional ones that
  // must still match, so the depth limit has to lie between.
  const char* const calls[] = {
      "string.find(s, p)",
      "string.match(s, p)",
      "string.gmatch(s, p)()",
      "string.gfind(s, p)()",
      "string.gsub(s, p, 'x')",
      "s:find('(' .. p .. ')')",
      "string.find(s, string.rep('a-', 300) .. '$')",
  };
  for (const char* call : calls) {
    std::string shown = Run(skin_, call);
    // A leading "false " means that the inner pcall caught the error. A text starting with "not
    // run: " would fail here.
    EXPECT_EQ(shown.rfind("false ", 0), 0u) << call << ": " << shown;
    EXPECT_NE(shown.find("pattern too complex"), std::string::npos) << call << ": " << shown;
  }
}

}  // namespace
}  // namespace GuiLib
