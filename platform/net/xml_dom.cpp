// The DOM document over Expat, with the habits of MSXML that callers rely on: the declaration
// as the first child, white-space-only text dropped, MSXML's node names, types and texts, and
// parse errors reported through parseError. Node objects are light views into a shared tree.
#include "platform/core/com_object.h"
#include "platform/core/text.h"
#include "platform/net/objects.h"

#include <expat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace lumetra::net {
namespace {

using namespace MSXML2;
using lumetra::com::FromBstr;
using lumetra::com::ReturnBstr;
using lumetra::platform::FromUtf8;
using lumetra::platform::ToUtf8;

// Deeper nesting than this is refused as a parse error (hostile input, not real documents).
constexpr int kMaxDepth = 256;

// A node owns its children and attributes, while parent is a plain back pointer, so the tree is
// freed from the root down without cycles. Nodes live on the heap behind unique_ptr, so a raw
// DomNode* stays valid when the vectors grow and for as long as the tree exists.
struct DomNode {
  explicit DomNode(DOMNodeType t) : type(t) {}
  DOMNodeType type;
  std::wstring name;   // element, attribute or processing-instruction target
  std::wstring value;  // text, CDATA, comment, attribute value, instruction data
  // Null for the document root alone. An attribute's parent is the element that carries it, though
  // get_parentNode does not reveal that.
  DomNode* parent = nullptr;
  size_t index = 0;  // position among the parent's children (or attributes)
  std::vector<std::unique_ptr<DomNode>> children;
  std::vector<std::unique_ptr<DomNode>> attributes;  // elements only
};

// A code of 0 means no error, which is also the state of a document never loaded. A file that
// cannot be opened sets code, reason and url and leaves the three positions at 0.
struct ParseErrorInfo {
  LONG code = 0;
  std::wstring reason;
  std::wstring url;
  LONG line = 0;
  LONG linepos = 0;
  LONG filepos = 0;
};

// One parsed document. Node objects keep the tree alive; a new load makes a new tree.
struct DomTree {
  // The top-level children point back at this member by address, so a DomTree must not be moved or
  // copied once filled. It is handed around by shared_ptr for that reason.
  DomNode root{NODE_DOCUMENT};
  ParseErrorInfo error;
};

// Takes ownership and returns the node's lasting address. The index is read before the push, so
// the first entry gets 0. It stays right because nothing removes or reorders nodes afterwards, and
// the sibling getters depend on that.
DomNode* Append(DomNode* parent, std::unique_ptr<DomNode> node, bool attribute = false) {
  auto& list = attribute ? parent->attributes : parent->children;
  node->parent = parent;
  node->index = list.size();
  list.push_back(std::move(node));
  return list.back().get();
}

// ---- parsing -----------------------------------------------------------------------------

struct ParseState {
  XML_Parser parser = nullptr;
  // The innermost open element, or the document root outside any element. New nodes are appended
  // here.
  DomNode* current = nullptr;
  bool preserveWhiteSpace = false;
  int depth = 0;
  std::string text;  // character data not yet made a node (UTF-8)
  bool inCdata = false;
  std::string ownError;  // why we stopped the parser ourselves
};

// An empty string counts as blank. Only the four XML white-space characters do, so a no-break
// space is real text.
bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Turns the collected characters into one text node under the current node. Handlers that add a
// node or close an element call it first; otherwise text would land after the node that follows
// it, or in the wrong parent. Blank text is discarded unless white space is to be preserved, but
// the buffer is emptied in both cases.
void FlushText(ParseState& st) {
  if (st.text.empty()) return;
  if (st.preserveWhiteSpace || !IsBlank(st.text)) {
    auto node = std::make_unique<DomNode>(NODE_TEXT);
    node->name = L"#text";
    node->value = FromUtf8(st.text);
    Append(st.current, std::move(node));
  }
  st.text.clear();
}

// XML_FALSE makes the stop final, so XML_Parse returns an error and Parse takes its failure path.
// Expat may still deliver a callback or two after this, so the first reason given is the one kept.
void Stop(ParseState& st, const char* why) {
  if (st.ownError.empty()) st.ownError = why;
  XML_StopParser(st.parser, XML_FALSE);
}

// Rebuilds the declaration's data as text with double quotes, a form DeclarationWithoutEncoding
// searches for. Nothing needs flushing, because a declaration can only stand at the very start.
void XMLCALL OnXmlDecl(void* data, const XML_Char* version, const XML_Char* encoding, int standalone) {
  auto& st = *static_cast<ParseState*>(data);
  if (!version) return;  // a text declaration of an external entity, never loaded here
  std::string v = std::string("version=\"") + version + "\"";
  if (encoding) v += std::string(" encoding=\"") + encoding + "\"";
  // Expat passes -1 when the declaration has no standalone part, 0 for no and 1 for yes; with -1
  // nothing is written.
  if (standalone >= 0) v += standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
  auto node = std::make_unique<DomNode>(NODE_PROCESSING_INSTRUCTION);
  node->name = L"xml";
  node->value = FromUtf8(v);
  Append(st.current, std::move(node));
}

// In <a>x<b/></a>, the flush makes x a child of a before b is appended, which keeps document
// order. The new element then becomes the current node until its end tag.
void XMLCALL OnStartElement(void* data, const XML_Char* name, const XML_Char** atts) {
  auto& st = *static_cast<ParseState*>(data);
  FlushText(st);
  // The count is raised before the test, so 256 nested elements are accepted and the 257th stops
  // the parse. This limit also bounds the recursion in CollectText, Serialise and the destruction
  // of the tree.
  if (++st.depth > kMaxDepth) return Stop(st, "The element depth exceeds the limit.");
  auto node = std::make_unique<DomNode>(NODE_ELEMENT);
  // The parser is created without namespace handling, so a prefixed name such as p:item stays one
  // string, and lookups must use it with its prefix.
  node->name = FromUtf8(std::string_view(name, std::char_traits<char>::length(name)));
  // Expat passes names and values alternately in one array ended by a null, hence the step of 2.
  for (int i = 0; atts[i]; i += 2) {
    auto attr = std::make_unique<DomNode>(NODE_ATTRIBUTE);
    attr->name = FromUtf8(std::string_view(atts[i], std::char_traits<char>::length(atts[i])));
    attr->value = FromUtf8(std::string_view(atts[i + 1], std::char_traits<char>::length(atts[i + 1])));
    Append(node.get(), std::move(attr), true);
  }
  st.current = Append(st.current, std::move(node));
}

// The flush must come before the move to the parent, or the element's last text would become its
// sibling.
void XMLCALL OnEndElement(void* data, const XML_Char*) {
  auto& st = *static_cast<ParseState*>(data);
  FlushText(st);
  --st.depth;
  if (st.current->parent) st.current = st.current->parent;
}

// Expat may deliver one run of text in several pieces, for instance at line breaks, at references
// such as &amp; and at chunk borders. Collecting them here gives a single text node. The data is
// not null-terminated, so len must be used.
void XMLCALL OnCharacterData(void* data, const XML_Char* s, int len) {
  static_cast<ParseState*>(data)->text.append(s, static_cast<size_t>(len));
}

void XMLCALL OnStartCdata(void* data) {
  auto& st = *static_cast<ParseState*>(data);
  FlushText(st);
  st.inCdata = true;
}

// OnStartCdata has flushed the text before the section, so the buffer holds the section's content
// alone. It bypasses FlushText on purpose of form: a blank or empty section still becomes a node,
// even when white space is not preserved.
void XMLCALL OnEndCdata(void* data) {
  auto& st = *static_cast<ParseState*>(data);
  auto node = std::make_unique<DomNode>(NODE_CDATA_SECTION);
  node->name = L"#cdata-section";
  node->value = FromUtf8(st.text);
  st.text.clear();
  st.inCdata = false;
  Append(st.current, std::move(node));
}

// A comment splits the text around it: a<!--c-->b gives three children, text, comment and text.
void XMLCALL OnComment(void* data, const XML_Char* s) {
  auto& st = *static_cast<ParseState*>(data);
  FlushText(st);
  auto node = std::make_unique<DomNode>(NODE_COMMENT);
  node->name = L"#comment";
  node->value = FromUtf8(std::string_view(s, std::char_traits<char>::length(s)));
  Append(st.current, std::move(node));
}

void XMLCALL OnProcessingInstruction(void* data, const XML_Char* target, const XML_Char* s) {
  auto& st = *static_cast<ParseState*>(data);
  FlushText(st);
  auto node = std::make_unique<DomNode>(NODE_PROCESSING_INSTRUCTION);
  node->name = FromUtf8(std::string_view(target, std::char_traits<char>::length(target)));
  node->value = FromUtf8(std::string_view(s, std::char_traits<char>::length(s)));
  Append(st.current, std::move(node));
}

// Entity declarations are how expansion attacks start; documents of this system have none.
void XMLCALL OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
  Stop(*static_cast<ParseState*>(data), "Entity declarations are not allowed.");
}

