// Tests of lumetra::str: each group of functions against a table of labelled cases.

#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace lumetra::str;

namespace {

// Checks the text helpers of lumetra::str with tables whose rows name the case, so a failure
// message tells which one broke. TextCase and RunTable serve functions that turn one string into
// another; tests with more arguments declare a row type of their own. Functions that edit their
// argument get a fresh copy of the row's text, and where they also return it both results are
// compared. The tests share no state and may run in any order.
struct TextCase {
  const char* label;
  std::wstring input;
  std::wstring expected;
};

// Takes a plain function pointer, so it fits only functions with exactly this signature.
void RunTable(const std::vector<TextCase>& table, std::wstring (*fn)(const std::wstring&)) {
  for (const TextCase& c : table) EXPECT_EQ(fn(c.input), c.expected) << c.label;
}

}  // namespace

TEST(StringConvert, NarrowAndWide) {
  // The two bytes C3 A9 become one character, so CP_ACP is expected to read its input as UTF-8.
  EXPECT_EQ(ConvertA2W("h\xC3\xA9llo", CP_ACP), L"h\u00e9llo");
  // The explicit length keeps the NUL and what follows in the input; building from the literal
  // alone would already stop at "ab".
  EXPECT_EQ(ConvertA2W(std::string("ab\0cd", 5), CP_UTF8), L"ab") << "stops at the first NUL";
  EXPECT_EQ(ConvertA2W("", CP_ACP), L"");
  EXPECT_EQ(ConvertW2A(std::wstring(L"ab\0cd", 5), CP_ACP), "ab") << "embedded NUL";
  // The first character takes two bytes in UTF-8 and the second three.
  EXPECT_EQ(ConvertW2A(L"\u00e9\u4e2d", CP_UTF8), "\xC3\xA9\xE4\xB8\xAD");
  // A character beyond U+FFFF, which needs four UTF-8 bytes and must not come out as two separate
  // halves.
  EXPECT_EQ(ConvertW2UTF8(L"\U0001F600x"), "\xF0\x9F\x98\x80x");
  EXPECT_EQ(ConvertUTF82W("\xF0\x9F\x98\x80x"), L"\U0001F600x");
  EXPECT_EQ(ConvertUTF82W(""), L"");
  EXPECT_EQ(ConvertUTF82W(std::string("a\0b", 3)), L"a") << "result ends at its first NUL";
}

TEST(StringConvert, Bstr) {
  EXPECT_EQ(ConvertBSTR2W(nullptr, CP_ACP), L"") << "null BSTR";
  BSTR b = ConvertW2BSTR(std::wstring(L"ab\0c", 4), CP_ACP);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 2u) << "up to the first NUL";
  EXPECT_EQ(ConvertBSTR2W(b, CP_ACP), L"ab");
  // The caller owns the BSTR that ConvertW2BSTR returns and has to free it.
  SysFreeString(b);
}

TEST(StringCompare, Table) {
  struct Row {
    const char* label;
    std::wstring a, b;
    bool ignoreCase;
    int sign;
  } rows[] = {
      {"equal", L"abc", L"abc", false, 0},
      {"case differs", L"abc", L"ABC", false, 1},
      {"case ignored", L"abc", L"ABC", true, 0},
      {"only ASCII folds", L"\u00e9", L"\u00c9", true, 1},
      {"shorter first", L"ab", L"abc", false, -1},
      {"stops at NUL", std::wstring(L"a\0x", 3), std::wstring(L"a\0y", 3), false, 0},
      {"ignore case stops at NUL", std::wstring(L"A\0x", 3), std::wstring(L"a\0y", 3), true, 0},
      {"less", L"abc", L"abd", true, -1},
  };
  for (const Row& r : rows) {
    int result = Compare(r.a, r.b, r.ignoreCase);
    // Only the sign is compared, since the size of the result is not fixed. 'a' (97) against 'A'
    // (65) gives 1, and U+00E9 stays above U+00C9 even when case is ignored.
    int sign = result < 0 ? -1 : result > 0 ? 1 : 0;
    EXPECT_EQ(sign, r.sign) << r.label;
  }
}

