// The media editor (see MediaEditor.h): the radio branch, the defaults, the art operations and
// the factories.
#include "library/MediaEditor.h"

#include "library/LibraryBase.h"
#include "library/MediaKeys.h"
#include "library/TagEditors.h"
#include "shared/IArtCacheMgr.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.string.h"

#include <memory>

namespace lumetra {

// Fills a caller's request map with what is known about an address, and looks up or adds album art
// in the cache. A radio address is read from its library row, a regular file by the tag editor for
// its extension, and the defaults then fill gaps among the requested keys. Keys the caller did not
// put in the map are not added here.
void ApplyMediaDefaults(const std::wstring& url, std::map<std::wstring, std::wstring>& request) {
  const bool radio = lumetra::str::ToLower(lumetra::str::GetProtocol(url)) == keys::TYPE_RADIO;
  auto fill = [&](const wchar_t* key, const std::wstring& value) {
    auto it = request.find(key);
    if (it != request.end() && it->second.empty()) it->second = value;
  };
  fill(keys::TITLE, lumetra::str::GetBasename(url));
  fill(keys::URL, url);
  fill(keys::TYPE, radio ? keys::TYPE_RADIO : keys::TYPE_AUDIO);
}

// The match is exact and at the start only: "Device:/a" does not count.
bool IsDevicePath(const std::wstring& url) { return url.compare(0, 7, L"device:") == 0; }

// The AAC editor is made in the body because it needs the WMA editor's pointer: members are
// initialised in declaration order, and m_aacEditor is declared before m_wmaEditor.
CMediaEditor::CMediaEditor(IApp* app, IArtCacheMgr* artCache, ILibrary* library)
    : m_mp3Editor(std::make_unique<CMp3TagEditor>(artCache)),
      m_wmaEditor(std::make_unique<CWmaTagEditor>(artCache)),
      m_app(app),
      m_artCache(artCache),
      m_library(library) {
  // a plain .aac stream's tags are read as every other file's
  m_aacEditor = std::make_unique<CAacTagEditor>(artCache, m_wmaEditor.get());
}

// The AAC editor goes first, since it was given the WMA editor's pointer; left to the implicit
// order, the WMA editor would be destroyed before it. The lock waits for a tag read in progress.
CMediaEditor::~CMediaEditor() {
  lumetra::thread::CLock lock(m_editorLock);
  m_aacEditor.reset();
  m_mp3Editor.reset();
  m_wmaEditor.reset();
}

// Expects the extension in lower case and without its dot, as GetAttributes passes it.
CTagEditor* CMediaEditor::EditorFor(const std::wstring& extension) {
  if (extension == L"aac") return m_aacEditor.get();
  if (extension == L"mp3") return m_mp3Editor.get();
  return m_wmaEditor.get();
}

void CMediaEditor::ReadStoredRow(const std::wstring& url, std::map<std::wstring, std::wstring>& request) {
  if (!m_library) return;
  static const wchar_t* const kColumns[] = {keys::ARTIST_NAME, keys::ALBUM_NAME,     keys::TITLE,
                                            keys::MEDIA_USER,  keys::DURATION_MSECS, keys::SIZE_BYTES};
  QueryParams params;
  params.levels = {{keys::MEDIA}};
  // The level starts with the table name and the columns follow, so the result's row[0] is the
  // artist and row[1] the album. Reordering kColumns would break the art lookup below.
  for (const wchar_t* column : kColumns) params.levels[0].push_back(column);
  const int paging[2] = {0, -1};
  QueryResult result;
  const ConditionList conditions = {{keys::URL, url}};
  // On a library's own worker (the row writer asking) the read runs in place: that worker must
  // never wait for itself. The playlist view admits every row of view 0 or more.
  if (CLibraryBase* library = dynamic_cast<CLibraryBase*>(m_library))
    library->QueryFromAnyThread(result, 0, paging, conditions, kPlaylistView, params, L"");
  else
    m_library->Query(result, 0, paging, conditions, kPlaylistView, params, L"");
  // Without a stored row the request is left as it came, for the defaults to fill.
  if (result.rows.empty()) return;
  const std::vector<std::wstring>& row = result.rows[0];
  auto art = request.find(keys::ALBUMART);
  if (art != request.end())
    art->second = m_artCache && row.size() > 1 ? m_artCache->GetArt(row[0], row[1], url, true) : std::wstring();
  for (size_t i = 0; i < std::size(kColumns) && i < row.size(); ++i) {
    auto it = request.find(kColumns[i]);
    // Stored values overwrite what the request held, even with an empty text.
    if (it != request.end()) it->second = row[i];
  }
}

void CMediaEditor::GetAttributes(const std::wstring& url, std::map<std::wstring, std::wstring>& request,
                                 bool fromLibrary) {
  const std::wstring protocol = lumetra::str::ToLower(lumetra::str::GetProtocol(url));
  if (protocol == keys::TYPE_RADIO && fromLibrary) {
    ReadStoredRow(url, request);
  } else if (!IsDevicePath(url) && lumetra::file::WhyNotAFile(url).empty()) {
    // Only a regular file is read: the callers include the GUI thread, which a FIFO's open or
    // a device's reads would hold for good.
    lumetra::thread::CLock lock(m_editorLock);
    EditorFor(lumetra::str::ToLower(lumetra::str::GetExt(url)))->GetAttributes(url, request);
  }
  // Must run last: defaults only fill empty values, so set any earlier they would stand in the way
  // of tags, which the MP3 editor reads only into empty entries.
  ApplyMediaDefaults(url, request);
}

// Only looks: unlike GetArt, it adds nothing on a miss.
std::wstring CMediaEditor::GetCachedArt(const std::wstring& key1, const std::wstring& key2, const std::wstring& key3) {
  if (!m_artCache || !m_artCache->HasArt(key1, key2, key3)) return std::wstring();
  return m_artCache->GetArt(key1, key2, key3, true);
}

// On a miss the file's art is offered to the cache first; the answer is then whatever the cache
// gives for the three keys.
std::wstring CMediaEditor::GetArt(const std::wstring& file, const std::wstring& key1, const std::wstring& key2,
                                  const std::wstring& key3) {
  if (!m_artCache) return std::wstring();
  if (!m_artCache->HasArt(key1, key2, key3)) m_artCache->AddArt(file, key1, key2, key3);
  return m_artCache->GetArt(key1, key2, key3, true);
}

}  // namespace lumetra

namespace lumetra::factory {

// The caller owns the editor and returns it to DestroyMediaEditor.
IMediaEditor* CreateMediaEditor(IApp* app, IArtCacheMgr* artCache, ILibrary* library) {
  return std::make_unique<CMediaEditor>(app, artCache, library).release();
}

void DestroyMediaEditor(IMediaEditor* editor) {
  // A null pointer or an editor of another class casts to null, and nothing is deleted.
  std::unique_ptr<CMediaEditor> owned(dynamic_cast<CMediaEditor*>(editor));
}

}  // namespace lumetra::factory
