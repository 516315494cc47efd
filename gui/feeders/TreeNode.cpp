// Tree rows, the visible-row walk and the node-state memory.
#include "gui/feeders/TreeNode.h"

namespace lumetra {

// Keeps the row counts of a tree current, so that a row number can be turned into a node without
// entering the subtrees before it, and carries expanded and selected state from one build of the
// tree to the next. Expand, Collapse and SetChildren push new counts up through the parent links;
// Find and CountRows read those counts, while Walk numbers the rows itself. The state memory knows
// nodes by path, so Save has to run while the old nodes still exist and Restore on the new ones.
// Both do nothing until the number of levels has been set.
CTreeNode::CTreeNode(const CTreeNode& other)
    : cells(other.cells),
      m_state(other.m_state),
      m_text(other.m_text),
      m_hasText(other.m_hasText),
      m_rowCount(other.m_rowCount),
      m_parent(nullptr),
      m_key(other.m_key),
      m_hasKey(other.m_hasKey) {
  for (const auto& child : other.m_children) {
    m_children.push_back(std::make_unique<CTreeNode>(*child));
    // The copied child starts without a parent; without this link its count changes would not
    // reach the copy.
    m_children.back()->m_parent = this;
  }
}

void CTreeNode::Expand() {
  m_state |= kExpanded;
  // The node's own count is already right, as it is kept while collapsed too; only the ancestors
  // have to add up again.
  if (m_parent) m_parent->UpdateRowCount();
}

void CTreeNode::Collapse() {
  m_state &= ~kExpanded;
  if (m_parent) m_parent->UpdateRowCount();
}

void CTreeNode::UpdateRowCount() {
  // A node without children keeps its count, so one given through SetRowCount for children not yet
  // loaded survives.
  if (!m_children.empty()) {
    // The count is stored as if the node were expanded: with children of 1 and 3 rows it is 5,
    // though GetRowCount answers 1 while the node is collapsed.
    int32_t n = 1;
    for (const auto& child : m_children) n += child->GetRowCount();
    m_rowCount = n;
  }
  if (m_parent) m_parent->UpdateRowCount();
}

void CTreeNode::SetChildren(TreeNodes children) {
  m_children = std::move(children);
  for (auto& child : m_children) child->m_parent = this;
  SetLoaded();
  // Needed for an empty list, where UpdateRowCount would leave the old count standing.
  m_rowCount = 1;
  UpdateRowCount();
}

namespace {

bool WalkNodes(TreeNodes& nodes, int32_t level, int32_t& row,
               const std::function<bool(const CTreeRowIterator::Row&)>& visit, int32_t onlyLevel) {
  for (auto& node : nodes) {
    if (onlyLevel < 0 || onlyLevel == level) {
      if (!visit({node.get(), level, row})) return false;
    }
    // Rows are counted on the levels left out as well, so the number passed to visit is the row in
    // the whole tree.
    ++row;
    if (node->IsExpanded() && node->HasChildren()) {
      if (!WalkNodes(node->GetChildren(), level + 1, row, visit, onlyLevel)) return false;
    }
  }
  return true;
}

const wchar_t kPathSeparator = L'\x1f';

}  // namespace

void CTreeRowIterator::Walk(TreeNodes& top, const std::function<bool(const Row&)>& visit, int32_t onlyLevel) {
  int32_t row = 0;
  WalkNodes(top, 0, row, visit, onlyLevel);
}

// With an expanded A holding two children, row 2 is found so: A takes 3 rows, so the search steps
// inside with at = 1; the first child moves at to 2, and the second is the answer at level 1.
CTreeNode* CTreeRowIterator::Find(TreeNodes& top, int32_t row, int32_t* level) {
  if (row < 0) return nullptr;
  // Whole subtrees before the row are skipped by their counts.
  TreeNodes* nodes = &top;
  int32_t at = 0, depth = 0;
  while (nodes) {
    TreeNodes* next = nullptr;
    for (auto& node : *nodes) {
      int32_t rows = node->GetRowCount();
      if (row >= at + rows) {
        at += rows;
        continue;
      }
      if (row == at) {
        if (level) *level = depth;
        return node.get();
      }
      ++at;
      next = &node->GetChildren();
      ++depth;
      break;
    }
    nodes = next;
  }
  return nullptr;
}

int32_t CTreeRowIterator::CountRows(const TreeNodes& top) {
  int32_t n = 0;
  for (const auto& node : top) n += node->GetRowCount();
  return n;
}

std::wstring CNodeStateMemory::PathKey(const CTreeNode* node) {
  std::wstring key;
  std::vector<const CTreeNode*> path;
  for (const CTreeNode* n = node; n; n = n->GetParent()) path.push_back(n);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (it != path.rbegin()) key += kPathSeparator;
    key += (*it)->HasKey() ? (*it)->GetKey() : (*it)->GetText();
  }
  return key;
}