TEST(StringCase, LowerUpperContains) {
  // Only ASCII letters change; the accented capital passes through as it is.
  EXPECT_EQ(ToLower(L"AbC\u00c9"), L"abc\u00c9");
  EXPECT_EQ(ToUpper(L"aBc\u00e9"), L"ABC\u00e9");
  EXPECT_TRUE(ContainsSubstring(L"Hello World", L"WORLD", true));
  EXPECT_FALSE(ContainsSubstring(L"Hello World", L"WORLD", false));
  EXPECT_FALSE(ContainsSubstring(L"", L"x", false)) << "empty text";
  // Differs from std::wstring::find, which finds an empty string at position 0.
  EXPECT_FALSE(ContainsSubstring(L"x", L"", false)) << "empty part";
}

TEST(StringTrim, Table) {
  struct Row {
    const char* label;
    std::wstring in;
    bool left, right;
    std::wstring out;
  } rows[] = {
      {"both", L"  a b \t", true, true, L"a b"},
      {"left only", L"  a  ", true, false, L"a  "},
      {"right only", L"  a  ", false, true, L"  a"},
      {"only white space", L" \t\r\n ", true, true, L""},
      {"NUL counts as white space", std::wstring(L"\0a\0", 3), true, true, L"a"},
      {"form feed is not white space", L"\fa\f", true, true, L"\fa\f"},
      {"empty", L"", true, true, L""},
  };
  // The characters trimmed are space, tab, CR, LF and NUL. Form feed stays, as do the vertical tab
  // and no-break space checked below.
  for (const Row& r : rows) EXPECT_EQ(Trim(r.in, r.left, r.right), r.out) << r.label;
  EXPECT_FALSE(IsWhitespace(L'\v'));
  EXPECT_FALSE(IsWhitespace(L'\u00a0'));
}

TEST(StringTokenize, Table) {
  struct Row {
    const char* label;
    std::wstring text, delim;
    std::vector<std::wstring> pieces;
  } rows[] = {
      {"empty text", L"", L";", {}},
      {"empty delimiter keeps the text untrimmed", L" a;b ", L"", {L" a;b "}},
      {"empty pieces skipped", L"a;;b", L";", {L"a", L"b"}},
      {"blank piece kept as empty", L"a; ;b", L";", {L"a", L"", L"b"}},
      {"trimmed", L"x ;; y", L";", {L"x", L"y"}},
      {"two blank pieces", L" ; ", L";", {L"", L""}},
      {"single piece trimmed", L" a ", L";", {L"a"}},
      {"long delimiter", L"a<>b<>c", L"<>", {L"a", L"b", L"c"}},
  };
  for (const Row& r : rows) {
    // The old entry must be gone afterwards, even for empty text, so Tokenize clears its output
    // before it does anything else.
    std::vector<std::wstring> out{L"stale"};
    // Empty pieces are dropped before trimming, not after. In "a;;b" the middle piece has no
    // characters and is skipped; in "a; ;b" it is one space, so it is kept and then trimmed to
    // empty.
    Tokenize(r.text, r.delim, out);
    EXPECT_EQ(out, r.pieces) << r.label;
  }
}

TEST(StringReplace, Table) {
  struct Row {
    const char* label;
    std::wstring text, pattern, replacement;
    bool firstOnly;
    std::wstring out;
  } rows[] = {
      {"grows without looping", L"aaa", L"a", L"aa", false, L"aaaaaa"},
      {"first only", L"aaa", L"a", L"aa", true, L"aaaa"},
      {"empty pattern", L"abc", L"", L"x", false, L"abc"},
      {"shrink", L"a--b--c", L"--", L"-", false, L"a-b-c"},
      {"not found", L"abc", L"x", L"y", false, L"abc"},
  };
  for (const Row& r : rows) {
    std::wstring text = r.text;
    // The search resumes after the inserted text: "aaa" with a replaced by aa gives six letters,
    // where searching the replacement again would never end.
    ReplaceSubstring(text, r.pattern, r.replacement, r.firstOnly);
    EXPECT_EQ(text, r.out) << r.label;
  }

  std::wstring chars = L"a&b<c";
  // The a turns into &, which is itself a key of the map. In one pass "a&b<c" gives "&", "&amp;",
  // "b", "&lt;", "c"; a second look would escape the first &.
  CharMap map{{L'&', L"&amp;"}, {L'<', L"&lt;"}, {L'a', L"&"}};
  ReplaceChars(chars, map);
  EXPECT_EQ(chars, L"&&amp;b&lt;c") << "one pass: replacement text not looked at again";
  // Looking up b and c, which have no entry, must not add them to the caller's map.
  EXPECT_EQ(map.size(), 3u);

  std::wstring lines = L"a\r\nb\nc\r";
  // CR and LF are removed one by one, so a lone CR at the end goes as well.
  EXPECT_EQ(StripNewlines(lines), L"abc");
  EXPECT_EQ(OneLine(L"a\r\nb\r\nc", L""), L"abc");
  EXPECT_EQ(OneLine(L"a\r\nb", L"|"), L"a||b") << "CR LF gives two separators";
}

