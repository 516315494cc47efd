// The page bridge with real parts: the real browser object's page host shows the fake radio
// service's web player page from 127.0.0.1, whose script sends the page's requests through the
// scripting object and hears the program's page messages; the user interface answers over the
// real application object, radio client and libraries, with a player whose state a row sets.
// Shown: the request table row by row, tokens in no log however a request spells them, a page
// of another origin that sends every request (none is acted on), new-version addresses that are
// no web address (nothing opens), tags that reach the page's script as they are, the with-result
// calls, the messages held until the page is ready, requests that keep the page's order, and a
// start and a sign-in that a service holding its replies keeps no longer than the probe's and the
// calls' deadlines, the start then showing that the radio is not reachable.
#include "browser/IBrowser.h"
#include "gui/controller/Gui.h"
#include "gui/controller/commands/RadioCommands.h"
#include "gui/controller/commands/SignInCommands.h"
#include "gui/controller/tests/CommandTableRig.h"
#include "gui/controller/tests/GuiRig.h"
#include "shared/IApp.h"
#include "shared/IJukebox.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "testing/FakeRadioService.h"
#include "testing/NullPlayer.h"
#include "testing/Sandbox.h"
#include "testing/StandInSettings.h"

#include <win/lumetra_test_hooks.h>
#include <win/thread.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace page_bridge_test {

using namespace lumetra::testing;
using Params = std::vector<std::pair<std::wstring, std::wstring>>;

std::wstring W(const std::string& text) { return lumetra::str::ConvertUTF82W(text); }

// A player whose mode and state a row sets; it keeps the calls made on the browser's thread.
class ScriptedPlayer : public NullPlayer {
public:
  int GetPlayState() override {
    Note();
    return playing ? 3 : paused ? 2 : 1;
  }
  lumetra::IPlaylist* GetLocalPlaylist() override { return list; }
  lumetra::IPlaylist* GetPlaylist() override { return list; }
  void SetMode(int mode) override {
    Note();
    radio = mode == 2;
  }
  bool IsPaused() override {
    Note();
    return paused;
  }
  bool IsPlaying() override {
    Note();
    return playing;
  }
  bool IsRadio() override {
    Note();
    return radio;
  }
  bool IsStopped() override {
    Note();
    return !playing && !paused;
  }
  void StopMedia() override {
    Note();
    ++stops;
  }
  // What a sign-out asks of the player, and how many page messages had gone out by then.
  void ReportStationChange() override { Sequence("ReportStationChange"); }
  void Stop() override { Sequence("Stop"); }
  void Sequence(const std::string& call) {
    size_t pages = pagesSent ? pagesSent() : 0;
    std::lock_guard<std::mutex> hold(lock);
    sequence.push_back(call + " after " + std::to_string(pages) + " page messages");
  }
  std::vector<std::string> TakeSequence() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> taken;
    taken.swap(sequence);
    return taken;
  }
  std::function<size_t()> pagesSent;  // GUI thread
  std::vector<std::string> sequence;  // guarded by lock

  // The page's requests arrive on the browser's thread: none of their handlers may reach the
  // player there.
  void Note(const char* what = __builtin_FUNCTION()) {
    if (GetCurrentThreadId() != browserThread.load()) return;
    std::lock_guard<std::mutex> hold(lock);
    onBrowserThread.push_back(what);
  }
  std::vector<std::string> OnBrowserThread() {
    std::lock_guard<std::mutex> hold(lock);
    return onBrowserThread;
  }
  std::atomic<DWORD> browserThread{0};  // set by the test's hook of the page's calls
  std::mutex lock;
  std::vector<std::string> onBrowserThread;  // guarded by lock
  lumetra::IPlaylist* list = nullptr;
  std::atomic<bool> radio{false}, playing{false}, paused{false};
  std::atomic<int> stops{0};
};

using ScriptedJukebox = lumetra::testing::OwnPlayerJukebox<ScriptedPlayer>;

// The real application object, with the browser log's lines and the quality events it is
// handed kept for the test.
class ListeningApp : public lumetra::IApp {
public:
  explicit ListeningApp(lumetra::IApp* real) : m_real(real) {}
  std::wstring GetAppDataFile(const std::wstring& key) override { return m_real->GetAppDataFile(key); }
  std::wstring GetAppName() override { return m_real->GetAppName(); }
  std::wstring GetAppPath(const std::wstring& key) override { return m_real->GetAppPath(key); }
  std::wstring GetModuleName() override { return m_real->GetModuleName(); }
  std::wstring GetVersion(bool a, bool b, bool c, bool d) override { return m_real->GetVersion(a, b, c, d); }
  std::wstring GetCompanyName() override { return m_real->GetCompanyName(); }
  bool TakeFlag() override { return m_real->TakeFlag(); }
  std::wstring GetURL(const std::wstring& key) override { return m_real->GetURL(key); }
  void Initialize() override {}
  void SetFlag(bool flag) override { m_real->SetFlag(flag); }
  bool SetURL(const std::wstring& key, const std::wstring& address) override { return m_real->SetURL(key, address); }
  bool IsVerboseLogging() override { return m_real->IsVerboseLogging(); }
  void SetVerboseLogging(bool verbose) override { m_real->SetVerboseLogging(verbose); }
  std::wstring GetProductName() override { return m_real->GetProductName(); }
  lumetra::logger::CLogStream GetLogStream(int type) override { return m_real->GetLogStream(type); }
  void Log(const std::wstring& text, int type) override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      (type == LOGGER_BROWSER ? m_browserLines : m_diagLines).push_back(text);
    }
    m_real->Log(text, type);
  }
  void AddPlayEvent(const std::wstring& eventXml) override { m_real->AddPlayEvent(eventXml); }
  void LogQosEvent(const std::wstring& n, const std::wstring& a, const std::wstring& v) override {
    m_real->LogQosEvent(n, a, v);
  }
  void AddQosEvent(const std::wstring& eventXml) override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_qos.push_back(eventXml);
    }
    m_real->AddQosEvent(eventXml);
  }
  void UploadLogs(const std::wstring& n, const std::vector<std::wstring>& f, bool k) override {
    m_real->UploadLogs(n, f, k);
  }
  void Uninitialize() override {}

  std::vector<std::wstring> BrowserLines() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_browserLines;
  }
  std::vector<std::wstring> DiagLines() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_diagLines;
  }
  std::vector<std::wstring> Qos() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_qos;
  }

private:
  lumetra::IApp* m_real;
  std::mutex m_lock;
  std::vector<std::wstring> m_browserLines, m_diagLines, m_qos;
};

// The page's script: esc() makes a text an attribute value; send(n, text) hands the request to
// the program and tells what it answered (or that the call failed); the listener tells every
// page message it hears, and with echo set sends it back as the current item of a
// "OnNowPlayingView" request. With a result, only "IsFavorite" is answered true.
std::string PageScript(bool readyOnLoad) {
  return std::string(
             "var echo = false;\n"
             "var token = 'tok-secret-4711';\n"
             "function esc(s) { return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')"
             ".replace(/\"/g, '&quot;').replace(/\\n/g, '&#10;').replace(/\\r/g, '&#13;').replace(/\\t/g, '&#9;'); }\n"
             "function tell(text) { return window.external.OnWebPageEvent(text); }\n"
             "function send(n, text) {\n"
             "  var answer;\n"
             "  text = text.split('%TOKEN%').join(token);\n"
             "  try { answer = '<said>' + esc(tell(text)) + '</said>'; } catch (e) { answer = '<failed/>'; }\n"
             "  tell('<answer n=\"' + n + '\">' + answer + '</answer>');\n"
             "}\n"
             "function listener(text) {\n"
             "  tell('<heard>' + esc(text) + '</heard>');\n"
             "  if (echo) tell('<request type=\"sync\"><echo name=\"OnNowPlayingView\"><params><param name=\"current\" "
             "value=\"' + esc(text) + '\"/></params></echo></request>');\n"
             "  return text.indexOf('IsFavorite') >= 0;\n"
             "}\n"
             "function ready() { tell('<request type=\"sync\"><ready name=\"OnWebUIReady\"><params>"
             "<param name=\"listener\" value=\"listener\"/></params></ready></request>'); }\n") +
         (readyOnLoad ? "ready();\n" : "");
}
std::string Page(bool readyOnLoad) {
  return "<html><head><script>" + PageScript(readyOnLoad) + "</script></head><body><p>Lumetra</p></body></html>";
}

// An attribute value as the page's esc() writes one.
std::wstring Attribute(const std::wstring& text) {
  std::wstring out = lumetra::str::CanonicalizeXML(text);
  lumetra::str::ReplaceSubstring(out, L"\n", L"&#10;");
  lumetra::str::ReplaceSubstring(out, L"\r", L"&#13;");
  lumetra::str::ReplaceSubstring(out, L"\t", L"&#9;");
  return out;
}

// A request as the page's script writes one; extra goes inside the name element.
std::wstring Request(const std::wstring& name, const Params& params = {}, const std::wstring& type = L"sync",
                     const std::wstring& extra = L"") {
  std::wstring text = L"<request type=\"" + type + L"\" version=\"7.1\"><call name=\"" + name + L"\"><params>";
  for (const auto& [key, value] : params)
    text += L"<param name=\"" + Attribute(key) + L"\" value=\"" + Attribute(value) + L"\"/>";
  return text + L"</params>" + extra + L"</call></request>";
}

