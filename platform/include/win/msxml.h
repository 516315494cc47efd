// MSXML of the platform layer: the XMLHTTP request object and the DOM document, in the shape
// that a compiler-generated wrapper (namespace MSXML2) gives them. Each interface has its raw
// members, which return the HRESULT (properties: get_<name>/put_<name>; methods: raw_<name>),
// and raising wrappers, which throw _com_error with the object's description on failure
// (properties: Get<name>()/Put<name>(); methods: <name>()).
#pragma once

#include <win/base.h>
#include <win/comdef.h>
#include <win/oleauto.h>
#include <win/unknwn.h>

namespace MSXML2 {

enum DOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12,
};

struct IXMLDOMNode;
struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;
struct IXMLDOMElement;
struct IXMLDOMAttribute;
struct IXMLDOMParseError;
struct IXMLHTTPRequest;

_COM_SMARTPTR_TYPEDEF(IXMLDOMNode, __uuidof(IXMLDOMNode));
_COM_SMARTPTR_TYPEDEF(IXMLDOMNodeList, __uuidof(IXMLDOMNodeList));
_COM_SMARTPTR_TYPEDEF(IXMLDOMNamedNodeMap, __uuidof(IXMLDOMNamedNodeMap));
_COM_SMARTPTR_TYPEDEF(IXMLDOMDocument, __uuidof(IXMLDOMDocument));
_COM_SMARTPTR_TYPEDEF(IXMLDOMElement, __uuidof(IXMLDOMElement));
_COM_SMARTPTR_TYPEDEF(IXMLDOMAttribute, __uuidof(IXMLDOMAttribute));
_COM_SMARTPTR_TYPEDEF(IXMLDOMParseError, __uuidof(IXMLDOMParseError));
_COM_SMARTPTR_TYPEDEF(IXMLHTTPRequest, __uuidof(IXMLHTTPRequest));

// Why the last load failed; errorCode 0 when it did not.
struct IXMLDOMParseError : IDispatch {
  LUMETRA_UUID("3EFAA426-272F-11D2-836F-0000F87A7782");
  virtual HRESULT get_errorCode(LONG* code) = 0;
  virtual HRESULT get_url(BSTR* url) = 0;
  virtual HRESULT get_reason(BSTR* reason) = 0;
  virtual HRESULT get_srcText(BSTR* text) = 0;
  virtual HRESULT get_line(LONG* line) = 0;
  virtual HRESULT get_linepos(LONG* pos) = 0;
  virtual HRESULT get_filepos(LONG* pos) = 0;

  LONG GeterrorCode();
  _bstr_t Geturl();
  _bstr_t Getreason();
  _bstr_t GetsrcText();
  LONG Getline();
  LONG Getlinepos();
  LONG Getfilepos();

protected:
  ~IXMLDOMParseError() = default;
};

// item beyond the end and nextNode past the last node give null with S_FALSE.
struct IXMLDOMNodeList : IDispatch {
  LUMETRA_UUID("2933BF82-7B36-11D2-B20E-00C04F983E60");
  virtual HRESULT get_item(LONG index, IXMLDOMNode** node) = 0;
  virtual HRESULT get_length(LONG* length) = 0;
  virtual HRESULT raw_nextNode(IXMLDOMNode** node) = 0;
  virtual HRESULT raw_reset() = 0;

  IXMLDOMNodePtr Getitem(LONG index);
  LONG Getlength();
  IXMLDOMNodePtr nextNode();
  HRESULT reset();

protected:
  ~IXMLDOMNodeList() = default;
};

// The attributes of an element, in document order.
struct IXMLDOMNamedNodeMap : IDispatch {
  LUMETRA_UUID("2933BF83-7B36-11D2-B20E-00C04F983E60");
  virtual HRESULT raw_getNamedItem(BSTR name, IXMLDOMNode** node) = 0;
  virtual HRESULT get_item(LONG index, IXMLDOMNode** node) = 0;
  virtual HRESULT get_length(LONG* length) = 0;
  virtual HRESULT raw_nextNode(IXMLDOMNode** node) = 0;
  virtual HRESULT raw_reset() = 0;

