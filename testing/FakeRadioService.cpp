// The fake radio web service: the endpoints of the radio client's calls, answered from the
// fake's own state or from replies the test queued, with a decoded log of what arrived.
#include "testing/FakeRadioService.h"

#include <cstdlib>
#include <cstring>

namespace lumetra::testing {

namespace {

// Takes three bytes at a time as one 24-bit number and cuts it into four 6-bit alphabet indexes.
// The casts to unsigned char keep bytes of 0x80 and above from being sign-extended into the other
// bits.
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // After the loop zero, one or two bytes are left, and with none neither branch runs. One byte
  // "A" (0x41) becomes 0x410000, whose top two 6-bit groups are 16 and 16, giving "QQ==".
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Collects 6 bits per character and emits a byte whenever 8 are available. For "QQ==" the two 16s
// make 1040 with 12 bits, and 1040 >> 4 is 65, "A"; the 4 bits left over are dropped.
std::string Base64Decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value(c);
    // Characters outside the alphabet are skipped, so the "=" padding and line breaks add no bits.
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// A text shorter than the prefix compares unequal, so no length check is needed; an empty prefix
// matches everything.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A path and a key of the request log or the queues: the same path, or a key ending in "/"
// that the path begins with.
bool PathMatches(const std::string& path, const std::string& key) {
  return path == key || (!key.empty() && key.back() == '/' && StartsWith(path, key));
}

// Decodes in a single pass, so decoded output is not looked at again: "&amp;lt;" becomes "&lt;",
// not "<". Unknown entities and numeric references are copied as they stand.
std::string Unescape(const std::string& text) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    bool done = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.compare(i, std::strlen(entity), entity) == 0) {
        out += c;
        // One less than the entity's length, because the loop's own ++i steps over the last
        // character.
        i += std::strlen(entity) - 1;
        done = true;
        break;
      }
    }
    if (!done) out += text[i];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "%41" into 4 * 16 + 1 = 65, "A". A percent sign without two hex digits after it is kept