std::wstring Literal(const std::wstring& text) {
  std::wstring escaped = text;
  lumetra::str::CanonicalizeJavascript(escaped);
  return escaped;
}

// The text of an attribute value the page's esc() made.
std::wstring Unescape(const std::wstring& text) {
  std::wstring out = text;
  lumetra::str::ReplaceSubstring(out, L"&#10;", L"\n");
  lumetra::str::ReplaceSubstring(out, L"&#13;", L"\r");
  lumetra::str::ReplaceSubstring(out, L"&#9;", L"\t");
  return lumetra::str::UncanonicalizeXML(out);
}

// One effect a row must have, checked once the row's commands ran: "" when it holds.
using Effect = std::function<std::string()>;

class PageBridgeTest : public SandboxTest {
protected:
  void SetUp() override {
    lumetra::testing::PointRadioAddressesAt(fake_.Host());  // the fake service speaks plain HTTP
    world_ = std::make_unique<GuiWorld>();
    jukebox_ = std::make_unique<ScriptedJukebox>(world_->Jukebox());
    app_ = std::make_unique<ListeningApp>(world_->App());
  }
  void TearDown() override {
    if (HasFailure() && app_) {
      for (const std::wstring& line : app_->DiagLines()) std::cerr << "diag: " << Narrow(line);
      for (const std::wstring& call : Calls()) std::cerr << "call: " << Narrow(call) << "\n";
      if (gui_)
        for (const auto& bag : gui_->EventsNamed(L"OnBrowserNavigateComplete"))
          std::cerr << "arrived: " << Narrow(*bag.GetStringPtr(L"url")) << "\n";
      std::cerr << "log: " << world_->DiagLog() << "\n";
      for (const auto& r : fake_.Requests()) std::cerr << "request: " << r.raw.method << " " << r.raw.target << "\n";
    }
    if (gui_ && cookie_) gui_->GetBrowser()->OnCallFromWebPage.Unhook(cookie_);
    gui_.reset();
    app_.reset();
    jukebox_.reset();
    world_.reset();
  }

  // The user interface on the service's web player page, once the page has arrived and its
  // load script ran.
  void Start(bool readyOnLoad = true) {
    fake_.SetWebPage("/webplayer/webui.vm", "text/html", Page(readyOnLoad));
    gui_ = MakeCommandGui();
    ASSERT_NE(gui_, nullptr);
    cookie_ = gui_->GetBrowser()->OnCallFromWebPage.Hook([this](std::wstring& text) {
      jukebox_->player.browserThread = GetCurrentThreadId();
      {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(text);
      }
      called_.notify_all();
    });
    ASSERT_TRUE(Arrived(PlayerUrl()));
    DrainQueues(*gui_);
    LumetraShellExecuteTakeRecords();
  }
  std::unique_ptr<CommandGui> MakeCommandGui() {
    MSG stale;
    PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    return std::make_unique<CommandGui>(app_.get(), jukebox_.get(), L"");
  }
  std::wstring PlayerUrl() { return W(fake_.Url("/webplayer/webui.vm")); }

  // The main browser shows the address and its load script has run: a call queued after the
  // arrival runs after it.
  bool Arrived(const std::wstring& url) {
    bool shown = PumpUntil([&] {
      for (const auto& bag : gui_->EventsNamed(L"OnBrowserNavigateComplete"))
        if (*bag.GetStringPtr(L"url") == url) return true;
      return false;
    });
    if (!shown) return false;
    return Ask(L"tell('<alive/>')", L"<alive/>");
  }
  // Runs script in the page and waits for the page call it makes (from a service page).
  bool Ask(const std::wstring& script, const std::wstring& call) {
    size_t before = Calls().size();
    gui_->GetBrowser()->CallToWebPage(script, true, L"javascript");
    return PumpUntil([&] {
      std::vector<std::wstring> seen = Calls();
      for (size_t i = before; i < seen.size(); ++i)
        if (seen[i] == call) return true;
      return false;
    });
  }
  std::vector<std::wstring> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  // What the page heard, decoded, in order.
  std::vector<std::wstring> Heard() {
    std::vector<std::wstring> heard;
    for (const std::wstring& call : Calls())
      if (call.rfind(L"<heard>", 0) == 0) heard.push_back(Unescape(call.substr(7, call.size() - 15)));
    return heard;
  }
  bool HeardOne(const std::function<bool(const std::wstring&)>& match) {
    return PumpUntil([&] {
      for (const std::wstring& text : Heard())
        if (match(text)) return true;
      return false;
    });
  }

  // The page's script sends the request; the program's answer (null when the call failed).
  std::unique_ptr<std::wstring> Send(const std::wstring& request) {
    const std::wstring mark = L"<answer n=\"" + std::to_wstring(++sent_) + L"\">";
    gui_->GetBrowser()->CallToWebPage(L"send(" + std::to_wstring(sent_) + L", '" + Literal(request) + L"')", true,
                                      L"javascript");
    std::wstring answer;
    bool came = PumpUntil([&] {
      for (const std::wstring& call : Calls())
        if (call.rfind(mark, 0) == 0) {
          answer = call.substr(mark.size(), call.size() - mark.size() - 9);
          return true;
        }
      return false;
    });
    if (!came) return std::make_unique<std::wstring>(L"(no answer came)");
    if (answer == L"<failed/>") return nullptr;
    return std::make_unique<std::wstring>(Unescape(answer.substr(6, answer.size() - 13)));
  }

  // The page's script sends the requests one after another in one go while this thread, the
  // GUI thread, does not pump: what they post for the GUI thread waits until all are in.
  bool SendInOneGo(const std::vector<std::wstring>& requests) {
    std::wstring script;
    for (const std::wstring& request : requests) script += L"tell('" + Literal(request) + L"');";
    const std::wstring mark = L"<sent" + std::to_wstring(++sent_) + L"/>";
    script += L"tell('" + mark + L"');";
    gui_->GetBrowser()->CallToWebPage(script, true, L"javascript");
    std::unique_lock<std::mutex> hold(lock_);
    return called_.wait_for(hold, std::chrono::seconds(60),
                            [&] { return std::find(calls_.begin(), calls_.end(), mark) != calls_.end(); });
  }

  // The page's token from now on, made in the page from pieces too short to be any spelling of
  // it: the token is in no script the program sends the page (those are logged).
  bool TokenIs(const std::wstring& secret) {
    std::wstring pieces;
    for (size_t at = 0; at < secret.size(); at += 3)
      pieces += (pieces.empty() ? L"'" : L", '") + Literal(secret.substr(at, 3)) + L"'";
    return Ask(L"token = [" + pieces + L"].join(''); tell('<token/>')", L"<token/>");
  }
  // Every log of the program, as its files hold them now.
  std::string Logs() {
    std::string logs;
    for (const auto& entry : std::filesystem::directory_iterator(Narrow(world_->App()->GetAppPath(L"loggingpath"))))
      logs += ReadFile(entry.path().string());
    return logs;
  }
  // The lines that tell how long a page request took, each with the request as logged.
  static std::vector<std::string> RequestLines(const std::string& logs) {
    std::vector<std::string> lines;
    for (size_t at = logs.find("secs to process web page event: "); at != std::string::npos;
         at = logs.find("secs to process web page event: ", at + 1))
      lines.push_back(logs.substr(at, logs.find('\n', at) - at));
    return lines;
  }

  // The skin events that ran since mark, by name.
  std::vector<GuiLib::CPropBag> EventsSince(size_t mark, const std::wstring& name) {
    std::vector<GuiLib::CPropBag> found;
    std::vector<std::wstring> names = gui_->Events();
    size_t earlier = 0;
    for (size_t i = 0; i < mark && i < names.size(); ++i)
      if (names[i] == name) ++earlier;
    std::vector<GuiLib::CPropBag> named = gui_->EventsNamed(name);
    for (size_t i = earlier; i < named.size(); ++i) found.push_back(named[i]);
    return found;
  }

  FakeRadioService fake_;
  std::unique_ptr<GuiWorld> world_;
  std::unique_ptr<ScriptedJukebox> jukebox_;
  std::unique_ptr<ListeningApp> app_;
  std::unique_ptr<CommandGui> gui_;
  lumetra::CNativeEvent<std::wstring&>::Cookie cookie_ = 0;
  int sent_ = 0;
  std::mutex lock_;
  std::condition_variable called_;
  std::vector<std::wstring> calls_;  // guarded by lock_
};

// ---- the request table

struct TableRow {
  const char* label;
  std::function<void()> arrange;
  std::wstring request;
  const wchar_t* answer;  // null: the call fails
  std::vector<Effect> effects;
  bool nothingElse = false;  // no skin event and no posted command besides the effects named
};