// Parses bytes into a fresh tree; encoding is forced (loadXML hands UTF-8) or detected (null).
std::shared_ptr<DomTree> Parse(const char* bytes, size_t size, const char* encoding, bool preserveWhiteSpace,
                               const std::wstring& url) {
  auto tree = std::make_shared<DomTree>();
  ParseState st;
  st.parser = XML_ParserCreate(encoding);
  if (!st.parser) {
    tree->error.code = E_OUTOFMEMORY;
    tree->error.reason = L"Out of memory.";
    return tree;
  }
  // The handlers reach this state through the user data pointer, so st must outlive every
  // XML_Parse call; both live in this function.
  st.current = &tree->root;
  st.preserveWhiteSpace = preserveWhiteSpace;
  XML_SetUserData(st.parser, &st);
  XML_SetXmlDeclHandler(st.parser, OnXmlDecl);
  XML_SetElementHandler(st.parser, OnStartElement, OnEndElement);
  XML_SetCharacterDataHandler(st.parser, OnCharacterData);
  XML_SetCdataSectionHandler(st.parser, OnStartCdata, OnEndCdata);
  XML_SetCommentHandler(st.parser, OnComment);
  XML_SetProcessingInstructionHandler(st.parser, OnProcessingInstruction);
  XML_SetEntityDeclHandler(st.parser, OnEntityDecl);
  XML_SetParamEntityParsing(st.parser, XML_PARAM_ENTITY_PARSING_NEVER);

  bool ok = true;
  constexpr size_t kChunk = 1 << 16;
  size_t pos = 0;
  // The loop body runs at least once, so empty input still gets a final call and Expat reports the
  // missing element. Chunks keep the length within int: 150000 bytes go in as 65536, 65536 and
  // 18928, with only the third marked last.
  do {
    size_t n = size - pos < kChunk ? size - pos : kChunk;
    bool last = pos + n == size;
    if (XML_Parse(st.parser, bytes + pos, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      ok = false;
      break;
    }
    pos += n;
  } while (pos < size);
  if (ok && tree->root.children.empty()) {
    ok = false;
    st.ownError = "The document is empty.";
  }
  if (ok) {
    bool hasElement = false;
    for (auto& c : tree->root.children) hasElement = hasElement || c->type == NODE_ELEMENT;
    if (!hasElement) {
      ok = false;
      st.ownError = "The document has no root element.";
    }
  }
  if (!ok) {
    // Code and positions must be read before the parser is freed. A reason set by this code wins
    // over Expat's own text, which for a stopped parse would say only that parsing was aborted.
    XML_Error code = XML_GetErrorCode(st.parser);
    std::string reason = !st.ownError.empty() ? st.ownError : XML_ErrorString(code);
    // The partly built tree is dropped for a new one that holds just the error, so callers never
    // see half a document.
    auto fresh = std::make_shared<DomTree>();
    // The Expat code is added to a fixed base, so a mismatched tag, code 7, gives 0xC00CE507. The
    // result is non-zero even if Expat itself reports no error, and LoadBytes relies on that to
    // detect failure.
    fresh->error.code = static_cast<HRESULT>(0xC00CE500u + static_cast<unsigned>(code));
    fresh->error.reason = FromUtf8(reason);
    fresh->error.url = url;
    fresh->error.line = static_cast<LONG>(XML_GetCurrentLineNumber(st.parser));
    // Expat counts columns from 0 but lines from 1; adding 1 makes both start at 1.
    fresh->error.linepos = static_cast<LONG>(XML_GetCurrentColumnNumber(st.parser)) + 1;
    fresh->error.filepos = static_cast<LONG>(XML_GetCurrentByteIndex(st.parser));
    tree = fresh;  // a failed load leaves the document empty
  }
  XML_ParserFree(st.parser);
  return tree;
}

// ---- texts of nodes ----------------------------------------------------------------------

std::wstring Trim(const std::wstring& s) {
  size_t b = s.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos) return std::wstring();
  size_t e = s.find_last_not_of(L" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Joins text and CDATA in document order and passes over comments and instructions. With blank
// text dropped at parsing, <r><a>x</a> <b>y</b></r> yields xy, with no space between.
void CollectText(const DomNode& n, std::wstring& out) {
  if (n.type == NODE_TEXT || n.type == NODE_CDATA_SECTION) out += n.value;
  if (n.type == NODE_ELEMENT || n.type == NODE_DOCUMENT)
    for (auto& c : n.children) CollectText(*c, out);
}

// A double quote is escaped only in attribute values, which Serialise writes between double
// quotes; in element text it stays as it is.
std::wstring Escape(const std::wstring& s, bool attribute) {
  std::wstring out;
  out.reserve(s.size());
  for (wchar_t c : s) {
    switch (c) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'"':
        if (attribute) {
          out += L"&quot;";
          break;
        }
        [[fallthrough]];
      default:
        out += c;
    }
  }
  return out;
}

// The declaration is written without its encoding: the text is Unicode now, whatever it was.
std::wstring DeclarationWithoutEncoding(const std::wstring& value) {
  std::wstring v = value;
  size_t at = v.find(L" encoding=\"");
  if (at != std::wstring::npos) {
    // The searched text is 11 characters long, so at + 11 is the first character of the encoding's
    // name. For version="1.0" encoding="UTF-8", at is 13 and the closing quote is at 29, so 17
    // characters go and version="1.0" remains.
    size_t end = v.find(L'"', at + 11);
    if (end != std::wstring::npos) v.erase(at, end + 1 - at);
  }
  return v;
}

// Appends the markup of a node and everything below it. No indentation is added, so the result is
// not the source text: dropped white space stays dropped, and <a></a> comes out as <a/>.
void Serialise(const DomNode& n, std::wstring& out) {
  switch (n.type) {
    case NODE_DOCUMENT:
      // Each top-level node, the declaration included, ends with a line break; inside elements
      // none are added.
      for (auto& c : n.children) {
        Serialise(*c, out);
        out += L"\r\n";
      }
      break;
    case NODE_ELEMENT:
      out += L'<';
      out += n.name;
      for (auto& a : n.attributes) {
        out += L' ';
        Serialise(*a, out);
      }
      if (n.children.empty()) {
        out += L"/>";
      } else {
        out += L'>';
        for (auto& c : n.children) Serialise(*c, out);
        out += L"</" + n.name + L'>';
      }
      break;
    case NODE_ATTRIBUTE:
      out += n.name + L"=\"" + Escape(n.value, true) + L'"';
      break;
    case NODE_TEXT:
      out += Escape(n.value, false);
      break;
    case NODE_CDATA_SECTION:
      // CDATA and comment content is written unescaped, since references are not recognised there
      // and escaping would change the value when it is read again.
      out += L"<![CDATA[" + n.value + L"]]>";
      break;
    case NODE_COMMENT:
      out += L"<!--" + n.value + L"-->";
      break;
    case NODE_PROCESSING_INSTRUCTION: {
      std::wstring value = n.name == L"xml" ? DeclarationWithoutEncoding(n.value) : n.value;
      out += L"<?" + n.name + (value.empty() ? L"" : L" " + value) + L"?>";
      break;
    }
    default:
      break;
  }
}

const wchar_t* TypeString(DOMNodeType t) {
  switch (t) {
    case NODE_ELEMENT:
      return L"element";
    case NODE_ATTRIBUTE:
      return L"attribute";
    case NODE_TEXT:
      return L"text";
    case NODE_CDATA_SECTION:
      return L"cdatasection";
    case NODE_PROCESSING_INSTRUCTION:
      return L"processinginstruction";
    case NODE_COMMENT:
      return L"comment";
    case NODE_DOCUMENT:
      return L"document";
    default:
      return L"";
  }
}

// ---- COM objects -------------------------------------------------------------------------

IXMLDOMNode* Wrap(const std::shared_ptr<DomTree>& tree, DomNode* node);

// The common way out for node getters: a null node gives S_FALSE with a null result, not an error.
// Otherwise a new wrapper is made on each call, so two pointers to the same node differ and cannot
// be compared for identity.
template <class I>
HRESULT ReturnNode(const std::shared_ptr<DomTree>& tree, DomNode* node, I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!node) return S_FALSE;
  IXMLDOMNode* wrapped = Wrap(tree, node);
  if (!wrapped) return E_OUTOFMEMORY;
  HRESULT hr = wrapped->QueryInterface(__uuidof(I), reinterpret_cast<void**>(out));
  // Drops the reference from creation. The caller then holds the one from QueryInterface, or, if
  // that failed, the wrapper goes away here.
  wrapped->Release();
  return hr;
}

