// The play-reporting plug-in as the media player meets it: registered by the register tool (a
// real child process) into the sandbox's registry, created by class id, handed the core of
// the platform's media-player control playing real WAV files on the null sink, and finally
// released, which writes its "wmpplay" events to a play-log file.
#include <win/atlcom.h>
#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/registry.h>
#include <win/window.h>
#include <win/wmp.h>

#include "testing/AudioFiles.h"
#include "testing/ChildProcess.h"
#include "testing/MessagePump.h"
#include "testing/RegistryReads.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumetra::testing::KeyExists;
using lumetra::testing::ProgramFolder;
using lumetra::testing::RegistryValue;

// Must equal CLSID_Scrobbler and the id in the registry script; the two key paths below spell the
// same id out again.
constexpr CLSID kScrobbler = ::lumetra::com_detail::ParseGuid("81f1c618-d687-48ef-83ea-9c08cfad744c");
const wchar_t kClassKey[] = L"CLSID\\{81f1c618-d687-48ef-83ea-9c08cfad744c}";
const wchar_t kPluginKey[] = L"SOFTWARE\\Microsoft\\MediaPlayer\\UIPlugins\\{81f1c618-d687-48ef-83ea-9c08cfad744c}";

// Raised by the window procedure in RegistrationTellsRunningPlayers, which zeroes it just before
// the calls it counts.
int g_broadcasts = 0;

std::string Library() { return ProgramFolder() + "/liblumetra.scrobbler.so"; }

// Returns the tool's exit code, 0 when the entry point succeeded. The tool is a separate process,
// so the tests see its work through the sandbox's registry and not through memory.
int RegisterTool(bool unregister) {
  std::vector<std::string> args = {"-s"};
  if (unregister) args.push_back("-u");
  args.push_back(Library());
  return lumetra::testing::WaitForExit(lumetra::testing::StartProgram(ProgramFolder() + "/regsvr32", args));
}

// Copies character by character, which is enough for the ASCII key names it prints.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// One event of a play log: its attributes by name, in file order.
struct PlayEvent {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  // An absent attribute gives a marker instead of an empty text, because an empty value is a valid
  // result: the table test expects composer to be there and empty.
  std::string Get(const std::string& key) const {
    for (const auto& [k, v] : attributes)
      if (k == key) return v;
    return "<missing>";
  }
};

// A plain text scan that relies on the writer's exact form: name first, double quotes, and a
// closing tag for each event. Values are returned as they stand in the file, with no XML entities
// decoded.
std::vector<PlayEvent> ParseEvents(const std::string& text) {
  std::vector<PlayEvent> events;
  size_t at = 0;
  while ((at = text.find("<event name=\"", at)) != std::string::npos) {
    PlayEvent event;
    // The opening text is 13 characters long, so the name starts at at + 13. For an event named
    // wmpplay the closing quote is at at + 20, and 20 - 13 gives the 7 characters to copy.
    size_t nameEnd = text.find('"', at + 13);
    event.name = text.substr(at + 13, nameEnd - at - 13);
    // Bounds the attribute search, since find would otherwise run on into the next event and add
    // its attributes to this one.
    size_t end = text.find("</event>", at);
    size_t a = at;
    while ((a = text.find("<attribute name=\"", a)) != std::string::npos && a < end) {
      // The same arithmetic as for the event's name: 17 characters come before an attribute's name
      // and 7 before its value. The search goes on from the value's closing quote.
      size_t n0 = a + 17, n1 = text.find('"', n0);
      size_t v0 = text.find("value=\"", n1) + 7, v1 = text.find('"', v0);
      event.attributes.emplace_back(text.substr(n0, n1 - n0), text.substr(v0, v1 - v0));
      a = v1;
    }
    events.push_back(event);
    at = end;
  }
  return events;
}