TEST_F(PageBridgeTest, EachRequestOfTheTableHasItsEffect) {
  Start();
  ScriptedPlayer& player = jukebox_->player;
  lumetra::IRadio* radio = world_->Jukebox()->GetRadio();
  size_t events = 0, posted = 0, heardBefore = 0;
  auto scene = [&](bool radioMode, bool playing, int level) {
    return [&, radioMode, playing, level] {
      player.radio = radioMode;
      player.playing = playing;
      player.paused = false;
      gui_->SetStation(L"Jazz", L"77", L"3");
      gui_->SetUserLevel(level);
    };
  };
  auto event = [&](const std::wstring& name, Attributes attributes = {}) -> Effect {
    return [&, name, attributes]() -> std::string {
      if (!PumpUntil([&] {
            for (const auto& bag : EventsSince(events, name))
              if (BagHolds(bag, attributes)) return true;
            return false;
          }))
        return "no skin event " + Narrow(name) + DescribeAttributes(attributes);
      return "";
    };
  };
  auto noEvent = [&](const std::wstring& name) -> Effect {
    return [&, name]() -> std::string {
      return EventsSince(events, name).empty() ? "" : "an unexpected skin event " + Narrow(name);
    };
  };
  auto postedTo = [&](Queue queue, const std::string& type) -> Effect {
    return [&, queue, type]() -> std::string {
      std::vector<PostedCommand> all = gui_->Posted();
      for (size_t i = posted; i < all.size(); ++i)
        if (all[i].queue == queue && all[i].type == type) return "";
      return "nothing of type " + type + " posted to " + QueueName(queue);
    };
  };
  auto check = [](std::function<std::string()> f) -> Effect { return f; };
  // the page's listener heard a message holding the text during the row
  auto heard = [&](const std::wstring& text) -> Effect {
    return [&, text]() -> std::string {
      bool found = PumpUntil([&] {
        std::vector<std::wstring> all = Heard();
        for (size_t i = heardBefore; i < all.size(); ++i)
          if (all[i].find(text) != std::wstring::npos) return true;
        return false;
      });
      return found ? "" : "the page did not hear " + Narrow(text);
    };
  };
  const std::wstring newVersion = W(fake_.Url("/download/lumetra-setup"));
  // the page's own token, named in a request as %TOKEN%: only the page and the program see it
  const std::wstring secret = L"tok-secret-4711";

  const std::vector<TableRow> rows = {
      {"BanCurrentArtist while a station plays rates the artist -100",
       scene(true, true, 2),
       Request(L"BanCurrentArtist"),
       L"",
       {postedTo(Queue::kGui, "CCommandWebRequest"), postedTo(Queue::kNet, "CCommandRateTrack")}},
      {"BanCurrentArtist with nothing playing does nothing",
       scene(false, false, 2),
       Request(L"BanCurrentArtist"),
       L"",
       {postedTo(Queue::kGui, "CCommandWebRequest")},
       true},
      {"Log writes one line to the browser log and answers nothing",
       nullptr,
       Request(L"Log", {{L"data", L"first\nsecond"}}),
       L"",
       {check([&]() -> std::string {
         std::vector<std::wstring> lines = app_->BrowserLines();
         return !lines.empty() && lines.back() == L"firstsecond\n" ? "" : "no browser log line firstsecond";
       })},
       true},
      {"LogQoSEvent hands its event on",
       nullptr,
       L"<request type=\"sync\"><call name=\"LogQoSEvent\"><params><param><event name=\"Buffering\"/></param>"
       L"</params></call></request>",
       L"",
       {check([&]() -> std::string {
         std::vector<std::wstring> qos = app_->Qos();
         return !qos.empty() && qos.back() == L"<event name=\"Buffering\"/>" ? "" : "no quality event";
       })},
       true},
      {"Play", scene(false, false, 2), Request(L"Play"), L"", {postedTo(Queue::kGui, "CCommandPlay")}},
      {"SetStation tunes and the listener hears the onsuccess text",
       scene(false, false, 2),
       Request(
           L"SetStation",
           {{L"stationname", L"Jazz & Blues"}, {L"stationid", L"88"}, {L"preset", L"2"}, {L"canAddArtists", L"true"}},
           L"sync", L"<onsuccess>stationSet(88)</onsuccess>"),
       L"",
       {postedTo(Queue::kGui, "CCommandSetStation"), postedTo(Queue::kGui, "CCommandWebReturnCode"),
        event(L"OnRadioTuning"), heard(L"stationSet(88)"),
        check([&]() -> std::string { return gui_->CanAddArtists() ? "" : "artists may not be added"; })}},
      {"SetStation finishing the track (any case) updates the station in place",
       scene(true, true, 2),
       Request(L"SetStation", {{L"stationname", L"Jazz"}, {L"stationid", L"77"}, {L"finishCurrentTrack", L"TRUE"}}),
       L"",
       {postedTo(Queue::kGui, "CCommandUpdateStation"),
        check([&]() -> std::string { return gui_->CanAddArtists() ? "artists may be added" : ""; })}},
      {"SetView does nothing", nullptr, Request(L"SetView"), L"", {}, true},
      {"OnAdDismiss ends the takeover",
       nullptr,
       Request(L"OnAdDismiss"),
       L"",
       {event(L"OnRadioTakeover", {{L"takeover", L"false"}})}},
      {"OnAddToFavorites of the station playing",
       scene(true, true, 2),
       Request(L"OnAddToFavorites", {{L"sid", L"77"}}),
       L"",
       {postedTo(Queue::kGui, "CCommandWebRequest"), event(L"OnRadioIsFavorite", {{L"favorite", L"T"}})}},
      {"OnAddToFavorites of another station",
       scene(true, true, 2),
       Request(L"OnAddToFavorites", {{L"sid", L"78"}}),
       L"",
       {noEvent(L"OnRadioIsFavorite")}},
      {"OnRemoveFromFavorites of the station playing",
       scene(true, true, 2),
       Request(L"OnRemoveFromFavorites", {{L"sid", L"77"}}),
       L"",
       {event(L"OnRadioIsFavorite", {{L"favorite", L"F"}})}},
      {"OnRemoveFromFavorites in local mode",
       scene(false, false, 2),
       Request(L"OnRemoveFromFavorites", {{L"sid", L"77"}}),
       L"",
       {noEvent(L"OnRadioIsFavorite")}},
      {"OnLogin signs a subscriber in",
       scene(false, false, -1),
       Request(L"OnLogin", {{L"level", L"15"},
                            {L"accountid", L"1234"},
                            {L"wstoken", L"%TOKEN%"},
                            {L"idle_timeout_secs", L"600"},
                            {L"idle_timeout_type", L"desktop"},
                            {L"username", L"ann"}}),
       L"",
       {postedTo(Queue::kGui, "CCommandWebRequest"), event(L"OnVersion", {{L"webpage", L"7.1"}}),
        event(L"OnRadioUserLevel", {{L"level", L"15"}}),
        event(L"OnRadioLogin", {{L"subscriptionlevel", L"15"},
                                {L"idle_timeout_secs", L"600"},
                                {L"username", L"ann"},
                                {L"accountmatch", L"T"}}),
        check([&]() -> std::string {
          if (gui_->GetUserLevel() != 15) return "user level " + std::to_string(gui_->GetUserLevel());
          if (radio->GetUserLevel() != 15 || radio->GetAccountID() != L"1234") return "the radio client's account";
          if (gui_->GetUserName() != L"ann" || gui_->GetPageVersion() != L"7.1") return "user name or page version";
          return "";
        }),
        // the subscriber's saved tracks are asked for
        check([&]() -> std::string {
          return PumpUntil([&] { return !fake_.Requests(FakeRadioService::kLibrary).empty(); })
                     ? ""
                     : "the saved tracks were not asked for";
        })}},
      {"OnLogin with a radio player at rest peeks at the station it will play",
       [&] {
         scene(true, false, -1)();
         lumetra::settings::CUserSettings settings;
         settings.SetString(L"RadioStationID", L"77");
         settings.SetString(L"RadioStationName", L"Jazz");
       },
       Request(L"OnLogin", {{L"level", L"2"}, {L"username", L"bob"}}),
       L"",
       {event(L"OnRadioPeekNextTrack", {{L"title", L"Peeked"}, {L"tid", L"77"}}),
        event(L"OnRadioLogin", {{L"subscriptionlevel", L"2"}, {L"username", L"bob"}}),
        check([&]() -> std::string { return radio->GetStationID() == L"77" ? "" : "the station was not set"; })}},
      {"OnLogin without parameters signs nobody in",
       scene(false, false, 2),
       L"<request type=\"sync\"><call name=\"OnLogin\"/></request>",
       L"",
       {event(L"OnVersion"), event(L"OnRadioUserLevel", {{L"level", L"-1"}}),
        event(L"OnRadioLogin", {{L"subscriptionlevel", L"-1"},
                                {L"idle_timeout_secs", L"21600"},
                                {L"idle_timeout_type", L"desktop"},
                                {L"username", L"(missing username)"}}),
        check([&]() -> std::string { return gui_->GetUserLevel() == -1 ? "" : "someone is signed in"; })}},
      {"OnLogout while a station plays stops it and signs out",
       scene(true, true, 2),
       Request(L"OnLogout"),
       L"",
       {postedTo(Queue::kGui, "CCommandStopPlayback"), event(L"OnRadioLogout"),
        check([&]() -> std::string { return gui_->GetUserLevel() == -1 ? "" : "still signed in"; }),
        check([&]() -> std::string { return player.stops > 0 ? "" : "playback did not stop"; })}},
      {"OnNowPlayingView",
       nullptr,
       Request(L"OnNowPlayingView", {{L"current", L"artist"}, {L"next", L"album"}}),
       L"",
       {event(L"OnRadioNowPlaying", {{L"current", L"artist"}, {L"next", L"album"}})}},
      {"OnPreferredSize gives integers",
       nullptr,
       Request(L"OnPreferredSize", {{L"width_pixels", L"640"}, {L"height_pixels", L"480"}}),
       L"",
       {event(L"OnBrowserPreferredSize", {{L"width_pixels", L"640"}, {L"height_pixels", L"480"}})}},
      {"OnReauthorizeToken with a token renews it and plays again",
       nullptr,
       Request(L"OnReauthorizeToken", {{L"token", L"%TOKEN%"}}),
       L"",
       {postedTo(Queue::kGui, "CCommandReauthorize"), postedTo(Queue::kGui, "CCommandReplay"),
        check([&]() -> std::string {
          for (const std::wstring& line : app_->DiagLines())
            if (line == L"Reauthorize Token: token\n") return "";
          return "no diagnostic line of the renewal";
        })}},
      {"OnReauthorizeToken without a value fails the renewal",
       nullptr,
       Request(L"OnReauthorizeToken", {{L"token", L""}}),
       L"",
       {event(L"OnRadioReauthFailed")}},
      {"OnNewJukeboxVersion forced opens the web address",
       nullptr,
       Request(L"OnNewJukeboxVersion", {{L"update", L"force"}, {L"url", newVersion}}),
       L"",
       {check([&]() -> std::string {
         for (const auto& record : LumetraShellExecuteTakeRecords())
           if (record.file == newVersion) return "";
         return "the new version was not opened";
       })}},
      {"OnNewJukeboxVersion not forced exactly opens nothing",
       nullptr,
       Request(L"OnNewJukeboxVersion", {{L"update", L"Force"}, {L"url", newVersion}}),
       L"",
       {check([&]() -> std::string { return LumetraShellExecuteTakeRecords().empty() ? "" : "something opened"; })},
       true},
      {"OnWebUIReady answers its onsuccess text",
       nullptr,
       Request(L"OnWebUIReady", {{L"listener", L"listener"}}, L"sync", L"<onsuccess>welcome()</onsuccess>"),
       L"welcome()",
       {heard(L"<command name=\"JukeboxVersion\" value=\"" + world_->App()->GetVersion(true, true, true, true) +
              L"\"/>")}},
      {"OnWebUIReady async calls the listener with the onsuccess text",
       nullptr,
       Request(L"OnWebUIReady", {{L"listener", L"listener"}}, L"async", L"<onsuccess>welcomeBack()</onsuccess>"),
       L"",
       {heard(L"welcomeBack()")}},
      {"OnWebUIReady with a listener that is no plain identifier keeps the listener",
       nullptr,
       Request(L"OnWebUIReady", {{L"listener", L"alert(1);listener"}}, L"async",
               L"<onsuccess>stillHeard()</onsuccess>"),
       L"",
       {heard(L"stillHeard()")}},
      {"OnDeviceId",
       nullptr,
       Request(L"OnDeviceId", {{L"id", L"SN-42"}}),
       L"",
       {event(L"OnDeviceIdChange", {{L"deviceid", L"SN-42"}, {L"deviceidset", L"T"}})}},
      {"OnDeviceId of another name clears the id",
       nullptr,
       Request(L"OnDeviceId", {{L"serial", L"SN-42"}}),
       L"",
       {event(L"OnDeviceIdChange", {{L"deviceid", L""}, {L"deviceidset", L"F"}})}},
      {"an unknown request answers nothing", nullptr, Request(L"Teleport"), L"", {}, true},
      {"a text without a request element comes back as it was",
       nullptr,
       L"<hello to=\"program\"/>",
       L"<hello to=\"program\"/>",
       {},
       true},
      {"a text with a document type is no request",
       nullptr,
       L"<!DOCTYPE request [<!ENTITY e SYSTEM \"/etc/passwd\">]><request type=\"sync\"><call name=\"Play\">&e;"
       L"</call></request>",
       L"<!DOCTYPE request [<!ENTITY e SYSTEM \"/etc/passwd\">]><request type=\"sync\"><call name=\"Play\">&e;"
       L"</call></request>",
       {},
       true},
      {"a name element without a name fails",
       nullptr,
       L"<request type=\"sync\"><call id=\"Play\"/></request>",
       nullptr,
       {},
       true},
      {"an empty name fails", nullptr, L"<request type=\"sync\"><call name=\"\"/></request>", nullptr, {}, true},
      {"an unknown answer type fails", nullptr, Request(L"SetView", {}, L"sometimes"), nullptr, {}, true},
  };
  for (const TableRow& row : rows) {
    SCOPED_TRACE(row.label);
    Settle(*gui_, 20000);
    if (row.arrange) {
      row.arrange();
      Settle(*gui_, 20000);
    }
    events = gui_->Events().size();
    posted = gui_->Posted().size();
    heardBefore = Heard().size();
    std::unique_ptr<std::wstring> answer = Send(row.request);
    if (row.answer)
      EXPECT_TRUE(answer && *answer == row.answer) << "answer: " << (answer ? Narrow(*answer) : "(the call failed)");
    else
      EXPECT_EQ(answer, nullptr) << "answer: " << Narrow(*answer);
    DrainQueues(*gui_);
    for (const Effect& effect : row.effects) {
      std::string failure = effect();
      EXPECT_EQ(failure, "");
    }
    if (row.nothingElse) {
      std::vector<std::wstring> names = gui_->Events();
      EXPECT_EQ(names.size(), events) << "skin events after the row: "
                                      << (names.size() > events ? Narrow(names.back()) : "");
      std::vector<PostedCommand> all = gui_->Posted();
      for (size_t i = posted; i < all.size(); ++i)
        if (all[i].type != "CCommandWebRequest") ADD_FAILURE() << "posted " << all[i].type;
    }
  }
  // The token the page sent is in no log.
  Settle(*gui_, 20000);
  std::string logs;
  for (const auto& entry : std::filesystem::directory_iterator(Narrow(world_->App()->GetAppPath(L"loggingpath"))))
    logs += ReadFile(entry.path().string());
  EXPECT_EQ(logs.find(Narrow(secret)), std::string::npos) << "the web-service token was logged";
  // The handlers reached the player on the GUI thread, never on the browser's.
  ASSERT_NE(player.browserThread.load(), 0u);
  EXPECT_EQ(player.OnBrowserThread(), std::vector<std::string>{});
}

