// The hosted control class over the fake control: every failing call of the control gives its
// message, operation and HRESULT; the control's playlist as [current, next]; the stop paths;
// the texts of errors and warnings.
#include "player/tests/player_fixture.h"

#include "player/WMPControlEvents.h"

#include <functional>

namespace lumetra::testing::player {
namespace {

using Urls = std::vector<std::wstring>;
// The hex literal has its top bit set, so the cast turns it into a negative HRESULT, which is what
// makes it a failure. The tests compare the caught exception against this same value to show that
// the control's answer travels through unchanged.
const HRESULT kInjected = static_cast<HRESULT>(0x80070020L);

// One failure scenario: prepare the player, make one method of the fake fail, run one operation,
// then compare the exception with the expected text and function name.
struct MessageRow {
  const char* label;
  // This is the key into the fake's failures map, so it must match the "Interface::method"
  // spelling exactly. A misspelt key injects nothing, and the row then fails because nothing was
  // thrown.
  const wchar_t* method;                     // the fake's method that fails
  // Null when a fresh player is enough. Preparation goes first because it may itself use the
  // method that is about to fail.
  std::function<void(PlayerTest&)> prepare;  // runs before the failure is set
  std::function<void(lumetra::CWMPControl&)> call;
  const wchar_t* message;
  // The function that reports the failure, which need not be the one called: SetNext with a
  // failing get_item reports GetCurrentTrackIndex, and Stop with a failing get_count reports
  // ClearPlaylist.
  const wchar_t* function;
};

// One item playing with a second queued, so SetNext and friends have something to work on.
void TwoItems(PlayerTest& t) {
  t.AddLocal({L"/music/a.mp3", L"/music/b.mp3", L"/music/c.mp3"});
  t.StartPlaying();
}
// The record goes into the queue without an event, so it is still there when the row calls
// Error(). The rows that fail on a field of the error item need such a record; those that fail on
// the count or on get_item do not.
void OneError(PlayerTest& t) { t.Fake().QueueError(1, L"d", L"u"); }
// Sets the state without firing PlayStateChange. The "stop" row needs it to reach the control's
// own stop, whereas "clear after stop" keeps the initial state and expects Stop to go on to the
// playlist.
void Playing(PlayerTest& t) { t.Fake().state = wmppsPlaying; }

// Each row runs on a player of its own, so an operation that broke off halfway cannot affect the
// next row.
TEST_F(PlayerTest, EveryFailedControlCallThrowsItsMessage) {
  using C = lumetra::CWMPControl;
  // Texts are compared exactly, down to the full stop: a failing get_count reads "get count
  // failed." from SetNext but "get count failed" from ClearPlaylist. One method fails per row, so
  // a row also records that the operation depends on that method.
  const MessageRow rows[] = {
      {"new media", L"IWMPCore3::newMedia", nullptr, [](C& c) { c.SetCurrent(L"/a.mp3"); }, L"new media failed.",
       L"CWMPControl::SetCurrent"},
      {"current playlist", L"IWMPCore::get_currentPlaylist", nullptr, [](C& c) { c.SetCurrent(L"/a.mp3"); },
       L"get current playlist failed.", L"CWMPControl::SetCurrent"},
      {"clear", L"IWMPPlaylist::clear", nullptr, [](C& c) { c.SetCurrent(L"/a.mp3"); }, L"clear failed.",
       L"CWMPControl::SetCurrent"},
      {"append", L"IWMPPlaylist::appendItem", nullptr, [](C& c) { c.SetCurrent(L"/a.mp3"); }, L"append item failed.",
       L"CWMPControl::SetCurrent"},
      {"count", L"IWMPPlaylist::get_count", nullptr, [](C& c) { c.SetNext(L"/a.mp3", true); }, L"get count failed.",
       L"CWMPControl::SetNext"},
      {"insert", L"IWMPPlaylist::insertItem", TwoItems, [](C& c) { c.SetNext(L"/x.mp3", true); },
       L"insert item failed.", L"CWMPControl::SetNext"},
      {"remove", L"IWMPPlaylist::removeItem", TwoItems, [](C& c) { c.SetNext(L"", true); }, L"remove item failed.",
       L"CWMPControl::SetNext"},
      {"queued item", L"IWMPPlaylist::get_item", TwoItems, [](C& c) { c.SetNext(L"", true); }, L"get item failed.",
       L"CWMPControl::GetCurrentTrackIndex"},
      {"identical", L"IWMPMedia::get_isIdentical", TwoItems, [](C& c) { c.SetNext(L"", true); },
       L"get identical failed.", L"CWMPControl::GetCurrentTrackIndex"},
      {"play", L"IWMPControls::play", nullptr, [](C& c) { c.Play(); }, L"play failed.", L"CWMPControl::Play"},
      {"seek", L"IWMPControls::put_currentPosition", nullptr, [](C& c) { c.Seek(1999); }, L"seek failed.",
       L"CWMPControl::Seek"},
      {"stop", L"IWMPControls::stop", Playing, [](C& c) { c.Stop(); }, L"stop failed.", L"CWMPControl::Stop"},
      {"clear after stop", L"IWMPPlaylist::get_count", nullptr, [](C& c) { c.Stop(); }, L"get count failed",
       L"CWMPControl::ClearPlaylist"},
      {"pause", L"IWMPControls::pause", nullptr, [](C& c) { c.Pause(); }, L"pause failed.", L"CWMPControl::Pause"},
      {"online", L"IWMPCore::get_isOnline", nullptr, [](C& c) { c.IsOnline(); }, L"is online failed.",
       L"CWMPControl::IsOnline"},
      {"paused", L"IWMPCore::get_playState", nullptr, [](C& c) { c.IsPaused(); }, L"get play state failed.",
       L"CWMPControl::IsPaused"},
      {"playing", L"IWMPCore::get_playState", nullptr, [](C& c) { c.IsPlaying(); }, L"get play state failed.",
       L"CWMPControl::IsPlaying"},
      {"play state", L"IWMPCore::get_playState", nullptr, [](C& c) { c.GetPlayState(); }, L"get play state failed.",
       L"CWMPControl::GetPlayState"},
      {"state for the duration", L"IWMPCore::get_playState", nullptr, [](C& c) { c.GetDurationMsecs(); },
       L"get play state failed.", L"CWMPControl::GetDurationMsecs"},
      {"seekable", L"IWMPControls::get_isAvailable", nullptr, [](C& c) { c.IsSeekable(); }, L"is seekable failed",
       L"CWMPControl::IsSeekable"},
      {"position", L"IWMPControls::get_currentPosition", nullptr, [](C& c) { c.GetPositionMsecs(); },
       L"get current position failed.", L"CWMPControl::GetPositionMsecs"},
      {"duration", L"IWMPMedia::get_duration", TwoItems, [](C& c) { c.GetDurationMsecs(); }, L"get duration failed.",
       L"CWMPControl::GetDurationMsecs"},
      {"get balance", L"IWMPSettings::get_balance", nullptr, [](C& c) { c.GetBalance(); }, L"get balance failed.",
       L"CWMPControl::GetBalance"},
      {"put balance", L"IWMPSettings::put_balance", nullptr, [](C& c) { c.SetBalance(0.5); }, L"put balance failed.",
       L"CWMPControl::SetBalance"},
      {"get volume", L"IWMPSettings::get_volume", nullptr, [](C& c) { c.GetVolume(); }, L"get volume failed.",
       L"CWMPControl::GetVolume"},
      {"put volume", L"IWMPSettings::put_volume", nullptr, [](C& c) { c.SetVolume(0.5); }, L"put volume failed.",
       L"CWMPControl::SetVolume"},
      {"network", L"IWMPCore::get_network", nullptr, [](C& c) { c.Buffering(); }, L"get network failed.",
       L"CWMPControl::Buffering"},
      {"buffering progress", L"IWMPNetwork::get_bufferingProgress", nullptr, [](C& c) { c.Buffering(); },
       L"get buffering progress failed.", L"CWMPControl::Buffering"},
      {"error object", L"IWMPCore::get_error", nullptr, [](C& c) { c.Error(); }, L"get error failed.",
       L"CWMPControl::Error"},
      {"error count", L"IWMPError::get_errorCount", nullptr, [](C& c) { c.Error(); }, L"get error count failed.",
       L"CWMPControl::Error"},
      {"error item", L"IWMPError::get_item", nullptr, [](C& c) { c.Error(); }, L"get item failed.",
       L"CWMPControl::Error"},
      {"error code", L"IWMPErrorItem::get_errorCode", OneError, [](C& c) { c.Error(); }, L"get error code failed.",
       L"CWMPControl::Error"},
      {"error description", L"IWMPErrorItem::get_errorDescription", OneError, [](C& c) { c.Error(); },
       L"get error description failed.", L"CWMPControl::Error"},
      {"custom url", L"IWMPErrorItem::get_customUrl", OneError, [](C& c) { c.Error(); }, L"get custom url failed.",
       L"CWMPControl::Error"},
      {"clear error queue", L"IWMPError::clearErrorQueue", OneError, [](C& c) { c.Error(); },
       L"clear error queue failed.", L"CWMPControl::Error"},
  };
  for (const MessageRow& row : rows) {
    SCOPED_TRACE(row.label);
    PlayerRig test;
    // The rig is a local object that the test framework does not drive, so SetUp and TearDown are
    // called by hand.
    test.SetUp();
    if (row.prepare) row.prepare(test);
    // Set only after SetUp, because creating the player already calls some of these methods. With
    // put_volume failing earlier, for example, creation would throw and SetVolume would never be
    // reached.
    test.Fake().failures[row.method] = kInjected;
    // The checks in the catch block run only if something was thrown; this flag keeps a call that
    // wrongly succeeds from passing unnoticed.
    bool threw = false;
    try {
      row.call(test.Control());
    } catch (const err::CException& e) {
      threw = true;
      EXPECT_EQ(e.GetErrorCodeString(), row.message) << row.label;
      EXPECT_EQ(e.GetFunction(), row.function) << row.label;
      EXPECT_EQ(e.GetErrorCodeHresult(), kInjected) << row.label;
    }
    EXPECT_TRUE(threw) << row.label;
    // Cleared before TearDown, so that taking the player down does not run into the injected
    // failure.
    test.Fake().failures.clear();
    test.TearDown();
  }
}

TEST_F(PlayerTest, CurrentItemWhoseAddressCannotBeReadThrows) {
  TwoItems(*this);
  Fake().failures[L"IWMPMedia::get_sourceURL"] = kInjected;
  // The handlers are called directly instead of through Fire, which would catch the exception and
  // keep it in the fake. The cast to IWMPMedia2 settles which interface is passed, since FakeMedia
  // also inherits from IWMPErrorItem.
  for (auto handler : {&lumetra::CWMPControl::CurrentItemChange, &lumetra::CWMPControl::MediaChange}) {
    try {
      (Control().*handler)(static_cast<IWMPMedia2*>(Fake().items[0].p));
      ADD_FAILURE() << "no failure";
    } catch (const err::CException& e) {
      EXPECT_EQ(e.GetErrorCodeString(), L"get source url failed.");
    }
  }
  Fake().failures.clear();
}

// Calls that reach a control never created, or one whose window is gone, fail as a bad pointer
// the player can catch, never as a crash.
TEST_F(PlayerTest, CallsWithoutALiveControlThrowABadPointer) {
  using C = lumetra::CWMPControl;
  // All the rows run against a control that was never created, but only those marked needsPlayer
  // run after the window is destroyed. The other calls, such as Play or GetVolume, make no claim
  // about that second state.
  const struct {
    const char* label;
    bool needsPlayer;  // after the window is gone the control's other parts still answer
    std::function<void(C&)> call;
  } calls[] = {
      {"play", false, [](C& c) { c.Play(); }},
      {"pause", false, [](C& c) { c.Pause(); }},
      {"stop", true, [](C& c) { c.Stop(); }},
      {"seek", false, [](C& c) { c.Seek(1000); }},
      {"seekable", false, [](C& c) { c.IsSeekable(); }},
      {"set current", true, [](C& c) { c.SetCurrent(L"/a.mp3"); }},
      {"set next", true, [](C& c) { c.SetNext(L"/b.mp3", true); }},
      {"buffering", true, [](C& c) { c.Buffering(); }},
      {"error", true, [](C& c) { c.Error(); }},
      {"balance", false, [](C& c) { c.GetBalance(); }},
      {"volume", false, [](C& c) { c.GetVolume(); }},
  };
  // Takes the state and the label separately because the same row can run in both states, and a
  // failure message has to tell them apart.
  auto expectBadPointer = [](const char* state, const char* label, const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << state << ", " << label << ": no failure";
    } catch (const err::CException& e) {
      EXPECT_EQ(e.GetErrorCodeHresult(), E_POINTER) << state << ", " << label;
    }
  };
  lumetra::CWMPControl fresh;
  for (const auto& row : calls) expectBadPointer("never created", row.label, [&] { row.call(fresh); });
  AddLocal({L"/music/a.mp3", L"/music/b.mp3"});
  StartPlaying();
  // An assertion that ends the test, since the second pass would mean nothing against a window
  // that is still alive.
  ASSERT_TRUE(DestroyWindow(Control().m_hWnd));
  PumpPending();
  for (const auto& row : calls)
    if (row.needsPlayer) expectBadPointer("window destroyed", row.label, [&] { row.call(Control()); });
}

// No function column is needed: every step of creation reports CWMPControl::OnCreate.
struct CreateRow {
  const wchar_t* method;
  const wchar_t* message;
};

TEST_F(PlayerTest, EveryFailedStepOfCreationThrowsItsMessage) {
  const CreateRow rows[] = {
      {L"IWMPPlayer2::put_enableContextMenu", L"enable context menu failed."},
      {L"IWMPPlayer2::put_stretchToFit", L"stretch to fit failed."},
      {L"IWMPCore::get_settings", L"get settings failed."},
      {L"IWMPPlayer2::put_uiMode", L"put ui mode failed."},
      {L"IWMPSettings::put_mute", L"put mute failed."},
      {L"IWMPSettings::put_volume", L"put volume failed."},
      {L"IWMPSettings::put_enableErrorDialogs", L"enable error dialgos failed."},
      {L"IWMPCore::get_controls", L"get controls failed."},
      {L"IWMPCore3::newPlaylist", L"new playlist failed."},
      {L"IWMPCore::put_currentPlaylist", L"put current playlist failed."},
      {L"IConnectionPointContainer::FindConnectionPoint", L"find conn point failed."},
      {L"IConnectionPoint::Advise", L"advise failed."},
  };
  for (const CreateRow& row : rows) {
    // The failure has to be in place before the control is handed to the player, because the calls
    // under test happen during creation itself. The lambda refers to the current row, so it must
    // not outlive the table.
    m_factory.prepare = [&row](wmp::FakeControl& f) { f.failures[row.method] = kInjected; };
    HWND parent = CreateWindowExW(0, L"lumetra.player.tests.parent", L"p", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    lumetra::IPlayer* player = lumetra::factory::CreatePlayer(&m_app, &m_radio, nullptr);
    bool threw = false;
    try {
      player->Create(parent, 0);
    } catch (const err::CException& e) {
      threw = true;
      EXPECT_EQ(e.GetErrorCodeString(), row.message);
      // The test calls Create on the player, yet the exception must name the window's creation
      // handler, where the failing step runs.
      EXPECT_EQ(e.GetFunction(), L"CWMPControl::OnCreate");
      EXPECT_EQ(e.GetErrorCodeHresult(), kInjected);
    }
    EXPECT_TRUE(threw) << str::ConvertW2UTF8(row.method);
    // The parent window goes first and its pending messages are handled while the player object
    // still exists; only then is the player deleted.
    DestroyWindow(parent);
    PumpPending();
    lumetra::factory::DestroyPlayer(player);
  }
  // The factory belongs to the fixture and outlives the rows, so the lambda with its reference to
  // a row is dropped here.
  m_factory.prepare = nullptr;
}

TEST_F(PlayerTest, ControlPlaylistHoldsCurrentAndNext) {
  // A row builds the list in "before", calls SetNext(url, replace) once and compares the whole
  // list. From [/a, /b], adding /x with replace removes /b and gives [/a, /x]; without replace it
  // gives [/a, /b, /x].
  struct Row {
    const char* label;
    Urls before;
    const wchar_t* url;
    bool replace;
    Urls after;
  } rows[] = {
      {"empty list: nothing, whatever the address", {}, L"/x.mp3", true, {}},
      {"current and queued, replace", {L"/a", L"/b"}, L"/x", true, {L"/a", L"/x"}},
      {"current and queued, no replace: a third item", {L"/a", L"/b"}, L"/x", false, {L"/a", L"/b", L"/x"}},
      {"empty address removes the queued item", {L"/a", L"/b"}, L"", true, {L"/a"}},
      {"empty address with only the current item", {L"/a"}, L"", true, {L"/a"}},
  };
  for (const Row& row : rows) {
    // Stop empties the control's playlist, so each row starts from nothing.
    Control().Stop();
    // The first address becomes the current item and the rest are appended with replace off, as
    // replacing would leave only the last of them queued. An empty "before" skips SetCurrent, so
    // SetNext meets an empty list.
    if (!row.before.empty()) Control().SetCurrent(row.before[0]);
    for (size_t i = 1; i < row.before.size(); ++i) Control().SetNext(row.before[i], false);
    Control().SetNext(row.url, row.replace);
    EXPECT_EQ(Fake().Urls(), row.after) << row.label;
  }
  // the control plays the second item and the first is still there
  Control().Stop();
  Control().SetCurrent(L"/a");
  Control().SetNext(L"/b", false);
  // Changes the current item without firing CurrentItemChange. With the event the control would
  // drop /a and /b would move to index 0; without it the current item stays at index 1, which
  // SetNext refuses.
  Fake().current = Fake().items[1];
  try {
    Control().SetNext(L"/c", true);
    ADD_FAILURE() << "no failure";
  } catch (const err::CException& e) {
    EXPECT_EQ(e.GetErrorCodeString(), L"expression failed.");
    // This failure comes from a checked expression and not from a call to the control, so the
    // integer code is read instead of an HRESULT.
    EXPECT_EQ(e.GetErrorCodeInt(), 1);
  }
}

TEST_F(PlayerTest, StopReportsOneStopOnEveryPath) {
  int stops = 0;
  // The scoped connection is destroyed before the counter it refers to, so a stop reported during
  // teardown cannot reach a dead variable.
  boost::signals2::scoped_connection hook = Control().OnMediaStop.connect([&stops] { ++stops; });
  struct Row {
    const char* label;
    LONG state;
    // The last row's answer is a success code, so it goes into the fake's results and not its
    // failures: Stop must not throw, yet still has to report the stop itself.
    HRESULT answer;
  } rows[] = {{"nothing plays: the control cannot stop", wmppsReady, S_OK},
              {"playing: the control reports it", wmppsPlaying, S_OK},
              {"the command is not available", wmppsPlaying, NS_S_WMPCORE_COMMAND_NOT_AVAILABLE}};
  for (const Row& row : rows) {
    // Reset before SetCurrent, so a stop reported while loading the item would count too and break
    // the expected total of one.
    stops = 0;
    Control().SetCurrent(L"/a");
    // Set after SetCurrent, so that loading the item cannot overwrite the state the row asks for.
    Fake().state = row.state;
    Fake().results[L"IWMPControls::stop"] = row.answer;
    Control().Stop();
    EXPECT_EQ(stops, 1) << row.label;
    EXPECT_TRUE(Fake().Urls().empty()) << row.label;
  }
}

TEST_F(PlayerTest, ControlArithmeticAndTexts) {
  // Milliseconds become whole seconds by cutting off, not rounding: 1999 gives 1 and 999 gives 0.
  Control().Seek(1999);
  EXPECT_TRUE(Fake().Called(L"IWMPControls::put_currentPosition(1)"));
  Control().Seek(999);
  EXPECT_TRUE(Fake().Called(L"IWMPControls::put_currentPosition(0)"));
  // The fraction is scaled by 100 to a whole number, so 0.254 arrives as 25.
  Control().SetBalance(0.254);
  EXPECT_EQ(Fake().balance, 25);
  // muting twice keeps the first saved volume; a volume set while muted clears the flag
  Control().SetVolume(0.8);
  Control().SetMute(true);
  Control().SetMute(true);
  Control().SetMute(false);
  EXPECT_EQ(Fake().volume, 80);
  // The saved volume is 80 at this point. Setting 0.3 while muted makes 30 the volume, and the
  // later unmute must not bring 80 back.
  Control().SetMute(true);
  Control().SetVolume(0.3);
  Control().SetMute(false);
  EXPECT_EQ(Fake().volume, 30);

  std::vector<std::wstring> status;
  boost::signals2::scoped_connection hook =
      Control().OnStatus.connect([&status](const std::wstring& s) { status.push_back(s); });
  BSTR text = SysAllocString(L"slow");
  // Fire runs the sink on this thread and returns when it is done, so the lambda may hold the bare
  // BSTR and the string can be freed right afterwards.
  Fake().Fire([text](IWMPEvents* e) { e->Warning(-3, 12, text); });
  SysFreeString(text);
  // Using at() makes a missing status a reported exception instead of a read past the end.
  EXPECT_EQ(status.at(0), L"Warning(-3): param 12, slow");

  std::vector<std::wstring> errors;
  boost::signals2::scoped_connection errorHook =
      Control().OnError.connect([&errors](int, const std::wstring& d, const std::wstring&) { errors.push_back(d); });
  // The name occurs twice to show that every occurrence is replaced, not just the first; the
  // second error shows that other text passes unchanged. Two errors giving exactly two entries
  // also shows that the first is not reported again.
  Fake().FireError(5, L"Windows Media Player met Windows Media Player", L"/a");
  Fake().FireError(6, L"plain", L"/a");
  EXPECT_EQ(errors, (std::vector<std::wstring>{L"Lumetra Radio Player met Lumetra Radio Player", L"plain"}));
  EXPECT_TRUE(Fake().errors.empty()) << "the queue is cleared";
}

TEST_F(PlayerTest, MovingToTheQueuedItemDropsTheFinishedOne) {
  std::vector<std::wstring> changes;
  boost::signals2::scoped_connection hook = Control().OnMediaChange.connect(
      [&changes](bool moved, const std::wstring& url) { changes.push_back((moved ? L"moved " : L"same ") + url); });
  Control().SetCurrent(L"/a");
  Control().SetNext(L"/b", false);
  // The list is [/a, /b] and item 1 becomes current. The control must report a single move to /b
  // and remove /a, which leaves the playing item at index 0, where SetNext expects it.
  Fake().FireCurrentItem(1);
  EXPECT_EQ(changes, (std::vector<std::wstring>{L"moved /b"}));
  EXPECT_EQ(Fake().Urls(), (Urls{L"/b"}));
}

// Deleting the player while its windows live on closes the control as the window's destroy
// would, and the event sink (still reachable by a late event) no longer points at it.
TEST_F(PlayerTest, DeletingThePlayerWithItsWindowAliveClosesTheControlAndFreesTheSink) {
  AddLocal({L"/music/a.mp3", L"/music/b.mp3"});
  StartPlaying();
  // These extra references keep the fake and the sink alive after the player lets go of them, so
  // both can still be examined.
  CComPtr<wmp::FakeControl> fake(&Fake());
  CComPtr<IWMPEvents> sink(fake->sink);
  ASSERT_TRUE(sink);
  m_events.reset();
  lumetra::factory::DestroyPlayer(m_player);  // the parent window stays
  // Cleared so that the fixture is not left holding a deleted player.
  m_player = nullptr;
  EXPECT_TRUE(fake->Called(L"IWMPCore::close()"));
  EXPECT_EQ(fake->sink, nullptr) << "the sink is unadvised";
  try {
    // Called on the sink directly: the fake no longer holds it, and Fire would swallow the
    // exception this test waits for.
    sink->PlayStateChange(wmppsStopped);
    ADD_FAILURE() << "the sink still has a host";
  } catch (const err::CException& e) {
    EXPECT_EQ(e.GetErrorCodeString(), L"bad event host ptr.");
  }
  PumpPending();
}

// Covers events that do nothing as well, such as NewStream: the host is checked before anything
// else matters, and the exception names the event that arrived.
TEST_F(PlayerTest, SinkWithoutHostThrowsNamingTheEvent) {
  CComObject<lumetra::CWMPControlEvents>* sink = nullptr;
  CComObject<lumetra::CWMPControlEvents>::CreateInstance(&sink);
  // CreateInstance returns an object with a reference count of zero. This pointer takes the first
  // reference and frees the sink at the end of the test.
  CComPtr<IWMPEvents> events(sink);
  struct Row {
    const char* label;
    std::function<void()> fire;
    const wchar_t* function;
  } rows[] = {{"play state", [&] { events->PlayStateChange(3); }, L"CWMPControlEvents::PlayStateChange"},
              {"an event that does nothing", [&] { events->NewStream(); }, L"CWMPControlEvents::NewStream"},
              {"mouse up", [&] { events->MouseUp(1, 0, 1, 1); }, L"CWMPControlEvents::MouseUp"}};
  for (const Row& row : rows) {
    try {
      row.fire();
      ADD_FAILURE() << row.label;
    } catch (const err::CException& e) {
      EXPECT_EQ(e.GetErrorCodeString(), L"bad event host ptr.") << row.label;
      EXPECT_EQ(e.GetFunction(), row.function) << row.label;
    }
  }
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(events->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  UINT count = 0;
  // The IDispatch side answers with an error code where the events throw. A valid address is
  // passed for the count, so E_POINTER is not a complaint about the argument.
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), E_POINTER);
}

}  // namespace
}  // namespace lumetra::testing::player