// literally, and "+" stays a plus, not a space.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Leaves the apostrophe alone, so the result suits element text and double-quoted attributes,
// which is how the replies below use it.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Splits the query at "&" before decoding, so an encoded "%26" inside a value does not start a new
// argument. Order and repeats are kept and empty pieces skipped: "a=1&&b&a=2" gives (a,1), (b,""),
// (a,2).
FakeRadioRequest DecodeRequest(const HttpRequestRecord& raw) {
  FakeRadioRequest request;
  request.raw = raw;
  size_t pos = 0;
  const std::string& q = raw.query;
  while (pos <= q.size() && !q.empty()) {
    size_t amp = q.find('&', pos);
    std::string pair = q.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (!pair.empty()) {
      // Only the first "=" separates, so "a=b=c" has the value "b=c". Without one, the whole piece
      // is the name and the value is empty.
      size_t eq = pair.find('=');
      std::string name = PercentDecode(pair.substr(0, eq));
      std::string value = eq == std::string::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
      request.args.emplace_back(name, value);
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return request;
}

// Returns the first value when a name is repeated. An empty result can mean an absent or an empty
// argument; HasArg tells the two apart.
std::string FakeRadioRequest::Arg(const std::string& name) const {
  for (const auto& [n, v] : args)
    if (n == name) return v;
  return std::string();
}

bool FakeRadioRequest::HasArg(const std::string& name) const { return ArgCount(name) > 0; }

size_t FakeRadioRequest::ArgCount(const std::string& name) const {
  size_t count = 0;
  for (const auto& arg : args)
    if (arg.first == name) ++count;
  return count;
}

// Gives the decoded text after the scheme name, which must be spelled exactly "Basic ". With
// another scheme the result is empty.
std::string FakeRadioRequest::BasicCredentials() const {
  const std::string header = raw.Header("Authorization");
  if (!StartsWith(header, "Basic ")) return std::string();
  return Base64Decode(header.substr(6));
}

// An empty result means either that the path does not begin with the prefix or that nothing
// follows it.
std::string FakeRadioRequest::PathAfter(const std::string& prefix) const {
  return StartsWith(raw.path, prefix) ? raw.path.substr(prefix.size()) : std::string();
}

// A plain text scan, not an XML parser: it returns one attribute map per opening tag, in document
// order and at any depth. Names are case-sensitive, so "Category" does not find "category".
// Closing tags do not match, since "/" follows their "<".
std::vector<std::map<std::string, std::string>> ElementsNamed(const std::string& xml, const std::string& name) {
  std::vector<std::map<std::string, std::string>> out;
  const std::string open = "<" + name;
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    size_t pos = at + open.size();
    if (pos < xml.size() && xml[pos] != ' ' && xml[pos] != '/' && xml[pos] != '>') continue;  // a longer name
    // The first ">" ends the tag, so a ">" inside an attribute value has to be escaped, as Escape
    // does.
    size_t end = xml.find('>', pos);
    if (end == std::string::npos) break;
    std::map<std::string, std::string> attributes;
    while (pos < end) {
      size_t eq = xml.find('=', pos);
      if (eq == std::string::npos || eq > end) break;
      size_t nameStart = xml.find_first_not_of(" ", pos);
      std::string attribute = xml.substr(nameStart, eq - nameStart);
      // The character right after "=" is taken as the quote, so single and double quotes both
      // work, and the value runs to its next occurrence.
      char quote = xml[eq + 1];
      size_t close = xml.find(quote, eq + 2);
      if (close == std::string::npos) break;
      attributes[attribute] = Unescape(xml.substr(eq + 2, close - eq - 2));
      pos = close + 1;
    }
    // An element without attributes still adds an empty map, so the result's size counts the
    // elements.
    out.push_back(attributes);
  }
  return out;
}

// Every route leads to Answer, which decides by path again; a new endpoint therefore needs both a
// registration here and a branch in AnswerLocked. Paths that take both GET and POST are registered
// once for each method.
FakeRadioService::FakeRadioService() {
  m_server.Start();
  auto answer = [this](const HttpRequestRecord& r) { return Answer(r); };
  for (const char* path : {kLogin, kToken, kNext, kPeek, kStop, kHello, kMedia, kSpot, kBandwidth, kLastPlayed,
                           kStationTree, kAlbumInfo, kRedirect})
    m_server.Handle("GET", path, answer);
  for (const char* path : {kFirmwareUpgrade, kRedirect}) m_server.Handle("POST", path, answer);
  for (const char* prefix : {kPresets, kRatings, kLibrary, kReset, kGetPlayerSn, kSetPlayerSn, kCovers})
    m_server.HandlePrefix("GET", prefix, answer);
  for (const char* prefix : {kPresets, kRatings, kSave, kDelete, kFirmwareImage})
    m_server.HandlePrefix("POST", prefix, answer);
}

// Stops the server while the mutex, the queues and the other members that Answer uses still exist.
FakeRadioService::~FakeRadioService() { m_server.Stop(); }

std::string FakeRadioService::Host() const { return "127.0.0.1:" + std::to_string(m_server.Port()); }
// Reaches the same server under another host name, so a client that compares host strings sees a
// different host than Host() gives.
std::string FakeRadioService::ForeignHost() const { return "localhost:" + std::to_string(m_server.Port()); }
std::string FakeRadioService::Url(const std::string& pathAndQuery) const { return "http://" + Host() + pathAndQuery; }

void FakeRadioService::SetAccount(const std::string& accountId, int userLevel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_accountId = accountId;
  m_userLevel = userLevel;
}

// The token most recently issued by the built-in token answer, such as "tok-3" after three of
// them, or empty before the first. The spelling has to match the one in AnswerLocked.
std::string FakeRadioService::CurrentToken() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tokens ? "tok-" + std::to_string(m_tokens) : std::string();
}