  IXMLDOMNodePtr getNamedItem(_bstr_t name);
  IXMLDOMNodePtr Getitem(LONG index);
  LONG Getlength();
  IXMLDOMNodePtr nextNode();
  HRESULT reset();

protected:
  ~IXMLDOMNamedNodeMap() = default;
};

// Names and values as MSXML reports them: "#text", "#cdata-section", "#comment", "#document"
// for the nameless kinds; a null nodeValue (VT_NULL) for elements and documents; text is the
// descendant text with surrounding white space trimmed; xml serialises the node (a document
// puts "\r\n" after each top-level node and leaves the encoding out of its declaration).
// Missing neighbours (no parent, first child, ...) give null with S_FALSE.
struct IXMLDOMNode : IDispatch {
  LUMETRA_UUID("2933BF80-7B36-11D2-B20E-00C04F983E60");
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  virtual HRESULT get_nodeValue(VARIANT* value) = 0;
  virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
  virtual HRESULT get_parentNode(IXMLDOMNode** parent) = 0;
  virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
  virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
  virtual HRESULT get_lastChild(IXMLDOMNode** child) = 0;
  virtual HRESULT get_previousSibling(IXMLDOMNode** sibling) = 0;
  virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
  virtual HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) = 0;
  virtual HRESULT get_ownerDocument(IXMLDOMDocument** document) = 0;
  virtual HRESULT raw_hasChildNodes(VARIANT_BOOL* has) = 0;
  virtual HRESULT get_nodeTypeString(BSTR* type) = 0;
  virtual HRESULT get_text(BSTR* text) = 0;
  virtual HRESULT get_xml(BSTR* xml) = 0;

  _bstr_t GetnodeName();
  _variant_t GetnodeValue();
  DOMNodeType GetnodeType();
  IXMLDOMNodePtr GetparentNode();
  IXMLDOMNodeListPtr GetchildNodes();
  IXMLDOMNodePtr GetfirstChild();
  IXMLDOMNodePtr GetlastChild();
  IXMLDOMNodePtr GetpreviousSibling();
  IXMLDOMNodePtr GetnextSibling();
  IXMLDOMNamedNodeMapPtr Getattributes();
  IXMLDOMDocumentPtr GetownerDocument();
  VARIANT_BOOL hasChildNodes();
  _bstr_t GetnodeTypeString();
  _bstr_t Gettext();
  _bstr_t Getxml();

protected:
  ~IXMLDOMNode() = default;
};

struct IXMLDOMElement : IXMLDOMNode {
  LUMETRA_UUID("2933BF86-7B36-11D2-B20E-00C04F983E60");
  virtual HRESULT get_tagName(BSTR* name) = 0;
  // VT_NULL with S_FALSE when the attribute is missing.
  virtual HRESULT raw_getAttribute(BSTR name, VARIANT* value) = 0;
  virtual HRESULT raw_getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) = 0;

  _bstr_t GettagName();
  _variant_t getAttribute(_bstr_t name);
  IXMLDOMAttributePtr getAttributeNode(_bstr_t name);

protected:
  ~IXMLDOMElement() = default;
};

struct IXMLDOMAttribute : IXMLDOMNode {
  LUMETRA_UUID("2933BF85-7B36-11D2-B20E-00C04F983E60");
  virtual HRESULT get_name(BSTR* name) = 0;
  virtual HRESULT get_value(VARIANT* value) = 0;

  _bstr_t Getname();
  _variant_t Getvalue();

protected:
  ~IXMLDOMAttribute() = default;
};