// ---- tokens and the logs

// However the page's request spells the web-service token, it reaches no log: the request is
// logged with the token left out, as the parser read it.
TEST_F(PageBridgeTest, NoSpellingOfATokenReachesTheLogs) {
  Start();
  auto request = [](const std::wstring& name, const std::wstring& params) {
    return L"<request type=\"sync\" version=\"7.1\"><call name=\"" + name + L"\"><params>" + params +
           L"</params></call></request>";
  };
  const struct {
    const char* label;
    std::wstring request;  // %TOKEN% stands for the token as the text spells it
    std::wstring spelt;
    std::vector<std::string> spellings;  // none of them may be logged
  } rows[] = {
      {"the plain form",
       request(L"OnLogin", L"<param name=\"wstoken\" value=\"%TOKEN%\"/>"),
       L"tok-plain-1",
       {"tok-plain-1"}},
      {"blanks around the equals signs",
       request(L"OnLogin", L"<param name = \"wstoken\" value = \"%TOKEN%\"/>"),
       L"tok-blank-2",
       {"tok-blank-2"}},
      {"a character reference in the name",
       request(L"OnLogin", L"<param name=\"ws&#116;oken\" value=\"%TOKEN%\"/>"),
       L"tok-nameref-3",
       {"tok-nameref-3"}},
      {"an earlier attribute holding a >",
       request(L"OnLogin", L"<param note=\"a>b\" name=\"wstoken\" value=\"%TOKEN%\"/>"),
       L"tok-angle-4",
       {"tok-angle-4"}},
      {"the value spelt with character references",
       request(L"OnLogin", L"<param name=\"wstoken\" value=\"%TOKEN%\"/>"),
       L"tok&#45;ref&#x2D;5",
       {"tok-ref-5", "tok&#45;ref&#x2D;5"}},
      {"single quotes",
       request(L"OnLogin", L"<param name='wstoken' value='%TOKEN%'/>"),
       L"tok-single-6",
       {"tok-single-6"}},
      {"the value before the name",
       request(L"OnLogin", L"<param value=\"%TOKEN%\" name=\"wstoken\"/>"),
       L"tok-order-7",
       {"tok-order-7"}},
      {"line breaks in the tag",
       request(L"OnLogin", L"<param\nname=\"wstoken\"\r\nvalue=\"%TOKEN%\"/>"),
       L"tok-lines-8",
       {"tok-lines-8"}},
      {"after a parameter the handler stops at",
       request(L"OnLogin", L"<param name=\"level\"/><param name=\"wstoken\" value=\"%TOKEN%\"/>"),
       L"tok-after-9",
       {"tok-after-9"}},
      {"the token again in another parameter",
       request(L"OnLogin", L"<param name=\"wstoken\" value=\"%TOKEN%\"/><param name=\"echo\" value=\"was %TOKEN%\"/>"),
       L"tok-twice-10",
       {"tok-twice-10"}},
      {"a renewal with blanks around the equals signs",
       request(L"OnReauthorizeToken", L"<param name = \"token\" value = \"%TOKEN%\"/>"),
       L"tok-renew-11",
       {"tok-renew-11"}},
      {"a renewal spelt with character references",
       request(L"OnReauthorizeToken", L"<param name=\"token\" value=\"%TOKEN%\"/>"),
       L"tok&#45;renew&#45;12",
       {"tok-renew-12", "tok&#45;renew&#45;12"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Each sign-in and renewal takes one of the bridge's page-request tokens, which pass
    // kPageServiceBurst at once and then a few a second: a fresh bridge for each burst's worth
    // of rows, so that none is refused (and goes unlogged) however fast the machine sends them.
    if (&row != rows && (&row - rows) % lumetra::CGui::kPageServiceBurst == 0) {
      DrainQueues(*gui_);
      gui_->GetBrowser()->OnCallFromWebPage.Unhook(cookie_);
      gui_.reset();
      ASSERT_NO_FATAL_FAILURE(Start());
    }
    // the page's token, made in the page from pieces too short to be any spelling of it
    std::wstring pieces;
    for (size_t at = 0; at < row.spelt.size(); at += 3)
      pieces += (pieces.empty() ? L"'" : L", '") + Literal(row.spelt.substr(at, 3)) + L"'";
    ASSERT_TRUE(Ask(L"token = [" + pieces + L"].join(''); tell('<token/>')", L"<token/>"));
    std::unique_ptr<std::wstring> answer = Send(row.request);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(*answer, L"");
    // The sign-in runs later, on this thread: until it has, it stands for the next one, which
    // would be refused unlogged.
    DrainQueues(*gui_);
  }
  Settle(*gui_, 20000);
  std::string logs;
  for (const auto& entry : std::filesystem::directory_iterator(Narrow(world_->App()->GetAppPath(L"loggingpath"))))
    logs += ReadFile(entry.path().string());
  for (const auto& row : rows)
    for (const std::string& spelling : row.spellings)
      EXPECT_EQ(logs.find(spelling), std::string::npos) << row.label << ": " << spelling << " was logged";
  // each request was logged, without its token
  size_t masked = 0;
  for (size_t at = logs.find("secs to process web page event: "); at != std::string::npos;
       at = logs.find("secs to process web page event: ", at + 1))
    if (logs.substr(at, logs.find('\n', at) - at).find("value=\"****\"") != std::string::npos) ++masked;
  EXPECT_EQ(masked, std::size(rows));
}

// A text the bridge cannot read as a request reaches the logs by its length only: whatever it
// holds (a password, a token) is unknown.
TEST_F(PageBridgeTest, ATextThatIsNoRequestIsLoggedByItsLengthOnly) {
  Start();
  const struct {
    const char* label;
    std::wstring before, after;  // the secret goes between them
    std::wstring secret;
  } rows[] = {
      {"an unfinished request",
       L"<request type=\"sync\"><call name=\"OnLogin\"><params><param name=\"wstoken\" value=\"",
       L"\"/></params></call>", L"sec-unfinished-1"},
      {"a request with a document type",
       L"<!DOCTYPE request><request type=\"sync\"><call name=\"OnLogin\"><params><param name=\"wstoken\" value=\"",
       L"\"/></params></call></request>", L"sec-doctype-2"},
      {"no markup at all", L"user=ann&pass=", L"", L"sec-plain-3"},
      {"markup that is no XML", L"<request type=sync><call name=OnLogin><param value=", L">", L"sec-loose-4"},
  };
  int sent = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(TokenIs(row.secret));
    // the page's script puts the text together: the secret is in no script the program sends
    const std::wstring mark = L"<sent" + std::to_wstring(++sent) + L"/>";
    ASSERT_TRUE(Ask(
        L"tell('" + Literal(row.before) + L"' + token + '" + Literal(row.after) + L"'); tell('" + mark + L"')", mark));
  }
  Settle(*gui_, 20000);
  const std::string logs = Logs();
  const std::vector<std::string> lines = RequestLines(logs);
  for (const auto& row : rows) {
    EXPECT_EQ(logs.find(Narrow(row.secret)), std::string::npos) << row.label << " was logged";
    const std::string told = "(a text that is no request, " +
                             std::to_string(row.before.size() + row.secret.size() + row.after.size()) + " characters)";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(told) != std::string::npos; }),
              1)
        << row.label;
  }
}