// Replies under one key are served once each, in the order queued, and go ahead of the built-in
// answers. The key may be an exact path or a prefix ending in "/".
void FakeRadioService::Queue(const std::string& path, HttpReply reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queued[path].push_back(std::move(reply));
}

// Removes only the replies stored under this very key; those under a matching prefix key remain.
void FakeRadioService::DropQueued(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queued.erase(path);
}

// The status goes both into the reply body as its code and to HttpReply::Xml. No lock is taken
// here because Queue takes it, and locking a std::mutex twice on one thread is not allowed.
void FakeRadioService::QueueStatus(const std::string& path, int status) {
  Queue(path, HttpReply::Xml(StatusReply(status, "fail"), status));
}

void FakeRadioService::SetBandwidthDelay(int ms) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bandwidthDelayMs = ms;
}

// Both values change under one lock, so a bandwidth answer cannot combine the size from one call
// with the interval from another.
void FakeRadioService::SetBandwidthTrickle(size_t bytes, int intervalMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bandwidthTrickleBytes = bytes;
  m_bandwidthTrickleMs = intervalMs;
}

void FakeRadioService::SetPlayer(const std::string& serialNumber, const std::string& model) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_playerSn = serialNumber;
  m_playerModel = model;
}

std::string FakeRadioService::PlayerSerialNumber() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_playerSn;
}

// An empty address brings back the fake's own image path in the upgrade reply.
void FakeRadioService::SetFirmwareUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_firmwareUrl = url;
}

// The same 3007 bytes on each call, 7 of text and 3000 of pattern, so a download can be compared
// byte for byte. As 7 is odd, the pattern runs through all 256 byte values, zero included, before
// it repeats.
std::string FakeRadioService::FirmwareImage() {
  std::string image = "FWIMAGE";
  for (int i = 0; i < 3000; ++i) image += static_cast<char>(i * 7 & 0xFF);
  return image;
}

// Puts the album number between JPEG start and end markers, so a test can tell covers apart; it is
// not a decodable picture. The lengths are given explicitly for the binary pieces.
std::string FakeRadioService::CoverImage(int albumId) {
  return std::string("\xFF\xD8\xFF\xE0", 4) + "cover " + std::to_string(albumId) + std::string("\xFF\xD9", 2);
}

std::string FakeRadioService::Declaration() { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }

// Derives all numbers from n: for n = 7 the track has tid 107, fid 507, albumid 907, title "Song
// 7" and 7 % 6 = 1 skips. It takes no lock, which lets AnswerLocked call it with the mutex held.
std::string FakeRadioService::TrackReply(int n, const std::string& url, const std::string& type, bool declaration,
                                         bool onDeck) const {
  std::string id = std::to_string(n);
  std::string xml = declaration ? Declaration() : std::string();
  xml += "<Response status=\"ok\" msg=\"\">\n";
  xml += " <NextTrack skips=\"" + std::to_string(n % 6) + "\">\n  <Next>\n";
  xml += "   <Track tid=\"" + std::to_string(100 + n) + "\" fid=\"" + std::to_string(500 + n) + "\" type=\"" +
         Escape(type) + "\" albumid=\"" + std::to_string(900 + n) + "\" title=\"Song " + id + "\" artist=\"Artist " +
         id + "\" album=\"Album " + id + "\">\n";
  // The address stands between line breaks and spaces, so a reader has to trim it.
  xml += "    <URL>\n      " + Escape(url) + "\n    </URL>\n   </Track>\n";
  xml += "   <SmallImage></SmallImage><Action>act" + id + "</Action><ClickTracking>click" + id +
         "</ClickTracking><ImpTracking>imp" + id + "</ImpTracking><RichMedia>rich" + id + "</RichMedia>\n";
  xml += "  </Next>\n";
  // The on-deck track carries the tid, fid and title that the reply for n + 1 will have as its
  // next track: for n = 7, tid 108, fid 508 and "Song 8".
  if (onDeck)
    xml += "  <OnDeck><Track tid=\"" + std::to_string(101 + n) + "\" fid=\"" + std::to_string(501 + n) +
           "\" title=\"Song " + std::to_string(n + 1) + "\">  " +
           Escape(Url("/media/" + std::to_string(n + 1) + ".mp3")) + "  </Track></OnDeck>\n";
  xml += " </NextTrack>\n</Response>\n";
  return xml;
}