// Holds a snapshot of the error, so an object fetched before another load keeps describing the
// earlier one.
class CParseError final : public com::CDispatchImpl<IXMLDOMParseError> {
public:
  explicit CParseError(const ParseErrorInfo& info) : info_(info) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IXMLDOMParseError, IDispatch, IUnknown>(riid, out);
  }
  HRESULT get_errorCode(LONG* v) override { return Put(info_.code, v); }
  HRESULT get_url(BSTR* v) override { return ReturnBstr(info_.url, v); }
  HRESULT get_reason(BSTR* v) override { return ReturnBstr(info_.reason, v); }
  HRESULT get_srcText(BSTR* v) override { return ReturnBstr(std::wstring(), v); }
  HRESULT get_line(LONG* v) override { return Put(info_.line, v); }
  HRESULT get_linepos(LONG* v) override { return Put(info_.linepos, v); }
  HRESULT get_filepos(LONG* v) override { return Put(info_.filepos, v); }

private:
  static HRESULT Put(LONG value, LONG* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  const ParseErrorInfo info_;  // a copy; never changes
};

// A fixed list of nodes with a cursor for nextNode; used by one thread at a time.
class CNodeList final : public com::CDispatchImpl<IXMLDOMNodeList> {
public:
  // The raw pointers are valid only while their tree lives, so the list shares ownership of it. It
  // can outlast the document object and is unaffected by a later load.
  CNodeList(std::shared_ptr<DomTree> tree, std::vector<DomNode*> nodes)
      : tree_(std::move(tree)), nodes_(std::move(nodes)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IXMLDOMNodeList, IDispatch, IUnknown>(riid, out);
  }
  // An index below 0 or past the end gives S_FALSE and null. The sign is tested first, because a
  // negative value cast to size_t would become huge. The nextNode cursor is not moved.
  HRESULT get_item(LONG index, IXMLDOMNode** node) override {
    DomNode* n =
        index >= 0 && static_cast<size_t>(index) < nodes_.size() ? nodes_[static_cast<size_t>(index)] : nullptr;
    return ReturnNode(tree_, n, node);
  }
  HRESULT get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<LONG>(nodes_.size());
    return S_OK;
  }
  // At the end the cursor stays put, so further calls keep giving S_FALSE until reset.
  HRESULT raw_nextNode(IXMLDOMNode** node) override {
    DomNode* n = cursor_ < nodes_.size() ? nodes_[cursor_++] : nullptr;
    return ReturnNode(tree_, n, node);
  }
  HRESULT raw_reset() override {
    cursor_ = 0;
    return S_OK;
  }