// A core that hands out the real control's core but whose items fail one item-info read for
// one file: what a broken tag looks like to the plug-in.
class FailingInfoMedia : public CComObjectRootEx<CComSingleThreadModel>, public IWMPMedia {
public:
  BEGIN_COM_MAP(FailingInfoMedia)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IWMPMedia)
  END_COM_MAP()
  HRESULT GetTypeInfoCount(UINT* count) override { return inner->GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT get_isIdentical(IWMPMedia* other, VARIANT_BOOL* same) override { return inner->get_isIdentical(other, same); }
  HRESULT get_sourceURL(BSTR* url) override { return inner->get_sourceURL(url); }
  HRESULT get_duration(double* seconds) override { return inner->get_duration(seconds); }
  HRESULT getItemInfo(BSTR name, BSTR* value) override {
    // The code has its top bit set, so FAILED holds in the plug-in's Record and it throws "get
    // item info failed.". Other item names still reach the real item, so the reads before the
    // failing one succeed.
    if (std::wstring(name, SysStringLen(name)) == failing) return static_cast<HRESULT>(0xC00D1054L);
    return inner->getItemInfo(name, value);
  }
  CComPtr<IWMPMedia> inner;
  std::wstring failing;
};

// Stands between the plug-in and the real control. Both inner and failingFile must be set before
// it is handed to SetCore, because nearly every method forwards to inner without a check.
class FailingInfoCore : public CComObjectRootEx<CComSingleThreadModel>,
                        public IWMPCore,
                        public IConnectionPointContainer {
public:
  BEGIN_COM_MAP(FailingInfoCore)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IWMPCore)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()
  HRESULT GetTypeInfoCount(UINT* count) override { return inner->GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT close() override { return inner->close(); }
  HRESULT get_controls(IWMPControls** out) override { return inner->get_controls(out); }
  HRESULT get_settings(IWMPSettings** out) override { return inner->get_settings(out); }
  // Looks at the current item's address on each call and wraps just the items whose address
  // contains failingFile. The others are handed out as the control's own objects.
  HRESULT get_currentMedia(IWMPMedia** out) override {
    CComPtr<IWMPMedia> media;
    HRESULT hr = inner->get_currentMedia(&media);
    if (FAILED(hr) || !media) return hr;
    BSTR url = nullptr;
    media->get_sourceURL(&url);
    std::wstring text(url, SysStringLen(url));
    SysFreeString(url);
    // Detach passes the reference held by the smart pointer to the caller. Without it the item
    // would be released once here and again by the plug-in.
    if (text.find(failingFile) == std::wstring::npos) {
      *out = media.Detach();
      return hr;
    }
    CComObject<FailingInfoMedia>* wrapped = nullptr;
    CComObject<FailingInfoMedia>::CreateInstance(&wrapped);
    wrapped->inner = media;
    wrapped->failing = L"WM/Composer";
    // CreateInstance leaves the new object with a count of zero. This reference belongs to the
    // caller, and the plug-in gives it back at the end of Record.
    wrapped->AddRef();
    *out = wrapped;
    return S_OK;
  }
  HRESULT get_currentPlaylist(IWMPPlaylist** out) override { return inner->get_currentPlaylist(out); }
  HRESULT put_currentPlaylist(IWMPPlaylist* list) override { return inner->put_currentPlaylist(list); }
  HRESULT get_versionInfo(BSTR* out) override { return inner->get_versionInfo(out); }
  HRESULT get_network(IWMPNetwork** out) override { return inner->get_network(out); }
  HRESULT get_error(IWMPError** out) override { return inner->get_error(out); }
  HRESULT get_status(BSTR* out) override { return inner->get_status(out); }
  HRESULT get_isOnline(VARIANT_BOOL* out) override { return inner->get_isOnline(out); }
  HRESULT get_playState(WMPPlayState* out) override { return inner->get_playState(out); }
  // Hands out the real control's connection point, so the plug-in gets genuine play-state events
  // and only its item reads pass through the wrapper.
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    CComQIPtr<IConnectionPointContainer> points(inner);
    return points->FindConnectionPoint(iid, point);
  }
  CComPtr<IWMPCore> inner;
  std::wstring failingFile;
};