// The code attribute is left out entirely when the code is empty, so a client can be shown a
// failure without one.
std::string FakeRadioService::FailReply(const std::string& msg, const std::string& code) {
  return Declaration() + "<Response status=\"fail\" msg=\"" + Escape(msg) + "\"" +
         (code.empty() ? std::string() : " code=\"" + code + "\"") + "/>";
}

// The outer type is passed through, while the track's type is "ad" only for "ad" and "song" for
// anything else. The text has no XML declaration, unlike most replies here.
std::string FakeRadioService::SpotReply(const std::string& type, int n, const std::string& url) {
  std::string id = std::to_string(n);
  return "<Spot type=\"" + Escape(type) + "\"><NextTrack skips=\"0\"><Next><Track tid=\"" + std::to_string(700 + n) +
         "\" fid=\"" + std::to_string(800 + n) + "\" type=\"" + (type == "ad" ? "ad" : "song") + "\" albumid=\"" + id +
         "\"><URL>" + Escape(url) + "</URL></Track><SmallImage>img" + id + "</SmallImage><Action/>" +
         "<ClickTracking>spotclick" + id + "</ClickTracking><ImpTracking/><RichMedia>spotrich" + id +
         "</RichMedia></Next></NextTrack></Spot>";
}

// The code here is part of the XML body and separate from the HTTP status. The status text is
// inserted unescaped, so it must already be valid inside an attribute.
std::string FakeRadioService::MediaReply(int code, const std::string& status, const std::string& url) {
  return Declaration() + "<Response code=\"" + std::to_string(code) + "\" status=\"" + status +
         "\"><Track tid=\"42\" title=\"Saved\"/><URL>" + Escape(url) + "</URL></Response>";
}

std::string FakeRadioService::StatusReply(int code, const std::string& status) {
  return Declaration() + "<Response code=\"" + std::to_string(code) + "\" status=\"" + Escape(status) + "\"/>";
}

// The first name is escaped twice: XML decoding yields "Recent &lt;One&gt;", and a second decoding
// is needed for "Recent <One>". The second station has no custom or sync attribute, so a reader's
// defaults apply.
std::string FakeRadioService::LastPlayedReply() {
  return Declaration() +
         "<Response><Stations><Station sid=\"lp1\" name=\"Recent &amp;lt;One&amp;gt;\" custom=\"false\" "
         "sync=\"true\" lmtime=\"1\"/><Station sid=\"lp2\" name=\"Recent Two\" lmtime=\"2\"/></Stations>"
         "</Response>";
}

// Mixes regular entries with odd ones: names escaped twice, a station outside any category, a
// category element in lower case, and a station without custom and sync.
std::string FakeRadioService::StationTreeReply() {
  return Declaration() +
         "<Stations lmtime=\"555\"><Category name=\"Rock &amp;amp; Roll\"><Station sid=\"r1\" "
         "name=\"Classic &amp;amp; Hard\" custom=\"true\" sync=\"false\" lmtime=\"11\"/><Station sid=\"r2\" "
         "name=\"Punk\" custom=\"false\" sync=\"true\" lmtime=\"12\"/></Category><Station sid=\"stray\" "
         "name=\"not a category\"/><category name=\"Jazz\"><Station sid=\"j1\" name=\"Bebop\" "
         "lmtime=\"13\"/></category></Stations>";
}

