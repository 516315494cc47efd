// Readers of the radio service's XML replies: DOM helpers, the Expat element tree and the
// UTF-8 converter; and the address helpers of the radio client.
#include "jukebox/radio/RadioUtil.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <expat.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Passing false makes the smart pointer take over the reference the call returned, so it is
// released once and not counted twice. The function argument names the caller in the error.
IXMLDOMNodeListPtr ChildNodes(IXMLDOMNode* node, const char* function) {
  IXMLDOMNodeList* children = nullptr;
  HRESULT hr = node->get_childNodes(&children);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"get child nodes failed.");
  return IXMLDOMNodeListPtr(children, false);
}

std::wstring NodeName(IXMLDOMNode* node, const char* function) {
  BSTR name = nullptr;
  HRESULT hr = node->get_nodeName(&name);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"get node name failed.");
  // Attaching hands the BSTR to the wrapper, which frees it. The length test keeps a null BSTR
  // from reaching the std::wstring constructor.
  _bstr_t owned(name, false);
  return owned.length() ? std::wstring(static_cast<const wchar_t*>(owned)) : std::wstring();
}

std::wstring VariantText(const _variant_t& value) {
  // Converting VT_NULL to a string raises a _com_error, so a node without a value has to be caught
  // here.
  if (value.vt == VT_NULL || value.vt == VT_EMPTY) return std::wstring();
  _bstr_t text(value);
  return text.length() ? std::wstring(static_cast<const wchar_t*>(text)) : std::wstring();
}

}  // namespace

IXMLDOMNodeListPtr FindNodeList(IXMLDOMNodeListPtr list, const std::wstring& name) {
  if (!list) _com_issue_error(E_POINTER);
  // The read position belongs to the list object, which callers may have walked already. Without
  // the reset, nextNode would go on from there and miss earlier nodes.
  list->reset();
  for (;;) {
    IXMLDOMNodePtr node = list->nextNode();
    if (!node) return nullptr;
    // A match without children still returns a list, an empty one. FindNodeValue relies on that to
    // tell an empty element from a missing one, for which the result is null.
    if (lumetra::str::Compare(NodeName(node, "FindNodeList"), name, true) == 0) return ChildNodes(node, "FindNodeList");
  }
}

IXMLDOMNodeListPtr FindNodeList(IXMLDOMNodePtr node, const std::wstring& name) {
  if (!node) _com_issue_error(E_POINTER);
  std::wstring own = NodeName(node, "FindNodeList");
  IXMLDOMNodeListPtr children = ChildNodes(node, "FindNodeList");
  // This comparison respects case, unlike the search in the children, and the search goes one
  // level down only. Asked for "response" at a <Response> node, it therefore looks for a child of
  // that name.
  if (own == name) return children;
  return FindNodeList(children, name);
}

std::wstring FindNodeValue(IXMLDOMNodeListPtr list, const std::wstring& name, const std::wstring& def) {
  IXMLDOMNodeListPtr children = FindNodeList(std::move(list), name);
  if (!children) return def;
  // Only the first child counts: <Action>go</Action> gives "go", while an element whose first
  // child is another element gives an empty string, because element nodes have a null value. The
  // default is not used in either case.
  IXMLDOMNodePtr first = children->Getitem(0);
  // An element without content (<Action/>) has no text: empty, like a missing element.
  if (!first) return std::wstring();
  return VariantText(first->GetnodeValue());
}

void GetAttributes(std::map<std::wstring, std::wstring>& map, IXMLDOMNodePtr node) {
  if (!node) _com_issue_error(E_POINTER);
  IXMLDOMNamedNodeMap* raw = nullptr;
  HRESULT hr = node->get_attributes(&raw);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("GetAttributes", hr, L"get attributes failed.");
  IXMLDOMNamedNodeMapPtr attributes(raw, false);
  // A node kind without attributes, such as text, reports no failure but gives a null map, so the
  // HRESULT check alone does not catch it.
  if (!attributes) _com_issue_error(E_POINTER);
  LONG length = 0;
  hr = attributes->get_length(&length);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("GetAttributes", hr, L"get length failed.");
  for (LONG i = 0; i < length; ++i) {
    IXMLDOMNode* rawItem = nullptr;
    hr = attributes->get_item(i, &rawItem);
    if (FAILED(hr)) LUMETRA_THROW_HR_IN("GetAttributes", hr, L"get item failed.");
    IXMLDOMNodePtr item(rawItem, false);
    if (!item) _com_issue_error(E_POINTER);
    std::wstring name = NodeName(item, "GetAttributes");
    VARIANT value;
    VariantInit(&value);
    hr = item->get_nodeValue(&value);
    // The wrapper takes over the value before the result is checked, so it is cleared on the
    // throwing path too. VariantInit above gives it a defined content if the call stored nothing.
    _variant_t owned(value, false);
    if (FAILED(hr)) LUMETRA_THROW_HR_IN("GetAttributes", hr, L"get node value failed.");
    // Entries are stored as they are read: a failure at a later attribute leaves the earlier ones
    // in the caller's map.
    map[name] = VariantText(owned);
  }
}