// Watches the control's play states beside the plug-in, so the test knows when to act.
class StateWatch : public CComObjectRootEx<CComSingleThreadModel>, public LumetraWMPEventsBase {
public:
  BEGIN_COM_MAP(StateWatch)
  COM_INTERFACE_ENTRY(IWMPEvents)
  END_COM_MAP()
  std::vector<LONG> states;
  // Tells the seek row that the position change has been delivered, so it can let the clock run
  // again.
  long positions = 0;
  void PlayStateChange(LONG state) override { states.push_back(state); }
  // Counts since states was last cleared, not since the last wait: waiting for the second end of a
  // two-track list means asking for 2.
  long Count(LONG state) const { return static_cast<long>(std::count(states.begin(), states.end(), state)); }
  void PositionChange(double, double) override { ++positions; }
};

// Each test starts with a registered plug-in library and a control that the watch already listens
// to. The plug-in itself is made later by CreatePlugin, so a test can choose which core it gets.
class ScrobblerTest : public lumetra::testing::SandboxTest {
public:  // the table's steps drive the control through the fixture
  void SetUp() override {
    // Chosen before the control is created, so the plays need no sound device.
    setenv("LUMETRA_AUDIO_SINK", "null", 1);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // CoCreateInstance finds the plug-in through the registry, so this has to come before any
    // CreatePlugin.
    ASSERT_EQ(RegisterTool(false), 0);
    ASSERT_EQ(CoCreateInstance(CLSID_WindowsMediaPlayer, nullptr, CLSCTX_INPROC_SERVER, IID_IWMPPlayer2,
                               reinterpret_cast<void**>(&player)),
              S_OK);
    player->get_controls(&controls);
    player->get_currentPlaylist(&list);
    CComObject<StateWatch>* made = nullptr;
    CComObject<StateWatch>::CreateInstance(&made);
    // The object arrives with a count of zero, and this assignment takes the reference that keeps
    // it alive. The raw pointer is kept for the Advise call below, which needs the IWMPEvents
    // base.
    watch = made;
    CComQIPtr<IConnectionPointContainer> points(player);
    ASSERT_EQ(points->FindConnectionPoint(IID_IWMPEvents, &point), S_OK);
    ASSERT_EQ(point->Advise(static_cast<IWMPEvents*>(made), &cookie), S_OK);
  }
  void TearDown() override {
    // A test that stops early may leave the clock held, so it is freed before anything is taken
    // down.
    LumetraMediaHoldGraphs(FALSE);
    // The plug-in goes first, while the control it may still be connected to exists. The watch is
    // disconnected next, then the control is closed and its last messages are run before the
    // pointers are let go.
    plugin.Release();
    if (point) point->Unadvise(cookie);
    point.Release();
    if (player) player->close();
    lumetra::testing::PumpPending();
    controls.Release();
    list.Release();
    player.Release();
    watch.Release();
    // With a delay of 0, COM may unload idle libraries at once. It asks their DllCanUnloadNow, so
    // this follows the releases that bring the lock counts down, and it must come before
    // CoUninitialize.
    CoFreeUnusedLibrariesEx(0, 0);
    CoUninitialize();
    setenv("LUMETRA_AUDIO_SINK", "null", 1);  // the test main's choice
  }

  // A null core is allowed: SetCore then returns S_OK without connecting to anything. As in the
  // other helpers, a failed ASSERT leaves only this function and not the test that called it.
  void CreatePlugin(IWMPCore* core) {
    ASSERT_EQ(CoCreateInstance(kScrobbler, nullptr, CLSCTX_INPROC_SERVER, IID_IWMPPluginUI,
                               reinterpret_cast<void**>(&plugin)),
              S_OK);
    ASSERT_EQ(plugin->SetCore(core), S_OK);
  }
  // What the player does when it lets the plug-in go; the play log is written then.
  void ReleasePlugin() {
    ASSERT_EQ(plugin->SetCore(nullptr), S_OK);
    // This drops the last reference, so FinalRelease runs and uninitializes the application
    // object. Read PlayLog only after this call.
    plugin.Release();
  }

