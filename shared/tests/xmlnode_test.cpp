// Tests of CXmlNode: building and writing documents, parsing them back, searching, and
// hostile or malformed input.
#include "shared/XmlNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Name, value, attributes and children, recursively; empty when the trees are equal.
std::string Difference(CXmlNode& a, CXmlNode& b, const std::string& where = "/") {
  // The first difference ends the comparison, and where leads to it by child indices: differing
  // names in the second child of the first child read "/0/1/: names differ".
  if (a.GetName() != b.GetName()) return where + ": names differ";
  if (a.GetValue() != b.GetValue()) return where + ": values differ";
  std::map<std::wstring, std::wstring> attrsA, attrsB;
  a.GetAttributes(attrsA);
  b.GetAttributes(attrsB);
  if (attrsA != attrsB) return where + ": attributes differ";
  // The counts must match before the loop, which indexes b by a's count; GetChild throws for an
  // index past the end.
  if (a.GetChildCount() != b.GetChildCount()) return where + ": child counts differ";
  for (int i = 0; i < a.GetChildCount(); ++i) {
    std::string d = Difference(a.GetChild(i), b.GetChild(i), where + std::to_string(i) + "/");
    if (!d.empty()) return d;
  }
  return "";
}

// By default nothing is added between tags, so a test can compare the whole text exactly.
std::wstring Write(CXmlNode& node, const std::wstring& indent = L"", const std::wstring& lineEnd = L"",
                   bool declaration = false) {
  std::wstring out;
  node.GetDocumentString(out, indent, lineEnd, declaration);
  return out;
}

// Makes wide text printable in a failure message: ASCII is kept and each other wchar_t becomes
// '?', so the result is for reading only and never compared.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

}  // namespace

TEST(XmlNode, WritesBuiltTrees) {
  struct Row {
    const char* label;
    std::function<void(CXmlNode&)> build;  // on a node named r
    std::wstring indent, lineEnd;
    // In the indent row the width goes 2, 4, 8 for r, c and g. The indent stands before the
    // opening and the closing tag, while the line end follows only the closing one, so "<r>" and
    // "<c>" share a line.
    std::wstring expected;
  } rows[] = {
      {"child value escaped once", [](CXmlNode& r) { r.AddChild(L"c", L"a&b"); }, L"", L"", L"<r><c>a&amp;b</c></r>"},
      {"raw value unchanged", [](CXmlNode& r) { r.AddChild(L"c", L"").SetValue(L"<x>&amp;</x>", true); }, L"", L"",
       L"<r><c><x>&amp;</x></c></r>"},
      {"attribute quote", [](CXmlNode& r) { r.SetAttribute(L"q", L"say \"hi\" & <go>"); }, L"", L"",
       L"<r q=\"say &quot;hi&quot; &amp; &lt;go&gt;\"/>"},
      {"attributes sorted by name", [](CXmlNode& r) { r.SetAttribute(L"b", L"2").SetAttribute(L"a", L"1"); }, L"", L"",
       L"<r a=\"1\" b=\"2\"/>"},
      {"self-closing leaf", [](CXmlNode& r) { r.AddChild(L"empty", L""); }, L"", L"", L"<r><empty/></r>"},
      {"value after children",
       [](CXmlNode& r) {
         // The value is set before the child is added, yet the expected text has it after
         // "<c>v</c>": a node holds one value, written behind its children whatever the order of
         // the calls.
         r.SetValue(L"text", false);
         r.AddChild(L"c", L"v");
       },
       L"", L"", L"<r><c>v</c>text</r>"},
      {"indent doubles per level", [](CXmlNode& r) { r.AddChild(L"c", L"").AddChild(L"g", L"v"); }, L"  ", L"\n",
       L"  <r>    <c>        <g>v        </g>\n    </c>\n  </r>\n"},
      {"names lose bad characters", [](CXmlNode& r) { r.AddChild(L"<b&ad\">", L"x"); }, L"", L"",
       L"<r><bad>x</bad></r>"},
      {"line breaks kept as references",
       [](CXmlNode& r) { r.SetAttribute(L"m", L"a\r\nb\tc").SetValue(L"x\ny", false); }, L"", L"",
       L"<r m=\"a&#13;&#10;b&#9;c\">x&#10;y</r>"},
  };
  for (const Row& row : rows) {
    // Each row gets a fresh root, so nothing one build function adds can show up in the next row's
    // text.
    CXmlNode r(L"r", L"", false, nullptr);
    row.build(r);
    EXPECT_EQ(Write(r, row.indent, row.lineEnd), row.expected) << row.label;
  }
}