std::wstring ToStr(IXMLDOMNodePtr node) {
  if (!node) _com_issue_error(E_POINTER);
  BSTR xml = nullptr;
  HRESULT hr = node->get_xml(&xml);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("ToStr", hr, L"get xml failed.");
  _bstr_t owned(xml, false);
  return owned.length() ? std::wstring(static_cast<const wchar_t*>(owned)) : std::wstring();
}

// ---- tree reader ------------------------------------------------------------------------

CXmlTreeNode::~CXmlTreeNode() {
  // Unlink every descendant onto a work list and delete them one by one.
  std::vector<CXmlTreeNode*> pending;
  // The node does not unhook itself from its parent or siblings, so delete the root of a tree, not
  // a node that is still linked into one.
  for (CXmlTreeNode* c = firstChild; c; c = c->nextSibling) pending.push_back(c);
  firstChild = lastChild = nullptr;
  while (!pending.empty()) {
    CXmlTreeNode* node = pending.back();
    pending.pop_back();
    for (CXmlTreeNode* c = node->firstChild; c; c = c->nextSibling) pending.push_back(c);
    // With its child links cleared, the node's own destructor finds nothing to do, so the nesting
    // of destructor calls stays one level deep however deep the tree is.
    node->firstChild = node->lastChild = nullptr;
    delete node;
  }
}

namespace {

// The state Expat hands back to both handlers: the innermost element still open, under which the
// next one is linked. It starts at the nameless root.
struct TreeBuilder {
  CXmlTreeNode* current;
};

void XMLCALL TreeStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
  TreeBuilder* builder = static_cast<TreeBuilder*>(userData);
  // The smart pointer holds the node until it is linked, because the string and map work below can
  // throw.
  auto node = std::make_unique<CXmlTreeNode>();
  CXmlTreeNode* parent = builder->current;
  node->parent = parent;
  // Must be read before lastChild is moved to the new node further down, or the node would become
  // its own previous sibling.
  node->previousSibling = parent->lastChild;
  node->name = Utf8ToWide(name);
  // Expat passes names and values in turn, ended by a null: x="1" arrives as "x", "1", null, hence
  // the step of 2.
  for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2)
    node->attributes[Utf8ToWide(attributes[i])] = Utf8ToWide(attributes[i + 1]);
  CXmlTreeNode* raw = node.release();  // owned by its parent from here on
  if (parent->lastChild)
    parent->lastChild->nextSibling = raw;
  else
    parent->firstChild = raw;
  parent->lastChild = raw;
  // Descending here and climbing in TreeEnd keeps the nesting: for <a><b/><c/></a> the position
  // goes root, a, b, a, c, a, root, which makes b and c siblings.
  builder->current = raw;
}

void XMLCALL TreeEnd(void* userData, const XML_Char*) {
  TreeBuilder* builder = static_cast<TreeBuilder*>(userData);
  // The root has no parent, so the position cannot climb above it.
  if (builder->current->parent) builder->current = builder->current->parent;
}

}  // namespace

void ParseXmlTree(CXmlTreeNode*& root, const void* bytes, size_t count) {
  if (!bytes || count == 0) return;
  delete root;
  // Cleared first so that the caller is not left with a pointer to the deleted tree if the
  // allocation throws.
  root = nullptr;
  // This node stands for no element: the document element becomes its firstChild. Callers test
  // that pointer to learn whether anything was read, since the parse result is not reported.
  root = new CXmlTreeNode();
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return;
  TreeBuilder builder{root};
  XML_SetUserData(parser, &builder);
  // Only element events have handlers, so text between tags does not enter the tree.
  XML_SetElementHandler(parser, TreeStart, TreeEnd);
  // Expat takes an int count; a larger reply is cut, which keeps what was read before.
  int n = count > 0x7fffffff ? 0x7fffffff : static_cast<int>(count);
  XML_Parse(parser, static_cast<const char*>(bytes), n, 1);
  XML_ParserFree(parser);
}

