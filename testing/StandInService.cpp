// The stand-in radio service: the fake's endpoints, with sign-in, sessions, ratings, saved
// tracks and stations answered from the stand-in's own tracks and state, and the web player
// page that drives the program through the page bridge.
#include "testing/StandInService.h"

#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace lumetra::testing {
namespace {

// Sent in the sign-in reply and its cookie; the page reads it from the reply and passes it to the
// program in OnLogin.
constexpr const char* kAccountId = "5150";
constexpr int kUserLevel = 10;  // a subscriber: saved tracks are offered
constexpr const char* kAlbum = "Stand-in Tones";
constexpr const char* kWebPlayer = "/webplayer/webui.vm";
// StreamUrl builds addresses with this prefix, TrackOfAddress searches for it and Serve registers
// the stream handler under it, so the three must keep sharing it.
constexpr const char* kStreams = "/media/";

// Works in one pass over the input, so the ampersands it writes are not escaped again: a<b&c
// becomes a&lt;b&amp;c. Both quote marks are covered, which lets the result stand inside an
// attribute quoted either way.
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
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Colour(unsigned rgb) {
  // Eight characters hold "#", six digits and the terminator. The mask drops bits above the low
  // 24, so the number cannot need more digits, and the padding keeps small values at six: 0x1a2b
  // gives #001a2b.
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", rgb & 0xffffff);
  return text;
}

std::string Box(const PageBox& box) {
  // Gives a style fragment that ends in a semicolon, so Page can append a background after it
  // within the same style attribute.
  return "position:absolute;left:" + std::to_string(box.x) + "px;top:" + std::to_string(box.y) +
         "px;width:" + std::to_string(box.width) + "px;height:" + std::to_string(box.height) + "px;";
}

// A quoted string for the page's script.
std::string ScriptString(const std::string& text) {
  // Backslashes and single quotes get a backslash, so it's becomes 'it\'s'. A "<" is written as
  // \x3c because the HTML parser looks for the closing script tag even inside a script's string;
  // the script still sees "<".
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    if (c == '<') {
      out += "\\x3c";
      continue;
    }
    out += c;
  }
  return out + "'";
}

std::string StatusOk() { return FakeRadioService::StatusReply(200, "ok"); }

const StandInTrack* TrackById(int trackId) {
  // The pointer refers to an element of the static track list, which does not change, so callers
  // may keep it. An unknown id gives null.
  for (const StandInTrack& track : StandInService::Tracks())
    if (track.trackId == trackId) return &track;
  return nullptr;
}

}  // namespace

std::string StandInService::DefaultTrackFolder() { return ProgramFolder() + "/../standin-tracks"; }

const std::vector<StandInTrack>& StandInService::Tracks() {
  // The label serves as the file name without ".aac", as the key in m_streams and as the name in
  // the stream address. Stations refer to tracks by their index here, so reordering this list
  // changes what the stations play.
  static const std::vector<StandInTrack> tracks = {
      {"standin_lc", "AAC LC", "A chord in AAC LC", 101},
      {"standin_he", "HE-AAC (SBR)", "A chord in HE-AAC", 102},
      {"standin_ps", "HE-AAC v2 (PS)", "A chord in HE-AAC v2", 103},
  };
  return tracks;
}

const std::vector<StandInStation>& StandInService::Stations() {
  // The numbers in braces are indexes into Tracks(), not track ids: {1, 2} means the tracks with
  // ids 102 and 103. Each list needs at least one entry, since NextTrack takes a remainder by its
  // size.
  static const std::vector<StandInStation> stations = {
      {"mix", "All three kinds", {0, 1, 2}},
      {"lc", "AAC LC", {0}},
      {"he", "HE-AAC v1 and v2", {1, 2}},
  };
  return stations;
}