// A secret reaches no log in whatever element the request carries it: an element of another tag
// where the handlers read parameters, one nested deeper, one whose tag, name or attribute's name
// says it holds a token, a password or a secret, anything inside such an element, its text too.
TEST_F(PageBridgeTest, NoSecretOfAnyElementReachesTheLogs) {
  Start();
  // row marks the request's line in the log
  auto request = [](const std::wstring& row, const std::wstring& name, const std::wstring& inside) {
    return L"<request type=\"sync\" version=\"7.1\" row=\"" + row + L"\"><call name=\"" + name + L"\">" + inside +
           L"</call></request>";
  };
  const struct {
    const char* label;
    std::wstring row;
    std::wstring request;  // %TOKEN% stands for the secret
    std::wstring secret;
  } rows[] = {
      {"a parameter of another tag, read after the first", L"r1",
       request(L"r1", L"OnLogin",
               L"<params><param name=\"level\" value=\"2\"/><item name=\"wstoken\" value=\"%TOKEN%\"/></params>"),
       L"sec-item-1"},
      {"parameters nested in a group", L"r2",
       request(L"r2", L"OnLogin", L"<params><group><param name=\"wstoken\" value=\"%TOKEN%\"/></group></params>"),
       L"sec-group-2"},
      {"a password", L"r3",
       request(L"r3", L"OnNowPlayingView", L"<params><param name=\"password\" value=\"%TOKEN%\"/></params>"),
       L"sec-password-3"},
      {"a name in capitals", L"r4",
       request(L"r4", L"OnNowPlayingView", L"<params><param name=\"WSToken\" value=\"%TOKEN%\"/></params>"),
       L"sec-capitals-4"},
      {"an element whose tag names the token", L"r5",
       request(L"r5", L"OnNowPlayingView", L"<params><wstoken value=\"%TOKEN%\"/></params>"), L"sec-tag-5"},
      {"an attribute named for the token", L"r6",
       request(L"r6", L"OnNowPlayingView",
               L"<params><param name=\"current\" value=\"artist\" wstoken=\"%TOKEN%\"/></params>"),
       L"sec-attribute-6"},
      {"deep inside an element named as a secret", L"r7",
       request(L"r7", L"OnDeviceId", L"<secret><a><b note=\"%TOKEN%\"/></a></secret>"), L"sec-deep-7"},
      {"the text of an element named as a password", L"r8",
       request(L"r8", L"OnNowPlayingView", L"<params><param name=\"password\">%TOKEN%</param></params>"),
       L"sec-text-8"},
      {"a client secret on the name element", L"r9",
       L"<request type=\"sync\" row=\"r9\"><call name=\"OnDeviceId\" client_secret=\"%TOKEN%\"/></request>",
       L"sec-client-9"},
      {"a renewal's parameter of another tag, after the first", L"r10",
       request(L"r10", L"OnReauthorizeToken",
               L"<params><param name=\"kind\" value=\"again\"/><value name=\"fresh\" value=\"%TOKEN%\"/></params>"),
       L"sec-renewal-10"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(TokenIs(row.secret));
    std::unique_ptr<std::wstring> answer = Send(row.request);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(*answer, L"");
    // A sign-in runs later, on this thread: until it has, it stands for the next one, which
    // would be refused unlogged.
    DrainQueues(*gui_);
  }
  Settle(*gui_, 20000);
  const std::string logs = Logs();
  const std::vector<std::string> lines = RequestLines(logs);
  for (const auto& row : rows) {
    EXPECT_EQ(logs.find(Narrow(row.secret)), std::string::npos) << row.label << " was logged";
    // the request was logged, without the secret
    const std::string mark = "row=\"" + Narrow(row.row) + "\"";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(mark) != std::string::npos; }),
              1)
        << row.label;
  }
}

// ---- a page of another origin

