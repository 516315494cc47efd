// CXmlHttp and its implementation CXmlHttpImpl: COM set up per object, the XMLHTTP GET, the
// reply document kept until the next Connect, and the "Set-Cookie: " lines of the reply.
#include "shared/XmlHttp.h"

#include "shared/XmlNode.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.string.h"

#include <win/com.h>
#include <win/comdef.h>
#include <win/msxml.h>

#include <stdexcept>

// Carries out a blocking HTTP GET through COM and keeps what it left behind. The constructor
// enters COM and makes the request object, Connect sends with the stored address and credentials,
// and GetCookies reads the headers from that same request object. CXmlHttp forwards to it and
// writes the options straight into its fields, so they must be set before Connect. The reply
// document is shared with the GetResponse overload that takes a node.
class CXmlHttpImpl {
public:
  CXmlHttpImpl();
  virtual ~CXmlHttpImpl();
  CXmlHttpImpl(const CXmlHttpImpl&) = delete;
  CXmlHttpImpl& operator=(const CXmlHttpImpl&) = delete;

  virtual void Connect();
  virtual void GetCookies(std::vector<Cookie>& cookies);

  // All below belong to the object's thread.
  HRESULT m_coInit = E_FAIL;  // E_FAIL before CoInitialize and after the matching CoUninitialize
  std::string m_url;
  std::string m_user;
  std::string m_password;  // never logged
  IXMLHTTPRequestPtr m_request;
  IDispatchPtr m_document;  // the reply of the last Connect; null before the first
};

CXmlHttpImpl::CXmlHttpImpl() {
  m_coInit = CoInitialize(nullptr);
  // S_FALSE, meaning COM was already set up on this thread, passes as success and still needs its
  // own CoUninitialize. A thread already in the multithreaded apartment fails here.
  if (FAILED(m_coInit)) {
    m_coInit = E_FAIL;
    throw std::runtime_error("CoInitialize() failed!");
  }
  IUnknown* unknown = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_XMLHTTP, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown));
  // The false takes over the reference from CoCreateInstance without adding one, so it is released
  // once.
  IUnknownPtr object(unknown, false);
  if (SUCCEEDED(hr) && object) hr = OleRun(unknown);
  IXMLHTTPRequest* request = nullptr;
  if (SUCCEEDED(hr) && object) hr = unknown->QueryInterface(IID_IXMLHTTPRequest, reinterpret_cast<void**>(&request));
  if (FAILED(hr) || !request) {
    // No destructor runs for a half-made object: the initialisation is undone here, or the
    // thread would keep COM switched on.
    CoUninitialize();
    m_coInit = E_FAIL;
    throw std::runtime_error("CreateInstance() failed!");
  }
  m_request.Attach(request);  // takes over the reference
}

CXmlHttpImpl::~CXmlHttpImpl() {
  // Both interfaces are released before CoUninitialize, which may unload the libraries behind
  // them; the members' own destructors would run too late.
  m_request = nullptr;
  m_document = nullptr;
  if (m_coInit == S_OK || m_coInit == S_FALSE) {
    CoUninitialize();
    m_coInit = E_FAIL;
  }
}

void CXmlHttpImpl::Connect() {
  _bstr_t url(lumetra::str::ConvertA2W(m_url, CP_ACP));
  _bstr_t user(lumetra::str::ConvertA2W(m_user, CP_ACP));
  _bstr_t password(lumetra::str::ConvertA2W(m_password, CP_ACP));
  try {
    // The false makes the request synchronous: send returns once the reply is in, so the document
    // can be fetched straight after it.
    m_request->open(L"GET", url, _variant_t(false), _variant_t(user), _variant_t(password));
    m_request->send();
    // Reached only when open and send did not throw; otherwise the earlier document stays.
    m_document = nullptr;
    IDispatch* document = nullptr;
    HRESULT hr = m_request->get_responseXML(&document);
    LUMETRA_DIAG_ASSERT(((HRESULT)(hr) >= 0));
    // Attach takes over the reference that get_responseXML handed out.
    if (SUCCEEDED(hr)) m_document.Attach(document);
  } catch (const _com_error&) {
    OutputDebugStringW(L"Connect()\n");
  }
}

