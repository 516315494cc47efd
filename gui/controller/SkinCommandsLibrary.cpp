// The local library's skin commands: adding files and folders, the grid's tree, deleting,
// searching, and the answers of the add and delete dialogs.
#include "gui/controller/Gui.h"

#include "gui/controller/SkinCommandBag.h"
#include "gui/controller/commands/NowPlayingCommands.h"
#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/script/LuaSandbox.h"
#include "gui/jobs/DeleteJobs.h"
#include "gui/jobs/ImportJobs.h"
#include "shared/IMediaHelper.h"
#include "shared/IPlayer.h"
#include "shared/MediaHelper.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.cmdline.h"
#include "shared/lumetra.dialogs.h"
#include "shared/lumetra.file.h"

#include <map>

namespace lumetra {

using namespace lumetra::skinbag;

namespace {

// Null when the library grid has no feeder or one of another class. Each caller tests for that and
// then leaves its work undone without a message.
CDatabaseControlFeeder* LibraryFeeder(CGui* gui) {
  return dynamic_cast<CDatabaseControlFeeder*>(gui->GetFeeder(CGui::kLibrary));
}

// The skin names its window in "parent". With no skin loaded or no name given the result is null,
// and the chooser opens without an owner window.
HWND OwnerWindow(CGui* gui, const GuiLib::CPropBag& bag) {
  std::wstring parent = Text(bag, L"parent");
  return gui->GetSkin() && !parent.empty() ? gui->GetSkin()->GetWindowHandle(parent) : nullptr;
}

// The chooser's filters where the skin gives none: every type the program plays or imports, then
// every file.
std::wstring MediaFilter() {
  // Extensions are kept without their dot. Two extensions "abc" and "xyz" give "Media
  // files:*.abc;*.xyz:All files:*", where colons part labels from patterns and semicolons part the
  // patterns.
  std::wstring patterns;
  for (const auto& [extension, kind] : MediaExtensions()) patterns += (patterns.empty() ? L"*." : L";*.") + extension;
  return L"Media files:" + patterns + L":All files:*";
}

}  // namespace

void CGui::LibraryAddFolder(GuiLib::CPropBag& bag) {
  // The chooser writes its result into this string through the reference. It lives only inside the
  // lambda, so the string is all that is left of it afterwards.
  std::wstring folder;
  // the chooser waits for the person, which a skin script's call that led here does not pay for
  GuiLib::WhileAPersonAnswers(
      [&] { lumetra::win32::CDirOpenDlg chooser(folder, OwnerWindow(this, bag), Text(bag, L"title")); });
  // An empty string means no folder was chosen. The second test also turns away a choice that is
  // not a folder on disk, before the search starts.
  if (folder.empty() || !lumetra::file::IsDirectory(folder)) return;
  std::vector<std::wstring> paths;
  {
    // The block ends the hourglass's life before the job is added, so it covers the search alone.
    lumetra::win32::CHourglass wait;
    lumetra::file::CFinder finder(folder, false, true);
    // An empty path marks the end of the search. Only paths that the media helper supports are
    // kept, so without a helper the list stays empty and the job still starts.
    for (std::wstring path = finder.Next(); !path.empty(); path = finder.Next())
      if (m_mediaHelper && m_mediaHelper->IsSupportedMedia(path, false)) paths.push_back(path);
  }
  // also with nothing found: the job tells the user so
  if (CDatabaseControlFeeder* library = LibraryFeeder(this)) AddJob(new CJobAdd(library, m_jukebox, paths));
}

void CGui::LibraryAddFiles(GuiLib::CPropBag& bag) {
  std::vector<std::wstring> files;
  std::wstring filter = Text(bag, L"filter");
  // Tested after reading and not given as Text's fallback, so a filter that is present but empty
  // also gets the default.
  if (filter.empty()) filter = MediaFilter();
  GuiLib::WhileAPersonAnswers(
      [&] { lumetra::win32::CFileOpenDlg chooser(files, OwnerWindow(this, bag), Text(bag, L"title"), filter); });
  // Here an empty choice ends the command without a job, unlike a folder in which nothing was
  // found. The chosen files go to the job as they are, because the IsSupportedMedia test belongs
  // to the folder search.
  if (files.empty()) return;
  if (CDatabaseControlFeeder* library = LibraryFeeder(this)) AddJob(new CJobAdd(library, m_jukebox, files));
}

void CGui::LibraryCollapseAll(GuiLib::CPropBag&) {
  if (GuiLib::IDatabaseControlFeeder* library = GetFeeder(kLibrary)) library->CollapseAll();
}

void CGui::LibraryExpandAll(GuiLib::CPropBag&) {
  if (GuiLib::IDatabaseControlFeeder* library = GetFeeder(kLibrary)) library->ExpandAll();
}

void CGui::LibraryDelete(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandDeleteSelectedLibraryTracks(this));
}