  // Runs this thread's messages until the control reported the state so many times; the
  // bound only catches a hang.
  void PumpUntil(LONG state, long times = 1) {
    // The states are gathered by the watch from events that arrive as messages, so the thread has
    // to pump and not just sleep. The extra PumpPending afterwards runs what is still queued
    // behind the awaited state.
    ASSERT_TRUE(lumetra::testing::PumpUntil([&] { return watch->Count(state) >= times; }))
        << "never saw state " << state;
    lumetra::testing::PumpPending();
  }

  // Plays on a held clock until the first item is playing, so the next call lands mid-play.
  void PlayHeld() {
    // Held before play() is called: the tones last well under a second and could be over before
    // the test acts. The 1024 frames allowed below are enough to reach the playing state, and
    // RunFree lets the rest run.
    LumetraMediaHoldGraphs(TRUE);
    controls->play();
    LumetraMediaAllowFrames(1024);
    PumpUntil(wmppsPlaying);
  }
  void RunFree() { LumetraMediaHoldGraphs(FALSE); }

  // The tags are built from the file name up to its first dot, so "a.wav" gives "Title a", "Artist
  // a" and so on, which the table test rebuilds from the stem. No composer is written.
  std::string Tone(const std::string& name, double seconds) {
    std::string path = sandbox_.Path(name);
    std::string stem = name.substr(0, name.find('.'));
    EXPECT_TRUE(lumetra::testing::MakeTone(path,
                                           "pcm_s16le -metadata title=\"Title " + stem +
                                               "\" -metadata artist=\"Artist " + stem + "\" -metadata album=\"Album " +
                                               stem + "\" -metadata genre=\"Genre " + stem + "\"",
                                           seconds, 440))
        << name;
    return path;
  }
  // The control makes the item and the item joins its current playlist, so a later play() reaches
  // it in the order added. The path is widened character by character, which suits the ASCII names
  // used here.
  void Add(const std::string& file) {
    CComQIPtr<IWMPCore3> core(player);
    std::wstring url(file.begin(), file.end());
    BSTR text = SysAllocString(url.c_str());
    CComPtr<IWMPMedia> media;
    core->newMedia(text, &media);
    SysFreeString(text);
    list->appendItem(media);
  }

  // The events of the one play log the plug-in wrote.
  std::vector<PlayEvent> PlayLog() {
    std::vector<PlayEvent> events;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_.Root())) {
      std::string name = entry.path().filename().string();
      // rfind with position 0 can match only at the start, so this asks for names that begin with
      // "playlog." and end in ".xml".
      if (name.rfind("playlog.", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".xml") {
        ++files;
        events = ParseEvents(lumetra::testing::ReadFile(entry.path().string()));
      }
    }
    EXPECT_LE(files, 1) << "one play log per release";
    return events;
  }
  // Joins the diagnostic logs found anywhere under the sandbox, in no fixed order, so look for
  // texts in it and not for the order between files.
  std::string DiagLog() {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_.Root())) {
      std::string name = entry.path().filename().string();
      if (name.find(".diag.log") != std::string::npos) text += lumetra::testing::ReadFile(entry.path().string());
    }
    return text;
  }

  CComPtr<IWMPPlayer2> player;
  CComPtr<IWMPControls> controls;
  CComPtr<IWMPPlaylist> list;
  CComPtr<CComObject<StateWatch>> watch;
  CComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  CComPtr<IWMPPluginUI> plugin;
};

