// The fake radio web service: the endpoints of the radio client's calls, answered from the
// fake's own state or from replies the test queued, with a decoded log of what arrived.
#include "testing/FakeRadioService.h"

namespace lumetra::testing {

namespace {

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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

FakeRadioRequest Decode(const HttpRequestRecord& raw) {
  FakeRadioRequest request;
  request.raw = raw;
  size_t pos = 0;
  const std::string& q = raw.query;
  while (pos <= q.size() && !q.empty()) {
    size_t amp = q.find('&', pos);
    std::string pair = q.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (!pair.empty()) {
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

FakeRadioService::FakeRadioService() {
  m_server.Start();
  for (const char* path : {kLogin, kToken, kNext, kPeek, kStop, kHello, kMedia, kSpot, kBandwidth})
    m_server.Handle("GET", path, [this](const HttpRequestRecord& r) { return Answer(r); });
}

FakeRadioService::~FakeRadioService() { m_server.Stop(); }

std::string FakeRadioService::Host() const { return "127.0.0.1:" + std::to_string(m_server.Port()); }
std::string FakeRadioService::ForeignHost() const { return "localhost:" + std::to_string(m_server.Port()); }
std::string FakeRadioService::Url(const std::string& pathAndQuery) const { return "http://" + Host() + pathAndQuery; }

void FakeRadioService::SetAccount(const std::string& accountId, int userLevel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_accountId = accountId;
  m_userLevel = userLevel;
}

std::string FakeRadioService::CurrentToken() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tokens ? "tok-" + std::to_string(m_tokens) : std::string();
}

void FakeRadioService::Queue(const std::string& path, HttpReply reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queued[path].push_back(std::move(reply));
}

void FakeRadioService::QueueStatus(const std::string& path, int status) {
  Queue(path,
        HttpReply::Xml(Declaration() + "<Response code=\"" + std::to_string(status) + "\" status=\"fail\"/>", status));
}

void FakeRadioService::SetBandwidthDelay(int ms) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bandwidthDelayMs = ms;
}

std::string FakeRadioService::Declaration() { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }

std::string FakeRadioService::TrackReply(int n, const std::string& url, const std::string& type, bool declaration,
                                         bool onDeck) const {
  std::string id = std::to_string(n);
  std::string xml = declaration ? Declaration() : std::string();
  xml += "<Response status=\"ok\" msg=\"\">\n";
  xml += " <NextTrack skips=\"" + std::to_string(n % 6) + "\">\n  <Next>\n";
  xml += "   <Track tid=\"" + std::to_string(100 + n) + "\" fid=\"" + std::to_string(500 + n) + "\" type=\"" +
         Escape(type) + "\" albumid=\"" + std::to_string(900 + n) + "\" title=\"Song " + id + "\" artist=\"Artist " +
         id + "\" album=\"Album " + id + "\">\n";
  xml += "    <URL>\n      " + Escape(url) + "\n    </URL>\n   </Track>\n";
  xml += "   <SmallImage></SmallImage><Action>act" + id + "</Action><ClickTracking>click" + id +
         "</ClickTracking><ImpTracking>imp" + id + "</ImpTracking><RichMedia>rich" + id + "</RichMedia>\n";
  xml += "  </Next>\n";
  if (onDeck)
    xml += "  <OnDeck><Track tid=\"" + std::to_string(101 + n) + "\" fid=\"" + std::to_string(501 + n) +
           "\" title=\"Song " + std::to_string(n + 1) + "\">  " +
           Escape(Url("/media/" + std::to_string(n + 1) + ".mp3")) + "  </Track></OnDeck>\n";
  xml += " </NextTrack>\n</Response>\n";
  return xml;
}

std::string FakeRadioService::FailReply(const std::string& msg, const std::string& code) {
  return Declaration() + "<Response status=\"fail\" msg=\"" + Escape(msg) + "\"" +
         (code.empty() ? std::string() : " code=\"" + code + "\"") + "/>";
}

std::string FakeRadioService::SpotReply(const std::string& type, int n, const std::string& url) {
  std::string id = std::to_string(n);
  return "<Spot type=\"" + Escape(type) + "\"><NextTrack skips=\"0\"><Next><Track tid=\"" + std::to_string(700 + n) +
         "\" fid=\"" + std::to_string(800 + n) + "\" type=\"" + (type == "ad" ? "ad" : "song") + "\" albumid=\"" + id +
         "\"><URL>" + Escape(url) + "</URL></Track><SmallImage>img" + id + "</SmallImage><Action/>" +
         "<ClickTracking>spotclick" + id + "</ClickTracking><ImpTracking/><RichMedia>spotrich" + id +
         "</RichMedia></Next></NextTrack></Spot>";
}

std::string FakeRadioService::MediaReply(int code, const std::string& status, const std::string& url) {
  return Declaration() + "<Response code=\"" + std::to_string(code) + "\" status=\"" + status +
         "\"><Track tid=\"42\" title=\"Saved\"/><URL>" + Escape(url) + "</URL></Response>";
}

std::vector<FakeRadioRequest> FakeRadioService::Requests() const {
  std::vector<FakeRadioRequest> out;
  for (const HttpRequestRecord& r : m_server.Requests()) out.push_back(Decode(r));
  return out;
}

std::vector<FakeRadioRequest> FakeRadioService::Requests(const std::string& path) const {
  std::vector<FakeRadioRequest> out;
  for (const HttpRequestRecord& r : m_server.Requests())
    if (r.path == path) out.push_back(Decode(r));
  return out;
}

int FakeRadioService::TracksServed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tracks;
}

HttpReply FakeRadioService::Answer(const HttpRequestRecord& raw) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto queued = m_queued.find(raw.path);
  if (queued != m_queued.end() && !queued->second.empty()) {
    HttpReply reply = queued->second.front();
    queued->second.pop_front();
    return reply;
  }
  FakeRadioRequest request = Decode(raw);
  const std::string& path = raw.path;
  if (path == kLogin) {
    return HttpReply::Text(200, "welcome")
        .Header("Set-Cookie", "A=" + Base64(m_accountId) + "; path=/")
        .Header("set-cookie", "L=t#" + std::to_string(m_userLevel) + "#x#y; path=/");
  }
  if (path == kToken) {
    ++m_tokens;
    return HttpReply::Xml(Declaration() + "<Auth><WSToken>tok-" + std::to_string(m_tokens) + "</WSToken></Auth>");
  }
  if (path == kNext) {
    ++m_tracks;
    std::string url = Url("/media/" + std::to_string(m_tracks) + ".mp3?format=" + request.Arg("format"));
    return HttpReply::Xml(TrackReply(m_tracks, url));
  }
  if (path == kPeek) {
    return HttpReply::Xml(Declaration() +
                          "<Response status=\"ok\"><NextTrack><Next><Track tid=\"77\" title=\"Peeked\" "
                          "albumid=\"4242\"/></Next></NextTrack></Response>");
  }
  if (path == kStop) return HttpReply::Xml(Declaration() + "<Response code=\"200\" status=\"ok\"/>");
  if (path == kHello) return HttpReply::Text(200, "hello world");
  if (path == kMedia) return HttpReply::Xml(MediaReply(200, "ok", "http://" + Host() + "/media/saved.mp4"));
  if (path == kSpot)
    return HttpReply::Xml(SpotReply(request.Arg("type").empty() ? "ad" : request.Arg("type"), 1,
                                    "http://" + Host() + "/media/spot.mp3?format=MP3_128"));
  if (path == kBandwidth) {
    HttpReply reply = HttpReply::Text(200, std::string(65536, 'b'), "application/octet-stream");
    reply.delayMs = m_bandwidthDelayMs;
    return reply;
  }
  return HttpReply::Text(404, "no such endpoint");
}

}  // namespace lumetra::testing