TEST(StringTween, Table) {
  struct Row {
    const char* label;
    std::wstring text, start, end;
    bool outer;
    std::wstring out;
  } rows[] = {
      {"between", L"xAyBz", L"A", L"B", false, L"y"},
      {"no end marker", L"xAyz", L"A", L"B", false, L"yz"},
      {"no start marker", L"xyz", L"A", L"B", false, L""},
      {"empty start marker", L"xyBz", L"", L"B", false, L"xy"},
      {"empty end marker", L"xAyz", L"A", L"", false, L""},
      {"outer to last end", L"[a]b]", L"[", L"]", true, L"a]b"},
      {"outer quoted argument", L"f('a'b')", L"'", L"'", true, L"a'b"},
      {"outer end before content", L"]x[ab", L"[", L"]", true, L"ab"},
  };
  // Tween stops at the first end marker and TweenOuter at the last, so "[a]b]" gives "a]b".
  // Without an end marker the rest of the text is returned. In "]x[ab" the only end marker lies
  // before the content and counts as missing, giving "ab".
  for (const Row& r : rows)
    EXPECT_EQ(r.outer ? TweenOuter(r.text, r.start, r.end) : Tween(r.text, r.start, r.end), r.out) << r.label;
  EXPECT_EQ(TweenElement(L"a<t>v</t>", L"t"), L"v");
  // The search is for the literal text <t>, so a tag with attributes does not match.
  EXPECT_EQ(TweenElement(L"a<t x=1>v</t>", L"t"), L"") << "attributes are not found";
}

TEST(StringEscape, Xml) {
  RunTable({{"five characters", L"&<>'\"", L"&amp;&lt;&gt;&apos;&quot;"},
            {"an entity is escaped again", L"&lt;", L"&amp;lt;"},
            {"plain", L"abc", L"abc"}},
           CanonicalizeXML);
  // Decoding must not look at its own output: "&amp;lt;" becomes "&lt;" and stops there. A second
  // step would give "<" and break the round trip below.
  RunTable({{"decoded once", L"&amp;lt;", L"&lt;"},
            {"five references", L"&lt;&gt;&apos;&quot;&amp;", L"<>'\"&"},
            {"unknown reference kept", L"&nbsp;", L"&nbsp;"}},
           UncanonicalizeXML);
  const std::wstring samples[] = {L"a&b", L"&amp;lt;", L"<x a='1'>\"&\"</x>", L"&&;;"};
  for (const std::wstring& s : samples) EXPECT_EQ(UncanonicalizeXML(CanonicalizeXML(s)), s) << "round trip";
  // The five characters that CanonicalizeXML escapes are removed here, or replaced by the second
  // argument.
  EXPECT_EQ(StripBadXmlChars(L"<a href='x'>&\"", L""), L"a href=x");
  EXPECT_EQ(StripBadXmlChars(L"a<b", L"_"), L"a_b");
}

TEST(StringEscape, JavascriptCannotBreakOut) {
  struct Row {
    const char* label;
    // The control character row is put together from pieces: "\x01c" in one literal would be read
    // as a single hex escape, and a literal converted to wstring would stop at the NUL.
    std::wstring in, out;
  } rows[] = {
      {"apostrophe", L"it's", L"it\\'s"},
      {"backslash first", L"a\\'", L"a\\\\\\'"},
      {"double quote", L"say \"hi\"", L"say \\\"hi\\\""},
      {"line ends", L"a\r\nb", L"a\\r\\nb"},
      {"script end tag", L"</script><script>alert(1)", L"\\u003C/script>\\u003Cscript>alert(1)"},
      {"comment opener", L"<!--", L"\\u003C!--"},
      {"line separator", L"a\u2028b", L"a\\u2028b"},
      {"paragraph separator", L"a\u2029b", L"a\\u2029b"},
      {"control characters",
       std::wstring(L"a\tb\x01"
                    L"c") +
           L'\0' + L"d\x7f",
       L"a\\u0009b\\u0001c\\u0000d\\u007F"},
      {"lone backslash at the end", L"end\\", L"end\\\\"},
      {"plain", L"abc", L"abc"},
  };
  for (const Row& r : rows) {
    std::wstring text = r.in;
    // Backslashes must be handled no later than quotes. The input a\' becomes a\\\'; escaping the
    // quote first would add a backslash that is then doubled, leaving the quote bare.
    CanonicalizeJavascript(text);
    EXPECT_EQ(text, r.out) << r.label;
  }
  EXPECT_EQ(GetJavascriptPath(L""), L"");
  EXPECT_EQ(GetJavascriptPath(L"/home/u/it's <1>.html"), L"file:///home/u/it's <1>.html")
      << "escaped once, with the script text it goes into";
  // A relative path also gets three slashes, the same form as the absolute path above.
  EXPECT_EQ(GetJavascriptPath(L"dir\\a.html"), L"file:///dir/a.html") << "backslashes become slashes";
}

