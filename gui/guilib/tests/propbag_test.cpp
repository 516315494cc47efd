// Property bags, node trees with their paths, the XML writer and the UTF conversions.
#include "gui/guilib/base/PropBag.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/skin/GuiNode.h"
#include "gui/guilib/skin/SkinReader.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <climits>

namespace GuiLib {
namespace {

// Names sort by character code and keep their case: 'A' (65) comes before 'a' (97) and 'b' (98),
// so "A" and "a" stay two entries and b, A, a comes out as "Aab".
TEST(PropBag, IteratesInNameOrderNotInsertionOrder) {
  CPropBag bag;
  bag.SetString(L"b", L"1");
  bag.SetString(L"A", L"2");
  bag.SetString(L"a", L"3");
  std::wstring order;
  for (const auto& [name, value] : bag) order += name;
  EXPECT_EQ(order, L"Aab");
}

TEST(PropBag, TypedReadsFollowTheTextForms) {
  struct Row {
    const char* label;
    const wchar_t* text;
    // The number at the start of the text counts: "  7x" skips its blanks and stops at the x,
    // giving 7. Text without digits gives 0, and 99999999999 stops at INT32_MAX.
    int32_t asInt;
    // Bytes clamp instead of wrapping: -5 gives 0 and 300 gives 255.
    uint8_t asByte;
    // Of the forms tried, just the capital "T" reads as true; "true", "1" and "t" give false
    // without an error.
    bool asBool;
  } rows[] = {
      {"plain", L"42", 42, 42, false},           {"negative", L"-5", -5, 0, false},
      {"clamped byte", L"300", 300, 255, false}, {"no digits", L"abc", 0, 0, false},
      {"leading blanks", L"  7x", 7, 7, false},  {"T is true", L"T", 0, 0, true},
      {"true is false", L"true", 0, 0, false},   {"1 is false", L"1", 1, 1, false},
      {"t is false", L"t", 0, 0, false},         {"saturates", L"99999999999", INT32_MAX, 255, false},
  };
  for (const Row& r : rows) {
    CPropBag bag;
    bag.SetString(L"v", r.text);
    // The three starting values differ from what each row expects, so a read that returned true
    // without writing its output would be caught.
    int32_t i = -1;
    uint8_t b = 9;
    bool f = !r.asBool;
    // The return value says that the name exists, not that its text was a number: "abc" succeeds
    // and gives 0.
    EXPECT_TRUE(bag.GetInt(L"v", i)) << r.label;
    EXPECT_TRUE(bag.GetByte(L"v", b)) << r.label;
    EXPECT_TRUE(bag.GetBool(L"v", f)) << r.label;
    EXPECT_EQ(i, r.asInt) << r.label;
    EXPECT_EQ(b, r.asByte) << r.label;
    EXPECT_EQ(f, r.asBool) << r.label;
  }
}

// A read of a missing name returns false and leaves the output as it was, so a caller can put its
// default in the variable first.
TEST(PropBag, MissingNamesLeaveOutputsAlone) {
  CPropBag bag;
  int32_t i = 5;
  GuiRect r(1, 2, 3, 4);
  EXPECT_FALSE(bag.GetInt(L"x", i));
  EXPECT_FALSE(bag.GetRect(L"x", r));
  EXPECT_EQ(i, 5);
  EXPECT_EQ(r, GuiRect(1, 2, 3, 4));
  EXPECT_EQ(bag.GetStringPtr(L"x"), nullptr);
}

// Corners are inclusive, so a size ends one short of start plus size: "(1,2)(10x20)" gives right
// 1+10-1 = 10 and bottom 2+20-1 = 21.
TEST(PropBag, RectanglesReadInThreeForms) {
  struct Row {
    const char* label;
    const wchar_t* text;
    bool ok;
    // For the failing row this is the starting value of the output, which shows that a refused
    // text changes none of the four edges.
    GuiRect expected;
  } rows[] = {
      {"two corners", L"(1,2)(10,20)", true, GuiRect(1, 2, 10, 20)},
      {"four numbers", L"(1,2,3,4)", true, GuiRect(1, 2, 3, 4)},
      {"corner and size", L"(1,2)(10x20)", true, GuiRect(1, 2, 10, 21)},
      {"two numbers fail", L"(1,2)", false, GuiRect(7, 7, 7, 7)},
      // sanitize: hostile sizes end at the 32-bit range instead of overflowing.
      {"size past the end", L"(2147483647,0)(2x2)", true, GuiRect(INT32_MAX, 0, INT32_MAX, 1)},
      {"size before the start", L"(-2147483648,-2147483648)(-5x-5)", true,
       GuiRect(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN)},
  };
  for (const Row& r : rows) {
    CPropBag bag;
    bag.SetString(L"r", r.text);
    GuiRect out(7, 7, 7, 7);
    EXPECT_EQ(bag.GetRect(L"r", out), r.ok) << r.label;
    EXPECT_EQ(out, r.expected) << r.label;
  }
}

// sanitize: rectangle arithmetic on any 32-bit numbers stays in range.
TEST(GuiRectMath, SizesAndMovesSaturate) {
  struct Row {
    const char* label;
    GuiRect rect;
    // Both edges count: from 1 to 10 is 10 wide, and from 2 to 20 is 19 high. The whole range
    // would need one more than 32 bits can count, so it stops at INT32_MAX.
    int32_t width, height;
  } sizes[] = {{"whole range", GuiRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), INT32_MAX, INT32_MAX},
               {"inverted across the range", GuiRect(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN), INT32_MIN, INT32_MIN},
               {"ordinary", GuiRect(1, 2, 10, 20), 10, 19},
               {"empty", GuiRect(), 0, 0}};
  for (const Row& r : sizes) {
    EXPECT_EQ(r.rect.Width(), r.width) << r.label;
    EXPECT_EQ(r.rect.Height(), r.height) << r.label;
  }
  // 2147483600 + 50 - 1 is 2147483649, two past INT32_MAX, so the right edge stops there; the
  // bottom edge does the same.
  EXPECT_EQ(GuiRect::FromXYWH(2147483600, 2147483600, 50, 100), GuiRect(2147483600, 2147483600, INT32_MAX, INT32_MAX));
  EXPECT_EQ(GuiRect::FromXYWH(INT32_MIN, 0, INT32_MIN, 1), GuiRect(INT32_MIN, 0, INT32_MIN, 0));
  // Each edge saturates by itself, so a move can change the size. Here left and right both end at
  // INT32_MAX and the width falls from 10 to 1, while top and bottom still fit and the height
  // stays 10.
  EXPECT_EQ(GuiRect(0, 0, 9, 9).Offset(INT32_MAX, INT32_MIN), GuiRect(INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN + 9));
  EXPECT_EQ(GuiRect(1, 2, 3, 4).Offset(10, 20), GuiRect(11, 22, 13, 24));
}

TEST(PropBag, ColoursPointsAndRealsRoundTrip) {
  CPropBag bag;
  bag.SetString(L"c", L"(255,0,0,128)");
  GuiColor c;
  ASSERT_TRUE(bag.GetColor(L"c", c));
  EXPECT_EQ(c.b, 0);
  EXPECT_EQ(c.g, 0);
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.a, 128);
  bag.SetColor(L"d", c);
  EXPECT_EQ(*bag.GetStringPtr(L"d"), L"(255,0,0,128)");
  // A colour text that breaks off still succeeds: the 9 replaces red, and the channels without a
  // number keep what the caller had put there.
  bag.SetString(L"partial", L"(9");
  GuiColor p = GuiColor::RGBA(1, 2, 3, 4);
  EXPECT_TRUE(bag.GetColor(L"partial", p));
  EXPECT_EQ(p, GuiColor::RGBA(9, 2, 3, 4));
  // Colour channels keep the low eight bits, 256 giving 0 and -1 giving 255, unlike GetByte, which
  // clamps.
  bag.SetString(L"wrap", L"(256,-1,0,0)");
  GuiColor w;
  bag.GetColor(L"wrap", w);
  EXPECT_EQ(w.r, 0);
  EXPECT_EQ(w.g, 255);
  bag.SetDouble(L"half", 0.5);
  EXPECT_EQ(*bag.GetStringPtr(L"half"), L"0.500000");
  // In the fixed form with six decimals seen for 0.5, this value needs 301 digits before the
  // point, so the text has to hold far more than an ordinary number's length.
  bag.SetDouble(L"huge", 1e300);
  double huge = 0;
  bag.GetDouble(L"huge", huge);
  EXPECT_DOUBLE_EQ(huge, 1e300);
  bag.SetBool(L"f", false);
  EXPECT_EQ(*bag.GetStringPtr(L"f"), L"F");
  bag.SetPosition(GuiPoint{3, -4});
  EXPECT_EQ(*bag.GetStringPtr(L"position"), L"(3,-4)");
}