const StandInTrack* StandInService::TrackOfAddress(const std::string& address) {
  // Accepts a full address or a bare path, since it searches for the prefix anywhere. In
  // /media/standin_lc.aac?play=3 the label starts at 7 and the dot is at 17, so ten characters are
  // taken. The dot search starts after the prefix, so dots in a host name do not matter. Without a
  // dot the rest of the text is the label.
  size_t at = address.find(kStreams);
  if (at == std::string::npos) return nullptr;
  at += std::string(kStreams).size();
  std::string label = address.substr(at, address.find('.', at) - at);
  for (const StandInTrack& track : Tracks())
    if (label == track.label) return &track;
  return nullptr;
}

// Buttons are 116 wide and start 122 apart, leaving a gap of 6: three stations start at 8, 130 and
// 252, and the last ends at 368. Page draws the buttons from these same boxes, so a caller that
// clicks by position stays in step with the page.
PageBox StandInService::StationButton(size_t index) { return {8 + 122 * static_cast<int>(index), 30, 116, 24}; }

// Tracks are loaded before Serve registers any handler, so a request finds every stream in place.
// A missing or empty file throws here, which makes the failure name the file instead of showing up
// later as silent playback.
StandInService::StandInService(const std::string& trackFolder) {
  for (const StandInTrack& track : Tracks()) {
    std::string path = trackFolder + "/" + track.label + ".aac";
    std::string bytes = ReadFile(path);
    if (bytes.empty()) throw std::runtime_error("the stand-in's track " + path + " is missing or empty");
    m_streams[track.label] = std::move(bytes);
  }
  // The cover is optional: when the file cannot be read, m_cover stays empty and Serve registers
  // no cover handler of its own.
  m_cover = ReadFile(ProgramFolder() + "/Skins/Slate/lumetra_logo_75x75.jpg");

  Serve();
}

// The fake's endpoints that the stand-in answers itself.
void StandInService::Serve() {
  HttpServer& server = m_fake.Server();
  // Turns a member function into a server handler that decodes the raw request first. The inner
  // lambda copies the member pointer and this, because answer itself is gone once Serve returns
  // while the handlers live on in the server.
  auto answer = [this](HttpReply (StandInService::*handler)(const FakeRadioRequest&)) {
    return [this, handler](const HttpRequestRecord& raw) { return (this->*handler)(DecodeRequest(raw)); };
  };
  // The page is built anew for each request.
  server.Handle("GET", kWebPlayer,
                [this](const HttpRequestRecord&) { return HttpReply::Text(200, Page(), "text/html; charset=UTF-8"); });
  server.Handle("GET", FakeRadioService::kLogin, answer(&StandInService::SignIn));
  server.Handle("GET", FakeRadioService::kNext, answer(&StandInService::NextTrack));
  server.HandlePrefix("GET", kStreams, answer(&StandInService::Stream));
  server.HandlePrefix("POST", FakeRadioService::kRatings, answer(&StandInService::Rate));
  server.HandlePrefix("GET", FakeRadioService::kRatings, [this](const HttpRequestRecord&) { return RatingsList(); });
  // Saving and deleting share one handler; the flag tells them apart.
  server.HandlePrefix("POST", FakeRadioService::kSave,
                      [this](const HttpRequestRecord& raw) { return Save(DecodeRequest(raw), true); });
  server.HandlePrefix("POST", FakeRadioService::kDelete,
                      [this](const HttpRequestRecord& raw) { return Save(DecodeRequest(raw), false); });
  server.HandlePrefix("GET", FakeRadioService::kLibrary, [this](const HttpRequestRecord&) { return SavedLibrary(); });
  server.Handle("GET", FakeRadioService::kMedia, answer(&StandInService::SavedTrackAddress));
  // the portable player's stations: none until the program sends some
  server.HandlePrefix("GET", FakeRadioService::kPresets, [this](const HttpRequestRecord&) {
    std::lock_guard<std::mutex> hold(m_lock);
    return HttpReply::Xml(FakeRadioService::Declaration() + (m_presets.empty() ? "<Presets/>" : m_presets));
  });
  // The body is kept as it came and replaces the earlier one whole; a later GET sends it back
  // after the declaration. An empty body brings back the empty Presets element.
  server.HandlePrefix("POST", FakeRadioService::kPresets, [this](const HttpRequestRecord& raw) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_presets = raw.body;
    return HttpReply::Xml(StatusOk());
  });
  // Built once and used in both replies below, so the station tree and the last-played list name
  // the same stations in the same order.
  std::string stations;
  for (const StandInStation& station : Stations())
    stations += std::string("<Station sid=\"") + station.id + "\" name=\"" + Escape(station.name) +
                "\" custom=\"false\" sync=\"true\" lmtime=\"1\"/>";
  server.Route("GET", FakeRadioService::kStationTree,
               HttpReply::Xml(FakeRadioService::Declaration() + "<Stations lmtime=\"1\"><Category name=\"Stand-in\">" +
                              stations + "</Category></Stations>"));
  server.Route(
      "GET", FakeRadioService::kLastPlayed,
      HttpReply::Xml(FakeRadioService::Declaration() + "<Response><Stations>" + stations + "</Stations></Response>"));
  // Every address under the covers prefix gets the same picture, whatever album it asks for.
  if (!m_cover.empty())
    server.HandlePrefix("GET", FakeRadioService::kCovers,
                        [this](const HttpRequestRecord&) { return HttpReply::Text(200, m_cover, "image/jpeg"); });
}