TEST(StringEscape, FileNames) {
  EXPECT_EQ(CanonicalizeFile(L"a\\b/c:d*e?f\"g<h>i|j"), L"a_b_c_d_e_f_g_h_i_j");
  // The path version keeps backslash and colon, but a forward slash still becomes an underscore.
  EXPECT_EQ(CanonicalizePath(L"a\\b/c:d*e?f\"g<h>i|j"), L"a\\b_c:d_e_f_g_h_i_j");
  // The URL version also replaces = and &; "://" turns into three underscores, one for each
  // character.
  EXPECT_EQ(CanonicalizeURL(L"http://h/p?a=1&b"), L"http___h_p_a_1_b");
}

TEST(StringPath, Pieces) {
  struct Row {
    const char* label;
    // The extension comes without its dot and the folder with its closing separator, so dir
    // followed by fileExt gives the path again.
    std::wstring path, ext, base, fileExt, dir;
  } rows[] = {
      {"posix file", L"/home/u/song.mp3", L"mp3", L"song", L"song.mp3", L"/home/u/"},
      {"name only", L"file.txt", L"txt", L"file", L"file.txt", L""},
      {"windows-style source path", L".\\dir\\file.cpp", L"cpp", L"file", L"file.cpp", L".\\dir\\"},
      {"dot in folder only", L"a.b\\c", L"", L"c", L"c", L"a.b\\"},
      {"last dot", L"c.tar.gz", L"gz", L"c.tar", L"c.tar.gz", L""},
      {"program without extension", L"/opt/x/lumetra.jukebox", L"jukebox", L"lumetra", L"lumetra.jukebox", L"/opt/x/"},
      {"folder only", L"/a/b/", L"", L"", L"", L"/a/b/"},
      {"root", L"/", L"", L"", L"", L"/"},
      {"empty", L"", L"", L"", L"", L""},
  };
  for (const Row& r : rows) {
    // Both slash kinds separate folders, and only a dot after the last separator starts an
    // extension: "a.b\c" has none, while "c.tar.gz" splits at its last dot.
    EXPECT_EQ(GetExt(r.path), r.ext) << r.label;
    EXPECT_EQ(GetBasename(r.path), r.base) << r.label;
    EXPECT_EQ(GetFilenameExt(r.path), r.fileExt) << r.label;
    EXPECT_EQ(GetPath(r.path), r.dir) << r.label;
  }
}

TEST(StringPath, SplitPathAndLimits) {
  // Drive starts filled, so the check below shows that SplitPath empties it.
  std::wstring drive = L"x", dir, name, ext;
  SplitPath(L"/a/b/c.d", drive, dir, name, ext);
  EXPECT_EQ(drive, L"") << "no drives";
  EXPECT_EQ(dir, L"/a/b/");
  EXPECT_EQ(name, L"c");
  // SplitPath keeps the dot, unlike GetExt.
  EXPECT_EQ(ext, L".d");

  // The functions differ in their limits and in how they fail. SplitPath throws ERANGE for 256
  // characters, GetBasename takes up to 259 and returns empty beyond that, and GetPath returns
  // empty where SplitPath throws.
  std::wstring longName(256, L'n');
  try {
    SplitPath(L"/a/" + longName, drive, dir, name, ext);
    ADD_FAILURE() << "a 256-character name must be refused";
  } catch (const lumetra::err::CException& e) {
    EXPECT_EQ(e.GetErrorCodeInt(), ERANGE);
    EXPECT_EQ(e.GetErrorCodeString(), L"split path failed /a/" + longName);
  }
  EXPECT_EQ(GetBasename(L"/a/" + longName), longName) << "GetBasename allows 259";
  EXPECT_EQ(GetBasename(L"/a/" + std::wstring(260, L'n')), L"") << "260 is too long";
  EXPECT_EQ(GetPath(L"/a/" + longName), L"") << "GetPath gives empty on failure";
  std::wstring deep;
  // Ten folders of 8 characters and fifty of 9 give 530, so the folder part is not bound by the
  // limit on names.
  for (int i = 0; i < 60; ++i) deep += L"/folder" + std::to_wstring(i);
  EXPECT_EQ(GetFilenameExt(deep + L"/x.mp3"), L"x.mp3") << "long POSIX folders are fine";
}