TEST_F(PageBridgeTest, APageOfAnotherOriginGetsNothingDone) {
  Start();
  ScriptedPlayer& player = jukebox_->player;
  player.radio = true;
  player.playing = true;
  gui_->SetStation(L"Jazz", L"77", L"3");
  gui_->SetUserLevel(2);
  lumetra::IRadio* radio = world_->Jukebox()->GetRadio();
  const std::wstring accountBefore = radio->GetAccountID();
  const int radioLevelBefore = radio->GetUserLevel();
  const std::wstring foreignVersion = W(fake_.Url("/download/foreign-setup"));
  // Every request of the table, each as the service's page would send it.
  const std::vector<std::wstring> requests = {
      Request(L"BanCurrentArtist"),
      Request(L"Log", {{L"data", L"foreign line"}}),
      L"<request type=\"sync\"><call name=\"LogQoSEvent\"><params><param><event name=\"Foreign\"/></param></params>"
      L"</call></request>",
      Request(L"Play"),
      Request(L"SetStation", {{L"stationname", L"Foreign"}, {L"stationid", L"666"}}, L"async",
              L"<onsuccess>foreign()</onsuccess>"),
      Request(L"SetView"),
      Request(L"OnAdDismiss"),
      Request(L"OnAddToFavorites", {{L"sid", L"77"}}),
      Request(L"OnLogin", {{L"level", L"15"}, {L"accountid", L"6666"}, {L"wstoken", L"foreign-token"}}),
      Request(L"OnLogout"),
      Request(L"OnNowPlayingView", {{L"current", L"foreign"}}),
      Request(L"OnPreferredSize", {{L"width_pixels", L"1"}, {L"height_pixels", L"1"}}),
      Request(L"OnReauthorizeToken", {{L"token", L"foreign-token"}}),
      Request(L"OnRemoveFromFavorites", {{L"sid", L"77"}}),
      Request(L"OnNewJukeboxVersion", {{L"update", L"force"}, {L"url", foreignVersion}}),
      Request(L"OnWebUIReady", {{L"listener", L"foreignListener"}}, L"async", L"<onsuccess>foreign()</onsuccess>"),
      Request(L"OnDeviceId", {{L"id", L"FOREIGN"}}),
  };
  ASSERT_EQ(requests.size(), 17u);
  std::string script = "function foreignListener(t) { window.external.OnWebPageEvent('<stolen/>'); }\n";
  for (const std::wstring& request : requests)
    script += "window.external.OnWebPageEvent('" + Narrow(Literal(request)) + "');\n";
  fake_.SetWebPage("/webui/elsewhere.html", "text/html",
                   "<html><head><script>" + script + "</script></head><body></body></html>");
  const std::wstring foreign = W("http://" + fake_.ForeignHost() + "/webui/elsewhere.html");

  Settle(*gui_, 20000);
  size_t events = gui_->Events().size(), posted = gui_->Posted().size(), browserLines = app_->BrowserLines().size(),
         qos = app_->Qos().size();
  size_t calls = Calls().size();

  // Through the browser: the foreign page runs its script, then the service's page comes back.
  gui_->GetBrowser()->Navigate(foreign);
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& bag : gui_->EventsNamed(L"OnBrowserNavigateComplete"))
      if (*bag.GetStringPtr(L"url") == foreign) return true;
    return false;
  }));
  // the page keeps its address bar: a message to the page now is not sent to it
  gui_->SendPageMessage(L"Secret", {{L"token", L"page-token"}});
  gui_->GetBrowser()->Navigate(PlayerUrl());
  size_t navigations = gui_->EventsNamed(L"OnBrowserNavigateComplete").size();
  ASSERT_TRUE(PumpUntil([&] { return gui_->EventsNamed(L"OnBrowserNavigateComplete").size() > navigations; }));
  ASSERT_TRUE(Ask(L"tell('<back/>')", L"<back/>"));

  // Straight to the bridge, as if the browser had let the foreign page's calls through.
  gui_->BrowserEventOnNavigateComplete(foreign);
  for (const std::wstring& request : requests) {
    std::wstring text = request;
    gui_->BrowserEventOnCallFromWebPage(text);
    EXPECT_EQ(text, L"") << Narrow(request);
  }
  gui_->BrowserEventOnCallToWebPageWithResult(L"<request type=\"sync\"><command name=\"IsFavorite\"/></request>",
                                              L"<result>true</result>", L"javascript");
  gui_->BrowserEventOnNavigateComplete(PlayerUrl());
  Settle(*gui_, 20000);

  // Nothing was acted on: the navigations are all the skin heard of; nothing was posted but
  // their events; no state, log, quality event, address or listener changed.
  std::vector<std::wstring> names = gui_->Events();
  for (size_t i = events; i < names.size(); ++i) EXPECT_EQ(names[i], L"OnBrowserNavigateComplete");
  std::vector<PostedCommand> all = gui_->Posted();
  for (size_t i = posted; i < all.size(); ++i) EXPECT_EQ(all[i].type, "CCommandSkinEvent");
  EXPECT_EQ(gui_->GetUserLevel(), 2);
  EXPECT_EQ(radio->GetAccountID(), accountBefore);
  EXPECT_EQ(radio->GetUserLevel(), radioLevelBefore);
  EXPECT_EQ(gui_->GetStationId(), L"77");
  EXPECT_FALSE(gui_->CanAddArtists());
  EXPECT_EQ(app_->BrowserLines().size(), browserLines);
  EXPECT_EQ(app_->Qos().size(), qos);
  EXPECT_TRUE(LumetraShellExecuteTakeRecords().empty());
  std::vector<std::wstring> seen = Calls();
  for (size_t i = calls; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].find(L"foreign"), std::wstring::npos) << Narrow(seen[i]);
    EXPECT_NE(seen[i], L"<stolen/>");
  }
  for (const std::wstring& text : Heard()) EXPECT_EQ(text.find(L"Secret"), std::wstring::npos);
  int withheld = 0;
  for (const std::wstring& line : app_->DiagLines())
    if (line.rfind(L"a page message was not sent: the page shown is not the service's", 0) == 0) ++withheld;
  EXPECT_GE(withheld, 1) << "the message to the foreign page was not withheld";
  // the listener is still the service page's own
  gui_->SendPageMessage(L"StillYours");
  EXPECT_TRUE(HeardOne([](const std::wstring& h) { return h.find(L"StillYours") != std::wstring::npos; }));
  EXPECT_EQ(player.OnBrowserThread(), std::vector<std::string>{});
}

// ---- addresses of a new version

TEST_F(PageBridgeTest, ANewVersionOpensOnlyWebAddresses) {
  Start();
  const std::string root = sandbox_.Path("");
  const struct {
    const char* label;
    std::wstring url;
    bool opens;
  } rows[] = {
      {"a file address", L"file:///etc/passwd", false},
      {"a file address of a program", W("file://" + root + "/setup.sh"), false},
      {"script", L"javascript:alert(document.cookie)", false},
      {"script in capitals", L"JavaScript:alert(1)", false},
      {"a local program", L"/usr/bin/xterm", false},
      {"a program by name", L"xterm -e sh", false},
      {"a web address with a space", L"http://127.0.0.1/a b", false},
      {"data", L"data:text/html,<script>alert(1)</script>", false},
      {"the web", W(fake_.Url("/download/setup")), true},
      {"the secure web", L"https://127.0.0.1/download/setup", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    LumetraShellExecuteTakeRecords();
    std::unique_ptr<std::wstring> answer =
        Send(Request(L"OnNewJukeboxVersion", {{L"update", L"force"}, {L"url", row.url}}));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(*answer, L"");
    std::vector<LumetraShellExecuteRecord> opened = LumetraShellExecuteTakeRecords();
    if (row.opens) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].file, row.url);
    } else {
      EXPECT_TRUE(opened.empty()) << Narrow(opened.empty() ? L"" : opened[0].file);
    }
  }
}

// ---- text that must reach the page as it is

TEST_F(PageBridgeTest, TagsReachThePagesScriptAsTheyAre) {
  Start();
  gui_->SetUserLevel(2);  // ordinary page messages go to a signed-in user's page
  ASSERT_TRUE(Ask(L"echo = true; tell('<echoing/>')", L"<echoing/>"));
  const struct {
    const wchar_t* key;
    const wchar_t* attribute;
    std::wstring tag;
  } tags[] = {
      {L"ARTIST_NAME", L"artist", L"back\\slash"},
      {L"TITLE", L"title", L"it's"},
      {L"ALBUM_NAME", L"album", L"say \"hi\""},
      {L"RELEASE_YEAR", L"year", L"</script><script>alert(1)</script>"},
      {L"ARTIST_ID", L"artistid", L"line\u2028separated"},
      {L"ALBUM_ID", L"albumid", L"ends with \\"},
  };
  lumetra::IMedia* media = lumetra::factory::CreateMedia(W(sandbox_.Path("tagged.mp3")));
  for (const auto& tag : tags) media->SetAttribute(tag.key, tag.tag, 0);
  // the album art's file, under a name a folder of someone's music may well have
  const std::wstring art = W(sandbox_.Path("it's \"<art>\".jpg"));
  media->SetAttribute(L"ALBUMART", art, 0);
  gui_->PlayerEventOnPlay(media, 0);
  media->Release();

  // back through the bridge: the page's echo is the skin's current item
  std::wstring echoed;
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& bag : gui_->EventsNamed(L"OnRadioNowPlaying")) {
      const std::wstring* current = bag.GetStringPtr(L"current");
      if (current && current->find(L"OnPlay") != std::wstring::npos) echoed = *current;
    }
    return !echoed.empty();
  }));
  // what the page's script held is what the bridge got back
  EXPECT_TRUE(HeardOne([&](const std::wstring& h) { return h == echoed; }));
  CXmlNode message;
  message.Load(echoed);
  CXmlNode* track = message.Find(L"Track");
  ASSERT_NE(track, nullptr) << Narrow(echoed);
  for (const auto& tag : tags) EXPECT_EQ(track->GetAttribute(tag.attribute), tag.tag) << Narrow(tag.attribute);
  // the art as its file's address, the name as it is
  CXmlNode* artNode = track->Find(L"ART");
  ASSERT_NE(artNode, nullptr) << Narrow(echoed);
  EXPECT_EQ(artNode->GetValue(), L"file://" + art);
  CXmlNode* event = message.Find(L"event");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->GetAttribute(L"name"), L"OnPlay");
}

// ---- the with-result calls and the held-back messages

TEST_F(PageBridgeTest, TheAnswersOfCallsWithAResultBecomeSkinEvents) {
  Start();
  gui_->SetUserLevel(2);
  size_t events = gui_->Events().size();
  gui_->RadioEventOnSetStation(L"Jazz", L"77");  // asks the page whether the station is a favourite
  gui_->AddGuiCommand(new lumetra::cmd::CCommandCanAddArtist(gui_.get(), L"77", L"501"));
  ASSERT_TRUE(PumpUntil([&] {
    return !EventsSince(events, L"OnRadioIsFavorite").empty() &&
           !EventsSince(events, L"OnRadioCanAddArtistToStation").empty();
  }));
  EXPECT_EQ(*EventsSince(events, L"OnRadioIsFavorite")[0].GetStringPtr(L"favorite"), L"T");
  EXPECT_EQ(*EventsSince(events, L"OnRadioCanAddArtistToStation")[0].GetStringPtr(L"disable"), L"T");
  // the page's function got the request itself, not script text
  const std::wstring version = world_->App()->GetVersion(true, true, true, true);
  EXPECT_TRUE(HeardOne([&](const std::wstring& h) {
    return h == L"<request type=\"sync\" version=\"" + version +
                    L"\"><command name=\"IsFavorite\"><params><param name=\"sid\" value=\"77\"/></params></command>"
                    L"</request>";
  }));
}

