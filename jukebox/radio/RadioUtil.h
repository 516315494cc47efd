// Readers of the radio service's XML replies: small helpers over the DOM document a request
// keeps, a light element tree built with Expat, and the UTF-8 to UTF-16 converter they share.
// Also the two address helpers the client uses to keep user text and tokens in their place.
#pragma once

#include <win/msxml.h>

#include <cstddef>
#include <map>
#include <string>

// ---- DOM helpers: each takes over the reference it is given.
// The child list of the first node of the list whose name equals name ignoring case; null when none.
IXMLDOMNodeListPtr FindNodeList(IXMLDOMNodeListPtr list, const std::wstring& name);
// The node's own child list when its name is name exactly, else the search above in its children.
IXMLDOMNodeListPtr FindNodeList(IXMLDOMNodePtr node, const std::wstring& name);
// The value of the first child of the first node named name; def when no node has the name.
std::wstring FindNodeValue(IXMLDOMNodeListPtr list, const std::wstring& name, const std::wstring& def);
// Every attribute of the node into the map, replacing entries of the same name.
void GetAttributes(std::map<std::wstring, std::wstring>& map, IXMLDOMNodePtr node);
// The node's XML text.
std::wstring ToStr(IXMLDOMNodePtr node);

// ---- tree reader
struct CXmlTreeNode {
  CXmlTreeNode* previousSibling = nullptr;
  CXmlTreeNode* nextSibling = nullptr;
  CXmlTreeNode* parent = nullptr;
  CXmlTreeNode* firstChild = nullptr;  // owned, with its siblings
  CXmlTreeNode* lastChild = nullptr;
  std::wstring name;
  std::map<std::wstring, std::wstring> attributes;

  CXmlTreeNode() = default;
  // Destroys the descendants first, without recursion, so a deep tree cannot exhaust the stack.
  ~CXmlTreeNode();
  CXmlTreeNode(const CXmlTreeNode&) = delete;
  CXmlTreeNode& operator=(const CXmlTreeNode&) = delete;
};

// Replaces the tree root holds by a new one parsed from the bytes (encoding detected from the
// first bytes); null bytes or a count of 0 leave root as it is. A parse error keeps what was read.
void ParseXmlTree(CXmlTreeNode*& root, const void* bytes, size_t count);

// The number of child elements of the document element of a reply text, read with the tree
// reader from the text's UTF-16LE bytes; -1 when the text has no document element.
int CountDocumentChildren(const std::wstring& text);
// The text as UTF-16LE bytes after a byte-order mark (wide strings hold whole code points
// here, so each one above U+FFFF becomes a surrogate pair); U+FFFD for a code point that
// UTF-16 cannot carry.
std::string ToUtf16LeBytes(const std::wstring& text);

// ---- UTF-8
enum { UTF8_OK = 0, UTF8_SOURCE_EXHAUSTED = 1, UTF8_TARGET_EXHAUSTED = 2, UTF8_ILLEGAL = 3 };
// Converts [source, sourceEnd) into [target, targetEnd); on return both positions show how far
// they were used.
int ConvertUtf8ToUtf16(const unsigned char*& source, const unsigned char* sourceEnd, char16_t*& target,
                       char16_t* targetEnd);
bool IsLegalUtf8(const unsigned char* sequence, int length);
// The text as a wide string, or empty when any sequence is ill-formed or cut short.
std::wstring Utf8ToWide(const char* text);

namespace lumetra::radio {
// Percent-encodes everything but the unreserved characters (letters, digits, "-", ".", "_",
// "~"), as UTF-8: a value put into an address can then never end its parameter or path segment.
std::wstring UrlEncode(const std::wstring& value);
// The host (with its port) of an absolute address, lower case; empty when there is none.
std::wstring GetUrlHost(const std::wstring& url);
// Whether the host (with or without its port, as GetUrlHost gives it) is this machine.
bool IsLoopbackHost(const std::wstring& hostAndPort);
// The system's own stream scheme for an HE-AAC address, which the AAC source filter serves: the
// letters "http" become "lumetra", so http gives "lumetra:" and https gives "lumetras:", the
// same stream over TLS (the filter reads it back as https). Other addresses stay as they are.
std::wstring ToStreamScheme(const std::wstring& url);
}  // namespace lumetra::radio