TEST(StringPath, AddToPath) {
  struct Row {
    const char* label;
    std::wstring path, part, sep, out;
  } rows[] = {
      {"empty path", L"", L"x", L"/", L"x"},
      {"both empty", L"", L"", L"/", L""},
      {"joined", L"/a", L"b", L"/", L"/a/b"},
      {"empty part", L"/a", L"", L"/", L"/a"},
      {"path ends in separator", L"/a/", L"b", L"/", L"/a/b"},
      {"part starts with separator", L"/a", L"/b", L"/", L"/a/b"},
      {"nothing removed", L"a/", L"/b", L"/", L"a//b"},
      {"backslash separator", L"c:\\a", L"b", L"\\", L"c:\\a\\b"},
  };
  // A separator is added only when both sides have text and neither brings one. Existing ones are
  // not removed, so "a/" and "/b" give "a//b".
  for (const Row& r : rows) {
    std::wstring path = r.path;
    // The path is changed in place and also returned, so both are checked.
    std::wstring returned = AddToPath(path, r.part, r.sep);
    EXPECT_EQ(path, r.out) << r.label;
    EXPECT_EQ(returned, r.out) << r.label;
  }
  std::wstring path = L"/a";
  EXPECT_EQ(AddToPath(path, L"b"), L"/a/b") << "default separator";
}

TEST(StringUrl, Table) {
  EXPECT_EQ(GetProtocol(L"http://h"), L"http");
  EXPECT_EQ(GetProtocol(L"noscheme"), L"");
  // The protocol is whatever stands before the colon, so a drive letter counts as one.
  EXPECT_EQ(GetProtocol(L"C:\\x"), L"C");

  struct ArgRow {
    const char* label;
    std::wstring url, name, value;
  } args[] = {
      {"second argument cut at slash", L"x://h/p?a=1&b=2/z", L"b", L"2"},
      {"first argument", L"x://h/p?a=1&b=2/z", L"a", L"1"},
      {"case sensitive", L"x://h/p?a=1&b=2/z", L"A", L""},
      {"no query", L"x://h/p", L"a", L""},
      {"flag merges with next", L"x://h?flag&a=1", L"flag&a", L"1"},
      {"no percent decoding", L"x://h?q=a%20b", L"q", L"a%20b"},
      {"empty value", L"x://h?a=&b=2", L"a", L""},
  };
  // A name reaches up to its =, so a flag without one joins the next name as "flag&a". A value
  // ends at & or /, which cuts "2/z" to "2".
  for (const ArgRow& r : args) EXPECT_EQ(GetUrlArg(r.url, r.name), r.value) << r.label;

  // New arguments are added to what the map already holds, and for the repeated a the last value,
  // 3, wins.
  UrlArgMap map{{L"keep", L"1"}};
  GetUrlArgMap(L"x://h?a=1&b=2&a=3", map);
  EXPECT_EQ(map, (UrlArgMap{{L"keep", L"1"}, {L"a", L"3"}, {L"b", L"2"}}));

  EXPECT_EQ(GetUrlBasePath(L"x://h/p"), L"h/p");
  EXPECT_EQ(GetUrlBasePath(L"x://host/a/b?y=1"), L"host/a/b");
  // A URL too short to hold anything after its scheme raises a standard exception, not a
  // CException, so a handler for CException alone would miss it.
  EXPECT_THROW(GetUrlBasePath(L"x:"), std::out_of_range);

  struct UrlRow {
    const char* label;
    std::wstring url, part, out;
  } adds[] = {
      {"joined", L"x://h", L"p", L"x://h/p"},     {"both slashes stay", L"x://h/", L"/p", L"x://h//p"},
      {"empty part", L"x://h", L"", L"x://h"},    {"empty url", L"", L"p", L"p"},
      {"one slash", L"x://h/", L"p", L"x://h/p"},
  };
  for (const UrlRow& r : adds) {
    std::wstring url = r.url;
    // Follows the same rules as AddToPath with a slash, including the double slash when both sides
    // have one.
    EXPECT_EQ(AddToUrl(url, r.part), r.out) << r.label;
    EXPECT_EQ(url, r.out) << r.label;
  }
}