int CNodeStateMemory::Save(TreeNodes& top) {
  size_t levels = m_levels.size();
  // Empties the maps but keeps their number, which sets how deep the saving goes.
  m_levels.assign(levels, {});
  if (m_levels.empty()) return 0;
  return SaveLevel(top, 0);
}

int CNodeStateMemory::SaveLevel(TreeNodes& nodes, size_t level) {
  if (level >= m_levels.size()) return 0;
  int hidden = 0;
  for (auto& node : nodes) {
    if (node->IsExpanded() || node->IsSelected()) {
      m_levels[level][PathKey(node.get())] = (node->IsSelected() ? 2 : 0) | (node->IsExpanded() ? 1 : 0);
      CTreeNode* parent = node->GetParent();
      if (node->IsSelected() && parent && !parent->IsExpanded()) ++hidden;
    }
    // Collapsed nodes are entered too, so the state beneath them is kept.
    if (node->IsLoaded() && node->HasChildren()) hidden += SaveLevel(node->GetChildren(), level + 1);
  }
  return hidden;
}

int CNodeStateMemory::Restore(TreeNodes& top, const std::function<void(CTreeNode*, int32_t)>& load) {
  if (top.empty() || m_levels.empty()) return 0;
  return RestoreLevel(top, 0, true, load);
}

int CNodeStateMemory::RestoreLevel(TreeNodes& nodes, size_t level, bool visible,
                                   const std::function<void(CTreeNode*, int32_t)>& load) {
  // An empty level ends the descent.
  if (level >= m_levels.size() || m_levels[level].empty()) return 0;
  const auto& map = m_levels[level];
  int selected = 0;
  size_t matched = 0;
  for (auto& node : nodes) {
    // Once each remembered entry of the level has been met, the remaining nodes cannot match.
    if (matched >= map.size()) break;
    auto it = map.find(PathKey(node.get()));
    if (it == map.end()) continue;
    ++matched;
    // Loading comes before expanding, so the children are there for the descent below.
    if (!node->IsLoaded()) load(node.get(), static_cast<int32_t>(level));
    if (it->second & 1) node->Expand();
    if (it->second & 2) {
      node->Select();
      if (visible) ++selected;
    }
    // A selected node below a collapsed one is selected again but not counted.
    if (node->HasChildren())
      selected += RestoreLevel(node->GetChildren(), level + 1, visible && node->IsExpanded(), load);
  }
  return selected;
}

void CNodeStateMemory::ClearExpanded(const CTreeNode* node, int32_t level) {
  if (level < 0 || static_cast<size_t>(level) >= m_levels.size()) return;
  auto it = m_levels[level].find(PathKey(node));
  // Only bit 0 goes: an entry of 3 becomes 2, so the selection is still remembered.
  if (it != m_levels[level].end()) it->second &= ~1;
}

void CNodeStateMemory::Remember(const CTreeNode* node, int32_t level) {
  if (level < 0 || static_cast<size_t>(level) >= m_levels.size()) return;
  // Unlike Save, this also stores a 0, which overwrites an older state of the node.
  m_levels[level][PathKey(node)] = (node->IsSelected() ? 2 : 0) | (node->IsExpanded() ? 1 : 0);
}

int CNodeStateMemory::Lookup(const CTreeNode* node, int32_t level) const {
  if (level < 0 || static_cast<size_t>(level) >= m_levels.size()) return 0;
  auto it = m_levels[level].find(PathKey(node));
  return it == m_levels[level].end() ? 0 : it->second;
}

}  // namespace lumetra