// Loading is always synchronous. A text that does not parse leaves an empty document, sets
// parseError and makes load/loadXML answer VARIANT_FALSE with S_FALSE (not an error). The
// XML declaration becomes the first child, a processing instruction named "xml"; with
// preserveWhiteSpace false (the default) text nodes of white space only are dropped. Entity
// declarations are refused and nothing external is ever loaded; nesting deeper than 256
// elements is a parse error.
struct IXMLDOMDocument : IXMLDOMNode {
  LUMETRA_UUID("2933BF81-7B36-11D2-B20E-00C04F983E60");
  virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;
  virtual HRESULT get_parseError(IXMLDOMParseError** error) = 0;
  virtual HRESULT get_async(VARIANT_BOOL* async) = 0;
  virtual HRESULT put_async(VARIANT_BOOL async) = 0;
  virtual HRESULT get_preserveWhiteSpace(VARIANT_BOOL* preserve) = 0;
  virtual HRESULT put_preserveWhiteSpace(VARIANT_BOOL preserve) = 0;
  // source: a file path (VT_BSTR) or the bytes of a document (VT_ARRAY | VT_UI1).
  virtual HRESULT raw_load(VARIANT source, VARIANT_BOOL* ok) = 0;
  virtual HRESULT raw_loadXML(BSTR xml, VARIANT_BOOL* ok) = 0;

  IXMLDOMElementPtr GetdocumentElement();
  IXMLDOMParseErrorPtr GetparseError();
  VARIANT_BOOL Getasync();
  void Putasync(VARIANT_BOOL async);
  VARIANT_BOOL GetpreserveWhiteSpace();
  void PutpreserveWhiteSpace(VARIANT_BOOL preserve);
  VARIANT_BOOL load(const _variant_t& source);
  VARIANT_BOOL loadXML(_bstr_t xml);

protected:
  ~IXMLDOMDocument() = default;
};

// Synchronous HTTP and HTTPS (certificates always verified). open takes the method, the URL,
// async (must be false: any numeric or boolean zero), and optional user and password (Basic
// credentials, sent with the first request and never across a change of host). send takes no
// body (missing, empty or null), a text (sent as UTF-8) or a byte array. The reply is read
// after send: status, statusText, responseText (by its charset, else UTF-8), responseBody (a
// byte array; VT_EMPTY when the body is empty), responseXML (a DOM document parsed from the
// body when the content type is an XML type, "text/xml", "application/xml" or "...+xml";
// otherwise an empty document), getAllResponseHeaders ("Name: value" lines as received,
// every Set-Cookie line kept, joined with "\r\n"). Before send completes the reply members
// fail with E_PENDING. Redirects are followed up to 5 times, never from https to http.
// Failures of the exchange are HRESULT_FROM_WIN32 of the ERROR_INTERNET_* codes with a
// description. With LUMETRA_NET_LOOPBACK_ONLY=1 every host but 127.0.0.1, localhost and ::1
// is refused before any connection is made; LUMETRA_NET_CA_FILE names a file of trusted
// certificates used in place of the system's (tests).
struct IXMLHTTPRequest : IDispatch {
  LUMETRA_UUID("ED8C108D-4349-11D2-91A4-00C04F7969E8");
  virtual HRESULT raw_open(BSTR method, BSTR url, VARIANT async, VARIANT user, VARIANT password) = 0;
  virtual HRESULT raw_setRequestHeader(BSTR header, BSTR value) = 0;
  // An empty text with S_FALSE when the reply has no such header; several are joined with ", ".
  virtual HRESULT raw_getResponseHeader(BSTR header, BSTR* value) = 0;
  virtual HRESULT raw_getAllResponseHeaders(BSTR* headers) = 0;
  virtual HRESULT raw_send(VARIANT body) = 0;
  virtual HRESULT raw_abort() = 0;
  virtual HRESULT get_status(LONG* status) = 0;
  virtual HRESULT get_statusText(BSTR* text) = 0;
  virtual HRESULT get_responseXML(IDispatch** document) = 0;
  virtual HRESULT get_responseText(BSTR* text) = 0;
  virtual HRESULT get_responseBody(VARIANT* body) = 0;
  virtual HRESULT get_readyState(LONG* state) = 0;
  // The handler's Invoke(DISPID_VALUE, DISPATCH_METHOD) is called on each change of readyState.
  virtual HRESULT put_onreadystatechange(IDispatch* handler) = 0;