// The server's threads answer through this object's members: they stop before the members go.
StandInService::~StandInService() { m_fake.Server().Stop(); }

std::string StandInService::PageUrl() const { return m_fake.Url(kWebPlayer); }

// This and the next three accessors return copies made under the lock, so a test can look at them
// while server threads keep adding entries.
std::vector<std::string> StandInService::SignIns() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_signIns;
}

std::vector<StandInRating> StandInService::Ratings() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_ratings;
}

std::vector<int> StandInService::SavedTracks() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_saved;
}

std::vector<std::string> StandInService::StreamsServed() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_served;
}

// The listener is called from the thread that answers a request, with m_lock held. It must not
// call back into SignIns, Ratings or another member that takes the lock, as the mutex is not
// recursive. An empty function turns the news off.
void StandInService::OnNews(std::function<void(const std::string&)> listener) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_news = std::move(listener);
}

// Under the lock.
void StandInService::Tell(const std::string& line) {
  if (m_news) m_news(line);
}

// Any name and password sign in; the page reads the account from the reply and fetches a token.
HttpReply StandInService::SignIn(const FakeRadioRequest& request) {
  // The password is not looked at. An empty name gets a 403, whose text the page shows below the
  // form, and leaves no entry in m_signIns.
  const std::string user = request.Arg("u");
  if (user.empty()) return HttpReply::Text(403, "Type a name (any name) to sign in.");
  std::lock_guard<std::mutex> hold(m_lock);
  m_signIns.push_back(user);
  Tell("signed in as " + user);
  return HttpReply::Xml(FakeRadioService::Declaration() + "<Account id=\"" + kAccountId + "\" level=\"" +
                        std::to_string(kUserLevel) + "\" username=\"" + Escape(user) + "\"/>")
      .Header("Set-Cookie", std::string("A=") + kAccountId + "; path=/");
}

// The play number makes the address differ from one play to the next, as in
// /media/standin_lc.aac?play=3. It takes no part in finding the track, since TrackOfAddress stops
// at the dot. The result is not XML-escaped, so callers that put it into XML themselves must
// escape its "&".
std::string StandInService::StreamUrl(const StandInTrack& track, int play, const std::string& format) const {
  return m_fake.Url(std::string(kStreams) + track.label + ".aac?play=" + std::to_string(play) + "&format=" + format);
}