TEST_F(ScrobblerTest, RegistrationWritesTheKeysAndUnregistrationKeepsTheParents) {
  EXPECT_EQ(RegistryValue(HKEY_CLASSES_ROOT, kClassKey, nullptr), L"Scrobbler Class");
  EXPECT_EQ(RegistryValue(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\InprocServer32", nullptr), [] {
    std::string path = Library();
    return std::wstring(path.begin(), path.end());
  }());
  EXPECT_EQ(RegistryValue(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\InprocServer32", L"ThreadingModel"),
            L"Apartment");
  EXPECT_EQ(RegistryValue(HKEY_LOCAL_MACHINE, kPluginKey, L"FriendlyName"), L"res://scrobbler.dll/RT_STRING/#102");
  EXPECT_EQ(RegistryValue(HKEY_LOCAL_MACHINE, kPluginKey, L"Description"), L"res://scrobbler.dll/RT_STRING/#103");
  // The script writes this value as a number (d), and the helper shows a number as # followed by
  // its decimal digits.
  EXPECT_EQ(RegistryValue(HKEY_LOCAL_MACHINE, kPluginKey, L"Capabilities"), L"#1073741825");

  ASSERT_EQ(RegisterTool(true), 0);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kPluginKey));
  // Removal must stop at the plug-in's own keys. Each parent here is marked NoRemove in the
  // script, and losing that mark on one would make this loop or the CLSID check fail.
  for (const wchar_t* parent : {L"SOFTWARE", L"SOFTWARE\\Microsoft", L"SOFTWARE\\Microsoft\\MediaPlayer",
                                L"SOFTWARE\\Microsoft\\MediaPlayer\\UIPlugins"})
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, parent)) << Narrow(parent);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
}