private:
  std::shared_ptr<DomTree> tree_;
  std::vector<DomNode*> nodes_;
  size_t cursor_ = 0;
};

// Reads the element's own attribute list instead of copying it, and holds the tree so that the
// element stays alive. Order is that of the source, and the cursor belongs to this object, so two
// maps of one element advance separately.
class CAttributeMap final : public com::CDispatchImpl<IXMLDOMNamedNodeMap> {
public:
  CAttributeMap(std::shared_ptr<DomTree> tree, DomNode* element) : tree_(std::move(tree)), element_(element) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IXMLDOMNamedNodeMap, IDispatch, IUnknown>(riid, out);
  }
  // Names are compared exactly, upper and lower case and prefix included. A missing name gives
  // S_FALSE and null.
  HRESULT raw_getNamedItem(BSTR name, IXMLDOMNode** node) override {
    std::wstring wanted = FromBstr(name);
    for (auto& a : element_->attributes)
      if (a->name == wanted) return ReturnNode(tree_, a.get(), node);
    return ReturnNode<IXMLDOMNode>(tree_, nullptr, node);
  }
  HRESULT get_item(LONG index, IXMLDOMNode** node) override {
    auto& list = element_->attributes;
    DomNode* n =
        index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)].get() : nullptr;
    return ReturnNode(tree_, n, node);
  }
  HRESULT get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<LONG>(element_->attributes.size());
    return S_OK;
  }
  HRESULT raw_nextNode(IXMLDOMNode** node) override {
    auto& list = element_->attributes;
    DomNode* n = cursor_ < list.size() ? list[cursor_++].get() : nullptr;
    return ReturnNode(tree_, n, node);
  }
  HRESULT raw_reset() override {
    cursor_ = 0;
    return S_OK;
  }