  HRESULT open(_bstr_t method, _bstr_t url, const _variant_t& async = vtMissing, const _variant_t& user = vtMissing,
               const _variant_t& password = vtMissing);
  HRESULT setRequestHeader(_bstr_t header, _bstr_t value);
  _bstr_t getResponseHeader(_bstr_t header);
  _bstr_t getAllResponseHeaders();
  HRESULT send(const _variant_t& body = vtMissing);
  HRESULT abort();
  LONG Getstatus();
  _bstr_t GetstatusText();
  IDispatchPtr GetresponseXML();
  _bstr_t GetresponseText();
  _variant_t GetresponseBody();
  LONG GetreadyState();
  void Putonreadystatechange(IDispatch* handler);

protected:
  ~IXMLHTTPRequest() = default;
};

// What the server-side request interface adds; the request object answers for it too. Only
// getOption with SXH_OPTION_URL is provided: the address the reply came from, after the
// redirects that send followed (the address given to open before a reply). setTimeouts gives the
// object's later sends limits of their own, in ms (0 or less keeps the layer's): the connection's
// (name resolution included: the longer of the first two), and the longest time without a byte
// moved either way (the longer of the last two); unless the layer has an overall deadline set, a
// send then ends at three times that idle limit.
enum SERVERXMLHTTP_OPTION {
  SXH_OPTION_URL = -1,
};

struct IServerXMLHTTPRequest : IXMLHTTPRequest {
  LUMETRA_UUID("2E9196BF-13BA-4DD4-91CA-6C571F281495");
  virtual HRESULT raw_getOption(SERVERXMLHTTP_OPTION option, VARIANT* value) = 0;
  virtual HRESULT raw_setTimeouts(long resolveTimeout, long connectTimeout, long sendTimeout, long receiveTimeout) = 0;

  _variant_t getOption(SERVERXMLHTTP_OPTION option);
  void setTimeouts(long resolveTimeout, long connectTimeout, long sendTimeout, long receiveTimeout);

protected:
  ~IServerXMLHTTPRequest() = default;
};
_COM_SMARTPTR_TYPEDEF(IServerXMLHTTPRequest, __uuidof(IServerXMLHTTPRequest));

// The classes: the request object and the DOM document.
struct XMLHTTP {
  LUMETRA_UUID("F6D90F16-9C73-11D3-B32E-00C04F990BB4");
};
struct DOMDocument {
  LUMETRA_UUID("2933BF90-7B36-11D2-B20E-00C04F983E60");
};

// ---- raising wrappers --------------------------------------------------------------------

#define LUMETRA_MSXML_CHECK(hr, I)                               \
  do {                                                           \
    HRESULT hr_ = (hr);                                          \
    if (FAILED(hr_)) _com_issue_errorex(hr_, this, __uuidof(I)); \
  } while (0)

inline LONG IXMLDOMParseError::GeterrorCode() {
  LONG v = 0;
  LUMETRA_MSXML_CHECK(get_errorCode(&v), IXMLDOMParseError);
  return v;
}
inline _bstr_t IXMLDOMParseError::Geturl() {
  BSTR v = nullptr;
  LUMETRA_MSXML_CHECK(get_url(&v), IXMLDOMParseError);
  return _bstr_t(v, false);
}
inline _bstr_t IXMLDOMParseError::Getreason() {
  BSTR v = nullptr;
  LUMETRA_MSXML_CHECK(get_reason(&v), IXMLDOMParseError);
  return _bstr_t(v, false);
}
inline _bstr_t IXMLDOMParseError::GetsrcText() {
  BSTR v = nullptr;
  LUMETRA_MSXML_CHECK(get_srcText(&v), IXMLDOMParseError);
  return _bstr_t(v, false);
}
inline LONG IXMLDOMParseError::Getline() {
  LONG v = 0;
  LUMETRA_MSXML_CHECK(get_line(&v), IXMLDOMParseError);
  return v;
}
inline LONG IXMLDOMParseError::Getlinepos() {
  LONG v = 0;
  LUMETRA_MSXML_CHECK(get_linepos(&v), IXMLDOMParseError);
  return v;
}
inline LONG IXMLDOMParseError::Getfilepos() {
  LONG v = 0;
  LUMETRA_MSXML_CHECK(get_filepos(&v), IXMLDOMParseError);
  return v;
}

