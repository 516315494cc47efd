// The skin loader: a skin file (or its compiled cache) into a node tree, its macros
// (BLOB_DEF/BLOB), styles (STYLE and style=) and conditional sections resolved, then built into
// windows, objects and ACTION bindings of an application object.
#pragma once

#include "gui/guilib/base/PropBag.h"

#include <map>
#include <string>

namespace GuiLib {

class CGuiNode;
class IAppGui;
class IGuiObject;
class IGuiObjectFactory;
class IWindow;

// Macros nest at most this deep: a macro whose body uses itself fails the load.
constexpr int kMaxMacroDepth = 32;

typedef std::map<std::wstring, const CGuiNode*> BlobTable;
typedef std::map<std::wstring, CPropBag> StyleTable;

bool LoadSkinFile(IAppGui* app, const std::wstring& path);
// The tree of a skin after reading and the macro and style passes, or null.
CGuiNode* LoadSkinTree(const std::wstring& directory, const std::wstring& file);

// False when macros nest deeper than kMaxMacroDepth or copy more than kMaxMacroNodes nodes (the
// tree is then unfinished).
bool ExpandBlobs(CGuiNode* parent, const BlobTable& table);
void SubstituteBlobParams(const CPropBag& blob, CGuiNode* body);
void ApplyStyles(CGuiNode* parent, StyleTable& table);
void ApplyConditionals(IAppGui* app, CGuiNode* parent);

bool BuildSkin(IAppGui* app, CGuiNode* tree);
bool BuildObject(IGuiObject* object, IGuiObjectFactory* factory, const CGuiNode* node);
bool BuildWindow(const CGuiNode* node, IWindow* window, IAppGui* app, IGuiObjectFactory* factory);

}  // namespace GuiLib
