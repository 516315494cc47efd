// The skin's persisted values (window places, slider and variable values, grid views) in one
// XML file per user, read when the skin is loaded and written when it goes.
#pragma once

#include "gui/guilib/model/IAppGui.h"

#include <string>

namespace lumetra {

class CPersistentDataStore : public GuiLib::IGuiPersistentDataStore {
public:
  ~CPersistentDataStore() override;
  // Replaces the tree with the file's; false when the file is missing, empty or not well-formed.
  bool Load(GuiLib::CGuiNode*& tree) override;
  // Writes every child of the tree's root; false for no tree or a file that cannot be written.
  bool Save(GuiLib::CGuiNode*& tree) override;

  void SetPath(const std::wstring& path) { m_path = path; }
  const std::wstring& GetPath() const { return m_path; }

private:
  std::wstring m_path;
};

}  // namespace lumetra