TEST(PropBag, MergeMissingKeepsTheTargetsOwnEntries) {
  CPropBag style, element;
  style.SetString(L"color", L"red");
  style.SetString(L"width", L"5");
  element.SetString(L"width", L"9");
  // The call runs from source to target: the bag it is called on supplies entries and the argument
  // receives those it lacks. Swapping the two would let the style's width 5 win over the element's
  // own 9.
  style.MergeMissing(element);
  EXPECT_EQ(*element.GetStringPtr(L"color"), L"red");
  EXPECT_EQ(*element.GetStringPtr(L"width"), L"9");
}

TEST(GuiNode, PathSettersCreateAndGettersDoNot) {
  CGuiNode root(L"ROOT");
  CGuiNode* child = new CGuiNode(L"A");
  root.AppendChild(child);
  // A path starting with "//" is resolved from the root even when called on a child, and the
  // root's own tag is not part of it. The setter creates WINDOW, BOOL_VAR and X on the way.
  EXPECT_TRUE(child->SetStringAt(L"//WINDOW/BOOL_VAR/X", L"value", L"T"));
  const std::wstring* v = root.GetStringAt(L"//WINDOW/BOOL_VAR/X", L"value");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, L"T");
  EXPECT_EQ(root.GetStringAt(L"//WINDOW/NOPE", L"value"), nullptr);
  int count = 0;
  // Counting after the failed read above shows that it left no NOPE node behind: BOOL_VAR is still
  // the single child of WINDOW.
  for (CGuiNode* c = root.Select(L"//WINDOW", false)->GetFirstChild(); c; c = c->GetNextSibling()) ++count;
  EXPECT_EQ(count, 1);
  struct Row {
    const char* label;
    const wchar_t* path;
    const wchar_t* name;
    // Paths with an empty segment and empty property names are refused. A relative path starts at
    // the node it is called on, here the root, so the value can be read back below as
    // "//WINDOW/Y".
    bool ok;
  } setters[] = {{"lone slash", L"/", L"v", false},
                 {"empty segment", L"///X", L"v", false},
                 {"empty name", L"//WINDOW", L"", false},
                 {"relative", L"WINDOW/Y", L"v", true}};
  for (const Row& r : setters) EXPECT_EQ(root.SetIntAt(r.path, r.name, 3), r.ok) << r.label;
  int32_t n = 0;
  EXPECT_TRUE(root.GetIntAt(L"//WINDOW/Y", L"v", n));
  EXPECT_EQ(n, 3);
}

