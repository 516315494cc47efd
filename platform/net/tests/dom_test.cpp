// Tests of the DOM document: the MSXML habits callers rely on (declaration node, white space,
// names, types, texts, serialisation) and safe refusal of malformed and hostile input.
#include "testing/Sandbox.h"
#include <win/com.h>
#include <win/msxml.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using lumetra::testing::SandboxTest;

class DomTest : public SandboxTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_EQ(doc_.CreateInstance(CLSID_DOMDocument), S_OK);
  }
  void TearDown() override {
    doc_ = nullptr;
    CoUninitialize();
  }
  static std::wstring W(const _bstr_t& b) { return b.Wide(); }

  IXMLDOMDocumentPtr doc_;
};

TEST_F(DomTest, DeclarationIsTheFirstChildNode) {
  ASSERT_EQ(doc_->loadXML(L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response status=\"ok\"/>"), VARIANT_TRUE);
  IXMLDOMNodeListPtr top = doc_->GetchildNodes();
  ASSERT_EQ(top->Getlength(), 2);
  IXMLDOMNodePtr decl = top->Getitem(0);
  EXPECT_EQ(W(decl->GetnodeName()), L"xml");
  EXPECT_EQ(decl->GetnodeType(), NODE_PROCESSING_INSTRUCTION);
  EXPECT_EQ(W(_bstr_t(decl->GetnodeValue())), L"version=\"1.0\" encoding=\"UTF-8\"");
  EXPECT_EQ(W(top->Getitem(1)->GetnodeName()), L"Response");
  // The serialised document leaves the encoding out and ends each top-level node with CR LF.
  EXPECT_EQ(W(doc_->Getxml()), L"<?xml version=\"1.0\"?>\r\n<Response status=\"ok\"/>\r\n");
  EXPECT_EQ(W(doc_->GetnodeName()), L"#document");
  EXPECT_EQ(W(doc_->GetnodeTypeString()), L"document");
}

TEST_F(DomTest, WhiteSpaceOnlyTextIsDroppedUnlessPreserved) {
  const wchar_t* xml = L"<a>\n  <b> x </b>\n  <c/>\n</a>";
  ASSERT_EQ(doc_->loadXML(xml), VARIANT_TRUE);
  EXPECT_EQ(doc_->GetdocumentElement()->GetchildNodes()->Getlength(), 2);
  IXMLDOMNodePtr b = doc_->GetdocumentElement()->GetfirstChild();
  EXPECT_EQ(W(_bstr_t(b->GetfirstChild()->GetnodeValue())), L" x ") << "text with content keeps its blanks";
  EXPECT_EQ(W(b->Gettext()), L"x") << "text is trimmed";
  doc_->PutpreserveWhiteSpace(VARIANT_TRUE);
  ASSERT_EQ(doc_->loadXML(xml), VARIANT_TRUE);
  EXPECT_EQ(doc_->GetdocumentElement()->GetchildNodes()->Getlength(), 5);
}