TEST(XmlNode, DeclarationAndNamelessNodes) {
  CXmlNode doc;
  doc.SetAttribute(L"ignored", L"1");
  EXPECT_EQ(Write(doc), L"") << "a nameless node without children writes nothing, attributes included";
  doc.AddChild(L"a", L"1");
  doc.AddChild(L"b", L"");
  // The nameless node adds no tags of its own, so its children come out side by side as if each
  // were a root.
  EXPECT_EQ(Write(doc), L"<a>1</a><b/>");
  EXPECT_EQ(Write(doc, L"", L"\n", true), L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>1</a>\n<b/>\n");
}

TEST(XmlNode, AddChildChainsAndKeepsParent) {
  CXmlNode r(L"r", L"", false, nullptr);
  // AddChild returns the new child and SetAttribute the node it was called on, so the chain ends
  // at c and not at r. Both attributes therefore land on the child.
  CXmlNode& c = r.AddChild(L"c", L"a&b").SetAttribute(L"x", L"1").SetAttribute(L"y", L"2");
  EXPECT_EQ(c.GetParent(), &r);
  // The value is kept as given; escaping to "a&amp;b" happens only when the tree is written.
  EXPECT_EQ(c.GetValue(), L"a&b");
  EXPECT_EQ(c.GetAttribute(L"y"), L"2");
  EXPECT_EQ(&r.GetChild(0), &c);
  r.AddChild(L"d", L"");
  EXPECT_EQ(&r.GetChild(0), &c) << "children keep their address when more are added";
  // Two children exist by now, so 2 is the first index past the end.
  EXPECT_THROW(r.GetChild(2), std::out_of_range);
  EXPECT_THROW(r.GetChild(-1), std::out_of_range);
}

// Each text is parsed, written and parsed again, and the two trees are compared instead of the
// texts. The input may differ from what is written, as with CDATA, single quotes or character
// references, while the content must survive.
TEST(XmlNode, RoundTripGivesTheSameTree) {
  struct Row {
    const char* label;
    std::wstring text;
  } rows[] = {
      {"simple", L"<a><b>x</b></a>"},
      {"whitespace between tags", L"<a>\n  <b>x</b>\n  <c/>\n</a>"},
      {"mixed text", L"<a>one<b>two</b>three</a>"},
      {"entities", L"<a>&lt;&gt;&amp;&apos;&quot; &#65;&#x42;</a>"},
      {"attributes with quotes and ampersands", L"<a x='say \"hi\"' y=\"it's &amp; &lt;\" z=\"&#10;&#9;\"/>"},
      {"empty elements", L"<a><b/><c></c><d x=\"\"/></a>"},
      {"nested", L"<a><b><c><d><e>deep</e></d></c></b><f/></a>"},
      {"cdata", L"<a><![CDATA[<not> & markup]]></a>"},
      {"non-ASCII text", L"<a t=\"\u00e9\u4e2d\">\u00fcber \u65e5\u672c \U0001F600 \U00010348</a>"},
      {"non-BMP by reference", L"<a>&#x1F3B5;&#128512;</a>"},
      {"carriage returns by reference", L"<a x=\"1&#13;&#10;2\">3&#13;&#10;4</a>"},
      {"declaration, comment, processing instruction", L"<?xml version=\"1.0\"?><!-- c --><?pi x?><a>v<!--x--></a>"},
      {"internal entity", L"<!DOCTYPE a [<!ENTITY e \"expanded\">]><a>&e;</a>"},
      {"many children", L"<list><i>1</i><i>2</i><i>3</i><i>4</i><i>5</i><i>6</i></list>"},
  };
  for (const Row& row : rows) {
    CXmlNode first;
    ASSERT_NO_THROW(first.Load(row.text)) << row.label;
    // Load hangs the root element under the nameless doc. Declarations, comments and processing
    // instructions around it must leave no child, so the count is 1 in every row.
    ASSERT_EQ(first.GetChildCount(), 1) << row.label;
    // Written without indent or line ends: whitespace between tags is part of a node's value when
    // parsed, so formatting would make the second tree differ.
    std::wstring text = Write(first);
    CXmlNode second;
    ASSERT_NO_THROW(second.Load(text)) << row.label << ": " << Narrow(text);
    EXPECT_EQ(Difference(first, second), "") << row.label << ": " << Narrow(text);
    // Writing the second tree gives the same text again.
    EXPECT_EQ(Write(second), text) << row.label;
  }
}

TEST(XmlNode, LoadBuildsTheExpectedTree) {
  CXmlNode doc;
  doc.Load(L"<a id=\"7\" ok=\"true\" s=\"&lt;\u00e9&gt;\">\n <b>x</b>\n <b>y</b>\u00e9\U0001F600</a>");
  ASSERT_EQ(doc.GetChildCount(), 1);
  CXmlNode& a = doc.GetChild(0);
  EXPECT_EQ(a.GetName(), L"a");
  EXPECT_EQ(a.GetParent(), &doc);
  // The text around the children is joined into one value: "\n " before the first b, "\n " between
  // the two, and the two characters after the second.
  EXPECT_EQ(a.GetValue(), L"\n \n \u00e9\U0001F600");
  ASSERT_EQ(a.GetChildCount(), 2);
  EXPECT_EQ(a.GetChild(1).GetValue(), L"y");
  EXPECT_EQ(a.GetChild(1).GetParent(), &a);
  int id = 0;
  bool ok = false;
  std::wstring s;
  EXPECT_TRUE(a.FindAttribute(id, L"id"));
  EXPECT_EQ(id, 7);
  EXPECT_TRUE(a.FindAttribute(ok, L"ok"));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(a.FindAttribute(s, L"s"));
  EXPECT_EQ(s, L"<\u00e9>");
  // A missing attribute returns false and leaves the output argument alone, so a caller can preset
  // a default. GetAttribute gives an empty string instead, which looks the same as an attribute
  // that is present but empty.
  s = L"unchanged";
  EXPECT_FALSE(a.FindAttribute(s, L"missing"));
  EXPECT_EQ(s, L"unchanged");
  EXPECT_EQ(a.GetAttribute(L"missing"), L"");
}

// Load adds to the children already there and does not clear them, so a caller that wants only the
// new tree needs a fresh node.
TEST(XmlNode, SecondLoadAppendsAnotherTree) {
  CXmlNode doc;
  doc.Load(L"<a/>");
  doc.Load(L"<b/>");
  ASSERT_EQ(doc.GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(1).GetName(), L"b");
}

TEST(XmlNode, EncodingDeclarationDoesNotChangeTheText) {
  // The wide text is what it is; a declaration naming another encoding must not re-decode it.
  CXmlNode doc;
  doc.Load(L"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u00e9\u4e2d</a>");
  EXPECT_EQ(doc.GetChild(0).GetValue(), L"\u00e9\u4e2d");
}

TEST(XmlNode, FindIsBreadthFirstAndMatchesItself) {
  CXmlNode doc;
  doc.Load(L"<r><a><x>deep</x></a><b><x>deeper-sibling</x></b><x>shallow</x></r>");
  CXmlNode& r = doc.GetChild(0);
  EXPECT_EQ(r.Find(L"r"), &r);
  ASSERT_NE(r.Find(L"x"), nullptr);
  // A depth-first search would meet "deep" first, inside a. The x directly under r wins because
  // the nearer level is searched completely before the next one.
  EXPECT_EQ(r.Find(L"x")->GetValue(), L"shallow");
  // The search covers only the subtree of the node it starts from, so from a the same name gives
  // another node.
  EXPECT_EQ(r.GetChild(0).Find(L"x")->GetValue(), L"deep");
  EXPECT_EQ(doc.Find(L"b"), &r.GetChild(1));
  EXPECT_EQ(doc.Find(L"nothing"), nullptr);
  EXPECT_EQ(doc.Find(L"<r>"), &r) << "the searched name is cleaned like names";
}

TEST(XmlNode, FindAttributeNumbersAndTruthValues) {
  struct Row {
    const char* label;
    std::wstring value;
    int number;
    bool truth;
  } rows[] = {
      {"number", L"42", 42, false}, {"negative", L"-3x", -3, false}, {"not a number", L"abc", 0, false},
      {"true", L"true", 0, true},   {"one", L"1", 1, true},          {"empty", L"", 0, false},
  };
  for (const Row& row : rows) {
    CXmlNode n(L"n", L"", false, nullptr);
    n.SetAttribute(L"v", row.value);
    // Both outputs start at values that no row expects, -99 and the opposite truth, so a call that
    // returns true without storing anything fails the test.
    int number = -99;
    bool truth = !row.truth;
    EXPECT_TRUE(n.FindAttribute(number, L"v")) << row.label;
    // Leading digits are enough, so "-3x" gives -3, and text without a number stores 0 while the
    // call still returns true: the result tells that the attribute exists, not that it is a
    // number.
    EXPECT_EQ(number, row.number) << row.label;
    EXPECT_TRUE(n.FindAttribute(truth, L"v")) << row.label;
    EXPECT_EQ(truth, row.truth) << row.label;
  }
}

TEST(XmlNode, CopiesAreDeepAndIndependent) {
  auto source = std::make_unique<CXmlNode>();
  source->Load(L"<a x=\"1\"><b>v</b></a>");
  CXmlNode copy(*source);
  CXmlNode assigned;
  assigned = *source;
  source.reset();  // the copies must not refer into the destroyed tree
  for (CXmlNode* tree : {&copy, &assigned}) {
    CXmlNode& a = tree->GetChild(0);
    // Parent pointers must be set anew in a copy; carried over as they were, they would point into
    // the source destroyed above.
    EXPECT_EQ(a.GetParent(), tree);
    EXPECT_EQ(a.GetChild(0).GetParent(), &a);
    a.GetChild(0).Load(L"<c/>");
    // The count is 1 in both rounds only if the copies share no nodes: with a shared b, the second
    // round would find two children.
    EXPECT_EQ(a.GetChild(0).GetChildCount(), 1);
    EXPECT_EQ(Write(*tree), L"<a x=\"1\"><b><c/>v</b></a>");
  }
  CXmlNode self;
  self.Load(L"<a><b/></a>");
  self = self;
  EXPECT_EQ(Write(self), L"<a><b/></a>");
  // Assigning a node's own child to it must not read freed nodes.
  CXmlNode outer;
  outer.Load(L"<a><b><c/></b></a>");
  // The right-hand side lives inside outer, so its content has to be taken before outer's old
  // children are released. Afterwards outer itself is the a element, no longer the nameless node
  // around it.
  outer = outer.GetChild(0);
  EXPECT_EQ(outer.GetName(), L"a");
  EXPECT_EQ(Write(outer), L"<a><b><c/></b></a>");
}

TEST(XmlNode, MalformedInputFailsCleanly) {
  std::wstring hugeAttribute = L"<a v=\"" + std::wstring(2000000, L'x') + L"\"/>";
  std::wstring deep;
  for (int i = 0; i < 100000; ++i) deep += L"<d>";
  for (int i = 0; i < 100000; ++i) deep += L"</d>";
  // The loop includes the limit itself, so this text nests exactly one level more than Load
  // accepts.
  std::wstring tooDeep;
  for (int i = 0; i <= CXmlNode::kMaxLoadDepth; ++i) tooDeep += L"<d>";
  for (int i = 0; i <= CXmlNode::kMaxLoadDepth; ++i) tooDeep += L"</d>";
  // Entity a holds 10 characters and each following one repeats its predecessor ten times: b makes
  // 100, c 1,000, and i a billion, all from a few hundred characters of input.
  std::wstring laughs =
      L"<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      L"<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      L"<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
      L"<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">"
      L"<!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]><l>&i;</l>";
  // A null value means the text must be refused; otherwise it parses to one root of that value.
  struct Row {
    const char* label;
    // A std::wstring and not a pointer, because the embedded NUL row must carry its full length of
    // 10, where a plain literal would end at the NUL.
    std::wstring text;
    const wchar_t* value;
  } rows[] = {
      {"empty", L"", nullptr},
      {"text only", L"just text", nullptr},
      {"unclosed tag", L"<a><b></a>", nullptr},
      {"truncated", L"<a><b>x</b", nullptr},
      {"truncated attribute", L"<a x=\"1", nullptr},
      {"unknown entity", L"<a>&nope;</a>", nullptr},
      {"bare ampersand", L"<a>a & b</a>", nullptr},
      {"bad character reference", L"<a>&#0;</a>", nullptr},
      {"two roots", L"<a/><b/>", nullptr},
      {"mismatched close", L"<a></b>", nullptr},
      {"control character", L"<a>\x01</a>", nullptr},
      {"embedded NUL", std::wstring(L"<a>x\0y</a>", 10), nullptr},
      {"nesting of 100,000 levels", deep, nullptr},
      {"nesting just past the limit", tooDeep, nullptr},
      {"entity expansion", laughs, nullptr},
      // Ill-formed wide text becomes U+FFFD on its way to UTF-8, as every conversion does.
      {"lone surrogate", std::wstring(L"<a>") + static_cast<wchar_t>(0xD800) + L"</a>", L"\uFFFD"},
      {"code point beyond Unicode", std::wstring(L"<a>") + static_cast<wchar_t>(0x110000) + L"</a>", L"\uFFFD"},
      // External entities are never loaded.
      {"external entity", L"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", L""},
  };
  for (const Row& row : rows) {
    CXmlNode doc;
    try {
      doc.Load(row.text);
      // Reached only when Load did not throw, so a row that expects refusal fails here.
      ASSERT_NE(row.value, nullptr) << row.label << " parsed";
      ASSERT_EQ(doc.GetChildCount(), 1) << row.label;
      EXPECT_EQ(doc.GetChild(0).GetValue(), row.value) << row.label;
    } catch (const std::runtime_error& e) {
      // The opposite case: Load threw although the row gives a value. An exception that is not a
      // std::runtime_error is not caught and fails the test too.
      EXPECT_EQ(row.value, nullptr) << row.label << " refused";
      EXPECT_STREQ(e.what(), "XML_Parse() failed.") << row.label;
    }
  }
  // A huge attribute is fine.
  CXmlNode doc;
  doc.Load(hugeAttribute);
  EXPECT_EQ(doc.GetChild(0).GetAttribute(L"v").size(), 2000000u);
}

TEST(XmlNode, FailedLoadKeepsWhatWasBuilt) {
  CXmlNode doc;
  EXPECT_THROW(doc.Load(L"<a><b>x</b><c>"), std::runtime_error);
  ASSERT_EQ(doc.GetChildCount(), 1);
  // There is no rollback: b is complete and c was still open when the text ended, and both remain
  // under a.
  ASSERT_EQ(doc.GetChild(0).GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(0).GetChild(0).GetValue(), L"x");

  CXmlNode deep;
  std::wstring text;
  for (int i = 0; i < CXmlNode::kMaxLoadDepth + 10; ++i) text += L"<d>";
  EXPECT_THROW(deep.Load(text), std::runtime_error);
  int depth = 0;
  // Follows the first child at each level and does not count deep itself, so the result is the
  // number of nested elements that were built. Ten more were opened in the text, but none past the
  // limit became a node.
  for (CXmlNode* n = &deep; n->GetChildCount() > 0; n = &n->GetChild(0)) ++depth;
  EXPECT_EQ(depth, CXmlNode::kMaxLoadDepth);
}

TEST(XmlNode, DepthAtTheLimitLoads) {
  std::wstring text;
  // Exactly the limit, one level less than the text that must be refused, so the two tests
  // together fix the boundary.
  for (int i = 0; i < CXmlNode::kMaxLoadDepth; ++i) text += L"<d>";
  text += L"v";
  for (int i = 0; i < CXmlNode::kMaxLoadDepth; ++i) text += L"</d>";
  CXmlNode doc;
  ASSERT_NO_THROW(doc.Load(text));
  std::wstring written = Write(doc);
  EXPECT_EQ(written, text);
}
