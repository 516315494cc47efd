// The now-playing feeder.
#include "gui/feeders/PlaylistFeeder.h"

#include "shared/IJukebox.h"
#include "shared/IMedia.h"
#include "shared/IMediaHelper.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.string.h"

#include <win/base.h>

#include <algorithm>

namespace lumetra {

namespace {

// Reads one item's tags on the "tagfetcher" worker, holding a reference to it.
class CCommandGetAttributes : public cmd::CCommand {
public:
  // The count and the closing flag are shared, not borrowed from the feeder, so they stay valid
  // for as long as a command holds them.
  CCommandGetAttributes(IMedia* media, CPlaylistFeeder* feeder, std::shared_ptr<std::atomic<int>> pending,
                        std::shared_ptr<std::atomic<bool>> closing)
      : m_media(media), m_feeder(feeder), m_pending(std::move(pending)), m_closing(std::move(closing)) {
    // An item taken off the playlist while its read is still queued stays valid until the command
    // is destroyed.
    m_media->AddRef();
    ++*m_pending;
  }
  // The count goes down here and not in Execute, so a command destroyed without having run is
  // counted down too.
  ~CCommandGetAttributes() override {
    m_media->Release();
    --*m_pending;
  }
  void Execute() override {
    // The flag is tested before m_feeder is touched; once the feeder is closing, the pointer is
    // not used.
    if (!m_closing->load()) m_feeder->LoadTags(m_media);
  }

private:
  IMedia* m_media;
  CPlaylistFeeder* m_feeder;
  std::shared_ptr<std::atomic<int>> m_pending;
  std::shared_ptr<std::atomic<bool>> m_closing;
};

}  // namespace

CPlaylistFeeder::CPlaylistFeeder(IApp* app, IFeederHost* host, GuiLib::IDatabaseControl* grid, IJukebox* jukebox)
    : CDatabaseControlFeeder(app, host, grid, jukebox) {
  m_tagPause = [] { Sleep(10); };
  m_tags = std::make_unique<lumetra::cmd::CCommandSerializer>(L"tagfetcher", false);
  m_refresh = std::make_unique<lumetra::cmd::CCommandGuiSerializer>(L"CPlaylistFeeder");
  lumetra::thread::CLock hold(m_lock);
  SetTableKind(kPlaylistView);
  Attach();
  if (jukebox) SetLibrary(jukebox->GetLibrary());
}

// The order matters: no new reads, then the end of the worker, then the refresh queue, and the
// grid is detached last.
CPlaylistFeeder::~CPlaylistFeeder() {
  // Queued tag reads are dropped, not run: the worker ends after the one it is running.
  std::unique_ptr<lumetra::cmd::CCommandSerializer> tags;
  {
    // Row fetches test m_tags under this same lock, so once it is moved out none of them can queue
    // another read.
    lumetra::thread::CLock hold(m_lock);
    tags = std::move(m_tags);
  }
  *m_closing = true;
  // Done outside m_lock: a LoadTags still running takes that lock, and waiting for it with the
  // lock held would leave both stuck.
  if (tags) tags->Kill();
  tags.reset();
  // The refresh queue goes after the worker because a read that is just finishing may still add to
  // it.
  if (m_refresh) m_refresh->Kill();
  m_refresh.reset();
  if (m_grid) m_grid->DetachFeeder();
}

IPlayer* CPlaylistFeeder::Player() { return m_jukebox ? m_jukebox->GetPlayer() : nullptr; }
IMediaHelper* CPlaylistFeeder::Helper() { return m_jukebox ? m_jukebox->GetMediaHelper() : nullptr; }

bool CPlaylistFeeder::IsRadioMode() {
  IPlayer* player = Player();
  return player && player->IsRadio();
}

// An http item counts as a radio address only while the player is in radio mode; the other two
// schemes count in either mode.
bool CPlaylistFeeder::IsRadioAddress(const std::wstring& url) {
  std::wstring scheme = lumetra::str::GetProtocol(url);
  return (IsRadioMode() && scheme == L"http") || scheme == L"lumetra" || scheme == L"radio";
}

// Only the first level is kept, since the playlist is a flat list. An empty schema leaves no
// columns, and the rows then carry no values.
bool CPlaylistFeeder::SetSchema(const GuiLib::DbGridSchema& schema) {
  lumetra::thread::CLock hold(m_lock);
  m_columns = schema.empty() ? std::vector<std::wstring>() : schema[0];
  return true;
}

// Counts with the same argument as the row fetch, the selection and the moves, so a grid row
// number is also an index for GetMedia.
int32_t CPlaylistFeeder::GetRowCount() {
  lumetra::thread::CLock hold(m_lock);
  IPlaylist* playlist = m_jukebox ? m_jukebox->GetPlaylist() : nullptr;
  return playlist ? playlist->GetCount(true) : 0;
}

void CPlaylistFeeder::DeleteSelected() { m_host->DeleteSelectedPlaylistTracks(); }

// Without a helper the type is taken as MEDIA_NONE, which gives an empty text.
std::wstring CPlaylistFeeder::MediaTypeText(const std::wstring& url) {
  IMediaHelper* helper = Helper();
  switch (helper ? helper->GetMediaType(url) : MEDIA_NONE) {
    case MEDIA_AUDIO:
      return L"audio";
    case MEDIA_VIDEO:
      return L"video";
    case MEDIA_IMAGE:
      return L"image";
    case MEDIA_STREAM:
      return L"stream";
    case MEDIA_RADIO:
      return L"radio";
    default:
      return std::wstring();
  }
}

// Fills each cell from what the item holds now and notes the items whose tags are unread; their
// reads are queued after the loop. The result is true even without a playlist, with no rows.
bool CPlaylistFeeder::SyncGetConsecutiveDbRequestRows(int32_t first, int32_t count,
                                                      std::vector<GuiLib::DbGridRow>& rows) {
  lumetra::thread::CLock hold(m_lock);
  rows.clear();
  IPlaylist* playlist = m_jukebox ? m_jukebox->GetPlaylist() : nullptr;
  if (!playlist) return true;
  int n = playlist->GetCount(true);
  IPlayer* player = Player();
  int current = player ? player->GetCurrentIndex() : -1;
  bool radio = IsRadioMode();
  // The list may have shrunk since the grid counted it: the fetch stops at its end.
  if (first < 0) first = 0;
  // With 10 items, first 8 and count 5 give an end of 10, so rows 8 and 9 are delivered; a first
  // of 12 delivers none. A negative count is taken as zero.
  int32_t end = std::min<int32_t>(first + std::max(count, 0), n);
  std::vector<IMedia*> noted;
  for (int32_t i = first; i < end; ++i) {
    IMedia* media = playlist->GetMedia(i);
    if (!media) break;
    CSafeMediaPtr item(media);  // GetMedia adds no reference
    GuiLib::DbGridRow row;
    row.selected = item->GetMark();
    std::wstring url = item->GetUrl();
    // Once one cell has found the item unread, the rest of the row uses placeholders too, even if
    // the worker finishes the item meanwhile. This keeps a row from mixing the two.
    bool placeholders = false;
    // Entry 0 is the node name, so the cell for column c ends up at c - 1 in the row's values.
    for (size_t c = 1; c < m_columns.size(); ++c) {
      const std::wstring& column = m_columns[c];
      std::wstring value;
      if (column == L"CURRENTTRACK") {
        // In radio mode the last row stands for the up-next track. This test comes first, so that
        // row shows "none" even when it is the current index.
        if (radio && i == n - 1)
          value = L"none";
        else if (i == current)
          value = L"current";
        else
          value = MediaTypeText(url);
      } else if (radio && i == n - 1 && n > 1) {
        // The other columns of the up-next row stay empty. n > 1 makes sure there is an item at i
        // - 1; a single item is shown as an ordinary radio track.
        if (column == L"TITLE" || column == L"PLAYLISTTEXT") {
          // the up-next text is the item's before it, not the playlist's own attribute
          IMedia* before = playlist->GetMedia(i - 1);
          value = L"Up Next: " + (before ? before->GetAttribute(L"RADIOUPNEXT", 0) : std::wstring());
        }
      } else if (radio && (column == L"TITLE" || column == L"PLAYLISTTEXT")) {
        std::wstring artist = item->GetAttribute(L"ARTIST_NAME", 0);
        value = L"\"" + item->GetAttribute(L"TITLE", 0) + L"\"" + (artist.empty() ? L"" : L" by " + artist);
      } else if (!placeholders && item->GetState() == 2) {
        value = item->GetAttribute(column, 0);
        // the list's text is made just after the tags are read: until then, the file's name
        if (value.empty() && column == L"PLAYLISTTEXT") value = lumetra::str::GetBasename(url);
      } else {
        if (!placeholders) {
          placeholders = true;
          // Only state 0 is queued, the one state LoadTags accepts. An item fetched again before
          // its read has run may be queued twice; the second read then ends at once.
          if (item->GetState() == 0) noted.push_back(item.Get());
        }
        if (column == L"TITLE" || column == L"PLAYLISTTEXT") {
          IMediaHelper* helper = Helper();
          value =
              helper && helper->GetMediaType(url) == MEDIA_RADIO ? L"(radio track)" : lumetra::str::GetBasename(url);
        }
      }
      row.values.push_back(value);
    }
    rows.push_back(std::move(row));
  }
  // With rows 3, 4 and 5 noted, the queue starts with 3, 4, 5, ahead of reads asked for earlier.
  // m_tags is null once the destructor has taken it.
  if (!noted.empty() && m_tags) {
    // The first visible item is read first: the last noted goes in first, each at the front.
    for (auto it = noted.rbegin(); it != noted.rend(); ++it)
      m_tags->Add(new CCommandGetAttributes(*it, this, m_pendingTagsShared, m_closing), true);
    m_host->PostPlaylistMetrics();
  }
  return true;
}

// Runs on the worker, without the feeder lock during the read itself. An item queued more than
// once is read by the first command; later ones leave here, without a refresh or a pause.
void CPlaylistFeeder::LoadTags(IMedia* media) {
  if (media->GetState() != 0) return;
  std::vector<std::wstring> columns;
  {
    // The columns are copied so that the lock is free while the tags are read; otherwise a slow
    // file would block the grid's calls.
    lumetra::thread::CLock hold(m_lock);
    columns = m_columns;
  }
  media->LoadAttributes(columns, IsRadioMode());
  std::wstring title = media->GetAttribute(L"TITLE", 0), artist = media->GetAttribute(L"ARTIST_NAME", 0);
  std::wstring text;
  // Only a radio address with neither title nor artist gets the fixed text. Otherwise the title is
  // quoted and the artist follows if there is one: Blue and Ann give "Blue" by Ann.
  if (!IsRadioAddress(media->GetUrl()) || !title.empty() || !artist.empty())
    text = L"\"" + title + L"\"" + (artist.empty() ? L"" : L" by " + artist);
  else
    text = L"(radio track)";
  media->SetAttribute(L"PLAYLISTTEXT", text, 0);
  {
    lumetra::thread::CLock hold(m_lock);
    if (m_refresh) {
      // The call captures the grid pointer and not the feeder, so running it later touches no
      // member of this object.
      GuiLib::IDatabaseControl* grid = m_grid;
      m_refresh->Add(cmd::MakeCall([grid] {
        if (grid) grid->Refresh();
      }));
    }
  }
  // Paces the refreshes while many items load; the grid's calls go on meanwhile.
  m_tagPause();
}

void CPlaylistFeeder::GetSelectedURLs(std::vector<std::wstring>& urls) {
  lumetra::thread::CLock hold(m_lock);
  // Cleared before the playlist is looked up, so a caller never gets old entries back when there
  // is no playlist.
  urls.clear();
  IPlaylist* playlist = m_jukebox ? m_jukebox->GetPlaylist() : nullptr;
  if (!playlist) return;
  int n = playlist->GetCount(true);
  for (int i = 0; i < n; ++i) {
    IMedia* media = playlist->GetMedia(i);
    if (!media) LUMETRA_THROW_MSG_IN("CPlaylistFeeder::GetSelectedURLs", L"get urls: bad media ptr.");
    if (media->GetMark()) urls.push_back(media->GetUrl());
  }
}

// The indexes come out in ascending order, which Execute relies on. MoveSelectedRows and Execute
// call this with m_lock already held, so the lock must allow the same thread to take it again.
std::vector<int> CPlaylistFeeder::GetSelectedRows() {
  lumetra::thread::CLock hold(m_lock);
  std::vector<int> rows;
  IPlaylist* playlist = m_jukebox ? m_jukebox->GetPlaylist() : nullptr;
  if (!playlist) return rows;
  int n = playlist->GetCount(true);
  for (int i = 0; i < n; ++i) {
    IMedia* media = playlist->GetMedia(i);
    if (!media) LUMETRA_THROW_MSG_IN("CPlaylistFeeder::GetSelectedRows", L"get rows: bad media ptr.");
    if (media->GetMark()) rows.push_back(i);
  }
  return rows;
}

void CPlaylistFeeder::MoveSelectedRows(int32_t target) {
  lumetra::thread::CLock hold(m_lock);
  IPlaylist* playlist = m_jukebox ? m_jukebox->GetPlaylist() : nullptr;
  if (!playlist) return;
  std::vector<int> rows = GetSelectedRows();
  if (rows.empty()) return;
  int n = playlist->GetCount(true);
  // In a list of 5, a target of -1 becomes 0 and a target of 9 becomes 5, which is behind the last
  // row.
  if (target < 0) target = 0;
  // The list's own move takes its count as "after the last row".
  if (target > n) target = n;
  playlist->Move(rows, target);
  if (m_grid) m_grid->Refresh();
}

// Called with m_lock held and only after the caller has checked the helper and the playlist, as
// neither is checked here. The position is passed by reference so that the next path continues
// behind this one.
void CPlaylistFeeder::InsertDropped(const std::wstring& path, int& at) {
  IMediaHelper* helper = Helper();
  IPlaylist* playlist = m_jukebox->GetPlaylist();
  if (!helper->IsSupportedMedia(path, false)) return;
  std::vector<std::wstring> entries;
  if (helper->IsPlaylistFile(path)) {
    helper->ExpandPlaylist(path, entries, true);
    // Playlist files inside a playlist are removed along with unsupported entries, so only one
    // level is ever expanded.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::wstring& e) {
                                   return !helper->IsSupportedMedia(e, false) || helper->IsPlaylistFile(e);
                                 }),
                  entries.end());
  } else {
    entries.push_back(path);
  }
  for (const auto& entry : entries) {
    // a dropped FIFO, device or socket is not taken: its open or reads could hold the program
    if (const std::wstring refused = lumetra::file::CannotPlayAsNoFile(entry); !refused.empty()) {
      OutputDebugStringW((L"not added: " + entry + L": " + lumetra::file::WhyNotAFile(entry) + L".\n").c_str());
      m_host->PostSkinEvent(L"OnPlayerError", {{L"message", refused}});
      continue;
    }
    IMedia* media = lumetra::factory::CreateMedia(entry);
    if (!media) continue;
    // The position moves on only for an inserted entry. Three entries dropped at 4, the second
    // refused, land at 4 and 5 with no gap, and the next path starts at 6.
    playlist->Insert(media, at++);
  }
}