TEST(GuiNode, SplicesAndCopies) {
  CGuiNode root;
  CGuiNode* a = new CGuiNode(L"A");
  CGuiNode* b = new CGuiNode(L"B");
  CGuiNode* c = new CGuiNode(L"C");
  root.AppendChild(a);
  root.AppendChild(b);
  root.AppendChild(c);
  b->AppendChild(new CGuiNode(L"B1"));
  b->AppendChild(new CGuiNode(L"B2"));
  // The copy is taken before the splice, so it must still list A, B and C after the original has
  // changed.
  CGuiNode* copy = root.Clone();
  // The children take their parent's place in the sibling list and the first of them is returned;
  // b is no longer in the tree from here on.
  CGuiNode* first = b->ReplaceByChildren();
  EXPECT_EQ(first->GetTag(), L"B1");
  std::wstring tags;
  for (CGuiNode* n = root.GetFirstChild(); n; n = n->GetNextSibling()) tags += n->GetTag() + L",";
  EXPECT_EQ(tags, L"A,B1,B2,C,");
  // The loop above follows just the forward links; this checks that the splice also set the link
  // back from C to B2.
  EXPECT_EQ(root.GetLastChild()->GetPrevSibling()->GetTag(), L"B2");
  // The return value is the next sibling, so a loop that deletes while walking can go on from it.
  EXPECT_EQ(first->DeleteSubtree()->GetTag(), L"B2");
  tags.clear();
  for (CGuiNode* n = copy->GetFirstChild(); n; n = n->GetNextSibling()) tags += n->GetTag() + L",";
  EXPECT_EQ(tags, L"A,B,C,");
  CGuiNode lone(L"L");
  EXPECT_EQ(lone.DeleteSubtree(), nullptr);
  delete copy;
}