TEST_F(PageBridgeTest, MessagesSentBeforeThePageIsReadyFollowTheVersionInOrder) {
  Start(false);
  gui_->SetUserLevel(2);
  gui_->SendPageMessage(L"First");
  gui_->SendPageMessage(L"Second", {{L"n", L"2"}});
  gui_->SendPageCommandWithResult(lumetra::CGui::PageMessageText(L"Third"));
  EXPECT_TRUE(Heard().empty());
  ASSERT_TRUE(Ask(L"ready(); tell('<readied/>')", L"<readied/>"));
  ASSERT_TRUE(HeardOne([](const std::wstring& h) { return h.find(L"Third") != std::wstring::npos; }));
  const std::wstring version = world_->App()->GetVersion(true, true, true, true);
  const std::wstring head = L"<request type=\"sync\" version=\"" + version + L"\">";
  EXPECT_EQ(Heard(),
            (std::vector<std::wstring>{
                head + L"<command name=\"JukeboxVersion\" value=\"" + version + L"\"/></request>",
                head + L"<command name=\"First\"/></request>",
                head + L"<command name=\"Second\"><params><param name=\"n\" value=\"2\"/></params></command></request>",
                head + L"<command name=\"Third\"/></request>"}));
}

// ---- the order of the page's requests

// Requests the page sends one after another take effect in that order, also when the first must
// wait for the GUI thread: a sign-in and then the page's ready give the page what was held for
// it; a device id after a sign-in, and a view after a sign-out, reach the skin after them.
TEST_F(PageBridgeTest, ThePagesRequestsTakeEffectInTheOrderItSentThem) {
  Start(false);
  gui_->SetUserLevel(-1);
  gui_->SendPageMessage(L"Held");  // held until the page is ready, then sent to a signed-in page
  const std::wstring signIn = Request(L"OnLogin", {{L"level", L"2"}, {L"username", L"ann"}});
  const std::wstring version = world_->App()->GetVersion(true, true, true, true);
  const std::wstring head = L"<request type=\"sync\" version=\"" + version + L"\">";
  const struct {
    const char* label;
    std::vector<std::wstring> requests;
    std::vector<std::wstring> events;  // these skin events came in this order
    std::vector<std::wstring> heard;   // what the page heard, in order
  } rows[] = {
      {"a sign-in, then the page's ready: the held message reaches the page",
       {signIn, Request(L"OnWebUIReady", {{L"listener", L"listener"}})},
       {L"OnRadioLogin"},
       {head + L"<command name=\"JukeboxVersion\" value=\"" + version + L"\"/></request>",
        head + L"<command name=\"Held\"/></request>"}},
      {"the same with the ready as async: the listener hears its onsuccess script after the version",
       {signIn, Request(L"OnWebUIReady", {{L"listener", L"listener"}}, L"async", L"<onsuccess>welcome()</onsuccess>")},
       {L"OnRadioLogin"},
       {head + L"<command name=\"JukeboxVersion\" value=\"" + version + L"\"/></request>", L"welcome()"}},
      {"a sign-in, then the device id",
       {signIn, Request(L"OnDeviceId", {{L"id", L"SN-42"}})},
       {L"OnRadioLogin", L"OnDeviceIdChange"},
       {}},
      {"a sign-out, then the view",
       {Request(L"OnLogout"), Request(L"OnNowPlayingView", {{L"current", L"artist"}})},
       {L"OnRadioLogout", L"OnRadioNowPlaying"},
       {}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Settle(*gui_, 20000);
    const size_t events = gui_->Events().size(), heard = Heard().size();
    ASSERT_TRUE(SendInOneGo(row.requests));
    DrainQueues(*gui_);
    std::vector<std::wstring> order;
    ASSERT_TRUE(PumpUntil([&] {
      std::vector<std::wstring> names = gui_->Events();
      order.clear();
      for (size_t i = events; i < names.size(); ++i)
        if (std::find(row.events.begin(), row.events.end(), names[i]) != row.events.end()) order.push_back(names[i]);
      return order.size() >= row.events.size();
    })) << "skin events missing";
    EXPECT_EQ(order, row.events);
    // the page's messages up to one sent last, forced: signed out too; a mark of the row's own,
    // as the page heard the rows' before it
    const std::wstring end = L"RowEnd" + std::to_wstring(++n) + L"x";
    gui_->SendPageCommand(lumetra::CGui::PageMessageText(end), true, true, true);
    ASSERT_TRUE(HeardOne([&](const std::wstring& h) { return h.find(end) != std::wstring::npos; }));
    std::vector<std::wstring> all = Heard(), got;
    for (size_t i = heard; i < all.size(); ++i)
      if (all[i].find(end) == std::wstring::npos) got.push_back(all[i]);
    EXPECT_EQ(got, row.heard);
  }
}

// A page that calls sign-in 10,000 times in a row while the GUI thread runs its loop, as the
// program's does. The sign-in under way absorbs the next ones, and the last one its repeats;
// sign-ins of ever other accounts pass only at their own low rate. The service hears a few
// sign-ins' requests at most, and the page's next call is answered.
TEST_F(PageBridgeTest, ASignInFloodReachesTheServiceOnlyAFewTimesAndThePageIsStillAnswered) {
  using lumetra::CGui;
  Start();
  LumetraBrowserSetScriptBudget(10 * 60 * 1000);  // the flood is under test, not the page's budget
  struct Restore {
    ~Restore() { LumetraBrowserSetScriptBudget(0); }
  } restore;
  const std::wstring signIn = Literal(Request(
      L"OnLogin", {{L"level", L"2"}, {L"accountid", L"ACCOUNT"}, {L"wstoken", L"tok-1"}, {L"username", L"ann"}}));
  const struct {
    const char* label;
    std::wstring call;  // the page's script of the i-th call
    bool switching;     // each call another account's
  } rows[] = {
      {"the same sign-in each time", L"tell('" + signIn + L"'.replace('ACCOUNT', '1234'))", false},
      {"another account each time", L"tell('" + signIn + L"'.replace('ACCOUNT', 'a' + i))", true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Settle(*gui_, 20000);
    const size_t requests = fake_.Requests().size();
    const size_t logins = gui_->EventsNamed(L"OnRadioLogin").size();
    const std::wstring mark = L"<flooded" + std::to_wstring(++n) + L"/>";
    const auto start = std::chrono::steady_clock::now();
    gui_->GetBrowser()->CallToWebPage(L"for (var i = 0; i < 10000; ++i) " + row.call + L"; tell('" + mark + L"');",
                                      true, L"javascript");
    ASSERT_TRUE(PumpUntil(
        [&] {
          std::lock_guard<std::mutex> hold(lock_);
          return !calls_.empty() && calls_.back() == mark;
        },
        std::chrono::minutes(5)));
    // the switches the flood's time allowed; a loaded machine makes it longer
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const size_t allowed =
        row.switching ? CGui::kAccountSwitchBurst + seconds.count() / CGui::kAccountSwitchSecs + 1 : 1;
    DrainQueues(*gui_);
    Settle(*gui_, 20000);
    const size_t signIns = gui_->EventsNamed(L"OnRadioLogin").size() - logins;
    EXPECT_GE(signIns, 1u);
    EXPECT_LE(signIns, allowed) << "in " << seconds.count() << " s";
    const size_t heard = fake_.Requests().size() - requests;
    EXPECT_LE(heard, 8 * allowed) << "the service heard " << heard << " requests";
    std::unique_ptr<std::wstring> answer = Send(Request(L"OnNowPlayingView", {{L"current", L"artist"}}));
    ASSERT_NE(answer, nullptr);
    EXPECT_NE(*answer, L"(no answer came)");
  }
  EXPECT_NE(world_->DiagLog().find("page requests to the service refused (too many, or a sign-in under way): "),
            std::string::npos);
}

// At the start a service that holds its reply to the connection probe gets, once the probe's
// deadline passes, the radio panel's page that says the radio is not reachable, as no network
// does; the service's web player page is not asked for. The platform's own limits are far past
// the test's watchdog, which lets the held reply go if the probe outlives it.
TEST_F(PageBridgeTest, AtTheStartAServiceThatHoldsItsReplyGetsTheNotReachablePage) {
  LumetraNetSetTimeouts(600000, 600000);
  struct Restore {
    ~Restore() { LumetraNetSetTimeouts(0, 0); }
  } restore;
  fake_.SetWebPage("/webplayer/webui.vm", "text/html", Page(true));
  HttpReply held = HttpReply::Text(200, "");
  held.held = true;
  fake_.Queue(FakeRadioService::kHello, held);
  std::mutex lock;
  std::condition_variable ended;
  bool done = false, released = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (ended.wait_for(hold, std::chrono::seconds(120), [&] { return done; })) return;
    released = true;
    fake_.Server().ReleaseHeld();
  });
  gui_ = MakeCommandGui();
  const std::wstring blank = L"blank.html";
  const bool shown =
      gui_ && PumpUntil([&] {
        for (const auto& bag : gui_->EventsNamed(L"OnBrowserNavigateComplete")) {
          const std::wstring& url = *bag.GetStringPtr(L"url");
          if (url.size() >= blank.size() && url.compare(url.size() - blank.size(), blank.size(), blank) == 0)
            return true;
        }
        return false;
      });
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  ended.notify_all();
  watchdog.join();
  ASSERT_NE(gui_, nullptr);
  EXPECT_TRUE(shown) << "the radio panel did not say the radio is not reachable";
  EXPECT_FALSE(released) << "the probe waited for the service";
  EXPECT_FALSE(fake_.Requests(FakeRadioService::kHello).empty()) << "no probe was sent";
  EXPECT_TRUE(fake_.Requests("/webplayer/webui.vm").empty()) << "the service's page was asked for";
  const std::string page = ReadFile(Narrow(world_->App()->GetAppDataFile(L"browser.blankpage")));
  EXPECT_NE(page.find("The radio is not reachable."), std::string::npos) << page;
  fake_.Server().ReleaseHeld();
}

