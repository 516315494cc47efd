// The rows of a tree feeder: nodes with their expanded, selected and loaded state, the walk
// over the visible rows, and the memory that carries the expanded and selected nodes across a
// rebuild of the tree. The library feeders and the station feeders share all three.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumetra {

class CTreeNode;
typedef std::vector<std::unique_ptr<CTreeNode>> TreeNodes;

class CTreeNode {
public:
  enum { kExpanded = 1, kSelected = 2, kLoaded = 4 };

  CTreeNode() = default;
  // A deep copy: the children are copied and linked to the copy.
  CTreeNode(const CTreeNode& other);
  CTreeNode& operator=(const CTreeNode&) = delete;
  virtual ~CTreeNode() = default;

  virtual bool IsExpanded() const { return m_state & kExpanded; }
  virtual void Expand();
  virtual void Collapse();
  virtual CTreeNode* GetParent() const { return m_parent; }
  virtual bool IsSelected() const { return m_state & kSelected; }
  virtual void Select() { m_state |= kSelected; }
  virtual void Deselect() { m_state &= ~kSelected; }
  virtual bool IsLoaded() const { return m_state & kLoaded; }
  virtual void SetLoaded() { m_state |= kLoaded; }
  virtual void ClearLoaded() { m_state &= ~kLoaded; }
  virtual const std::wstring& GetText() const { return m_text; }
  virtual bool HasText() const { return m_hasText; }
  virtual void SetText(const std::wstring& text) {
    m_text = text;
    m_hasText = true;
  }
  // The rows the node takes: itself and, when expanded, its visible subtree.
  virtual int32_t GetRowCount() const { return IsExpanded() ? m_rowCount : 1; }
  virtual int32_t SetRowCount(int32_t n) { return m_rowCount = n + 1; }
  virtual void UpdateRowCount();
  virtual bool HasChildren() const { return !m_children.empty(); }
  virtual TreeNodes& GetChildren() { return m_children; }
  // Takes the children, links them here, marks the node loaded and recounts.
  virtual void SetChildren(TreeNodes children);
  virtual const std::wstring& GetKey() const { return m_key; }
  virtual bool HasKey() const { return m_hasKey; }
  virtual void SetKey(const std::wstring& key) {
    m_key = key;
    m_hasKey = true;
  }

  // The row's cells where the feeder keeps them with the node (the station feeders).
  std::vector<std::wstring> cells;

private:
  int m_state = 0;
  std::wstring m_text;
  bool m_hasText = false;
  int32_t m_rowCount = 1;
  CTreeNode* m_parent = nullptr;  // not owned
  TreeNodes m_children;
  std::wstring m_key;
  bool m_hasKey = false;
};

// The visible rows of a tree in display order, depth first into expanded nodes.
class CTreeRowIterator {
public:
  struct Row {
    CTreeNode* node;
    int32_t level;
    int32_t row;
  };
  // Calls visit for every visible row (only those on onlyLevel when it is 0 or more) until it
  // returns false.
  static void Walk(TreeNodes& top, const std::function<bool(const Row&)>& visit, int32_t onlyLevel = -1);
  // The node at a row and its level; null past the end.
  static CTreeNode* Find(TreeNodes& top, int32_t row, int32_t* level = nullptr);
  static int32_t CountRows(const TreeNodes& top);
};

// Expanded (bit 0) and selected (bit 1) state by node, one map per level. A node is known by
// the keys of its whole path, so two nodes of one text under different parents stay apart.
class CNodeStateMemory {
public:
  // The key of a node: its own key and those of its ancestors, root first, with a separator
  // no text holds.
  static std::wstring PathKey(const CTreeNode* node);

  bool HasLevels() const { return !m_levels.empty(); }
  void SetLevels(size_t n) {
    if (m_levels.empty()) m_levels.resize(n);
  }
  void Forget() { m_levels.clear(); }
  // Empties the maps and stores every expanded or selected node. Returns how many selected
  // nodes lie below a collapsed parent (they leave the visible selection).
  int Save(TreeNodes& top);
  // Loads, expands and selects the remembered nodes; load fetches a node's children. Returns
  // the number of selected visible nodes.
  int Restore(TreeNodes& top, const std::function<void(CTreeNode*, int32_t level)>& load);
  // Clears the expanded bit of a node's entry.
  void ClearExpanded(const CTreeNode* node, int32_t level);
  void Remember(const CTreeNode* node, int32_t level);
  int Lookup(const CTreeNode* node, int32_t level) const;

private:
  int SaveLevel(TreeNodes& nodes, size_t level);
  int RestoreLevel(TreeNodes& nodes, size_t level, bool visible, const std::function<void(CTreeNode*, int32_t)>& load);
  std::vector<std::map<std::wstring, int>> m_levels;
};

}  // namespace lumetra