void CXmlHttpImpl::GetCookies(std::vector<Cookie>& cookies) {
  if (!m_request) _com_issue_error(E_POINTER);
  _bstr_t all = m_request->getAllResponseHeaders();
  // A null string would be undefined behaviour in the wstring constructor, so it becomes an empty
  // text that yields no cookies.
  std::wstring text = static_cast<const wchar_t*>(all) ? static_cast<const wchar_t*>(all) : L"";
  std::vector<std::wstring> lines;
  lumetra::str::Tokenize(text, L"\n", lines);
  const std::wstring prefix = L"Set-Cookie: ";
  for (const std::wstring& line : lines) {
    if (line.size() < prefix.size() || lumetra::str::Compare(line.substr(0, prefix.size()), prefix, true) != 0)
      continue;
    // Only the first equals sign after the prefix splits name from value, so Base64 padding stays
    // in the value. "Set-Cookie: sid=QUI=; path=/" has it at 15 and the semicolon at 20, giving
    // the name "sid" and the four characters "QUI=", which decode to "AB".
    size_t eq = line.find(L'=', prefix.size());
    if (eq == std::wstring::npos) continue;
    size_t semicolon = line.find(L';', eq + 1);
    // A line without a semicolon after the value gives no record.
    if (semicolon == std::wstring::npos) continue;
    Cookie cookie;
    cookie.value =
        lumetra::math::Base64Decode(lumetra::str::ConvertW2A(line.substr(eq + 1, semicolon - eq - 1), CP_ACP));
    cookie.name = lumetra::str::ConvertW2A(line.substr(prefix.size(), eq - prefix.size()), CP_ACP);
    cookies.push_back(std::move(cookie));
  }
}

// ---- CXmlHttp ------------------------------------------------------------------------------

CXmlHttp::CXmlHttp() : m_impl(std::make_unique<CXmlHttpImpl>()) {}

// Defined here because unique_ptr needs the full CXmlHttpImpl to delete it, and the header only
// declares that class.
CXmlHttp::~CXmlHttp() = default;

void CXmlHttp::SetOption(Option option, const std::string& value) {
  switch (option) {
    case Url:
      m_impl->m_url = value;
      break;
    case User:
      m_impl->m_user = value;
      break;
    case Password:
      m_impl->m_password = value;
      break;
    default:
      break;
  }
}

void CXmlHttp::SetOption(Option, const std::vector<char>&) {}

void CXmlHttp::Connect() { m_impl->Connect(); }

void CXmlHttp::GetCookies(std::vector<Cookie>& cookies) { m_impl->GetCookies(cookies); }

int CXmlHttp::GetStatusCode() { return 0; }

void CXmlHttp::GetResponse(std::vector<char>&) {}

void CXmlHttp::GetResponse(std::string&) {}

// Looks the reply document over (name, kind, children) and fills nothing in.
void CXmlHttp::GetResponse(CXmlNode&) {
  // The conversion queries the document for its node interface; with no document yet the result is
  // null and the next line throws _com_error.
  IXMLDOMNodePtr node(m_impl->m_document);
  if (!node) _com_issue_error(E_POINTER);
  BSTR name = nullptr;
  HRESULT hr = node->get_nodeName(&name);
  LUMETRA_DIAG_ASSERT(((HRESULT)(hr) >= 0));
  // The holder takes over the string without copying it and frees it on every way out, as do the
  // holders below for theirs.
  _bstr_t nameHolder(name, false);
  BSTR type = nullptr;
  hr = node->get_nodeTypeString(&type);
  LUMETRA_DIAG_ASSERT(((HRESULT)(hr) >= 0));
  _bstr_t typeHolder(type, false);
  IXMLDOMNodeList* children = nullptr;
  hr = node->get_childNodes(&children);
  LUMETRA_DIAG_ASSERT(((HRESULT)(hr) >= 0));
  IXMLDOMNodeListPtr childHolder(children, false);
  LONG count = 0;
  if (childHolder) {
    hr = childHolder->get_length(&count);
    LUMETRA_DIAG_ASSERT(((HRESULT)(hr) >= 0));
  }
}
