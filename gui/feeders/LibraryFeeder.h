// The feeder of "LibraryGrid": the local library's tracks as a tree of the view's levels. It
// asks before deleting saved radio tracks, reports right clicks per selected track, and adds
// the files that copies from the portable bring to this computer.
#pragma once

#include "gui/feeders/DatabaseControlFeeder.h"

namespace lumetra {

class CLibraryFeeder : public CDatabaseControlFeeder {
public:
  CLibraryFeeder(IApp* app, IFeederHost* host, GuiLib::IDatabaseControl* grid, IJukebox* jukebox);

  void DeleteSelected() override;
  void SelectRows(int32_t selectFirst, int32_t selectCount, int32_t deselectFirst, int32_t deselectCount, bool refresh,
                  bool rightClick) override;
  void OnMediaTransferBegin(CMtpDevice* device, const std::wstring& path, bool flag) override;
  void OnMediaTransferProgress(CMtpDevice* device, const std::wstring& path, bool flag, double progress) override;
  // A copy from the player this feeder asked for names the file it brought to this computer:
  // that file is added to the library.
  void OnMediaTransferEnd(CMtpDevice* device, const std::wstring& path, bool flag, HRESULT result) override;
};

}  // namespace lumetra