void CPlaylistFeeder::DroppedDbRequestItems(int32_t, int32_t row, const std::vector<std::wstring>& paths) {
  lumetra::thread::CLock hold(m_lock);
  IMediaHelper* helper = Helper();
  if (!helper) LUMETRA_THROW_MSG_IN("CPlaylistFeeder::DroppedDbRequestItems", L"bad media helper ptr.");
  IPlaylist* playlist = m_jukebox ? m_jukebox->GetPlaylist() : nullptr;
  if (!playlist) LUMETRA_THROW_MSG_IN("CPlaylistFeeder::DroppedDbRequestItems", L"bad playlist ptr.");
  // A playlist file dropped alone goes to the host, and the drop row is not used. Dropped together
  // with other paths, its entries are inserted at the row like the rest.
  if (paths.size() == 1 && helper->IsPlaylistFile(paths[0])) {
    m_host->AddAndPlay(paths[0], true);
    return;
  }
  // A row of -1 inserts at the top; row 50 in a list of 10 becomes 10 and appends.
  int at = std::max(0, std::min<int>(row, playlist->GetCount(true)));
  for (const auto& path : paths) {
    if (lumetra::file::IsDirectory(path)) {
      lumetra::file::CFinder finder(path, false, true);
      for (std::wstring file = finder.Next(); !file.empty(); file = finder.Next()) InsertDropped(file, at);
    } else {
      InsertDropped(path, at);
    }
  }
  m_host->PostPlaylistMetrics();
}

