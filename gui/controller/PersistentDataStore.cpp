/*
 * Moves a GUI node tree between memory and the XML file at m_path, which must be set before either
 * call.
 */
#include "gui/controller/PersistentDataStore.h"

#include "gui/guilib/skin/GuiNode.h"
#include "gui/guilib/skin/SkinReader.h"
#include "shared/lumetra.file.h"

namespace lumetra {

CPersistentDataStore::~CPersistentDataStore() = default;

bool CPersistentDataStore::Load(GuiLib::CGuiNode*& tree) {
  // The caller's old tree is gone even when the load then fails.
  delete tree;
  tree = nullptr;
  if (m_path.empty() || !lumetra::file::DoesFileExist(m_path) || lumetra::file::GetFileSizeBytes(m_path) <= 0)
    return false;
  return GuiLib::LoadXmlFile(m_path, tree, L"") && tree;
}

bool CPersistentDataStore::Save(GuiLib::CGuiNode*& tree) {
  if (!tree) return false;
  return GuiLib::SaveXmlFile(tree, m_path);
}

}  // namespace lumetra