std::string ToUtf16LeBytes(const std::wstring& text) {
  std::string bytes = "\xFF\xFE";
  // Room for one unit per character; a character that needs a surrogate pair takes two bytes more,
  // and the string then grows by itself.
  bytes.reserve(2 + text.size() * 2);
  auto unit = [&bytes](uint32_t u) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    // The low byte goes first, and each unit passed in is at most 0xFFFF, so the high part fits
    // one byte: U+00E9 becomes E9 00.
    bytes.push_back(static_cast<char>(u >> 8));
  };
  for (wchar_t c : text) {
    uint32_t cp = static_cast<uint32_t>(c);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp <= 0xFFFF) {
      unit(cp);
    } else {
      // For U+1F3B5 the offset is 0xF3B5. Its upper bits, 0x3C, give D83C and its lower ten,
      // 0x3B5, give DFB5, stored as 3C D8 B5 DF.
      unit(((cp - 0x10000) >> 10) + 0xD800);
      unit(((cp - 0x10000) & 0x3FF) + 0xDC00);
    }
  }
  return bytes;
}

int CountDocumentChildren(const std::wstring& text) {
  const std::string bytes = ToUtf16LeBytes(text);
  CXmlTreeNode* root = nullptr;
  // The byte-order mark makes the count at least 2, so even an empty text gets a root node; it is
  // the missing firstChild that then yields -1.
  ParseXmlTree(root, bytes.data(), bytes.size());
  std::unique_ptr<CXmlTreeNode> owned(root);
  if (!root || !root->firstChild) return -1;
  int count = 0;
  // The first firstChild is the document element, the second its first child: <r><a/><b/></r>
  // counts 2 and <r/> counts 0.
  for (CXmlTreeNode* child = root->firstChild->firstChild; child; child = child->nextSibling) ++count;
  return count;
}

// ---- UTF-8 ------------------------------------------------------------------------------

namespace {
// Only sorts the lead byte by range and rejects nothing. A stray continuation byte gives 0 and
// leads from 0xF8 give 4 or 5; IsLegalUtf8 then refuses the resulting lengths or leads.
int TrailingBytes(unsigned char lead) {
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}
}  // namespace

// The caller must make sure that length bytes can be read and that length is the one the lead byte
// calls for; it is not compared with the lead here.
bool IsLegalUtf8(const unsigned char* sequence, int length) {
  if (length < 1 || length > 4) return false;
  const unsigned char lead = sequence[0];
  for (int i = 1; i < length; ++i)
    if (sequence[i] < 0x80 || sequence[i] > 0xBF) return false;
  if (length > 1) {
    const unsigned char second = sequence[1];
    // These four leads narrow the second byte: E0 and F0 would otherwise admit overlong forms, ED
    // the surrogates from U+D800, and F4 values above U+10FFFF.
    if (lead == 0xE0 && second < 0xA0) return false;
    if (lead == 0xED && second > 0x9F) return false;
    if (lead == 0xF0 && second < 0x90) return false;
    if (lead == 0xF4 && second > 0x8F) return false;
  }
  // 80 to BF are continuation bytes, and C0 and C1 could only begin overlong forms: C0 AF would
  // spell "/", which is 2F.
  if (lead >= 0x80 && lead <= 0xC1) return false;
  if (lead > 0xF4) return false;
  return true;
}