inline IXMLDOMNodePtr IXMLDOMNodeList::Getitem(LONG index) {
  IXMLDOMNode* v = nullptr;
  LUMETRA_MSXML_CHECK(get_item(index, &v), IXMLDOMNodeList);
  return IXMLDOMNodePtr(v, false);
}
inline LONG IXMLDOMNodeList::Getlength() {
  LONG v = 0;
  LUMETRA_MSXML_CHECK(get_length(&v), IXMLDOMNodeList);
  return v;
}
inline IXMLDOMNodePtr IXMLDOMNodeList::nextNode() {
  IXMLDOMNode* v = nullptr;
  LUMETRA_MSXML_CHECK(raw_nextNode(&v), IXMLDOMNodeList);
  return IXMLDOMNodePtr(v, false);
}
inline HRESULT IXMLDOMNodeList::reset() {
  HRESULT hr = raw_reset();
  LUMETRA_MSXML_CHECK(hr, IXMLDOMNodeList);
  return hr;
}

inline IXMLDOMNodePtr IXMLDOMNamedNodeMap::getNamedItem(_bstr_t name) {
  IXMLDOMNode* v = nullptr;
  LUMETRA_MSXML_CHECK(raw_getNamedItem(name, &v), IXMLDOMNamedNodeMap);
  return IXMLDOMNodePtr(v, false);
}
inline IXMLDOMNodePtr IXMLDOMNamedNodeMap::Getitem(LONG index) {
  IXMLDOMNode* v = nullptr;
  LUMETRA_MSXML_CHECK(get_item(index, &v), IXMLDOMNamedNodeMap);
  return IXMLDOMNodePtr(v, false);
}
inline LONG IXMLDOMNamedNodeMap::Getlength() {
  LONG v = 0;
  LUMETRA_MSXML_CHECK(get_length(&v), IXMLDOMNamedNodeMap);
  return v;
}
inline IXMLDOMNodePtr IXMLDOMNamedNodeMap::nextNode() {
  IXMLDOMNode* v = nullptr;
  LUMETRA_MSXML_CHECK(raw_nextNode(&v), IXMLDOMNamedNodeMap);
  return IXMLDOMNodePtr(v, false);
}
inline HRESULT IXMLDOMNamedNodeMap::reset() {
  HRESULT hr = raw_reset();
  LUMETRA_MSXML_CHECK(hr, IXMLDOMNamedNodeMap);
  return hr;
}

inline _bstr_t IXMLDOMNode::GetnodeName() {
  BSTR v = nullptr;
  LUMETRA_MSXML_CHECK(get_nodeName(&v), IXMLDOMNode);
  return _bstr_t(v, false);
}
inline _variant_t IXMLDOMNode::GetnodeValue() {
  VARIANT v;
  VariantInit(&v);
  LUMETRA_MSXML_CHECK(get_nodeValue(&v), IXMLDOMNode);
  return _variant_t(v, false);
}
inline DOMNodeType IXMLDOMNode::GetnodeType() {
  DOMNodeType v = NODE_INVALID;
  LUMETRA_MSXML_CHECK(get_nodeType(&v), IXMLDOMNode);
  return v;
}
#define LUMETRA_MSXML_NODE_GETTER(Type, Name, Raw) \
  inline Type##Ptr IXMLDOMNode::Name() {           \
    Type* v = nullptr;                             \
    LUMETRA_MSXML_CHECK(Raw(&v), IXMLDOMNode);     \
    return Type##Ptr(v, false);                    \
  }