TEST(StringNumber, IntAndDouble) {
  struct IntRow {
    const char* label;
    std::wstring text;
    int value;
  } ints[] = {
      {"plain", L"42", 42},
      {"white space and sign", L" \t-17x", -17},
      {"no digits", L"abc", 0},
      {"empty", L"", 0},
      {"plus", L"+5", 5},
      {"huge saturates", L"99999999999", 2147483647},
      {"huge negative", L"-99999999999", -2147483647 - 1},
  };
  // Reads the leading number and ignores what follows it. Numbers out of range stop at the int
  // limits instead of wrapping; the lowest is written as -2147483647 - 1 because 2147483648 does
  // not fit an int.
  for (const IntRow& r : ints) EXPECT_EQ(ToInt(r.text), r.value) << r.label;
  EXPECT_EQ(ToInt(std::string(" 12")), 12) << "narrow";

  struct DoubleRow {
    const char* label;
    std::wstring text;
    double value;
  } doubles[] = {
      {"fraction", L"2.5", 2.5},         {"exponent", L" -1.5e2x", -150.0}, {"no number", L"x1", 0.0},
      {"no inf", L"inf", 0.0},           {"dot only", L".", 0.0},           {"leading dot", L".25", 0.25},
      {"dangling exponent", L"3e", 3.0},
  };
  // "inf" must give 0, although the standard wcstod accepts it. A dangling exponent is dropped, so
  // "3e" is 3.
  for (const DoubleRow& r : doubles) EXPECT_DOUBLE_EQ(ToDouble(r.text), r.value) << r.label;
}

TEST(StringNumber, BoolAndAttribute) {
  struct Row {
    const char* label;
    std::wstring text;
    bool value;
  } rows[] = {
      {"empty", L"", false},  {"T prefix", L"Tx", true}, {"true", L"true", true}, {"one", L"1", true},
      {"yes", L"yes", false}, {"ten", L"10", false},     {"lower t", L"t", true},
  };
  // A leading t or T is enough for true, but 1 must be the whole text: "Tx" is true and "10" is
  // false.
  for (const Row& r : rows) EXPECT_EQ(ToBool(r.text), r.value) << r.label;
  // The opposite leaning to ToBool: empty text and "yes" count as true here, and the answer is
  // returned as text.
  EXPECT_EQ(GetAttributeBool(L""), L"true");
  EXPECT_EQ(GetAttributeBool(L"No"), L"false");
  EXPECT_EQ(GetAttributeBool(L"0"), L"false");
  EXPECT_EQ(GetAttributeBool(L"FALSE"), L"false");
  EXPECT_EQ(GetAttributeBool(L"yes"), L"true");
}

TEST(StringNumber, ToStr) {
  struct Row {
    const char* label;
    double value;
    std::wstring text;
  } rows[] = {
      {"zero", 0.0, L"0"},
      {"two", 2.0, L"2"},
      {"two and a half", 2.5, L"2.5"},
      {"four decimals", 12.34567, L"12.3457"},
      {"large", 1234.56789, L"1234.5679"},
      {"half", 0.5, L"0.5"},
      {"small", 0.001234567, L"0.00123"},
      {"negative uses six", -2.123456789, L"-2.12346"},
      {"tiny uses six", 1e-7, L"1e-07"},
  };
  // Ordinary positive values keep four decimals without trailing zeros. The small value
  // 0.001234567 gives "0.00123", where four decimals would leave only 0.0012. Negative and tiny
  // values get six significant digits, so -2.123456789 gives "-2.12346".
  for (const Row& r : rows) EXPECT_EQ(ToStr(r.value), r.text) << r.label;
  // The largest double has 309 digits before the decimal point, and they are written out in full,
  // without an exponent.
  EXPECT_EQ(ToStr(std::numeric_limits<double>::max()).size(), 309u) << "huge values do not overflow";
  EXPECT_EQ(ToStr(std::numeric_limits<double>::infinity()), L"inf");
  EXPECT_EQ(ToString(42), L"42");
  EXPECT_EQ(ToString(L"w"), L"w");
}