int ConvertUtf8ToUtf16(const unsigned char*& source, const unsigned char* sourceEnd, char16_t*& target,
                       char16_t* targetEnd) {
  while (source < sourceEnd) {
    const int extra = TrailingBytes(*source);
    // The lead byte itself counts, so equality is already too short: a lead with extra 1 and one
    // byte left is cut off. Testing this first keeps the check below inside the input.
    if (extra >= sourceEnd - source) return UTF8_SOURCE_EXHAUSTED;
    if (!IsLegalUtf8(source, extra + 1)) return UTF8_ILLEGAL;
    // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 trailing bytes. C3 A9
    // gives 3, then 3 << 6 | 0x29, which is 0xE9.
    char32_t cp = extra == 0 ? *source : (*source & (0x3F >> extra));
    for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (source[i] & 0x3F);
    if (target >= targetEnd) return UTF8_TARGET_EXHAUSTED;
    if (cp <= 0xFFFF) {
      *target++ = (cp >= 0xD800 && cp <= 0xDFFF) ? u'\xFFFD' : static_cast<char16_t>(cp);
    } else if (cp > 0x10FFFF) {
      *target++ = u'\xFFFD';
    } else {
      // Both halves must fit before either is written, so the target never ends in half a pair.
      if (targetEnd - target < 2) return UTF8_TARGET_EXHAUSTED;
      *target++ = static_cast<char16_t>(((cp - 0x10000) >> 10) + 0xD800);
      *target++ = static_cast<char16_t>(((cp - 0x10000) & 0x3FF) + 0xDC00);
    }
    // Moves on only once the sequence is written, so after an error source stands at the start of
    // the sequence that failed.
    source += extra + 1;
  }
  return UTF8_OK;
}

std::wstring Utf8ToWide(const char* text) {
  if (!text) return std::wstring();
  size_t length = 0;
  while (text[length]) ++length;
  // One unit per byte is enough, as four bytes become two units and shorter sequences one. The
  // extra element keeps the buffer from being empty for an empty text.
  std::vector<char16_t> buffer(length + 1, 0);
  const unsigned char* source = reinterpret_cast<const unsigned char*>(text);
  char16_t* target = buffer.data();
  if (ConvertUtf8ToUtf16(source, source + length, target, buffer.data() + length) != UTF8_OK) return std::wstring();
  // Wide strings hold whole code points here: join the surrogate pairs again.
  std::wstring out;
  out.reserve(static_cast<size_t>(target - buffer.data()));
  for (const char16_t* p = buffer.data(); p < target; ++p) {
    if (*p >= 0xD800 && *p <= 0xDBFF && p + 1 < target && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      // D83C DFB5 joins as 0x10000 + (0x3C << 10) + 0x3B5, which is 0x1F3B5; the increment after
      // it skips the low half.
      out.push_back(static_cast<wchar_t>(0x10000 + ((p[0] - 0xD800) << 10) + (p[1] - 0xDC00)));
      ++p;
    } else {
      out.push_back(static_cast<wchar_t>(*p));
    }
  }
  return out;
}

// ---- addresses --------------------------------------------------------------------------

namespace lumetra::radio {

std::wstring UrlEncode(const std::wstring& value) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::string bytes = lumetra::str::ConvertW2UTF8(value);
  std::wstring out;
  out.reserve(bytes.size());
  // The bytes must be unsigned: a negative char would make c >> 4 a negative index into kHex.
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<wchar_t>(c));
    } else {
      // An existing "%" is encoded as well, so encoding a value twice changes it: "%20" would
      // become "%2520".
      out.push_back(L'%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::wstring GetUrlHost(const std::wstring& url) {
  size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos) return std::wstring();
  size_t start = scheme + 3;
  size_t end = url.find_first_of(L"/?#", start);
  std::wstring authority = url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  size_t at = authority.rfind(L'@');
  if (at != std::wstring::npos) authority.erase(0, at + 1);
  return lumetra::str::ToLower(authority);
}

bool IsLoopbackHost(const std::wstring& hostAndPort) {
  std::wstring host = hostAndPort;
  if (!host.empty() && host[0] == L'[') {
    // An IPv6 address has colons of its own, so the bracketed form is read up to its bracket:
    // "[::1]:80" gives "::1". Other hosts lose what follows the last colon.
    host = host.substr(1, host.find(L']') - 1);
  } else {
    size_t colon = host.rfind(L':');
    if (colon != std::wstring::npos) host.erase(colon);
  }
  // An exact comparison, which expects lower case as GetUrlHost returns it; another 127.x address
  // does not match.
  return host == L"127.0.0.1" || host == L"localhost" || host == L"::1";
}

std::wstring ToStreamScheme(const std::wstring& url) {
  if (url.size() < 4 || lumetra::str::Compare(url.substr(0, 4), L"http", true) != 0) return url;
  return L"lumetra" + url.substr(4);
}

}  // namespace lumetra::radio