LUMETRA_MSXML_NODE_GETTER(IXMLDOMNode, GetparentNode, get_parentNode)
LUMETRA_MSXML_NODE_GETTER(IXMLDOMNodeList, GetchildNodes, get_childNodes)
LUMETRA_MSXML_NODE_GETTER(IXMLDOMNode, GetfirstChild, get_firstChild)
LUMETRA_MSXML_NODE_GETTER(IXMLDOMNode, GetlastChild, get_lastChild)
LUMETRA_MSXML_NODE_GETTER(IXMLDOMNode, GetpreviousSibling, get_previousSibling)
LUMETRA_MSXML_NODE_GETTER(IXMLDOMNode, GetnextSibling, get_nextSibling)
LUMETRA_MSXML_NODE_GETTER(IXMLDOMNamedNodeMap, Getattributes, get_attributes)
LUMETRA_MSXML_NODE_GETTER(IXMLDOMDocument, GetownerDocument, get_ownerDocument)
#undef LUMETRA_MSXML_NODE_GETTER
inline VARIANT_BOOL IXMLDOMNode::hasChildNodes() {
  VARIANT_BOOL v = VARIANT_FALSE;
  LUMETRA_MSXML_CHECK(raw_hasChildNodes(&v), IXMLDOMNode);
  return v;
}
inline _bstr_t IXMLDOMNode::GetnodeTypeString() {
  BSTR v = nullptr;
  LUMETRA_MSXML_CHECK(get_nodeTypeString(&v), IXMLDOMNode);
  return _bstr_t(v, false);
}
inline _bstr_t IXMLDOMNode::Gettext() {
  BSTR v = nullptr;
  LUMETRA_MSXML_CHECK(get_text(&v), IXMLDOMNode);
  return _bstr_t(v, false);
}
inline _bstr_t IXMLDOMNode::Getxml() {
  BSTR v = nullptr;
  LUMETRA_MSXML_CHECK(get_xml(&v), IXMLDOMNode);
  return _bstr_t(v, false);
}

inline _bstr_t IXMLDOMElement::GettagName() {
  BSTR v = nullptr;
  LUMETRA_MSXML_CHECK(get_tagName(&v), IXMLDOMElement);
  return _bstr_t(v, false);
}
inline _variant_t IXMLDOMElement::getAttribute(_bstr_t name) {
  VARIANT v;
  VariantInit(&v);
  LUMETRA_MSXML_CHECK(raw_getAttribute(name, &v), IXMLDOMElement);
  return _variant_t(v, false);
}
inline IXMLDOMAttributePtr IXMLDOMElement::getAttributeNode(_bstr_t name) {
  IXMLDOMAttribute* v = nullptr;
  LUMETRA_MSXML_CHECK(raw_getAttributeNode(name, &v), IXMLDOMElement);
  return IXMLDOMAttributePtr(v, false);
}

inline _bstr_t IXMLDOMAttribute::Getname() {
  BSTR v = nullptr;
  LUMETRA_MSXML_CHECK(get_name(&v), IXMLDOMAttribute);
  return _bstr_t(v, false);
}
inline _variant_t IXMLDOMAttribute::Getvalue() {
  VARIANT v;
  VariantInit(&v);
  LUMETRA_MSXML_CHECK(get_value(&v), IXMLDOMAttribute);
  return _variant_t(v, false);
}

