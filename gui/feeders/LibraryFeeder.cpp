// The local library's feeder.
#include "gui/feeders/LibraryFeeder.h"

#include "gui/jobs/DeleteJobs.h"
#include "shared/IJukebox.h"
#include "shared/lumetra.string.h"

#include <win/base.h>

namespace lumetra {

namespace {

// Connects the local library to its grid: deletion becomes a job or a question to the user, and a
// finished copy from the portable becomes a library entry. The three transfer handlers first ask
// IsOwnTransfer and ignore what isn't theirs; beginning and progress are only traced to the
// debugger, and the end alone changes the library.
void DebugLine(const std::wstring& text) { OutputDebugStringW((text + L"\n").c_str()); }

// Prints the pointer's value as a decimal number without touching the device, so null gives "0".
std::wstring DeviceText(CMtpDevice* device) { return std::to_wstring(reinterpret_cast<uintptr_t>(device)); }

}  // namespace

CLibraryFeeder::CLibraryFeeder(IApp* app, IFeederHost* host, GuiLib::IDatabaseControl* grid, IJukebox* jukebox)
    : CDatabaseControlFeeder(app, host, grid, jukebox) {
  SetTableKind(kLibraryView);
  Attach();
  if (jukebox) SetLibrary(jukebox->GetLibrary());
}

// One radio track diverts the whole selection: with two local files and one radio track, no delete
// job starts and only the question is asked.
void CLibraryFeeder::DeleteSelected() {
  for (const auto& url : GetSelectedMedia()) {
    if (lumetra::str::GetProtocol(url) == L"radio") {
      m_host->ConfirmDeleteRadioTracks();
      return;
    }
  }
  if (GetSelectedCount() > 0) m_host->AddJob(new CJobDelete(this, m_jukebox, 0));
}

void CLibraryFeeder::SelectRows(int32_t a, int32_t b, int32_t c, int32_t d, bool refresh, bool rightClick) {
  // The selection has to change first, since the events below describe the tracks selected
  // afterwards.
  InternalSelectRows(a, b, c, d, refresh);
  if (!rightClick) return;
  for (const auto& url : GetSelectedMedia())
    m_host->FireSkinEvent(L"OnLibraryRightClick",
                          {{L"radio", lumetra::str::GetProtocol(url) == L"radio" ? L"T" : L"F"}});
}

void CLibraryFeeder::OnMediaTransferBegin(CMtpDevice* device, const std::wstring& path, bool flag) {
  if (!IsOwnTransfer(device, path, flag, false)) return;
  DebugLine(L"CLibraryFeeder::OnMediaTransferBegin( " + DeviceText(device) + L", " + path + L")");
}

void CLibraryFeeder::OnMediaTransferProgress(CMtpDevice* device, const std::wstring& path, bool flag, double progress) {
  if (!IsOwnTransfer(device, path, flag, false)) return;
  DebugLine(L"CLibraryFeeder::OnMediaTransferProgress( " + DeviceText(device) + L", " + path + L", " +
            std::to_wstring(progress) + L")");
}

void CLibraryFeeder::OnMediaTransferEnd(CMtpDevice* device, const std::wstring& path, bool flag, HRESULT result) {
  if (!IsOwnTransfer(device, path, flag, true)) return;
  DebugLine(L"CLibraryFeeder::OnMediaTransferEnd( " + DeviceText(device) + L", " + path + L", " +
            std::to_wstring(result) + L")");
  // Negative results are failures; other success codes, such as S_FALSE (1), still add the file.
  if (result < 0) return;
  ILibrary* library = GetLibrary();
  library->GetTransaction(L"CLibraryFeeder::OnMediaTransferEnd Add");
  try {
    AddAndRefresh({path}, 0);
  } catch (...) {
    // The transaction is released on this path too, and the rethrow still lets the caller see the
    // failure.
    library->ReleaseTransaction();
    throw;
  }
  library->ReleaseTransaction();
}

}  // namespace lumetra