void CGui::LibraryDeletePlaylist(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandDeleteSelectedLibraryPlaylists(this));
}

// Goes to the query queue, not the GUI queue that the deletes above use, and only when there is a
// library feeder to hand over.
void CGui::LibraryShowLocation(GuiLib::CPropBag&) {
  if (CDatabaseControlFeeder* library = LibraryFeeder(this))
    AddQueryCommand(new lumetra::cmd::CCommandShowLocation(library), false);
}

void CGui::AddFilesSettings(GuiLib::CPropBag& bag) {
  // The two answers are independent and both may be "T". The chooser then comes first, and the
  // drive scan follows whether or not files were chosen. The same bag is passed on, so "parent",
  // "title" and "filter" are read from this command.
  if (Bool(bag, L"ManuallyAddFiles")) LibraryAddFiles(bag);
  if (!Bool(bag, L"ScanDrives")) return;
  if (CDatabaseControlFeeder* library = LibraryFeeder(this)) library->AddDataDriveTracks();
}

void CGui::DeleteRadioTracksSettings(GuiLib::CPropBag&) {
  if (CDatabaseControlFeeder* library = LibraryFeeder(this)) AddJob(new CJobDelete(library, m_jukebox, false));
}

void CGui::ShufflePlayAll(GuiLib::CPropBag&) {
  if (CDatabaseControlFeeder* library = LibraryFeeder(this))
    AddQueryCommand(new lumetra::cmd::CCommandShufflePlayAll(library), false);
}

// The "browser" attribute picks one target: either the page searches or the library does. A page
// search leaves the library's search text as it was. An empty text is passed on to the library
// like any other.
void CGui::SetSearchText(GuiLib::CPropBag& bag) {
  std::wstring text = Text(bag, L"text");
  if (Bool(bag, L"browser")) {
    SendPageMessage(L"Search", {{L"search-text", text}});
    return;
  }
  if (CDatabaseControlFeeder* library = LibraryFeeder(this)) library->SetSearchText(text);
}

void CGui::ViewAlbumArt(GuiLib::CPropBag&) {
  IPlayer* player = GetPlayer();
  // Only a playing entry counts. When nothing plays media is null, and the message is still built
  // and sent, with that null given to AddTrackParams.
  IMedia* media = player && player->IsPlaying() ? player->GetCurrentMedia() : nullptr;
  // Built by hand and not with SendPageMessage, because AddTrackParams writes the track's details
  // straight into the node. The send below uses the same flags as SendPageMessage.
  CXmlNode message;
  message.SetName(L"command");
  message.SetAttribute(L"name", L"AlbumArt");
  AddTrackParams(media, &message);
  std::wstring text;
  message.GetDocumentString(text, L"", L"", false);
  SendPageCommand(text, true, true, false);
}

// LibraryAddFiles can be reached by its own row and also through AddFilesSettings, so a change to
// the attributes it reads affects both commands.
void CGui::AddLibrarySkinCommands() {
  AddSkinCommands({
      {L"LibraryAddFolder", &CGui::LibraryAddFolder},
      {L"LibraryAddFiles", &CGui::LibraryAddFiles},
      {L"LibraryCollapseAll", &CGui::LibraryCollapseAll},
      {L"LibraryExpandAll", &CGui::LibraryExpandAll},
      {L"LibraryDelete", &CGui::LibraryDelete},
      {L"LibraryDeletePlaylist", &CGui::LibraryDeletePlaylist},
      {L"LibraryShowLocation", &CGui::LibraryShowLocation},
      {L"AddFilesSettings", &CGui::AddFilesSettings},
      {L"DeleteRadioTracksSettings", &CGui::DeleteRadioTracksSettings},
      {L"ShufflePlayAll", &CGui::ShufflePlayAll},
      {L"SetSearchText", &CGui::SetSearchText},
      {L"ViewAlbumArt", &CGui::ViewAlbumArt},
  });
}

}  // namespace lumetra
