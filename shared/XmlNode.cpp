// CXmlNode: building, parsing (Expat), searching and writing the small XML element tree of
// request bodies, replies and events.
#include "shared/XmlNode.h"

#include "shared/lumetra.string.h"

#include <expat.h>

#include <climits>
#include <deque>
#include <stdexcept>

namespace {

std::wstring CleanName(const std::wstring& name) { return lumetra::str::StripBadXmlChars(name, L""); }

// Besides the five entities, tabs and line breaks are written as character references, so
// that a parser gives them back unchanged (attribute values would turn them into blanks, and
// CR LF would become LF) and a document stays on one line.
std::wstring Escape(const std::wstring& text) {
  std::wstring escaped = lumetra::str::CanonicalizeXML(text);
  if (escaped.find_first_of(L"\t\n\r") == std::wstring::npos) return escaped;
  std::wstring out;
  out.reserve(escaped.size() + 8);
  for (wchar_t c : escaped) {
    switch (c) {
      case L'\t':
        out += L"&#9;";
        break;
      case L'\n':
        out += L"&#10;";
        break;
      case L'\r':
        out += L"&#13;";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

std::wstring FromUtf8(const char* text, size_t length) {
  if (length == 0) return std::wstring();
  return lumetra::str::ConvertUTF82W(std::string(text, length));
}

struct LoadState {
  CXmlNode* current;
  XML_Parser parser;
  int depth;
  bool stopped;  // set once the parse is abandoned; later callbacks are ignored
};

// Nothing may unwind through Expat's C frames: a failure stops the parse instead.
void Stop(LoadState* state) {
  state->stopped = true;
  XML_StopParser(state->parser, XML_FALSE);
}

}  // namespace

CXmlNode::CXmlNode() = default;

CXmlNode::CXmlNode(CXmlNode* parent) : m_parent(parent) {}

CXmlNode::CXmlNode(const std::wstring& name, const std::wstring& value, bool raw, CXmlNode* parent)
    : m_name(CleanName(name)), m_value(value), m_parent(parent), m_raw(raw) {}

CXmlNode::CXmlNode(const CXmlNode& other)
    : m_name(other.m_name),
      m_value(other.m_value),
      m_parent(other.m_parent),
      m_raw(other.m_raw),
      m_attributes(other.m_attributes),
      m_children(other.m_children) {
  Reparent();
}

CXmlNode& CXmlNode::operator=(const CXmlNode& other) {
  if (this == &other) return *this;
  // Copy first: other may live inside this node's own children.
  std::list<CXmlNode> children(other.m_children);
  m_name = other.m_name;
  m_value = other.m_value;
  m_parent = other.m_parent;
  m_raw = other.m_raw;
  m_attributes = other.m_attributes;
  m_children.swap(children);
  Reparent();
  return *this;
}

CXmlNode::~CXmlNode() = default;

void CXmlNode::Reparent() {
  // Copied children would otherwise point at the source's nodes, which may die first.
  for (CXmlNode& child : m_children) {
    child.m_parent = this;
    child.Reparent();
  }
}

int CXmlNode::GetChildCount() { return static_cast<int>(m_children.size()); }

CXmlNode& CXmlNode::GetChild(int index) {
  if (index < 0 || index >= GetChildCount()) throw std::out_of_range("bad child index.");
  auto it = m_children.begin();
  std::advance(it, index);
  return *it;
}

CXmlNode* CXmlNode::GetParent() { return m_parent; }

void CXmlNode::SetParent(CXmlNode* parent) { m_parent = parent; }

void CXmlNode::StartElementHandler(void* userData, const char* name, const char** attributes) {
  auto* state = static_cast<LoadState*>(userData);
  if (state->stopped) return;
  if (++state->depth > kMaxLoadDepth) return Stop(state);
  try {
    CXmlNode& child = state->current->AddChild(L"", L"");
    state->current = &child;
    child.SetName(FromUtf8(name, std::char_traits<char>::length(name)));
    for (const char** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2)
      child.SetAttribute(FromUtf8(a[0], std::char_traits<char>::length(a[0])),
                         FromUtf8(a[1], std::char_traits<char>::length(a[1])));
  } catch (...) {
    Stop(state);
  }
}

void CXmlNode::EndElementHandler(void* userData, const char*) {
  auto* state = static_cast<LoadState*>(userData);
  if (state->stopped) return;
  --state->depth;
  state->current = state->current->GetParent();
}

void CXmlNode::CharacterDataHandler(void* userData, const char* text, int length) {
  auto* state = static_cast<LoadState*>(userData);
  if (state->stopped || length <= 0) return;
  try {
    state->current->m_value += FromUtf8(text, static_cast<size_t>(length));
  } catch (...) {
    Stop(state);
  }
}

void CXmlNode::Load(const std::wstring& text) {
  std::string utf8;
  try {
    utf8 = lumetra::str::ConvertW2UTF8(text);
  } catch (...) {
    throw std::runtime_error("XML_Parse() failed.");  // text that cannot be UTF-8 is no XML either
  }
  if (utf8.size() > static_cast<size_t>(INT_MAX)) throw std::runtime_error("XML_Parse() failed.");

  // The text is always UTF-8 by now; naming the encoding makes Expat ignore a declaration in
  // the text that names another one, which would decode the bytes wrongly.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) throw std::runtime_error("XML_Parse() failed.");
  LoadState state{this, parser, 0, false};
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, &CXmlNode::StartElementHandler, &CXmlNode::EndElementHandler);
  XML_SetCharacterDataHandler(parser, &CXmlNode::CharacterDataHandler);

  XML_Status status = XML_Parse(parser, utf8.data(), static_cast<int>(utf8.size()), XML_TRUE);
  XML_ParserFree(parser);
  if (status != XML_STATUS_OK || state.stopped) throw std::runtime_error("XML_Parse() failed.");
}

CXmlNode* CXmlNode::InternalFind(const std::wstring& name) {
  std::deque<CXmlNode*> queue{this};
  while (!queue.empty()) {
    CXmlNode* node = queue.front();
    queue.pop_front();
    if (node->m_name == name) return node;
    for (CXmlNode& child : node->m_children) {
      if (child.m_name == name) return &child;
      queue.push_back(&child);
    }
  }
  return nullptr;
}

CXmlNode* CXmlNode::Find(const std::wstring& name) { return InternalFind(CleanName(name)); }

bool CXmlNode::FindAttribute(int& out, const std::wstring& name) {
  auto it = m_attributes.find(CleanName(name));
  if (it == m_attributes.end()) return false;
  out = lumetra::str::ToInt(it->second);
  return true;
}

bool CXmlNode::FindAttribute(bool& out, const std::wstring& name) {
  auto it = m_attributes.find(CleanName(name));
  if (it == m_attributes.end()) return false;
  out = lumetra::str::ToBool(it->second);
  return true;
}

bool CXmlNode::FindAttribute(std::wstring& out, const std::wstring& name) {
  auto it = m_attributes.find(CleanName(name));
  if (it == m_attributes.end()) return false;
  out = it->second;
  return true;
}

void CXmlNode::GetAttributes(std::map<std::wstring, std::wstring>& attributes) {
  for (const auto& [name, value] : m_attributes) attributes[name] = value;
}

std::wstring CXmlNode::GetAttribute(const std::wstring& name) {
  auto it = m_attributes.find(CleanName(name));
  return it == m_attributes.end() ? std::wstring() : it->second;
}

CXmlNode& CXmlNode::SetAttribute(const std::wstring& name, const std::wstring& value) {
  m_attributes[name] = value;
  return *this;
}

std::wstring CXmlNode::GetName() { return m_name; }

CXmlNode& CXmlNode::SetName(const std::wstring& name) {
  m_name = CleanName(name);
  return *this;
}

std::wstring CXmlNode::GetValue() { return m_value; }

CXmlNode& CXmlNode::SetValue(const std::wstring& value, bool raw) {
  m_value = value;
  m_raw = raw;
  return *this;
}

CXmlNode& CXmlNode::AddChild(const std::wstring& name, const std::wstring& value) {
  m_children.emplace_back(this);
  CXmlNode& child = m_children.back();
  if (!name.empty()) child.SetName(name);
  if (!value.empty()) child.SetValue(value, false);
  return child;
}

std::wstring CXmlNode::StreamAttributes() {
  std::wstring out;
  for (const auto& [name, value] : m_attributes) {
    // Names are stored as given; the characters that would break the tag are left out here.
    out += L' ';
    out += CleanName(name);
    out += L"=\"";
    out += Escape(value);
    out += L'"';
  }
  return out;
}

std::wstring& CXmlNode::GetDocumentString(std::wstring& out, const std::wstring& indent, const std::wstring& lineEnd,
                                          bool declaration) {
  if (declaration) {
    out += L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    out += lineEnd;
  }
  if (m_children.empty() && m_value.empty()) {
    if (m_name.empty()) return out;
    out += indent;
    out += L'<' + m_name + StreamAttributes() + L"/>";
    out += lineEnd;
    return out;
  }
  if (!m_name.empty()) {
    out += indent;
    out += L'<' + m_name + StreamAttributes() + L'>';
  }
  const std::wstring childIndent = indent + indent;
  for (CXmlNode& child : m_children) child.GetDocumentString(out, childIndent, lineEnd, false);
  if (m_name.empty()) return out;
  out += m_raw ? m_value : Escape(m_value);
  out += indent;
  out += L"</" + m_name + L'>';
  out += lineEnd;
  return out;
}