inline IXMLDOMElementPtr IXMLDOMDocument::GetdocumentElement() {
  IXMLDOMElement* v = nullptr;
  LUMETRA_MSXML_CHECK(get_documentElement(&v), IXMLDOMDocument);
  return IXMLDOMElementPtr(v, false);
}
inline IXMLDOMParseErrorPtr IXMLDOMDocument::GetparseError() {
  IXMLDOMParseError* v = nullptr;
  LUMETRA_MSXML_CHECK(get_parseError(&v), IXMLDOMDocument);
  return IXMLDOMParseErrorPtr(v, false);
}
inline VARIANT_BOOL IXMLDOMDocument::Getasync() {
  VARIANT_BOOL v = VARIANT_FALSE;
  LUMETRA_MSXML_CHECK(get_async(&v), IXMLDOMDocument);
  return v;
}
inline void IXMLDOMDocument::Putasync(VARIANT_BOOL async) { LUMETRA_MSXML_CHECK(put_async(async), IXMLDOMDocument); }
inline VARIANT_BOOL IXMLDOMDocument::GetpreserveWhiteSpace() {
  VARIANT_BOOL v = VARIANT_FALSE;
  LUMETRA_MSXML_CHECK(get_preserveWhiteSpace(&v), IXMLDOMDocument);
  return v;
}
inline void IXMLDOMDocument::PutpreserveWhiteSpace(VARIANT_BOOL preserve) {
  LUMETRA_MSXML_CHECK(put_preserveWhiteSpace(preserve), IXMLDOMDocument);
}
inline VARIANT_BOOL IXMLDOMDocument::load(const _variant_t& source) {
  VARIANT_BOOL v = VARIANT_FALSE;
  LUMETRA_MSXML_CHECK(raw_load(source, &v), IXMLDOMDocument);
  return v;
}
inline VARIANT_BOOL IXMLDOMDocument::loadXML(_bstr_t xml) {
  VARIANT_BOOL v = VARIANT_FALSE;
  LUMETRA_MSXML_CHECK(raw_loadXML(xml, &v), IXMLDOMDocument);
  return v;
}

inline HRESULT IXMLHTTPRequest::open(_bstr_t method, _bstr_t url, const _variant_t& async, const _variant_t& user,
                                     const _variant_t& password) {
  HRESULT hr = raw_open(method, url, async, user, password);
  LUMETRA_MSXML_CHECK(hr, IXMLHTTPRequest);
  return hr;
}
inline HRESULT IXMLHTTPRequest::setRequestHeader(_bstr_t header, _bstr_t value) {
  HRESULT hr = raw_setRequestHeader(header, value);
  LUMETRA_MSXML_CHECK(hr, IXMLHTTPRequest);
  return hr;
}
inline _bstr_t IXMLHTTPRequest::getResponseHeader(_bstr_t header) {
  BSTR v = nullptr;
  LUMETRA_MSXML_CHECK(raw_getResponseHeader(header, &v), IXMLHTTPRequest);
  return _bstr_t(v, false);
}
inline _bstr_t IXMLHTTPRequest::getAllResponseHeaders() {
  BSTR v = nullptr;
  LUMETRA_MSXML_CHECK(raw_getAllResponseHeaders(&v), IXMLHTTPRequest);
  return _bstr_t(v, false);
}
inline HRESULT IXMLHTTPRequest::send(const _variant_t& body) {
  HRESULT hr = raw_send(body);
  LUMETRA_MSXML_CHECK(hr, IXMLHTTPRequest);
  return hr;
}
inline HRESULT IXMLHTTPRequest::abort() {
  HRESULT hr = raw_abort();
  LUMETRA_MSXML_CHECK(hr, IXMLHTTPRequest);
  return hr;
}
inline LONG IXMLHTTPRequest::Getstatus() {
  LONG v = 0;
  LUMETRA_MSXML_CHECK(get_status(&v), IXMLHTTPRequest);
  return v;
}
inline _bstr_t IXMLHTTPRequest::GetstatusText() {
  BSTR v = nullptr;
  LUMETRA_MSXML_CHECK(get_statusText(&v), IXMLHTTPRequest);
  return _bstr_t(v, false);
}
inline IDispatchPtr IXMLHTTPRequest::GetresponseXML() {
  IDispatch* v = nullptr;
  LUMETRA_MSXML_CHECK(get_responseXML(&v), IXMLHTTPRequest);
  return IDispatchPtr(v, false);
}
inline _bstr_t IXMLHTTPRequest::GetresponseText() {
  BSTR v = nullptr;
  LUMETRA_MSXML_CHECK(get_responseText(&v), IXMLHTTPRequest);
  return _bstr_t(v, false);
}
inline _variant_t IXMLHTTPRequest::GetresponseBody() {
  VARIANT v;
  VariantInit(&v);
  LUMETRA_MSXML_CHECK(get_responseBody(&v), IXMLHTTPRequest);
  return _variant_t(v, false);
}
inline LONG IXMLHTTPRequest::GetreadyState() {
  LONG v = 0;
  LUMETRA_MSXML_CHECK(get_readyState(&v), IXMLHTTPRequest);
  return v;
}
inline void IXMLHTTPRequest::Putonreadystatechange(IDispatch* handler) {
  LUMETRA_MSXML_CHECK(put_onreadystatechange(handler), IXMLHTTPRequest);
}
inline _variant_t IServerXMLHTTPRequest::getOption(SERVERXMLHTTP_OPTION option) {
  VARIANT v;
  VariantInit(&v);
  LUMETRA_MSXML_CHECK(raw_getOption(option, &v), IServerXMLHTTPRequest);
  return _variant_t(v, false);
}