// Puts an unknown element between the track ratings, leaves pid out of the second one and gives it
// a negative rating. These names are escaped once, unlike the station names.
std::string FakeRadioService::RatingsReply() {
  return Declaration() +
         "<Ratings><TrackRating artistid=\"7\" songid=\"8\" pid=\"9\" tid=\"10\" fid=\"11\" rating=\"5\" "
         "artist=\"A &amp; B\" title=\"T1\" sid=\"s1\"/><Unknown artistid=\"99\"/><TrackRating "
         "artistid=\"17\" songid=\"18\" tid=\"20\" fid=\"21\" rating=\"-1\" artist=\"C\" title=\"T2\" "
         "sid=\"s2\"/><ArtistRating artistid=\"7\" rating=\"4\" artist=\"A &amp; B\" sid=\"s1\"/>"
         "</Ratings>";
}

// Covers a full entry, a deleted one with little more than its tid, and one under another element
// name whose deleted value is "no" rather than "true".
std::string FakeRadioService::LibraryReply() {
  return Declaration() +
         "<Library><Track title=\"Saved One\" tid=\"301\" album=\"Al\" albumid=\"401\" artist=\"Ar\" "
         "artistid=\"501\" genre=\"Rock\" track=\"3\" length=\"200\" year=\"1999\" ctime=\"1000\" "
         "portable=\"true\"/><Track title=\"Gone\" tid=\"302\" deleted=\"true\"/><Other tid=\"303\" "
         "title=\"Any name\" deleted=\"no\"/></Library>";
}

std::string FakeRadioService::AlbumInfoReply(int albumId) {
  return Declaration() + "<AlbumInfo><albumId>" + std::to_string(albumId) +
         "</albumId><title>Loud</title><albumReview>Great &amp; loud</albumReview></AlbumInfo>";
}

// Reads the player members without locking. AnswerLocked calls it with the mutex held, so taking
// the lock here would deadlock.
std::string FakeRadioService::PlayerReply() const {
  return Declaration() + "<Player><sn>" + Escape(m_playerSn) + "</sn><model>" + Escape(m_playerModel) +
         "</model><status>ok</status></Player>";
}

// Decodes the server's own record anew on each call, so requests answered from the queue are
// included too.
std::vector<FakeRadioRequest> FakeRadioService::Requests() const {
  std::vector<FakeRadioRequest> out;
  for (const HttpRequestRecord& r : m_server.Requests()) out.push_back(DecodeRequest(r));
  return out;
}

std::vector<FakeRadioRequest> FakeRadioService::Requests(const std::string& path) const {
  std::vector<FakeRadioRequest> out;
  for (const HttpRequestRecord& r : m_server.Requests())
    if (PathMatches(r.path, path)) out.push_back(DecodeRequest(r));
  return out;
}

// Counts only built-in next-track answers; a queued reply returns from Answer before the counter
// moves.
int FakeRadioService::TracksServed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tracks;
}

// Here n is the number of the next-track answer, starting at 1. AnswerLocked appends "?format=..."
// to the address, so it should not carry a query of its own.
void FakeRadioService::SetTrackAddress(int n, const std::string& address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_trackAddresses[n] = address;
}

// Holds the mutex for the whole answer, so counters, queues and settings change together. A queued
// reply wins over every built-in answer and leaves the fake's other state untouched.
HttpReply FakeRadioService::Answer(const HttpRequestRecord& raw) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto queued = m_queued.find(raw.path);
  // A queue that has run empty stays in the map, so it counts as no match. The exact path is tried
  // first, then prefix keys, where the last match in the map's order is used.
  if (queued == m_queued.end() || queued->second.empty()) {
    queued = m_queued.end();
    for (auto it = m_queued.begin(); it != m_queued.end(); ++it)
      if (!it->second.empty() && PathMatches(raw.path, it->first)) queued = it;
  }
  if (queued != m_queued.end()) {
    // Copied out before pop_front destroys the stored reply.
    HttpReply reply = queued->second.front();
    queued->second.pop_front();
    return reply;
  }
  return AnswerLocked(DecodeRequest(raw));
}