private:
  std::shared_ptr<DomTree> tree_;
  DomNode* element_;
  size_t cursor_ = 0;
};

// The IXMLDOMNode members, shared by every kind of node object.
template <class Base>
class CNodeImpl : public com::CDispatchImpl<Base> {
public:
  // The node must belong to the tree passed with it, since holding that tree is what keeps the
  // pointer valid.
  CNodeImpl(std::shared_ptr<DomTree> tree, DomNode* node) : tree_(std::move(tree)), node_(node) {}

  HRESULT get_nodeName(BSTR* name) override {
    if (node_->type == NODE_DOCUMENT) return ReturnBstr(L"#document", name);
    return ReturnBstr(node_->name, name);
  }
  // Elements and the document have no value of their own and give VT_NULL with S_OK; their content
  // is read through get_text.
  HRESULT get_nodeValue(VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    if (node_->type == NODE_ELEMENT || node_->type == NODE_DOCUMENT) {
      value->vt = VT_NULL;
      return S_OK;
    }
    value->vt = VT_BSTR;
    return ReturnBstr(node_->value, &value->bstrVal);
  }
  HRESULT get_nodeType(DOMNodeType* type) override {
    if (!type) return E_POINTER;
    *type = node_->type;
    return S_OK;
  }
  HRESULT get_parentNode(IXMLDOMNode** parent) override {
    return ReturnNode(tree_, node_->type == NODE_ATTRIBUTE ? nullptr : node_->parent, parent);
  }
  HRESULT get_childNodes(IXMLDOMNodeList** children) override {
    if (!children) return E_POINTER;
    std::vector<DomNode*> nodes;
    for (auto& c : node_->children) nodes.push_back(c.get());
    *children = new (std::nothrow) CNodeList(tree_, std::move(nodes));
    return *children ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_firstChild(IXMLDOMNode** child) override {
    return ReturnNode(tree_, node_->children.empty() ? nullptr : node_->children.front().get(), child);
  }
  HRESULT get_lastChild(IXMLDOMNode** child) override {
    return ReturnNode(tree_, node_->children.empty() ? nullptr : node_->children.back().get(), child);
  }
  // Attributes are excluded because their index counts within the attribute list; used on the
  // parent's children it would pick an unrelated node.
  HRESULT get_previousSibling(IXMLDOMNode** sibling) override {
    DomNode* n = nullptr;
    if (node_->parent && node_->type != NODE_ATTRIBUTE && node_->index > 0)
      n = node_->parent->children[node_->index - 1].get();
    return ReturnNode(tree_, n, sibling);
  }
  HRESULT get_nextSibling(IXMLDOMNode** sibling) override {
    DomNode* n = nullptr;
    if (node_->parent && node_->type != NODE_ATTRIBUTE && node_->index + 1 < node_->parent->children.size())
      n = node_->parent->children[node_->index + 1].get();
    return ReturnNode(tree_, n, sibling);
  }
  HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) override {
    if (!attributes) return E_POINTER;
    *attributes = nullptr;
    if (node_->type != NODE_ELEMENT) return S_FALSE;
    *attributes = new (std::nothrow) CAttributeMap(tree_, node_);
    return *attributes ? S_OK : E_OUTOFMEMORY;
  }
  // Builds a new document object over the same tree, not the one the caller loaded. Its async and
  // preserveWhiteSpace settings start from the defaults, and a load on it leaves the other
  // object's content alone.
  HRESULT get_ownerDocument(IXMLDOMDocument** document) override {
    return ReturnNode(tree_, node_->type == NODE_DOCUMENT ? nullptr : &tree_->root, document);
  }
  HRESULT raw_hasChildNodes(VARIANT_BOOL* has) override {
    if (!has) return E_POINTER;
    *has = node_->children.empty() ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }
  HRESULT get_nodeTypeString(BSTR* type) override { return ReturnBstr(TypeString(node_->type), type); }
  // White space is trimmed at the two ends of the joined text only, so spacing inside is kept.
  // Other kinds of node, attributes and comments among them, give their own value trimmed the same
  // way.
  HRESULT get_text(BSTR* text) override {
    std::wstring all;
    if (node_->type == NODE_ELEMENT || node_->type == NODE_DOCUMENT)
      CollectText(*node_, all);
    else
      all = node_->value;
    return ReturnBstr(Trim(all), text);
  }
  HRESULT get_xml(BSTR* xml) override {
    std::wstring out;
    Serialise(*node_, out);
    return ReturnBstr(out, xml);
  }

protected:
  std::shared_ptr<DomTree> tree_;  // keeps the nodes alive while this object lives
  DomNode* node_;
};