// The station's tracks in turn, each with the one after it on deck.
HttpReply StandInService::NextTrack(const FakeRadioRequest& request) {
  // The station is looked up before the lock is taken and before m_positions is touched, so an
  // unknown id gets a failure reply and adds no entry.
  const std::string sid = request.Arg("sid");
  const StandInStation* station = nullptr;
  for (const StandInStation& s : Stations())
    if (sid == s.id) station = &s;
  if (!station) return HttpReply::Xml(FakeRadioService::FailReply("There is no station \"" + sid + "\"."));
  std::lock_guard<std::mutex> hold(m_lock);
  // A station asked for the first time starts at 0, and each keeps its own place. Station "he" has
  // {1, 2}: position 0 plays 102 with 103 on deck, position 1 plays 103 with 102 on deck, then it
  // starts over. A station with a single track has that track on deck as well.
  size_t& position = m_positions[sid];
  const StandInTrack& track = Tracks()[station->tracks[position % station->tracks.size()]];
  const StandInTrack& upNext = Tracks()[station->tracks[(position + 1) % station->tracks.size()]];
  ++position;
  // One counter runs across all stations and saved tracks, so no two plays share a number.
  const int play = ++m_plays;
  const std::string format = request.Arg("format");
  auto attributes = [&](const StandInTrack& t, int fileId) {
    // The ids are derived from the last two digits of the track id, so they stay the same from
    // play to play: track 101 has artist 701, song 801 and pid 601. SavedLibrary uses the same
    // formula for the artist and must agree with it.
    const int artist = 700 + t.trackId % 100;
    return "tid=\"" + std::to_string(t.trackId) + "\" fid=\"" + std::to_string(fileId) +
           "\" type=\"song\" artistid=\"" + std::to_string(artist) + "\" songid=\"" +
           std::to_string(800 + t.trackId % 100) + "\" pid=\"" + std::to_string(600 + t.trackId % 100) +
           "\" albumid=\"900\" title=\"" + Escape(t.title) + "\" artist=\"" + Escape(t.kind) + "\" album=\"" + kAlbum +
           "\"";
  };
  std::string xml = FakeRadioService::Declaration() + "<Response status=\"ok\" msg=\"\"><NextTrack skips=\"6\"><Next>";
  // The file id follows the play number, so a repeated track gets a new one: the first play has
  // fid 5001 and its on-deck track 5002. If nothing else is played in between, the next reply
  // gives that track fid 5002 and play=2 again, matching what was announced.
  xml += "<Track " + attributes(track, 5000 + play) + " upnext=\"" + Escape(upNext.kind) + "\"><URL>" +
         Escape(StreamUrl(track, play, format)) + "</URL></Track>";
  xml +=
      "<SmallImage></SmallImage><Action></Action><ClickTracking></ClickTracking><ImpTracking></ImpTracking>"
      "<RichMedia></RichMedia></Next>";
  // The on-deck track carries its address as its own text, while the current one above has it in a
  // URL child.
  xml += "<OnDeck><Track " + attributes(upNext, 5001 + play) + ">" + Escape(StreamUrl(upNext, play + 1, format)) +
         "</Track></OnDeck></NextTrack></Response>";
  Tell(std::string("station \"") + station->name + "\": \"" + track.title + "\" (" + track.kind + ")");
  return HttpReply::Xml(xml);
}

HttpReply StandInService::Stream(const FakeRadioRequest& request) {
  // TrackOfAddress ignores what follows the dot and what precedes the prefix, so the path is
  // compared in full as well: /media/standin_lc.mp3 yields a track but still gets a 404. Only
  // streams that are really sent are added to m_served.
  const StandInTrack* track = TrackOfAddress(request.raw.path);
  if (!track || request.raw.path != std::string(kStreams) + track->label + ".aac")
    return HttpReply::Text(404, "no such track");
  std::lock_guard<std::mutex> hold(m_lock);
  m_served.push_back(track->label);
  return HttpReply::Text(200, m_streams[track->label], "audio/aac");
}