void CPlaylistFeeder::DoubleClick(int32_t row, int32_t) {
  lumetra::thread::CLock hold(m_lock);
  IPlaylist* playlist = m_jukebox ? m_jukebox->GetPlaylist() : nullptr;
  if (!playlist || row < 0 || row >= playlist->GetCount(true) || IsRadioMode()) return;
  m_host->StopAndNotifyPage();
  m_host->PlayAtIndex(row);
}

// Playback starts at the lowest marked row; further marked rows have no effect. In radio mode
// nothing happens.
void CPlaylistFeeder::Execute() {
  lumetra::thread::CLock hold(m_lock);
  if (IsRadioMode()) return;
  std::vector<int> rows = GetSelectedRows();
  IPlayer* player = Player();
  if (rows.empty() || !player) return;
  player->SetCurrentIndex(rows.front());
  player->Play();
}

// Marks the rows from a for b rows and unmarks those from c for d rows, in one pass over the span
// that covers both.
void CPlaylistFeeder::SelectRows(int32_t a, int32_t b, int32_t c, int32_t d, bool refresh, bool rightClick) {
  lumetra::thread::CLock hold(m_lock);
  IPlaylist* playlist = m_jukebox ? m_jukebox->GetPlaylist() : nullptr;
  if (!playlist) return;
  int32_t n = playlist->GetCount(true);
  if (a >= n || c >= n) return;
  // A negative count reaches to the end of the list: with 10 items, a = 3 and b = -1 give b = 10,
  // and the clamp of the span leaves rows 3 to 9.
  if (b < 0 || b > n) b = n;
  if (d < 0 || d > n) d = n;
  // An empty range takes the other's start, so it does not widen the span. Unmarking 2 rows from 6
  // with a = 0 and b = 0 then walks rows 6 and 7, not 0 to 7.
  if (b == 0) a = c;
  if (d == 0) c = a;
  int32_t from = std::max(0, std::min(a, c)), to = std::min(std::max(a + b, c + d), n);
  for (int32_t i = from; i < to; ++i) {
    IMedia* media = playlist->GetMedia(i);
    if (!media) LUMETRA_THROW_MSG_IN("CPlaylistFeeder::SelectRows", L"select1: bad media ptr.");
    // Unmarking comes first, so a row in both ranges ends up marked. Clearing the whole list while
    // selecting row 4 leaves just row 4.
    if (i >= c && i < c + d) media->SetMark(false);
    if (i >= a && i < a + b) media->SetMark(true);
  }
  if (rightClick && a >= 0 && a < n) {
    int rating = 0;
    IMedia* media = playlist->GetMedia(a);
    if (media) {
      std::wstring scheme = lumetra::str::GetProtocol(media->GetUrl());
      // An item of another scheme is not looked up and keeps the rating 0.
      if (scheme == L"lumetra" || scheme == L"http") rating = m_host->GetTrackRating(media->GetUrl());
    }
    // The menu of a single last row in radio mode is the up-next track's: not offered.
    bool upNext = IsRadioMode() && b == 1 && a == n - 1;
    if (!upNext)
      m_host->FireSkinEvent(L"OnPlaylistRightClick",
                            {{L"rating", std::to_wstring(rating)}, {L"lastRow", L"F"}, {L"source", L"NowPlayingList"}});
  }
  if (refresh) m_host->PostPlaylistMetrics();
}

}  // namespace lumetra