// The players in this process hear of a registration through the broadcast.
TEST_F(ScrobblerTest, RegistrationTellsRunningPlayers) {
  struct Seen {
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
      // The message number is given out at run time for the name, the same to all who ask, so it
      // is looked up here and cannot be a case label.
      if (message == RegisterWindowMessageA("WMPlayer_PluginAddRemove")) ++g_broadcasts;
      return DefWindowProcW(window, message, wParam, lParam);
    }
  };
  WNDCLASSW wc{};
  wc.lpfnWndProc = Seen::Proc;
  wc.lpszClassName = L"ScrobblerTestPlayer";
  RegisterClassW(&wc);
  // Created without a parent, because HWND_BROADCAST reaches top-level windows only; a child or
  // message-only window would hear nothing.
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"player", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  CComPtr<IClassFactory> factory;
  // Asking for the class object makes COM load the library. The factory pointer then stays in
  // scope while the entry points are called directly.
  ASSERT_EQ(CoGetClassObject(kScrobbler, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // the library is loaded now; its entry point is what the register tool calls
  typedef HRESULT (*EntryPoint)();
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so the test calls
  // the copy COM loaded and not a second one. The handle counts as a reference, which dlclose
  // gives back.
  auto* handle = dlopen(Library().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(handle);
  auto doRegister = reinterpret_cast<EntryPoint>(dlsym(handle, "DllRegisterServer"));
  auto doUnregister = reinterpret_cast<EntryPoint>(dlsym(handle, "DllUnregisterServer"));
  ASSERT_TRUE(doRegister && doUnregister);
  g_broadcasts = 0;
  EXPECT_EQ(doRegister(), S_OK);
  EXPECT_EQ(doUnregister(), S_OK);
  // The entry points post the broadcast and do not wait for it, so the window procedure runs only
  // when messages are pumped. One message from each call makes the expected 2.
  lumetra::testing::PumpPending();
  EXPECT_EQ(g_broadcasts, 2);
  dlclose(handle);
  DestroyWindow(window);
}

// The rows share the fixture's control and WAV files, but each has its own sandbox and its own
// plug-in object. That is why addresses are checked against sandbox_ while logs are looked for
// under fresh.
TEST_F(ScrobblerTest, PlaysOfTheControlBecomeWmpplayEvents) {
  std::string a = Tone("a.wav", 0.3), b = Tone("b.wav", 0.4);
  struct Row {
    const char* label;
    std::vector<std::string> files;
    std::function<void(ScrobblerTest&)> drive;
    // per expected event: file stem, skip, seek, pause
    std::vector<std::array<std::string, 4>> expected;
  } rows[] = {
      {"a track played to its end",
       {a},
       [](ScrobblerTest& t) {
         t.controls->play();
         // The end state records the play and clears the playing flag, so the states that follow,
         // including the stop() after each row, add no second event and do not mark a skip.
         t.PumpUntil(wmppsMediaEnded);
       },
       {{"a", "false", "false", "false"}}},
      {"paused and resumed, then ended",
       {a},
       [](ScrobblerTest& t) {
         t.PlayHeld();
         t.controls->pause();
         // The resume reports playing again without an event in between, so the row expects one
         // event, and the pause flag set earlier is still up when the track ends.
         t.controls->play();
         t.RunFree();
         t.PumpUntil(wmppsMediaEnded);
       },
       {{"a", "false", "false", "true"}}},
      {"a seek marks that play only",
       {a, b},
       [](ScrobblerTest& t) {
         t.PlayHeld();
         t.controls->put_currentPosition(0.05);
         // A few more frames let the control report the new position. Waiting for that report
         // before running free makes sure the seek flag is set while a is still playing; reported
         // later, it would mark b.
         LumetraMediaAllowFrames(1024);
         lumetra::testing::PumpUntil([&t] { return t.watch->positions != 0; });
         t.RunFree();
         t.PumpUntil(wmppsMediaEnded, 2);
       },
       {{"a", "false", "true", "false"}, {"b", "false", "false", "false"}}},
      {"next while a track plays",
       {a, b},
       [](ScrobblerTest& t) {
         t.PlayHeld();
         // Leaving a playing track reports state 9, which records a with skip set and clears the
         // flag, so b starts unmarked. Only b reaches its end, hence the wait for a single ended
         // state.
         EXPECT_EQ(t.controls->next(), S_OK);
         t.RunFree();
         t.PumpUntil(wmppsMediaEnded);
       },
       {{"a", "true", "false", "false"}, {"b", "false", "false", "false"}}},
      {"a stop before anything played records nothing",
       {a},
       [](ScrobblerTest& t) {
         t.controls->play();  // transitioning: nothing plays yet
         // The plug-in has not seen a playing state yet, so neither the transition nor the stop
         // records anything and the row expects no events.
         t.controls->stop();
         t.PumpUntil(wmppsStopped);
       },
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    lumetra::testing::Sandbox fresh;  // one play log per row
    // The fixture registered the plug-in in the outer sandbox, and the new one needs the keys in
    // its own registry before CreatePlugin can find the class.
    ASSERT_EQ(RegisterTool(false), 0);
    list->clear();
    // Without this the ended states of earlier rows would satisfy PumpUntil at once, before this
    // row had played.
    watch->states.clear();
    for (const std::string& file : row.files) Add(file);
    CComQIPtr<IWMPCore> core(player);
    CreatePlugin(core);
    int64_t before = static_cast<int64_t>(std::time(nullptr));
    row.drive(*this);
    controls->stop();
    // Lets the plug-in hear the last states before ReleasePlugin disconnects it.
    lumetra::testing::PumpPending();
    ReleasePlugin();
    int64_t after = static_cast<int64_t>(std::time(nullptr));

    std::vector<PlayEvent> events;
    for (const auto& entry : fs::recursive_directory_iterator(fresh.Root())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("playlog.", 0) == 0) events = ParseEvents(lumetra::testing::ReadFile(entry.path().string()));
    }
    ASSERT_EQ(events.size(), row.expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
      const PlayEvent& e = events[i];
      const auto& want = row.expected[i];
      SCOPED_TRACE("event " + std::to_string(i));
      EXPECT_EQ(e.name, "wmpplay");
      std::vector<std::string> names;
      for (const auto& [k, v] : e.attributes) names.push_back(k);
      // Compares the whole list, so a missing, additional or reordered attribute fails, not just a
      // wrong value.
      EXPECT_EQ(names, (std::vector<std::string>{"url", "title", "artist", "album", "genre", "composer", "start_time",
                                                 "end_time", "elapsed_time", "length", "skip", "seek", "pause"}));
      EXPECT_EQ(e.Get("url"), sandbox_.Path(want[0] + ".wav"));
      EXPECT_EQ(e.Get("title"), "Title " + want[0]);
      EXPECT_EQ(e.Get("artist"), "Artist " + want[0]);
      EXPECT_EQ(e.Get("album"), "Album " + want[0]);
      EXPECT_EQ(e.Get("genre"), "Genre " + want[0]);
      EXPECT_EQ(e.Get("composer"), "");  // WAV files carry no composer
      int64_t start = std::stoll(e.Get("start_time")), end = std::stoll(e.Get("end_time"));
      // The times are whole seconds, so equality must pass: a 0.3 second play often starts and
      // ends within the same second. The two clock readings around the row bound both ends.
      EXPECT_LE(before, start);
      EXPECT_LE(start, end);
      EXPECT_LE(end, after);
      EXPECT_EQ(e.Get("elapsed_time"), "0");
      // The tolerance is under half the gap between the two tones: a passes from 0.25 to 0.35 and
      // b from 0.35 to 0.45, so a length taken from the wrong track fails.
      EXPECT_NEAR(std::stod(e.Get("length")), want[0] == "a" ? 0.3 : 0.4, 0.05);
      EXPECT_EQ(e.Get("skip"), want[1]);
      EXPECT_EQ(e.Get("seek"), want[2]);
      EXPECT_EQ(e.Get("pause"), want[3]);
    }
  }
}

// A failed read queues nothing, logs why, and its flags go on to the next event.
TEST_F(ScrobblerTest, AFailingComposerReadRecordsNothingAndKeepsTheFlags) {
  std::string a = Tone("a.wav", 0.3), b = Tone("b.wav", 0.3);
  Add(a);
  Add(b);
  CComObject<FailingInfoCore>* core = nullptr;
  CComObject<FailingInfoCore>::CreateInstance(&core);
  CComPtr<IWMPCore> hold(core);
  core->inner = CComQIPtr<IWMPCore>(player);
  // The slash ties the match to the start of the file name, so only a is wrapped and b is read
  // from the real control.
  core->failingFile = L"/a.wav";
  CreatePlugin(core);
  PlayHeld();
  controls->pause();
  controls->play();
  RunFree();
  // At the end of a, Record throws on the composer, after the title, artist, album and genre
  // reads, and so before it queues the event or clears the flags. The play still counts as over,
  // and b's event carries the pause.
  PumpUntil(wmppsMediaEnded, 2);
  ReleasePlugin();

  std::vector<PlayEvent> events = PlayLog();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Get("url"), b);
  EXPECT_EQ(events[0].Get("pause"), "true") << "the failed play's flag goes on";
  std::string diag = DiagLog();
  size_t line = diag.find("error (com) recording scrobbler play event: ");
  ASSERT_NE(line, std::string::npos) << diag;
  // The search starts at the prefix found above, so the reason has to come after it in the log.
  EXPECT_NE(diag.find("get item info failed.", line), std::string::npos) << diag;
}

// SetCore(null) lets go of the core's connection; a new core is the only one heard after.
TEST_F(ScrobblerTest, ANewCoreReplacesTheOld) {
  std::string a = Tone("a.wav", 0.2);
  Add(a);
  CComPtr<IWMPPlayer2> other;
  ASSERT_EQ(CoCreateInstance(CLSID_WindowsMediaPlayer, nullptr, CLSCTX_INPROC_SERVER, IID_IWMPPlayer2,
                             reinterpret_cast<void**>(&other)),
            S_OK);
  CComQIPtr<IWMPCore> first(other);
  CreatePlugin(first);
  CComQIPtr<IWMPCore> second(player);
  // SetCore drops the old connection before it takes the new core, so no SetCore(nullptr) is
  // needed in between.
  ASSERT_EQ(plugin->SetCore(second), S_OK);
  // the first control no longer has the plug-in as its sink: its plays go unheard
  CComPtr<IWMPControls> otherControls;
  CComPtr<IWMPPlaylist> otherList;
  other->get_controls(&otherControls);
  other->get_currentPlaylist(&otherList);
  CComQIPtr<IWMPCore3> otherCore(other);
  CComPtr<IWMPMedia> media;
  BSTR url = SysAllocString(std::wstring(a.begin(), a.end()).c_str());
  otherCore->newMedia(url, &media);
  SysFreeString(url);
  otherList->appendItem(media);
  otherControls->play();
  controls->play();
  // The watch listens only to the fixture's control, so this waits for the second core's play. The
  // other control plays the same file, and the single event expected below shows that it did not
  // add one.
  PumpUntil(wmppsMediaEnded);
  otherControls->stop();
  other->close();
  ReleasePlugin();
  EXPECT_EQ(PlayLog().size(), 1u);
}

// Without a data folder the application object cannot start: the creation fails with an
// error code and nothing is thrown into the host.
TEST_F(ScrobblerTest, CreationWithoutADataFolderFailsCleanly) {
  // a file where the data folder would be: even root cannot make folders below it
  lumetra::testing::WriteFile(sandbox_.Path("blocked"), "not a folder");
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because the text getenv returns may no longer be valid after setenv. The pointer itself
  // is used later only to tell a variable that was not set from one that was.
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/blocked/data", 1);
  HRESULT hr = S_OK;
  // FinalConstruct turns exceptions from the application object's start into an HRESULT, so the
  // caller should see a failure code and a null pointer.
  EXPECT_NO_THROW(hr = CoCreateInstance(kScrobbler, nullptr, CLSCTX_INPROC_SERVER, IID_IWMPPluginUI,
                                        reinterpret_cast<void**>(&plugin)));
  // Put back before the second creation below, which needs a usable data folder, and removed again
  // if it was not set at first.
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_FALSE(plugin);
  // with the folder back the same class makes objects again
  ASSERT_EQ(
      CoCreateInstance(kScrobbler, nullptr, CLSCTX_INPROC_SERVER, IID_IWMPPluginUI, reinterpret_cast<void**>(&plugin)),
      S_OK);
}

// A resume starts the play again: the event's start time is the time of the second "playing".
TEST_F(ScrobblerTest, AResumeSetsTheStartTimeAgain) {
  std::string a = Tone("a.wav", 0.3);
  Add(a);
  CComQIPtr<IWMPCore> core(player);
  CreatePlugin(core);
  PlayHeld();
  // the clock moves on between the first start and the resume, however long that takes
  const int64_t firstStart = static_cast<int64_t>(std::time(nullptr));
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Start times are whole seconds, so the clock must show a new one before the resume. If the
  // first start reads 100, the loop ends at 101, and a start time of 101 or more can come only
  // from the second playing state. The limit of 120 seconds just catches a stuck clock.
  while (static_cast<int64_t>(std::time(nullptr)) <= firstStart) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int64_t beforeResume = static_cast<int64_t>(std::time(nullptr));
  controls->pause();
  // The pause must have arrived before play() is called, so that a second playing state follows.
  // The next wait asks for 2 because the one from PlayHeld is still counted.
  PumpUntil(wmppsPaused);
  controls->play();
  PumpUntil(wmppsPlaying, 2);
  RunFree();
  PumpUntil(wmppsMediaEnded);
  controls->stop();
  lumetra::testing::PumpPending();
  ReleasePlugin();

  std::vector<PlayEvent> events = PlayLog();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Get("pause"), "true");
  // The first check ties the start to the resume, the second rules out the first start, which was
  // no later than firstStart.
  EXPECT_GE(std::stoll(events[0].Get("start_time")), beforeResume);
  EXPECT_GT(std::stoll(events[0].Get("start_time")), firstStart);
}

TEST_F(ScrobblerTest, PluginMethodsOtherThanSetCoreAreNotImplemented) {
  // Connects to no core, since these methods do not use one; TearDown releases the plug-in.
  CreatePlugin(nullptr);
  HWND window = nullptr;
  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(plugin->Create(nullptr, &window), E_NOTIMPL);
  EXPECT_EQ(plugin->Destroy(), E_NOTIMPL);
  EXPECT_EQ(plugin->DisplayPropertyPage(nullptr), E_NOTIMPL);
  // GetProperty checks its result pointer first, so null gives E_POINTER and only a valid pointer
  // gives E_NOTIMPL.
  EXPECT_EQ(plugin->GetProperty(L"x", nullptr), E_POINTER);
  EXPECT_EQ(plugin->GetProperty(L"x", &value), E_NOTIMPL);
  EXPECT_EQ(plugin->SetProperty(L"x", &value), E_NOTIMPL);
  EXPECT_EQ(plugin->TranslateAccelerator(nullptr), E_NOTIMPL);
}

}  // namespace