class XmlWriterTest : public lumetra::testing::SandboxTest {};

TEST_F(XmlWriterTest, WritesTheFixedLayoutAndReadsBackEscapedValues) {
  CGuiNode root;
  CGuiNode* window = new CGuiNode(L"WINDOW");
  window->Props().SetString(L"a", L"1");
  window->AppendChild(new CGuiNode(L"B"));
  root.AppendChild(window);
  std::wstring file = Utf8ToWide(sandbox_.Path("out.xml"));
  ASSERT_TRUE(SaveXmlFile(&root, file));
  // The unnamed root leaves no tag of its own in the file. Two blanks stand before each closing
  // mark, and a node without children closes itself.
  EXPECT_EQ(lumetra::testing::ReadFile(sandbox_.Path("out.xml")), "<WINDOW a=\"1\"  >\n<B  />\n</WINDOW>\n");

  // An XML parser turns a raw tab or line break in an attribute into a blank, so the value comes
  // back unchanged only if the writer escapes those two as well as the markup characters.
  window->Props().SetString(L"tricky", L"a & \"b\" <c>\tline\nend");
  ASSERT_TRUE(SaveXmlFile(&root, file));
  CGuiNode* back = nullptr;
  ASSERT_TRUE(LoadXmlFile(file, back, L""));
  EXPECT_EQ(*back->GetFirstChild()->Props().GetStringPtr(L"tricky"), L"a & \"b\" <c>\tline\nend");
  delete back;
  EXPECT_FALSE(SaveXmlFile(&root, L""));
  EXPECT_FALSE(SaveXmlFile(&root, Utf8ToWide(sandbox_.Path("no/such/dir/x.xml"))));
}

// sanitize: a skin names windows, and a window's name is a path below "//WINDOW/". A path of
// any length neither overflows the stack nor makes a saved tree the reader refuses.
TEST_F(XmlWriterTest, PersistentPathsStopAtTheDepthAReaderTakes) {
  auto deep = [](int segments) {
    std::wstring path = L"//WINDOW";
    // WINDOW and Main already make two segments, so the loop adds segments - 2 of them: 4 gives
    // "//WINDOW/a/a/Main".
    for (int i = 2; i < segments; ++i) path += L"/a";
    return path + L"/Main";
  };
  struct Row {
    const char* label;
    int segments;  // below the root, WINDOW included
    bool stored;
  } rows[] = {{"one level", 2, true},
              {"at the limit", kMaxNodeDepth, true},
              {"one past the limit", kMaxNodeDepth + 1, false},
              {"three hundred", 300, false},
              {"three hundred thousand", 300000, false}};
  for (const Row& r : rows) {
    CGuiNode root(L"ROOT");
    ASSERT_TRUE(root.SetIntAt(L"//WINDOW/Other", L"X0", 5));
    std::wstring path = deep(r.segments);
    // A refused path must also leave no partial chain of nodes that would make the load below
    // fail.
    EXPECT_EQ(root.SetIntAt(path, L"X0", 7), r.stored) << r.label;
    int32_t x = 0;
    EXPECT_EQ(root.GetIntAt(path, L"X0", x), r.stored) << r.label;
    std::wstring file = Utf8ToWide(sandbox_.Path("persist.xml"));
    ASSERT_TRUE(SaveXmlFile(&root, file)) << r.label;
    CGuiNode* back = nullptr;
    ASSERT_TRUE(LoadXmlFile(file, back, L"")) << r.label;
    // The other window's value survives the save.
    EXPECT_TRUE(back->GetIntAt(L"//WINDOW/Other", L"X0", x)) << r.label;
    // In the stored rows x still held 7 from the read above, so 5 can only come from the loaded
    // tree.
    EXPECT_EQ(x, 5) << r.label;
    delete back;
  }
}