TEST_F(DomTest, NodeNamesTypesAndValues) {
  ASSERT_EQ(doc_->loadXML(L"<r k=\"v\">t<![CDATA[c<d]]><!--m--><?pi data?><e/></r>"), VARIANT_TRUE);
  struct Row {
    const char* label;
    IXMLDOMNodePtr node;
    const wchar_t* name;
    DOMNodeType type;
    const wchar_t* typeString;
    const wchar_t* value;  // null: VT_NULL
  };
  IXMLDOMNodeListPtr kids = doc_->GetdocumentElement()->GetchildNodes();
  Row rows[] = {
      {"element", doc_->GetdocumentElement(), L"r", NODE_ELEMENT, L"element", nullptr},
      {"attribute", doc_->GetdocumentElement()->Getattributes()->Getitem(0), L"k", NODE_ATTRIBUTE, L"attribute", L"v"},
      {"text", kids->Getitem(0), L"#text", NODE_TEXT, L"text", L"t"},
      {"cdata", kids->Getitem(1), L"#cdata-section", NODE_CDATA_SECTION, L"cdatasection", L"c<d"},
      {"comment", kids->Getitem(2), L"#comment", NODE_COMMENT, L"comment", L"m"},
      {"instruction", kids->Getitem(3), L"pi", NODE_PROCESSING_INSTRUCTION, L"processinginstruction", L"data"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(row.node);
    EXPECT_EQ(W(row.node->GetnodeName()), row.name);
    EXPECT_EQ(row.node->GetnodeType(), row.type);
    EXPECT_EQ(W(row.node->GetnodeTypeString()), row.typeString);
    _variant_t value = row.node->GetnodeValue();
    if (row.value) {
      ASSERT_EQ(value.vt, VT_BSTR);
      EXPECT_EQ(W(_bstr_t(value)), row.value);
    } else {
      EXPECT_EQ(value.vt, VT_NULL);
    }
  }
  EXPECT_EQ(W(doc_->GetdocumentElement()->Gettext()), L"tc<d") << "descendant text and CDATA";
  EXPECT_EQ(W(doc_->GetdocumentElement()->Getxml()), L"<r k=\"v\">t<![CDATA[c<d]]><!--m--><?pi data?><e/></r>");
}

TEST_F(DomTest, NeighboursAndListsEndWithNull) {
  ASSERT_EQ(doc_->loadXML(L"<r><a/><b/></r>"), VARIANT_TRUE);
  IXMLDOMNodePtr a = doc_->GetdocumentElement()->GetfirstChild();
  EXPECT_EQ(W(a->GetnextSibling()->GetnodeName()), L"b");
  EXPECT_FALSE(a->GetpreviousSibling());
  EXPECT_FALSE(a->GetnextSibling()->GetnextSibling());
  EXPECT_EQ(W(a->GetparentNode()->GetnodeName()), L"r");
  IXMLDOMNodeListPtr list = doc_->GetdocumentElement()->GetchildNodes();
  IXMLDOMNode* beyond = reinterpret_cast<IXMLDOMNode*>(1);
  EXPECT_EQ(list->get_item(2, &beyond), S_FALSE);
  EXPECT_EQ(beyond, nullptr);
  EXPECT_EQ(W(list->nextNode()->GetnodeName()), L"a");
  EXPECT_EQ(W(list->nextNode()->GetnodeName()), L"b");
  EXPECT_FALSE(list->nextNode());
  list->reset();
  EXPECT_EQ(W(list->nextNode()->GetnodeName()), L"a");
}

TEST_F(DomTest, AttributesByNameAndIndex) {
  ASSERT_EQ(doc_->loadXML(L"<Track tid=\"11\" fid=\"22\" title=\"a &amp; &quot;b&quot;\"/>"), VARIANT_TRUE);
  IXMLDOMElementPtr track = doc_->GetdocumentElement();
  IXMLDOMNamedNodeMapPtr map = track->Getattributes();
  ASSERT_EQ(map->Getlength(), 3);
  EXPECT_EQ(W(map->Getitem(1)->GetnodeName()), L"fid") << "document order";
  EXPECT_EQ(W(_bstr_t(map->getNamedItem(L"title")->GetnodeValue())), L"a & \"b\"");
  EXPECT_FALSE(map->getNamedItem(L"nope"));
  EXPECT_EQ(W(_bstr_t(track->getAttribute(L"tid"))), L"11");
  EXPECT_EQ(track->getAttribute(L"nope").vt, VT_NULL);
  EXPECT_EQ(W(track->Getxml()), L"<Track tid=\"11\" fid=\"22\" title=\"a &amp; &quot;b&quot;\"/>");
  IXMLDOMNodePtr other = doc_->GetfirstChild();
  EXPECT_FALSE(IXMLDOMNodePtr(other)->GetfirstChild()) << "an empty element has no child";
}

TEST_F(DomTest, NodesKeepTheirDocumentAlive) {
  ASSERT_EQ(doc_->loadXML(L"<r><a>kept</a></r>"), VARIANT_TRUE);
  IXMLDOMNodePtr a = doc_->GetdocumentElement()->GetfirstChild();
  doc_ = nullptr;
  EXPECT_EQ(W(a->Gettext()), L"kept");
}

TEST_F(DomTest, MalformedAndHostileInputFailsCleanly) {
  std::string sentinel = sandbox_.Path("secret.txt");
  lumetra::testing::WriteFile(sentinel, "SENTINEL");
  std::wstring deep;
  for (int i = 0; i < 100000; ++i) deep += L"<a>";
  std::wstring laughs =
      L"<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      L"<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]><l>&d;&d;&d;&d;</l>";
  std::wstring external =
      L"<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + std::wstring(sentinel.begin(), sentinel.end()) + L"\">]><r>&e;</r>";
  struct Row {
    const char* label;
    std::wstring xml;
  };
  Row rows[] = {
      {"empty text", L""},
      {"not XML", L"hello there"},
      {"unclosed element", L"<a><b></b>"},
      {"mismatched end tag", L"<a></b>"},
      {"undefined entity", L"<a>&nope;</a>"},
      {"two root elements", L"<a/><b/>"},
      {"entity expansion", laughs},
      {"external entity", external},
      {"deep nesting", deep},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_EQ(doc_->loadXML(L"<ok/>"), VARIANT_TRUE);
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(doc_->raw_loadXML(_bstr_t(row.xml.c_str()), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    IXMLDOMParseErrorPtr error = doc_->GetparseError();
    EXPECT_NE(error->GeterrorCode(), 0);
    EXPECT_GT(error->Getreason().length(), 0u);
    EXPECT_FALSE(doc_->GetdocumentElement()) << "a failed load leaves the document empty";
    EXPECT_EQ(doc_->Getxml().length(), 0u);
  }
}

TEST_F(DomTest, ModerateNestingLoadsAndExternalSubsetIsNeverRead) {
  std::wstring nested;
  for (int i = 0; i < 200; ++i) nested += L"<a>";
  for (int i = 0; i < 200; ++i) nested += L"</a>";
  EXPECT_EQ(doc_->loadXML(nested.c_str()), VARIANT_TRUE);

  std::string dtd = sandbox_.Path("x.dtd");
  lumetra::testing::WriteFile(dtd, "<!ENTITY e \"SENTINEL\">");
  std::wstring xml = L"<!DOCTYPE r SYSTEM \"file://" + std::wstring(dtd.begin(), dtd.end()) + L"\"><r>[&e;]</r>";
  doc_->loadXML(xml.c_str());
  EXPECT_EQ(W(doc_->Getxml()).find(L"SENTINEL"), std::wstring::npos);
}

TEST_F(DomTest, LoadFromBytesAndFile) {
  // UTF-16LE with a byte-order mark, as a byte array.
  std::string bytes = "\xFF\xFE";
  for (char c : std::string("<r>\xE9</r>")) {
    bytes += c;
    bytes += '\0';
  }
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  std::memcpy(array->pvData, bytes.data(), bytes.size());
  _variant_t source;
  source.vt = VT_ARRAY | VT_UI1;
  source.parray = array;
  ASSERT_EQ(doc_->load(source), VARIANT_TRUE);
  EXPECT_EQ(W(doc_->GetdocumentElement()->Gettext()), L"\u00e9");

  std::string path = sandbox_.Path("doc.xml");
  lumetra::testing::WriteFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>caf\xC3\xA9</r>");
  ASSERT_EQ(doc_->load(_variant_t(path.c_str())), VARIANT_TRUE);
  EXPECT_EQ(W(doc_->GetdocumentElement()->Gettext()), L"caf\u00e9");
  EXPECT_EQ(doc_->load(_variant_t(sandbox_.Path("missing.xml").c_str())), VARIANT_FALSE);
  EXPECT_NE(doc_->GetparseError()->GeterrorCode(), 0);
}

}  // namespace
