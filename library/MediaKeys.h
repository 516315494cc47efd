// The media vocabulary every deliverable shares: table and column names of a library database,
// which are also the attribute keys of a media item and the grid column names of the skins.
// Keys compare exactly (case matters); every value is a text, numbers in decimal.
#pragma once

#include <array>
#include <string_view>

namespace lumetra::keys {

// ---- tables
inline constexpr wchar_t MEDIA[] = L"MEDIA";
inline constexpr wchar_t PLAYLIST[] = L"PLAYLIST";
inline constexpr wchar_t PLAYLISTMEDIA[] = L"PLAYLISTMEDIA";
inline constexpr wchar_t JUKEBOX[] = L"JUKEBOX";

// ---- MEDIA: its key and address
inline constexpr wchar_t MEDIA_ID[] = L"MEDIA_ID";
inline constexpr wchar_t URL[] = L"URL";

// ---- MEDIA: the attribute columns, in the row writer's order
inline constexpr wchar_t ALBUM_NAME[] = L"ALBUM_NAME";
inline constexpr wchar_t ARTIST_NAME[] = L"ARTIST_NAME";
inline constexpr wchar_t BEATS_PER_MINUTE[] = L"BEATS_PER_MINUTE";
inline constexpr wchar_t BITRATE_KBPS[] = L"BITRATE_KBPS";
inline constexpr wchar_t COMPOSER_NAME[] = L"COMPOSER_NAME";
inline constexpr wchar_t CONDUCTOR_NAME[] = L"CONDUCTOR_NAME";
inline constexpr wchar_t CONTENT_PROVIDER[] = L"CONTENT_PROVIDER";
inline constexpr wchar_t DURATION_MSECS[] = L"DURATION_MSECS";
inline constexpr wchar_t GENRE_NAME[] = L"GENRE_NAME";
inline constexpr wchar_t LANGUAGE[] = L"LANGUAGE";
inline constexpr wchar_t MOOD_NAME[] = L"MOOD_NAME";
inline constexpr wchar_t PERIOD[] = L"PERIOD";
inline constexpr wchar_t RATING[] = L"RATING";
inline constexpr wchar_t RELEASE_YEAR[] = L"RELEASE_YEAR";
inline constexpr wchar_t SIZE_BYTES[] = L"SIZE_BYTES";
inline constexpr wchar_t SUBTITLE[] = L"SUBTITLE";
inline constexpr wchar_t TITLE[] = L"TITLE";
inline constexpr wchar_t TRACK_NUMBER[] = L"TRACK_NUMBER";
inline constexpr wchar_t COMMENT[] = L"COMMENT";
inline constexpr wchar_t CUSTOM1[] = L"CUSTOM1";
inline constexpr wchar_t CUSTOM2[] = L"CUSTOM2";
inline constexpr wchar_t CUSTOM3[] = L"CUSTOM3";
inline constexpr wchar_t DATE_ADDED[] = L"DATE_ADDED";
inline constexpr wchar_t PROTECTED[] = L"PROTECTED";
inline constexpr wchar_t EXPLICIT[] = L"EXPLICIT";
inline constexpr wchar_t FORMAT_NAME[] = L"FORMAT_NAME";
inline constexpr wchar_t LABEL_NAME[] = L"LABEL_NAME";
inline constexpr wchar_t LAST_MODIFIED[] = L"LAST_MODIFIED";
inline constexpr wchar_t LAST_PLAYED[] = L"LAST_PLAYED";
inline constexpr wchar_t EQ_SETTINGS[] = L"EQ_SETTINGS";
inline constexpr wchar_t NUM_CHANNELS[] = L"NUM_CHANNELS";
inline constexpr wchar_t PARENTAL_RATING[] = L"PARENTAL_RATING";
inline constexpr wchar_t PLAY_COUNT[] = L"PLAY_COUNT";
inline constexpr wchar_t SAMPLE_RATE_HZ[] = L"SAMPLE_RATE_HZ";
inline constexpr wchar_t TYPE[] = L"TYPE";
inline constexpr wchar_t LIBRARY_VIEW[] = L"LIBRARY_VIEW";
inline constexpr wchar_t MEDIA_USER[] = L"MEDIA_USER";
inline constexpr wchar_t PENDING[] = L"PENDING";

// Every attribute column of MEDIA (not MEDIA_ID, not URL), in the row writer's order.
inline constexpr std::array<const wchar_t*, 38> kMediaAttributeColumns = {
    ALBUM_NAME,       ARTIST_NAME,     BEATS_PER_MINUTE, BITRATE_KBPS,   COMPOSER_NAME, CONDUCTOR_NAME,
    CONTENT_PROVIDER, DURATION_MSECS,  GENRE_NAME,       LANGUAGE,       MOOD_NAME,     PERIOD,
    RATING,           RELEASE_YEAR,    SIZE_BYTES,       SUBTITLE,       TITLE,         TRACK_NUMBER,
    COMMENT,          CUSTOM1,         CUSTOM2,          CUSTOM3,        DATE_ADDED,    PROTECTED,
    EXPLICIT,         FORMAT_NAME,     LABEL_NAME,       LAST_MODIFIED,  LAST_PLAYED,   EQ_SETTINGS,
    NUM_CHANNELS,     PARENTAL_RATING, PLAY_COUNT,       SAMPLE_RATE_HZ, TYPE,          LIBRARY_VIEW,
    MEDIA_USER,       PENDING};

// The columns a search of the library view looks in, in the order of its clause. The search
// index of the schema script (MEDIA_SEARCH and its three triggers) names the same ones; a test
// holds the two together.
inline constexpr std::array<const wchar_t*, 4> kSearchedColumns = {TITLE, ARTIST_NAME, ALBUM_NAME, GENRE_NAME};

// The columns the row writer never fills by itself: they hold what a caller supplies.
inline constexpr std::array<const wchar_t*, 13> kCallerOnlyColumns = {
    DATE_ADDED,  LAST_MODIFIED, LAST_PLAYED,    PLAY_COUNT, RATING,  PROTECTED, EXPLICIT,
    EQ_SETTINGS, NUM_CHANNELS,  SAMPLE_RATE_HZ, CUSTOM1,    CUSTOM2, CUSTOM3};

// ---- PLAYLIST and PLAYLISTMEDIA
inline constexpr wchar_t PLAYLIST_ID[] = L"PLAYLIST_ID";
inline constexpr wchar_t PLAYLIST_NAME[] = L"PLAYLIST_NAME";
inline constexpr wchar_t PLAYLIST_MEDIA_COUNT[] = L"PLAYLIST_MEDIA_COUNT";
inline constexpr wchar_t PLAYLISTMEDIA_ID[] = L"PLAYLISTMEDIA_ID";
inline constexpr wchar_t PLAYLISTMEDIA_PLAYLIST_ID[] = L"PLAYLISTMEDIA_PLAYLIST_ID";
inline constexpr wchar_t PLAYLISTMEDIA_MEDIA_ID[] = L"PLAYLISTMEDIA_MEDIA_ID";
inline constexpr wchar_t PLAYLISTMEDIA_ORDER[] = L"PLAYLISTMEDIA_ORDER";

// ---- JUKEBOX
inline constexpr wchar_t DB_VERSION[] = L"DB_VERSION";

// ---- attribute keys of a media item that are no columns
inline constexpr wchar_t AUTHOR[] = L"AUTHOR";
inline constexpr wchar_t COPYRIGHT[] = L"COPYRIGHT";
inline constexpr wchar_t ALBUMART[] = L"ALBUMART";
inline constexpr wchar_t GENRE_DOT_NAME[] = L"GENRE.NAME";
inline constexpr wchar_t USERALBUM_ALBUMTITLE[] = L"USERALBUM.ALBUMTITLE";
inline constexpr wchar_t USERALBUM_IMAGEPATH[] = L"USERALBUM.IMAGEPATH";
inline constexpr wchar_t USERARTIST_ALIAS[] = L"USERARTIST.ALIAS";
inline constexpr wchar_t USERTRACK_SONGNAME[] = L"USERTRACK.SONGNAME";
inline constexpr wchar_t USERTRACK_COMPOSERNAME[] = L"USERTRACK.COMPOSERNAME";
inline constexpr wchar_t USERTRACK_RELEASEYEAR[] = L"USERTRACK.RELEASEYEAR";
inline constexpr wchar_t USERTRACK_AUDIODESC[] = L"USERTRACK.AUDIODESC";
inline constexpr wchar_t USERTRACK_PATH[] = L"USERTRACK.PATH";
inline constexpr wchar_t ALBUMART_FROM_CACHE[] = L"ALBUMART_FROM_CACHE";
inline constexpr wchar_t MEDIA_SEEKABLE[] = L"media.seekable";
inline constexpr wchar_t MEDIA_PAUSABLE[] = L"media.pausable";
inline constexpr wchar_t MEDIA_PREVABLE[] = L"media.prevable";

// ---- values
inline constexpr wchar_t TYPE_RADIO[] = L"radio";
inline constexpr wchar_t TYPE_AUDIO[] = L"audio";
inline constexpr wchar_t PENDING_ADD[] = L"1";
inline constexpr wchar_t PENDING_DELETE[] = L"2";

}  // namespace lumetra::keys