class CPlainNode final : public CNodeImpl<IXMLDOMNode> {
public:
  using CNodeImpl::CNodeImpl;
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IXMLDOMNode, IDispatch, IUnknown>(riid, out);
  }
};

class CElement final : public CNodeImpl<IXMLDOMElement> {
public:
  using CNodeImpl::CNodeImpl;
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IXMLDOMElement, IXMLDOMNode, IDispatch, IUnknown>(riid, out);
  }
  HRESULT get_tagName(BSTR* name) override { return ReturnBstr(node_->name, name); }
  // A missing attribute gives VT_NULL and S_FALSE, while one that is present but empty gives
  // VT_BSTR and S_OK, so callers can tell them apart.
  HRESULT raw_getAttribute(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    if (const DomNode* a = Find(name)) {
      value->vt = VT_BSTR;
      return ReturnBstr(a->value, &value->bstrVal);
    }
    value->vt = VT_NULL;
    return S_FALSE;
  }
  HRESULT raw_getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) override {
    return ReturnNode(tree_, Find(name), attribute);
  }

private:
  // At most one attribute can match, because Expat rejects an element that repeats an attribute
  // name.
  DomNode* Find(BSTR name) const {
    std::wstring wanted = FromBstr(name);
    for (auto& a : node_->attributes)
      if (a->name == wanted) return a.get();
    return nullptr;
  }
};

