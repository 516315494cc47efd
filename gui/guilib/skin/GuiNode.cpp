// Skin node trees: links, copies, splices, the persistent-value paths and the XML writer.
#include "gui/guilib/skin/GuiNode.h"

#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/skin/SkinReader.h"

#include <cstdio>
#include <cwchar>
#include <vector>

namespace GuiLib {

CGuiNode::~CGuiNode() { DeleteChildren(); }

void CGuiNode::AppendChild(CGuiNode* child) {
  child->m_parent = this;
  child->m_next = nullptr;
  child->m_prev = m_lastChild;
  if (m_lastChild)
    m_lastChild->m_next = child;
  else
    m_firstChild = child;
  m_lastChild = child;
}

// Without recursion: each node is emptied of its children before it is deleted, so no
// destructor goes deeper than one level whatever the depth of the tree.
void CGuiNode::DeleteChildren() {
  std::vector<CGuiNode*> pending;
  for (CGuiNode* c = m_firstChild; c; c = c->m_next) pending.push_back(c);
  m_firstChild = m_lastChild = nullptr;
  while (!pending.empty()) {
    CGuiNode* node = pending.back();
    pending.pop_back();
    for (CGuiNode* c = node->m_firstChild; c; c = c->m_next) pending.push_back(c);
    node->m_firstChild = node->m_lastChild = nullptr;
    node->m_parent = nullptr;
    delete node;
  }
}

void CGuiNode::AdoptChildrenOf(CGuiNode* other) {
  CGuiNode* child = other->m_firstChild;
  other->m_firstChild = other->m_lastChild = nullptr;
  while (child) {
    CGuiNode* next = child->m_next;
    AppendChild(child);
    child = next;
  }
}

CGuiNode* CGuiNode::Clone() const {
  CGuiNode* copy = new CGuiNode(m_tag);
  copy->m_props = m_props;
  for (const CGuiNode* c = m_firstChild; c; c = c->m_next) copy->AppendChild(c->Clone());
  return copy;
}

void CGuiNode::Unlink() {
  if (m_prev)
    m_prev->m_next = m_next;
  else if (m_parent)
    m_parent->m_firstChild = m_next;
  if (m_next)
    m_next->m_prev = m_prev;
  else if (m_parent)
    m_parent->m_lastChild = m_prev;
  m_parent = m_prev = m_next = nullptr;
}

CGuiNode* CGuiNode::DeleteSubtree() {
  CGuiNode* next = m_next;
  if (!m_parent) return next;
  Unlink();
  delete this;
  return next;
}

CGuiNode* CGuiNode::ReplaceByChildren() {
  if (!m_parent) return m_next;
  if (!m_firstChild) return DeleteSubtree();
  CGuiNode* first = m_firstChild;
  CGuiNode* last = m_lastChild;
  for (CGuiNode* c = first; c; c = c->m_next) c->m_parent = m_parent;
  first->m_prev = m_prev;
  last->m_next = m_next;
  if (m_prev)
    m_prev->m_next = first;
  else
    m_parent->m_firstChild = first;
  if (m_next)
    m_next->m_prev = last;
  else
    m_parent->m_lastChild = last;
  m_firstChild = m_lastChild = nullptr;
  m_parent = m_prev = m_next = nullptr;
  delete this;
  return first;
}

// Path selection: "" is this node; "//" climbs to the root and selects from there; a single
// leading "/" is dropped; then a segment names the first child of that tag (made by a setter
// when missing) and the rest, from its "/", applies to that child. A setter fails where a
// getter stops at the node it has reached: a lone "/" or an empty segment. A skin chooses the
// paths (window names), so the walk is a loop, and a setter makes no node deeper below the root
// than a reader accepts: a saved tree always reads back.
CGuiNode* CGuiNode::SelectFrom(const wchar_t* path, bool create) {
  CGuiNode* node = this;
  CGuiNode* made = nullptr;  // the first node this call made, taken back on a refusal
  for (;;) {
    if (*path == 0) return node;
    if (path[0] == L'/' && path[1] == L'/') {
      while (node->m_parent) node = node->m_parent;
      path += 2;
      if (*path == 0) return node;
    } else if (path[0] == L'/') {
      ++path;
      if (*path == 0) return create ? nullptr : node;
    }
    const wchar_t* end = wcschr(path, L'/');
    if (!end) end = path + wcslen(path);
    if (end == path) return create ? nullptr : node;
    std::wstring segment(path, end);
    CGuiNode* child = node->m_firstChild;
    while (child && child->m_tag != segment) child = child->m_next;
    if (!child) {
      if (!create) return nullptr;
      int level = 1;
      for (const CGuiNode* up = node; up->m_parent; up = up->m_parent) ++level;
      if (level > kMaxNodeDepth) {
        if (made) made->DeleteSubtree();
        return nullptr;
      }
      child = new CGuiNode(segment);
      node->AppendChild(child);
      if (!made) made = child;
    }
    node = child;
    path = end;
  }
}

CGuiNode* CGuiNode::Select(const std::wstring& path, bool create) { return SelectFrom(path.c_str(), create); }

bool CGuiNode::SetStringAt(const std::wstring& path, const std::wstring& name, const std::wstring& value) {
  if (name.empty()) return false;
  CGuiNode* node = Select(path, true);
  if (!node) return false;
  node->m_props.SetString(name, value);
  return true;
}

bool CGuiNode::SetIntAt(const std::wstring& path, const std::wstring& name, int32_t value) {
  return SetStringAt(path, name, CPropBag::FormatInt(value));
}

bool CGuiNode::SetDoubleAt(const std::wstring& path, const std::wstring& name, double value) {
  return SetStringAt(path, name, CPropBag::FormatDouble(value));
}

bool CGuiNode::SetBoolAt(const std::wstring& path, const std::wstring& name, bool value) {
  return SetStringAt(path, name, value ? L"T" : L"F");
}

const std::wstring* CGuiNode::GetStringAt(const std::wstring& path, const std::wstring& name) {
  if (name.empty()) return nullptr;
  CGuiNode* node = Select(path, false);
  return node ? node->m_props.GetStringPtr(name) : nullptr;
}

bool CGuiNode::GetIntAt(const std::wstring& path, const std::wstring& name, int32_t& out) {
  const std::wstring* v = GetStringAt(path, name);
  if (!v) return false;
  out = CPropBag::ParseInt(*v);
  return true;
}

bool CGuiNode::GetDoubleAt(const std::wstring& path, const std::wstring& name, double& out) {
  const std::wstring* v = GetStringAt(path, name);
  if (!v) return false;
  out = CPropBag::ParseDouble(*v);
  return true;
}

bool CGuiNode::GetBoolAt(const std::wstring& path, const std::wstring& name, bool& out) {
  const std::wstring* v = GetStringAt(path, name);
  if (!v) return false;
  out = CPropBag::ParseBool(*v);
  return true;
}

namespace {

// The XML entities the reader turns back; tab and line ends too, which a reader would
// otherwise normalise to blanks.
std::string EscapeValue(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void WriteElement(FILE* f, const CGuiNode* node) {
  std::string tag = WideToUtf8(node->GetTag());
  fprintf(f, "<%s ", tag.c_str());
  for (const auto& [name, value] : node->Props())
    fprintf(f, "%s=\"%s\" ", WideToUtf8(name).c_str(), EscapeValue(WideToUtf8(value)).c_str());
  if (node->GetFirstChild()) {
    fputs(" >\n", f);
    for (const CGuiNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) WriteElement(f, c);
    fprintf(f, "</%s>\n", tag.c_str());
  } else {
    fputs(" />\n", f);
  }
}

}  // namespace

bool SaveXmlFile(const CGuiNode* root, const std::wstring& file) {
  if (!root || file.empty()) return false;
  FILE* f = GuiOpenFile(file, "w");
  if (!f) return false;
  for (const CGuiNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) WriteElement(f, c);
  return fclose(f) == 0;
}

}  // namespace GuiLib