inline void IServerXMLHTTPRequest::setTimeouts(long resolveTimeout, long connectTimeout, long sendTimeout,
                                               long receiveTimeout) {
  LUMETRA_MSXML_CHECK(raw_setTimeouts(resolveTimeout, connectTimeout, sendTimeout, receiveTimeout),
                      IServerXMLHTTPRequest);
}

#undef LUMETRA_MSXML_CHECK

}  // namespace MSXML2

// The same interfaces under their plain names, as the platform's own header gives them.
using MSXML2::DOMNodeType;
using MSXML2::IServerXMLHTTPRequest;
using MSXML2::IServerXMLHTTPRequestPtr;
using MSXML2::IXMLDOMAttribute;
using MSXML2::IXMLDOMAttributePtr;
using MSXML2::IXMLDOMDocument;
using MSXML2::IXMLDOMDocumentPtr;
using MSXML2::IXMLDOMElement;
using MSXML2::IXMLDOMElementPtr;
using MSXML2::IXMLDOMNamedNodeMap;
using MSXML2::IXMLDOMNamedNodeMapPtr;
using MSXML2::IXMLDOMNode;
using MSXML2::IXMLDOMNodeList;
using MSXML2::IXMLDOMNodeListPtr;
using MSXML2::IXMLDOMNodePtr;
using MSXML2::IXMLDOMParseError;
using MSXML2::IXMLDOMParseErrorPtr;
using MSXML2::IXMLHTTPRequest;
using MSXML2::IXMLHTTPRequestPtr;
using MSXML2::SERVERXMLHTTP_OPTION;
using enum MSXML2::SERVERXMLHTTP_OPTION;
using enum MSXML2::DOMNodeType;

inline constexpr CLSID CLSID_XMLHTTP = __uuidof(MSXML2::XMLHTTP);
inline constexpr CLSID CLSID_DOMDocument = __uuidof(MSXML2::DOMDocument);
inline constexpr IID IID_IXMLHTTPRequest = __uuidof(IXMLHTTPRequest);
inline constexpr IID IID_IXMLDOMDocument = __uuidof(IXMLDOMDocument);
inline constexpr IID IID_IXMLDOMNode = __uuidof(IXMLDOMNode);
inline constexpr IID IID_IXMLDOMNodeList = __uuidof(IXMLDOMNodeList);
inline constexpr IID IID_IXMLDOMNamedNodeMap = __uuidof(IXMLDOMNamedNodeMap);
inline constexpr IID IID_IXMLDOMElement = __uuidof(IXMLDOMElement);
inline constexpr IID IID_IXMLDOMAttribute = __uuidof(IXMLDOMAttribute);
inline constexpr IID IID_IXMLDOMParseError = __uuidof(IXMLDOMParseError);