HttpReply StandInService::Rate(const FakeRadioRequest& request) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Track ratings are taken first and artist ratings second, whatever their order in the body. A
  // body with neither still gets the ok reply.
  for (const char* kind : {"TrackRating", "ArtistRating"}) {
    for (const auto& element : ElementsNamed(request.raw.body, kind)) {
      // A missing attribute reads as an empty string, which atoi turns into 0 for the numeric
      // fields.
      auto value = [&](const char* name) {
        auto it = element.find(name);
        return it == element.end() ? std::string() : it->second;
      };
      StandInRating rating;
      // Comparing through std::string compares the characters; two const char pointers would
      // compare addresses.
      rating.kind = kind == std::string("TrackRating") ? "track" : "artist";
      rating.id = std::atoi(value(rating.kind == "track" ? "tid" : "artistid").c_str());
      rating.rating = std::atoi(value("rating").c_str());
      rating.title = value("title");
      rating.artist = value("artist");
      rating.station = value("sid");
      // Ratings are appended, not replaced: rating one track twice leaves two entries, oldest
      // first, and RatingsList sends both.
      m_ratings.push_back(rating);
      Tell("rated the " + rating.kind + " " +
           (rating.kind == "track" ? "\"" + rating.title + "\"" : "\"" + rating.artist + "\"") + ": " +
           std::to_string(rating.rating));
    }
  }
  return HttpReply::Xml(StatusOk());
}

HttpReply StandInService::RatingsList() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string xml = FakeRadioService::Declaration() + "<Ratings>";
  // The station id and names came from the program's own request, so they are escaped again on the
  // way out.
  for (const StandInRating& r : m_ratings) {
    if (r.kind == "track")
      xml += "<TrackRating tid=\"" + std::to_string(r.id) + "\" rating=\"" + std::to_string(r.rating) + "\" title=\"" +
             Escape(r.title) + "\" artist=\"" + Escape(r.artist) + "\" sid=\"" + Escape(r.station) + "\"/>";
    else
      xml += "<ArtistRating artistid=\"" + std::to_string(r.id) + "\" rating=\"" + std::to_string(r.rating) +
             "\" artist=\"" + Escape(r.artist) + "\" sid=\"" + Escape(r.station) + "\"/>";
  }
  return HttpReply::Xml(xml + "</Ratings>");
}

HttpReply StandInService::Save(const FakeRadioRequest& request, bool keep) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Elements are handled one by one, and the first unknown or missing tid ends the request with a
  // 404 status. Tracks handled before it stay saved or deleted.
  for (const auto& element : ElementsNamed(request.raw.body, "Track")) {
    auto tid = element.find("tid");
    const StandInTrack* track = tid == element.end() ? nullptr : TrackById(std::atoi(tid->second.c_str()));
    if (!track) return HttpReply::Xml(FakeRadioService::StatusReply(404, "no such track"));
    // Looking first keeps each id in m_saved at most once and makes repeats harmless: saving a
    // saved track or deleting an absent one changes nothing, yet is still told and answered with
    // ok.
    auto at = std::find(m_saved.begin(), m_saved.end(), track->trackId);
    if (keep && at == m_saved.end()) m_saved.push_back(track->trackId);
    if (!keep && at != m_saved.end()) m_saved.erase(at);
    Tell(std::string(keep ? "saved" : "deleted the saved track") + " \"" + track->title + "\"");
  }
  return HttpReply::Xml(StatusOk());
}

HttpReply StandInService::SavedLibrary() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string xml = FakeRadioService::Declaration() + "<Library>";
  for (int id : m_saved) {
    // The lookup cannot fail here, because Save adds an id only after finding its track and the
    // track list is fixed.
    const StandInTrack* track = TrackById(id);
    xml += "<Track title=\"" + Escape(track->title) + "\" tid=\"" + std::to_string(id) + "\" album=\"" + kAlbum +
           "\" albumid=\"900\" artist=\"" + Escape(track->kind) + "\" artistid=\"" + std::to_string(700 + id % 100) +
           "\" genre=\"Test tones\" track=\"" + std::to_string(id % 100) + "\" length=\"6\" portable=\"false\"/>";
  }
  return HttpReply::Xml(xml + "</Library>");
}