class CAttribute final : public CNodeImpl<IXMLDOMAttribute> {
public:
  using CNodeImpl::CNodeImpl;
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IXMLDOMAttribute, IXMLDOMNode, IDispatch, IUnknown>(riid, out);
  }
  HRESULT get_name(BSTR* name) override { return ReturnBstr(node_->name, name); }
  HRESULT get_value(VARIANT* value) override { return get_nodeValue(value); }
};

// The document: a view of its tree's root that a load replaces with a new tree. Used by one
// thread at a time, as MSXML's apartment objects are.
class CDocument final : public CNodeImpl<IXMLDOMDocument> {
public:
  // The pointer is copied, not moved, into the base: &tree->root is evaluated in the same call in
  // no fixed order, and a move could leave tree null by then.
  explicit CDocument(std::shared_ptr<DomTree> tree) : CNodeImpl(tree, &tree->root) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IXMLDOMDocument, IXMLDOMNode, IDispatch, IUnknown>(riid, out);
  }
  // The declaration, comments and instructions may come before the root element, so the first
  // child cannot simply be taken. A document without content gives S_FALSE.
  HRESULT get_documentElement(IXMLDOMElement** element) override {
    DomNode* root = nullptr;
    for (auto& c : tree_->root.children)
      if (!root && c->type == NODE_ELEMENT) root = c.get();
    return ReturnNode(tree_, root, element);
  }
  HRESULT get_parseError(IXMLDOMParseError** error) override {
    if (!error) return E_POINTER;
    *error = new (std::nothrow) CParseError(tree_->error);
    return *error ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_async(VARIANT_BOOL* async) override {
    if (!async) return E_POINTER;
    *async = async_;
    return S_OK;
  }
  HRESULT put_async(VARIANT_BOOL async) override {
    async_ = async;  // kept for callers that read it back; loading is synchronous either way
    return S_OK;
  }
  HRESULT get_preserveWhiteSpace(VARIANT_BOOL* preserve) override {
    if (!preserve) return E_POINTER;
    *preserve = preserveWhiteSpace_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Takes effect at the next load; white space already dropped from the present tree does not come
  // back.
  HRESULT put_preserveWhiteSpace(VARIANT_BOOL preserve) override {
    preserveWhiteSpace_ = preserve != VARIANT_FALSE;
    return S_OK;
  }
  // A text is taken as a file path, never as markup, which is loadXML's job. A file that will not
  // open replaces the content with an empty tree carrying the error and returns S_FALSE, whereas
  // an unsupported argument type fails and leaves the current content in place.
  HRESULT raw_load(VARIANT source, VARIANT_BOOL* ok) override {
    if (!ok) return E_POINTER;
    *ok = VARIANT_FALSE;
    if (source.vt == VT_BSTR) {
      std::wstring path = FromBstr(source.bstrVal);
      std::ifstream in(ToUtf8(path), std::ios::binary);
      if (!in) {
        auto tree = std::make_shared<DomTree>();
        tree->error.code = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        tree->error.reason = L"The system cannot locate the object specified.";
        tree->error.url = path;
        Replace(tree);
        return S_FALSE;
      }
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return LoadBytes(bytes.data(), bytes.size(), nullptr, path, ok);
    }
    if (source.vt == (VT_ARRAY | VT_UI1) && source.parray) {
      void* data = nullptr;
      if (FAILED(SafeArrayAccessData(source.parray, &data))) return E_INVALIDARG;
      size_t size = source.parray->rgsabound[0].cElements;
      // The bytes are copied so that the array can be unlocked before parsing begins.
      std::string bytes(static_cast<const char*>(data), size);
      SafeArrayUnaccessData(source.parray);
      return LoadBytes(bytes.data(), bytes.size(), nullptr, std::wstring(), ok);
    }
    return com::ReportError(E_INVALIDARG, L"The document can be loaded from a file path or a byte array only.");
  }
  HRESULT raw_loadXML(BSTR xml, VARIANT_BOOL* ok) override {
    if (!ok) return E_POINTER;
    std::string bytes = ToUtf8(FromBstr(xml));
    // The forced encoding overrides whatever the declaration names, so a text that says
    // encoding="UTF-16" still parses after its conversion to UTF-8.
    return LoadBytes(bytes.data(), bytes.size(), "UTF-8", std::wstring(), ok);
  }

  // The tree is replaced whether or not parsing succeeds, so a failed load also discards the
  // previous content. Node objects handed out earlier keep their old tree and go on working. ok
  // must not be null; the callers see to that.
  HRESULT LoadBytes(const char* bytes, size_t size, const char* encoding, const std::wstring& url, VARIANT_BOOL* ok) {
    Replace(Parse(bytes, size, encoding, preserveWhiteSpace_, url));
    *ok = tree_->error.code == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return *ok ? S_OK : S_FALSE;
  }

private:
  // Both members must change together: once the old tree is released, node_ would point into freed
  // memory.
  void Replace(std::shared_ptr<DomTree> tree) {
    tree_ = std::move(tree);
    node_ = &tree_->root;
  }
  VARIANT_BOOL async_ = VARIANT_TRUE;
  bool preserveWhiteSpace_ = false;
};

// Returns an object holding one reference, which the caller must release, or null when memory runs
// out. Text, CDATA, comments and instructions share the plain class. For a document the node
// argument is not needed, as the tree's root is the only node of that type.
IXMLDOMNode* Wrap(const std::shared_ptr<DomTree>& tree, DomNode* node) {
  switch (node->type) {
    case NODE_DOCUMENT:
      return new (std::nothrow) CDocument(tree);
    case NODE_ELEMENT:
      return new (std::nothrow) CElement(tree, node);
    case NODE_ATTRIBUTE:
      return new (std::nothrow) CAttribute(tree, node);
    default:
      return new (std::nothrow) CPlainNode(tree, node);
  }
}

}  // namespace

// If the requested interface is not supported, the Release below destroys the new document and the
// error from QueryInterface is returned.
HRESULT CreateDomDocument(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  CDocument* doc = new (std::nothrow) CDocument(std::make_shared<DomTree>());
  if (!doc) return E_OUTOFMEMORY;
  HRESULT hr = doc->QueryInterface(riid, object);
  doc->Release();
  return hr;
}

// With parse false the result is an empty document without an error, which get_responseXML uses
// for replies that are not XML. On success the caller owns the one reference.
HRESULT CreateDomDocumentFromBytes(const std::string& bytes, bool parse, IXMLDOMDocument** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  CDocument* doc = new (std::nothrow) CDocument(std::make_shared<DomTree>());
  if (!doc) return E_OUTOFMEMORY;
  if (parse) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The outcome is not passed on: malformed bytes still return S_OK with an empty document, and
    // the caller learns of the failure through parseError.
    doc->LoadBytes(bytes.data(), bytes.size(), nullptr, std::wstring(), &ok);
  }
  *document = doc;
  return S_OK;
}

}  // namespace lumetra::net
