// The element tree of skins and of the persistent values: a tag, a property bag and owned
// children, with slash paths ("//WINDOW/SLIDER/Volume" from the root) for the persistent store
// and the plain XML writer.
#pragma once

#include "gui/guilib/base/PropBag.h"

#include <string>

namespace GuiLib {

class CGuiNode {
public:
  explicit CGuiNode(const std::wstring& tag = std::wstring()) : m_tag(tag) {}
  ~CGuiNode();
  CGuiNode(const CGuiNode&) = delete;
  CGuiNode& operator=(const CGuiNode&) = delete;

  const std::wstring& GetTag() const { return m_tag; }
  void SetTag(const std::wstring& tag) { m_tag = tag; }
  CPropBag& Props() { return m_props; }
  const CPropBag& Props() const { return m_props; }

  CGuiNode* GetParent() const { return m_parent; }
  CGuiNode* GetPrevSibling() const { return m_prev; }
  CGuiNode* GetNextSibling() const { return m_next; }
  CGuiNode* GetFirstChild() const { return m_firstChild; }
  CGuiNode* GetLastChild() const { return m_lastChild; }

  // Takes ownership and links child as the new last child.
  void AppendChild(CGuiNode* child);
  // A deep copy without a parent.
  CGuiNode* Clone() const;
  // Unlinks and destroys this node with its subtree; returns its former next sibling. A node
  // without a parent is left alone.
  CGuiNode* DeleteSubtree();
  // Splices the children into the parent's list in this node's place, destroys this node and
  // returns the first spliced child (as DeleteSubtree when there are none).
  CGuiNode* ReplaceByChildren();
  // Destroys every child.
  void DeleteChildren();
  // Moves every child of other, in order, to the end of this node's children.
  void AdoptChildrenOf(CGuiNode* other);

  // The persistent-value paths: setters create missing nodes, getters fail on them.
  bool SetStringAt(const std::wstring& path, const std::wstring& name, const std::wstring& value);
  bool SetIntAt(const std::wstring& path, const std::wstring& name, int32_t value);
  bool SetDoubleAt(const std::wstring& path, const std::wstring& name, double value);
  bool SetBoolAt(const std::wstring& path, const std::wstring& name, bool value);
  const std::wstring* GetStringAt(const std::wstring& path, const std::wstring& name);
  bool GetIntAt(const std::wstring& path, const std::wstring& name, int32_t& out);
  bool GetDoubleAt(const std::wstring& path, const std::wstring& name, double& out);
  bool GetBoolAt(const std::wstring& path, const std::wstring& name, bool& out);

  // The node a path selects (see the .cpp), or null.
  CGuiNode* Select(const std::wstring& path, bool create);

private:
  CGuiNode* SelectFrom(const wchar_t* path, bool create);
  void Unlink();

  std::wstring m_tag;
  CPropBag m_props;
  CGuiNode* m_parent = nullptr;
  CGuiNode* m_prev = nullptr;
  CGuiNode* m_next = nullptr;
  CGuiNode* m_firstChild = nullptr;
  CGuiNode* m_lastChild = nullptr;
};

// Writes the root's children as XML (UTF-8, no declaration, no indentation); false for an
// empty file name or a file that cannot be created.
bool SaveXmlFile(const CGuiNode* root, const std::wstring& file);

}  // namespace GuiLib