// A saved track plays from its stream.
HttpReply StandInService::SavedTrackAddress(const FakeRadioRequest& request) {
  // Text that is not a number reads as 0, which no track has, so it gets the 404 reply. The track
  // need not be among the saved ones.
  const StandInTrack* track = TrackById(std::atoi(request.Arg("tid").c_str()));
  if (!track) return HttpReply::Xml(FakeRadioService::MediaReply(404, "fail", ""));
  // Held for the play counter, which NextTrack also advances from other server threads.
  std::lock_guard<std::mutex> hold(m_lock);
  return HttpReply::Xml(FakeRadioService::MediaReply(200, "ok", StreamUrl(*track, ++m_plays, request.Arg("format"))));
}

// The web player page: a sign-in form, then the stations and a sign-out button, drawn in the
// program's radio window. Its script talks to the program through the page bridge
// (window.external), and shows what the program tells it is playing.
std::string StandInService::Page() const {
  // Needs no lock: it uses the fixed station list and constants, not the state that requests
  // change.
  std::string stations;
  // The index goes into the button's pick(i) call, which uses it on both script arrays below, so
  // all three must follow the order of Stations().
  for (size_t i = 0; i < Stations().size(); ++i)
    stations += "<button class=\"station\" style=\"" + Box(StationButton(i)) + "\" onclick=\"pick(" +
                std::to_string(i) + ")\">" + Escape(Stations()[i].name) + "</button>";
  std::string names, ids;
  for (const StandInStation& station : Stations()) {
    // The same name is escaped by different rules in its two places: ScriptString here for the
    // script, Escape above for the button's text.
    names += (names.empty() ? "" : ",") + ScriptString(station.name);
    ids += (ids.empty() ? "" : ",") + ScriptString(station.id);
  }
  // Requests are synchronous, so signIn has the account and token before it calls OnLogin. A
  // status other than 200 shows the reply's text and keeps the form. pick only says "Tuning in";
  // the title appears when the program calls standinListener with OnPlay. The OnWebUIReady call
  // comes last, after the functions and elements exist, because it gives the program the
  // listener's name and the program may call it from then on. esc escapes parameter values for the
  // request's double-quoted attributes.
  return "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><style>"
         "body{margin:0;background:" +
         Colour(kPageColour) +
         ";color:#e6e8ec;font:12px sans-serif;overflow:hidden}"
         "p{position:absolute;left:8px;margin:0;width:362px;white-space:nowrap;overflow:hidden;"
         "text-overflow:ellipsis}"
         "input{box-sizing:border-box;border:0;padding:0 4px;font:12px sans-serif;background:" +
         Colour(kFieldColour) + "}input:focus{outline:none;background:" + Colour(kFocusColour) +
         "}"
         "button{box-sizing:border-box;border:0;color:#ffffff;font:12px sans-serif;padding:0}"
         ".station{background:" +
         Colour(kStationColour) + "}#stations{display:none}</style></head><body>" +
         "<div id=\"signin\"><p style=\"top:8px\">Stand-in radio: any name and password sign in.</p>"
         "<input id=\"user\" placeholder=\"Name\" onkeydown=\"enter(event)\" style=\"" +
         Box(kUserField) +
         "\"><input id=\"pass\" type=\"password\" placeholder=\"Password\" onkeydown=\"enter(event)\" style=\"" +
         Box(kPasswordField) + "\"><button id=\"go\" style=\"" + Box(kSignInButton) +
         "background:" + Colour(kSignInColour) +
         "\" onclick=\"signIn()\">Sign in</button><p id=\"why\" style=\"top:64px\"></p></div>"
         "<div id=\"stations\"><p id=\"who\" style=\"top:8px\"></p>" +
         stations + "<p id=\"now\" style=\"top:68px;width:252px\">Pick a station.</p><button id=\"out\" style=\"" +
         Box(kSignOutButton) + "background:" + Colour(kSignOutColour) +
         "\" onclick=\"signOut()\">Sign out</button></div>"
         "<script>\n"
         "var stationNames = [" +
         names + "], stationIds = [" + ids +
         "];\n"
         "function esc(s) { return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;')"
         ".replace(/>/g, '&gt;').replace(/\"/g, '&quot;'); }\n"
         "function call(name, params) {\n"
         "  var text = '<request type=\"sync\" version=\"stand-in 1\"><call name=\"' + name + '\"><params>';\n"
         "  for (var key in params)\n"
         "    text += '<param name=\"' + key + '\" value=\"' + esc(params[key]) + '\"/>';\n"
         "  return window.external.OnWebPageEvent(text + '</params></call></request>');\n"
         "}\n"
         "function get(path) { var r = new XMLHttpRequest(); r.open('GET', path, false); r.send(); return r; }\n"
         "function show(view) {\n"
         "  document.getElementById('signin').style.display = view == 'signin' ? 'block' : 'none';\n"
         "  document.getElementById('stations').style.display = view == 'stations' ? 'block' : 'none';\n"
         "}\n"
         "function signIn() {\n"
         "  var user = document.getElementById('user').value;\n"
         "  var answer = get('/wsv1/auth/login?u=' + encodeURIComponent(user) + '&pw=' +\n"
         "                   encodeURIComponent(document.getElementById('pass').value));\n"
         "  if (answer.status != 200) { document.getElementById('why').textContent = answer.responseText; return; }\n"
         "  var account = answer.responseXML.getElementsByTagName('Account')[0];\n"
         "  var token = get('/wsv1/auth/wstoken').responseXML.getElementsByTagName('WSToken')[0].textContent;\n"
         "  call('OnLogin', {level: account.getAttribute('level'), accountid: account.getAttribute('id'),\n"
         "                   wstoken: token, idle_timeout_secs: '21600', idle_timeout_type: 'desktop',\n"
         "                   username: user});\n"
         "  document.getElementById('why').textContent = '';\n"
         "  document.getElementById('who').textContent = 'Signed in as ' + user + '. Pick a station:';\n"
         "  document.getElementById('pass').value = '';\n"
         "  show('stations');\n"
         "}\n"
         "function enter(event) { if (event.key == 'Enter') signIn(); }\n"
         "function pick(i) {\n"
         "  call('SetStation', {stationname: stationNames[i], stationid: stationIds[i]});\n"
         "  document.getElementById('now').textContent = 'Tuning in ' + stationNames[i] + '...';\n"
         "}\n"
         "function signOut() {\n"
         "  call('OnLogout', {});\n"
         "  document.getElementById('now').textContent = 'Pick a station.';\n"
         "  show('signin');\n"
         "}\n"
         "// What the program says: the track that plays, and when it stops.\n"
         "function standinListener(text) {\n"
         "  var message = new DOMParser().parseFromString(text, 'text/xml');\n"
         "  var named = message.querySelector('request > *');\n"
         "  var name = named ? named.getAttribute('name') : '';\n"
         "  var now = document.getElementById('now');\n"
         "  if (name == 'OnPlay') {\n"
         "    var track = message.querySelector('Track');\n"
         "    if (track) now.textContent = 'Playing \"' + track.getAttribute('title') + '\" (' +\n"
         "                                 track.getAttribute('artist') + ')';\n"
         "  } else if (name == 'OnStop') {\n"
         "    now.textContent = 'Stopped.';\n"
         "  }\n"
         "}\n"
         "call('OnWebUIReady', {listener: 'standinListener'});\n"
         "</script></body></html>";
}

}  // namespace lumetra::testing