void FakeRadioService::SetWebPage(const std::string& path, const std::string& contentType, const std::string& body) {
  {
    // The page is stored before its route is registered, so a request on a new route finds it. The
    // inner block releases the mutex before the call into the server.
    std::lock_guard<std::mutex> hold(m_mutex);
    m_webPages[path] = {contentType, body};
  }
  m_server.Handle("GET", path, [this](const HttpRequestRecord& r) { return Answer(r); });
}

// Expects m_mutex to be held, so it must not call the public methods that lock it, such as
// CurrentToken. Branches are tried in order and the first match answers.
HttpReply FakeRadioService::AnswerLocked(const FakeRadioRequest& request) {
  const std::string& path = request.raw.path;
  const bool post = request.raw.method == "POST";
  // Pages come first, so one set on an endpoint's path replaces that endpoint's answer.
  auto page = m_webPages.find(path);
  if (page != m_webPages.end()) return HttpReply::Text(200, page->second.second, page->second.first);
  if (path == kLogin) {
    // Sends two cookies under differently cased header names, so the client must ignore case and
    // keep both. The account is Base64 text; the level stands between the first two "#", as in
    // "t#3#x#y" for level 3.
    return HttpReply::Text(200, "welcome")
        .Header("Set-Cookie", "A=" + Base64(m_accountId) + "; path=/")
        .Header("set-cookie", "L=t#" + std::to_string(m_userLevel) + "#x#y; path=/");
  }
  if (path == kToken) {
    // Each request gets a new token, starting at "tok-1".
    ++m_tokens;
    return HttpReply::Xml(Declaration() + "<Auth><WSToken>tok-" + std::to_string(m_tokens) + "</WSToken></Auth>");
  }
  if (path == kNext) {
    ++m_tracks;
    // The third request with format=MP3 and no address of its own gets "/media/3.mp3?format=MP3"
    // on this host.
    auto own = m_trackAddresses.find(m_tracks);
    std::string url =
        (own != m_trackAddresses.end() ? own->second : Url("/media/" + std::to_string(m_tracks) + ".mp3")) +
        "?format=" + request.Arg("format");
    return HttpReply::Xml(TrackReply(m_tracks, url));
  }
  if (path == kPeek) {
    return HttpReply::Xml(Declaration() +
                          "<Response status=\"ok\"><NextTrack><Next><Track tid=\"77\" title=\"Peeked\" "
                          "albumid=\"4242\"/></Next></NextTrack></Response>");
  }
  if (path == kStop) return HttpReply::Xml(StatusReply(200, "ok"));
  if (path == kHello) return HttpReply::Text(200, "hello world");
  if (path == kMedia) return HttpReply::Xml(MediaReply(200, "ok", "http://" + Host() + "/media/saved.mp4"));
  if (path == kSpot)
    return HttpReply::Xml(SpotReply(request.Arg("type").empty() ? "ad" : request.Arg("type"), 1,
                                    "http://" + Host() + "/media/spot.mp3?format=MP3_128"));
  if (path == kBandwidth) {
    // The body is a fixed 65536 bytes, so the configured delay and trickle alone vary the
    // transfer.
    HttpReply reply = HttpReply::Text(200, std::string(65536, 'b'), "application/octet-stream");
    reply.delayMs = m_bandwidthDelayMs;
    reply.trickleBytes = m_bandwidthTrickleBytes;
    reply.trickleIntervalMs = m_bandwidthTrickleMs;
    return reply;
  }
  if (path == kRedirect) return HttpReply::Redirect(302, request.Arg("to"));
  if (path == kLastPlayed) return HttpReply::Xml(LastPlayedReply());
  if (path == kStationTree) return HttpReply::Xml(StationTreeReply());
  if (PathMatches(path, kPresets)) {
    if (post) {
      // Replaces the presets that later GETs return. The declaration is added here, so the body
      // should come without one; it also makes m_presets non-empty even for an empty body.
      m_presets = Declaration() + request.raw.body;
      return HttpReply::Xml(StatusReply(200, "ok"));
    }
    if (!m_presets.empty()) return HttpReply::Xml(m_presets);
    return HttpReply::Xml(Declaration() +
                          "<Presets><Preset id=\"1\" sid=\"s1\" name=\"Rock &amp;amp; Roll\" lmtime=\"100\" "
                          "sync=\"true\"/><Preset id=\"2\" sid=\"s2\" name=\"Jazz\" lmtime=\"200\" "
                          "sync=\"false\" custom=\"true\"/></Presets>");
  }
  // A posted rating is only acknowledged; later GETs still return the fixed list.
  if (PathMatches(path, kRatings)) return HttpReply::Xml(post ? StatusReply(200, "ok") : RatingsReply());
  if (PathMatches(path, kLibrary)) {
    // Compares the header as text, not as a date: only the exact value sent earlier as
    // Last-Modified gives a 304 without a body.
    if (request.raw.Header("If-Modified-Since") == kLibraryModified) return HttpReply::Text(304, "", "");
    return HttpReply::Xml(LibraryReply()).Header("Last-Modified", kLibraryModified);
  }
  if (PathMatches(path, kSave) || PathMatches(path, kDelete) || PathMatches(path, kReset))
    return HttpReply::Xml(StatusReply(200, "ok"));
  // atoi turns a missing or non-numeric albumId into 0.
  if (path == kAlbumInfo) return HttpReply::Xml(AlbumInfoReply(std::atoi(request.Arg("albumId").c_str())));
  if (PathMatches(path, kGetPlayerSn)) return HttpReply::Xml(PlayerReply());
  if (PathMatches(path, kSetPlayerSn)) {
    // "<account>/<serial number>"; the service refuses serial numbers that begin with "bad"
    std::string rest = request.PathAfter(kSetPlayerSn);
    // Takes what follows the first "/" and decodes it afterwards, so an encoded slash is not
    // mistaken for the separator. Without a slash the serial number is empty.
    std::string sn = PercentDecode(rest.substr(rest.find('/') == std::string::npos ? rest.size() : rest.find('/') + 1));
    // Returns before the assignment, so a refused request keeps the old serial number.
    if (StartsWith(sn, "bad")) return HttpReply::Xml(StatusReply(500, "refused"));
    m_playerSn = sn;
    return HttpReply::Xml(StatusReply(200, "ok"));
  }
  if (path == kFirmwareUpgrade) {
    std::string url = m_firmwareUrl.empty() ? Url("/firmware/image.bin") : m_firmwareUrl;
    return HttpReply::Xml(Declaration() + "<Firmware><Image url=\"" + Escape(url) + "\" version=\"2.0\"/></Firmware>");
  }
  if (PathMatches(path, kFirmwareImage)) {
    // The decoded credentials must equal the expected text exactly; otherwise the image is not
    // sent.
    if (request.BasicCredentials() != kFirmwareCredentials) return HttpReply::Text(401, "credentials needed");
    return HttpReply::Text(200, FirmwareImage(), "application/octet-stream");
  }
  if (PathMatches(path, kCovers)) {
    const std::string rest = request.PathAfter(kCovers);
    // Reads the number after the last "/", and atoi stops at the first non-digit, so "a/12.jpg"
    // gives 12. Without a slash, rfind's npos + 1 wraps to 0 and the whole rest is used.
    return HttpReply::Text(200, CoverImage(std::atoi(rest.substr(rest.rfind('/') + 1).c_str())), "image/jpeg");
  }
  return HttpReply::Text(404, "no such endpoint");
}

}  // namespace lumetra::testing