TEST(Utf, ConvertsWholeStringsOrNothing) {
  EXPECT_EQ(WideToUtf8(L"caf\u00e9"), "caf\xc3\xa9");
  EXPECT_EQ(WideToUtf8(L"\U0001F600"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(Utf8ToWide(std::string("\xf0\x9f\x98\x80")), L"\U0001F600");
  struct Row {
    const char* label;
    std::string bytes;
  } bad[] = {{"stray continuation", "a\x80"},
             {"overlong", "\xc0\xaf"},
             {"surrogate", "\xed\xa0\x80"},
             {"above 10FFFF", "\xf4\x90\x80\x80"},
             {"cut off", "ab\xe2\x82"}};
  // One bad sequence empties the whole result: the valid "a" or "ab" before it is not returned
  // either.
  for (const Row& r : bad) EXPECT_EQ(Utf8ToWide(r.bytes), L"") << r.label;
  // The value is one past the last code point, 0x10FFFF, and needs a wchar_t of 32 bits.
  std::wstring tooBig(1, static_cast<wchar_t>(0x110000));
  EXPECT_EQ(WideToUtf8(tooBig), "");
  std::wstring lone(1, static_cast<wchar_t>(0xD800));
  // A lone surrogate is encoded rather than refused, giving the same bytes that the "surrogate"
  // row shows Utf8ToWide refusing, so such a string does not survive a round trip.
  EXPECT_EQ(WideToUtf8(lone), "\xed\xa0\x80");
}

TEST(Utf, SixteenBitConvertersJoinPairs) {
  // The pair stands for 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The hex escape ends at the x
  // because that is no hex digit; a letter from a to f there would be read as part of the number.
  std::u16string pair = u"\xD83D\xDE00x";
  const char16_t* src = pair.data();
  char32_t out[4];
  char32_t* dst = out;
  EXPECT_EQ(ConvertUtf16ToUtf32(src, src + pair.size(), dst, out + 4), ConversionResult::Done);
  // The converter moves dst past what it wrote: one code point for the pair and one for the x. It
  // therefore has to be set back to out before the next call.
  EXPECT_EQ(dst - out, 2);
  EXPECT_EQ(out[0], U'\U0001F600');
  std::u16string high = u"a\xD83D";
  src = high.data();
  dst = out;
  // A high surrogate at the end is reported as unfinished input, not as Done, so a caller can tell
  // that its second half is still to come.
  EXPECT_EQ(ConvertUtf16ToUtf32(src, src + high.size(), dst, out + 4), ConversionResult::SourceExhausted);
  char32_t cp[] = {U'\U0001F600'};
  const char32_t* s32 = cp;
  char16_t units[2];
  char16_t* d16 = units;
  EXPECT_EQ(ConvertUtf32ToUtf16(s32, cp + 1, d16, units + 2), ConversionResult::Done);
  EXPECT_EQ(units[0], 0xD83D);
  EXPECT_EQ(units[1], 0xDE00);
}

TEST(GuiUtil, IntegersAndPaths) {
  EXPECT_STREQ(GuiIntToString(-12), L"-12");
  EXPECT_STREQ(GuiUintToString(4000000000u), L"4000000000");
  // An empty folder adds no slash, which would otherwise turn the relative name into a path from
  // the file system's root.
  EXPECT_EQ(GuiJoinPath(L"", L"f"), L"f");
  EXPECT_EQ(GuiJoinPath(L"d", L"f"), L"d/f");
}

}  // namespace
}  // namespace GuiLib
