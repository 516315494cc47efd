// The skin loader: reading, the macro, style and conditional passes, and the build.
#include "gui/guilib/app/SkinLoader.h"

#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/base/W32Platform.h"
#include "gui/guilib/draw/SkinLoadBudget.h"
#include "gui/guilib/model/ActionMap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IGuiObject.h"
#include "gui/guilib/model/IGuiObjectFactory.h"
#include "gui/guilib/model/IWindow.h"
#include "gui/guilib/skin/GuiNode.h"
#include "gui/guilib/skin/SkinReader.h"

#include <win/base.h>

#include <algorithm>
#include <unordered_map>

namespace GuiLib {

namespace {

// The load was stopped at the program's end: said once, as the load's problem.
bool ReportStopped() {
  GuiReportSkinProblem(std::wstring(L"Skin load stopped: ") + kSkinLoadStopReason);
  return false;
}

}  // namespace

// The path is split at its last slash or backslash: "skins/a/main.xml" gives the folder "skins/a/"
// and the file "main.xml". A bare file name and a file directly under the root are refused, since
// neither leaves a usable folder.
bool LoadSkinFile(IAppGui* app, const std::wstring& path) {
  if (path.empty()) return false;
  size_t separator = path.find_last_of(L"/\\");
  if (separator == std::wstring::npos || separator == 0) return false;
  // the images' decoders share this load's limits
  CSkinLoadScope scope;
  // The folder is set before anything is read, and the reading then uses it in the form the
  // application object gives back.
  app->SetSkinDirectory(path.substr(0, separator + 1));
  std::wstring directory = app->GetSkinDirectory();
  CGuiNode* tree = LoadSkinTree(directory, path.substr(separator + 1));
  if (!tree) return false;
  // The build only borrows the tree, which is deleted here whether or not it succeeds.
  bool ok = BuildSkin(app, tree);
  delete tree;
  return ok;
}

// The caller owns the returned tree. A tree from the ".ate" file is returned as it was read: the
// macro and style passes run only on one read from XML.
CGuiNode* LoadSkinTree(const std::wstring& directory, const std::wstring& file) {
  CGuiNode* root = nullptr;
  if (LoadAteFile(file + L".ate", root, directory)) return root;
  // A failed cache read may have left part of a tree behind, so the XML reader starts again from
  // null.
  delete root;
  root = nullptr;
  if (!LoadXmlFile(file, root, directory)) {
    delete root;
    return nullptr;
  }
  // Macros go before styles, so that STYLE nodes and style= attributes that come out of macro
  // bodies are present when styles are applied.
  if (root->GetFirstChild() && !ExpandBlobs(root, BlobTable())) {
    // A stopped load also makes the expansion return false, so the end check is asked again to
    // choose the message.
    if (SkinLoadEnded())
      ReportStopped();
    else
      GuiReportSkinProblem(L"Skin macros nested more than " + std::to_wstring(kMaxMacroDepth) +
                           L" deep (does a macro use itself?): " + file);
    delete root;
    return nullptr;
  }
  if (root->GetFirstChild()) {
    StyleTable styles;
    ApplyStyles(root, styles);
  }
  return root;
}

// Fills placeholders in everything below body, but not in body's own attributes. A value counts
// only if it starts with '#': with w=10 on the BLOB, "#w#px" becomes "10px", and "#w" without a
// second '#' becomes "10".
void SubstituteBlobParams(const CPropBag& blob, CGuiNode* body) {
  for (CGuiNode* c = body->GetFirstChild(); c; c = c->GetNextSibling()) {
    CPropBag& props = c->Props();
    // The loop walks a copy of the bag because SetString changes the bag itself.
    for (const auto& [name, value] : CPropBag(props)) {
      if (value.empty() || value[0] != L'#') continue;
      size_t second = value.find(L'#', 1);
      std::wstring param = value.substr(1, second == std::wstring::npos ? std::wstring::npos : second - 1);
      std::wstring replacement;
      // A parameter the BLOB does not give stays as written. Inside a macro definition it can thus
      // pass through an inner BLOB and be filled when the outer macro is used.
      if (!blob.GetString(param, replacement)) continue;
      if (second != std::wstring::npos) replacement += value.substr(second + 1);
      props.SetString(name, replacement);
    }
    SubstituteBlobParams(blob, c);
  }
}

namespace {

// The macro pass over one parent's children. Nodes spliced in by an expansion are one level
// deeper in macros than the BLOB they replace; depth counts that nesting, at this level through
// the map and below through the recursion.
size_t CountNodes(const CGuiNode* node) {
  // The node itself counts, so a definition with two childless children costs 3 of the budget.
  size_t n = 1;
  for (const CGuiNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) n += CountNodes(c);
  return n;
}

int Height(const CGuiNode* node) {
  int h = 0;
  for (const CGuiNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) h = std::max(h, Height(c) + 1);
  return h;
}

int Level(const CGuiNode* node) {
  int level = 0;
  for (; node->GetParent(); node = node->GetParent()) ++level;
  return level;
}

// The table is passed by value: a definition is seen by later siblings and what lies below them,
// and is forgotten when its level ends. The budget is passed by reference, so all levels draw on
// the same one.
bool ExpandLevel(CGuiNode* parent, BlobTable table, int baseDepth, size_t& budget) {
  // Holds only spliced-in nodes; a node not found here has the depth of the level, baseDepth.
  std::unordered_map<const CGuiNode*, int> depthOf;
  CGuiNode* node = parent->GetFirstChild();
  while (node) {
    if (SkinLoadEnded()) return false;
    auto found = depthOf.find(node);
    int depth = found == depthOf.end() ? baseDepth : found->second;
    std::wstring name;
    bool named = node->Props().GetString(L"name", name);
    if (node->GetTag() == L"BLOB" && named && table.count(name)) {
      // A macro that uses itself inside its own body grows with every use: the copies of one
      // load are bounded as well as their nesting.
      size_t size = CountNodes(table[name]);
      // Tested before the copy is made. The body hangs below the BLOB for a moment before it takes
      // its place, so a BLOB at level 3 and a definition of height 2 reach level 5.
      if (size > budget || Level(node) + Height(table[name]) > kMaxNodeDepth) return false;
      budget -= size;
      CGuiNode* copy = table[name]->Clone();
      SubstituteBlobParams(node->Props(), copy);
      if (copy->GetFirstChild()) {
        if (depth + 1 > kMaxMacroDepth) {
          delete copy;
          return false;
        }
        // Depths are keyed by node address and noted while the children still hang under the copy,
        // so the move below must keep the same nodes.
        for (CGuiNode* c = copy->GetFirstChild(); c; c = c->GetNextSibling()) depthOf[c] = depth + 1;
        // The body's children take the BLOB's place; the walk goes on with the first of them.
        depthOf.erase(node);
        node->DeleteChildren();
        node->AdoptChildrenOf(copy);
        node = node->ReplaceByChildren();
        // node is now the first spliced child, and its own children must be walked at its depth,
        // not the BLOB's.
        ++depth;
      }
      delete copy;
    } else if (node->GetTag() == L"BLOB_DEF" && named) {
      // The table points at the definition in the tree, not at a copy. Its body is expanded in
      // place just below, so later uses clone the expanded body. A second definition of a name
      // replaces the first for the nodes that follow.
      table[name] = node;
    }
    if (node->GetFirstChild() && !ExpandLevel(node, table, depth, budget)) return false;
    node = node->GetNextSibling();
  }
  return true;
}

}  // namespace

bool ExpandBlobs(CGuiNode* parent, const BlobTable& table) {
  size_t budget = kMaxMacroNodes;
  return ExpandLevel(parent, table, 0, budget);
}

// One table is shared by the whole walk, so unlike a macro, a style stays known to every later
// node in document order, at any depth.
void ApplyStyles(CGuiNode* parent, StyleTable& table) {
  for (CGuiNode* child = parent->GetFirstChild(); child; child = child->GetNextSibling()) {
    CPropBag& props = child->Props();
    std::wstring list;
    if (props.GetString(L"style", list)) {
      size_t start = 0;
      // With "a;b" the parts start at 0 and 2, and the next start, 4, is past the size 3 and ends
      // the loop. Empty parts, as after a trailing ';', match nothing.
      while (start <= list.size()) {
        size_t end = list.find(L';', start);
        if (end == std::wstring::npos) end = list.size();
        std::wstring part = list.substr(start, end - start);
        auto it = part.empty() ? table.end() : table.find(part);
        if (it != table.end()) {
          props.Remove(L"style");
          it->second.MergeMissing(props);
        }
        start = end + 1;
      }
    }
    std::wstring name;
    if (child->GetTag() == L"STYLE" && props.GetString(L"name", name)) {
      // The STYLE's own style= list was handled above, so a style can build on earlier ones. The
      // name is left out so that it does not spread to the nodes using the style.
      CPropBag style = props;
      style.Remove(L"name");
      table[name] = style;
    }
    if (child->GetFirstChild()) ApplyStyles(child, table);
  }
}

void ApplyConditionals(IAppGui* app, CGuiNode* parent) {
  CGuiNode* child = parent->GetFirstChild();
  while (child) {
    const std::wstring& tag = child->GetTag();
    bool definedTest = tag == L"IF_DEFINED" || tag == L"IFDEF";
    bool notDefinedTest = tag == L"IF_NOT_DEFINED" || tag == L"IFNDEF";
    if (!definedTest && !notDefinedTest) {
      child = child->GetNextSibling();
      continue;
    }
    std::wstring name, value;
    bool matches = false;
    // A missing name or value, or a variable that is not set, counts as no match: IF_DEFINED then
    // drops its content and IF_NOT_DEFINED keeps it.
    if (child->Props().GetString(L"name", name) && child->Props().GetString(L"value", value)) {
      const std::wstring* variable = app->GetVariable(name);
      matches = variable && *variable == value;
    }
    if (definedTest != matches)
      child = child->DeleteSubtree();
    else
      child = child->ReplaceByChildren();
  }
  // Going down only after this level is settled means that dropped sections are never visited.
  for (CGuiNode* c = parent->GetFirstChild(); c; c = c->GetNextSibling()) ApplyConditionals(app, c);
}

// Takes over the object on failure and deletes it; on success the caller must hand it to an owner.
// Application, window and parent have to be set before the call. A child that fails is left out
// without failing its parent.
bool BuildObject(IGuiObject* object, IGuiObjectFactory* factory, const CGuiNode* node) {
  if (!object->Init(node->Props())) {
    // The base Init may have registered the name before a derived one failed: a name must not
    // outlive its object.
    IAppGui* app = object->GetApp();
    // The name is released only if it leads to this very object, so another object registered
    // under the same name keeps it.
    IActionObject* self = object;
    const std::wstring name = object->GetName();
    if (app && !name.empty() && app->FindByName(name) == self) app->UnregisterName(name);
    delete object;
    return false;
  }
  for (const CGuiNode* c = node->GetFirstChild(); c && !SkinLoadEnded(); c = c->GetNextSibling()) {
    if (c->GetTag() == L"ACTION") {
      AddActionBinding(c, object);
      continue;
    }
    IGuiObject* child = factory ? factory->Create(c->GetTag()) : nullptr;
    if (!child) continue;
    child->SetApp(object->GetApp());
    child->SetWindow(object->GetWindow());
    child->SetParent(object);
    if (BuildObject(child, factory, c)) object->AddChild(child);
  }
  return true;
}

bool BuildWindow(const CGuiNode* node, IWindow* window, IAppGui* app, IGuiObjectFactory* factory) {
  if (!window->Init(node->Props()) || !window->CreateNativeWindow(nullptr)) return false;
  for (const CGuiNode* c = node->GetFirstChild(); c && !SkinLoadEnded(); c = c->GetNextSibling()) {
    if (c->GetTag() == L"ACTION") {
      AddActionBinding(c, window);
      continue;
    }
    IGuiObject* object = factory ? factory->Create(c->GetTag()) : nullptr;
    if (!object) continue;
    object->SetApp(app);
    object->SetWindow(window);
    if (BuildObject(object, factory, c)) window->AddObject(object);
  }
  int32_t w, h, minW, minH;
  window->GetSize(w, h);
  window->GetMinimumSize(minW, minH);
  // Each side is raised on its own: 300x50 with a minimum of 200x100 becomes 300x100.
  if (w < minW || h < minH) window->SetSize(w > minW ? w : minW, h > minH ? h : minH);
  window->Layout();
  if (!window->IsHidden()) window->Show(true);
  return true;
}

bool BuildSkin(IAppGui* app, CGuiNode* tree) {
  IGuiObjectFactory* factory = app->GetFactory();
  // Conditions test the application's variables, so they are resolved here and not with the tree,
  // which also covers trees read from the cache.
  ApplyConditionals(app, tree);
  CGuiNode* document = tree->GetFirstChild();
  if (document) {
    CPropBag& props = document->Props();
    GuiPoint forced{-1, -1};
    if (props.GetPoint(L"ForcedFullScreenSize", forced)) SetForcedFullScreenSize(forced.x, forced.y);
    std::wstring name;
    if (props.GetString(L"name", name)) app->RegisterName(name, app);
    for (const auto& [key, value] : props)
      if (!key.empty() && key[0] == L'_') app->AddStringValue(key, value);
    // The action gets a copy, so the receiver cannot change the tree's own attributes.
    CPropBag action = props;
    app->ReceiveAction(action);
    for (const CGuiNode* c = document->GetFirstChild(); c && !SkinLoadEnded(); c = c->GetNextSibling()) {
      if (c->GetTag() == L"ACTION") {
        AddActionBinding(c, app);
      } else if (c->GetTag() == L"WINDOW") {
        IWindow* window = app->CreateWindow();
        if (!window) continue;
        BuildWindow(c, window, app, factory);
        window->RebuildBuffers();
      } else {
        IGuiObject* object = factory ? factory->Create(c->GetTag()) : nullptr;
        if (!object) continue;
        object->SetApp(app);
        object->SetWindow(nullptr);
        if (BuildObject(object, factory, c)) app->AddTopLevelObject(object);
      }
    }
  }
  // A skin cut short is not started: its scripts would run on a half-built skin.
  if (SkinLoadEnded()) return ReportStopped();
  // Also reached when the tree has no document node; such a skin counts as loaded.
  app->PostInit();
  return true;
}

}  // namespace GuiLib