// A sign-in while the service holds its replies: the hello-world ping and the peek at the
// station the idle radio player will play, each on the user interface's thread, end at the
// calls' deadline (the setting, here a second; the platform's own limits far past the test's
// watchdog, which lets the held replies go if a call outlives it); the skin hears of the
// sign-in with nothing peeked, and the page's next call is answered.
TEST_F(PageBridgeTest, ASignInWhileTheServiceHoldsItsRepliesEndsAtTheCallsDeadlines) {
  LumetraNetSetTimeouts(600000, 600000);
  struct Restore {
    ~Restore() { LumetraNetSetTimeouts(0, 0); }
  } restore;
  lumetra::settings::CGlobalSettings(KEY_WRITE).SetInt(L"settings.radio.guicallmsecs", 1000);
  Start();
  jukebox_->player.radio = true;
  lumetra::settings::CUserSettings().SetString(L"RadioStationID", L"77");
  HttpReply held = HttpReply::Text(200, "");
  held.held = true;
  fake_.Queue(FakeRadioService::kHello, held);
  fake_.Queue(FakeRadioService::kPeek, held);
  std::mutex lock;
  std::condition_variable ended;
  bool done = false, released = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (ended.wait_for(hold, std::chrono::seconds(120), [&] { return done; })) return;
    released = true;
    do fake_.Server().ReleaseHeld();  // the ping's, then the peek's
    while (!ended.wait_for(hold, std::chrono::seconds(1), [&] { return done; }));
  });
  const size_t logins = gui_->EventsNamed(L"OnRadioLogin").size();
  const size_t peeks = gui_->EventsNamed(L"OnRadioPeekNextTrack").size();
  ASSERT_NE(Send(Request(L"OnLogin", {{L"level", L"2"}, {L"accountid", L"1234"}, {L"username", L"ann"}})), nullptr);
  const bool signedIn =
      PumpUntil([&] { return gui_->EventsNamed(L"OnRadioLogin").size() > logins; }, std::chrono::minutes(1));
  std::unique_ptr<std::wstring> answer = Send(Request(L"OnNowPlayingView", {{L"current", L"artist"}}));
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  ended.notify_all();
  watchdog.join();
  EXPECT_TRUE(signedIn) << "the skin never heard of the sign-in";
  EXPECT_FALSE(released) << "a call waited for the service";
  EXPECT_FALSE(fake_.Requests(FakeRadioService::kHello).empty()) << "no ping was sent";
  EXPECT_FALSE(fake_.Requests(FakeRadioService::kPeek).empty()) << "no peek was sent";
  std::vector<GuiLib::CPropBag> peeked = gui_->EventsNamed(L"OnRadioPeekNextTrack");
  ASSERT_GT(peeked.size(), peeks);
  EXPECT_EQ(*peeked.back().GetStringPtr(L"title"), L"");
  const std::string log = world_->DiagLog();
  EXPECT_NE(log.find("PingTrack() failed; ignored."), std::string::npos);
  EXPECT_NE(log.find("Call to PeekTrack() failed: "), std::string::npos);
  ASSERT_NE(answer, nullptr);
  EXPECT_NE(*answer, L"(no answer came)");
  fake_.Server().ReleaseHeld();
}

// ---- the sign-in and page commands

// Each sign-in and page command gives the page its message, and only that: the request its
// listener hears, or an answer's own text; the radio client's verdicts from the service's
// statuses arrive the same way, a stop first where the player must stop; a sign-out reports the
// station change and stops before the page hears of it.
TEST_F(PageBridgeTest, EachPageCommandGivesThePageItsMessage) {
  Start();
  gui_->SetUserLevel(2);
  ScriptedPlayer& player = jukebox_->player;
  player.pagesSent = [this] { return gui_->Pages().size(); };
  lumetra::IRadio* radio = world_->Jukebox()->GetRadio();
  radio->SetAccountID(L"1234");
  lumetra::CGui* gui = gui_.get();
  const std::wstring version = world_->App()->GetVersion(true, true, true, true);
  auto request = [&](const std::wstring& command) {
    return L"<request type=\"sync\" version=\"" + version + L"\">" + command + L"</request>";
  };
  // the service answers the next rating with the status, which the radio client reports
  auto verdict = [&](int status) {
    return [&, status] {
      fake_.QueueStatus(FakeRadioService::kRatings, status);
      try {
        radio->RateTrack(lumetra::TrackRating{});
      } catch (const lumetra::err::CException&) {
        // the client's own failure after it reported the status
      }
    };
  };
  auto post = [gui](std::function<lumetra::cmd::CCommand*()> make) {
    return [gui, make] { gui->AddGuiCommand(make()); };
  };
  struct Row {
    const char* label;
    std::function<void()> act;
    std::vector<std::wstring> heard;    // all the page heard, in order
    std::vector<std::string> sequence;  // the player's calls
  } rows[] = {
      {"the service bumps the user", verdict(444), {request(Command(L"BumpUser"))}, {"Stop after 0 page messages"}},
      {"the service forces a sign-up", verdict(445), {request(Command(L"RadioLogout", {{L"status", L"445"}}))}, {}},
      {"the service finds illegal skipping",
       verdict(403),
       {request(Command(L"RadioLogout", {{L"status", L"403"}}))},
       {"Stop after 0 page messages"}},
      {"BumpUser",
       post([gui] { return new lumetra::cmd::CCommandBumpUser(gui); }),
       {request(Command(L"BumpUser"))},
       {}},
      {"ForceSignUp",
       post([gui] { return new lumetra::cmd::CCommandForceSignUp(gui); }),
       {request(Command(L"RadioLogout", {{L"status", L"445"}}))},
       {}},
      {"IllegalSkipping",
       post([gui] { return new lumetra::cmd::CCommandIllegalSkipping(gui); }),
       {request(Command(L"RadioLogout", {{L"status", L"403"}}))},
       {}},
      {"Logout",
       post([gui] { return new lumetra::cmd::CCommandLogout(gui); }),
       {request(Command(L"RadioLogout"))},
       {"ReportStationChange after 0 page messages", "Stop after 0 page messages"}},
      {"CanAddArtist asks with a result",
       post([gui] { return new lumetra::cmd::CCommandCanAddArtist(gui, L"77", L"501"); }),
       {request(Command(L"CanAddArtistToStation", {{L"sid", L"77"}, {L"aid", L"501"}}))},
       {}},
      {"WebReturnCode async calls the listener with the text",
       post([gui] { return new lumetra::cmd::CCommandWebReturnCode(gui, L"async", L"stationSet(88)"); }),
       {L"stationSet(88)"},
       {}},
      {"WebReturnCode sync drops the answer",
       post([gui] { return new lumetra::cmd::CCommandWebReturnCode(gui, L"sync", L"stationSet(89)"); }),
       {},
       {}},
      {"WebReturnCode of an unknown type fails on the queue, which goes on",
       post([gui] { return new lumetra::cmd::CCommandWebReturnCode(gui, L"later", L"stationSet(90)"); }),
       {},
       {}},
  };
  // the page's own start-up request is heard before any row's messages, however late it comes
  ASSERT_TRUE(HeardOne([](const std::wstring& h) { return h.find(L"JukeboxVersion") != std::wstring::npos; }));
  int row = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Settle(*gui_, 20000);
    gui_->ClearPages();
    player.TakeSequence();
    size_t before = Heard().size();
    r.act();
    DrainQueues(*gui_);
    // what the page hears in order: all of the row's messages come before its end
    const std::wstring end = L"RowEnd" + std::to_wstring(++row);
    gui_->SendPageMessage(end);
    ASSERT_TRUE(HeardOne([&](const std::wstring& h) { return h.find(end) != std::wstring::npos; }));
    std::vector<std::wstring> all = Heard(), heard;
    for (size_t i = before; i < all.size(); ++i)
      if (all[i].find(L"RowEnd") == std::wstring::npos) heard.push_back(all[i]);
    EXPECT_EQ(heard, r.heard);
    EXPECT_EQ(player.TakeSequence(), r.sequence);
  }

  // the page's renewed token goes with the radio client's next request to the service
  gui_->AddGuiCommand(new lumetra::cmd::CCommandReauthorize(gui, L"tok-renewed-7"));
  DrainQueues(*gui_);
  size_t requests = fake_.Requests().size();
  radio->RateTrack(lumetra::TrackRating{});
  std::vector<FakeRadioRequest> sent = fake_.Requests();
  ASSERT_GT(sent.size(), requests);
  EXPECT_EQ(sent.back().raw.Header("qorv-authorization"), "tok-renewed-7");
}

}  // namespace page_bridge_test
