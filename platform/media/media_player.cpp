// The media-player control: its object model (player, core, settings, transport, playlists,
// items, errors), its events on the thread that made it in the order the player relies on, the
// custom user interface of the container's skin, and one graph per item rendered on a thread
// of its own, the next item following the last sample of the one before.
//
// Divisions: items / playlists / skin objects / the control (object model, events) / custom user
// interface / the graph thread / creation and test hooks.
//
// Event order (GUI thread; the graph thread only posts):
//   play() from 1, 8 or 10 -> 9, CurrentItemChange(item), Buffering(true) while the item opens,
//                             Buffering(false) and 3 once the first audio is rendered (never 6)
//   pause() / play() while paused -> 2 / 3
//   stop() while active -> 1 before it returns
//   next() while active   -> 9, CurrentItemChange(next), then that item's sequence
//   end of item k -> 8 with k still current; if k is still listed and has a successor j:
//                    9, CurrentItemChange(j), Buffering(true), Buffering(false), 3 (j's samples
//                    follow k's without a gap: the graph knew j before k ended, and went on
//                    without waiting for this thread); else 10
//   put_currentPosition(s) -> PositionChange(old, s) once the graph is there (a read of the
//                             position in it answers s)
//   failure to open or decode -> the error queue gets one entry, Error() once, then 10
//   no sound device opens  -> the error queue gets one entry and Error() once, while the item
//                             plays on in silence at the pace of the clock
#include "platform/core/connection_point.h"
#include "platform/core/text.h"
#include "platform/media/media_engine.h"

#include <win/atlcom.h>
#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>
#include <win/wmp.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace lumetra::media {
namespace {

std::wstring W(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// Items and skin files are named to the system as file names (a name that is not UTF-8 kept).
std::string FileName(const std::wstring& text) { return lumetra::platform::FileNameBytes(text); }

// ---- items --------------------------------------------------------------------------------

class Item : public CComObjectRootEx<CComMultiThreadModel>, public IWMPMedia2, public IWMPErrorItem {
public:
  BEGIN_COM_MAP(Item)
  COM_INTERFACE_ENTRY2(IDispatch, IWMPMedia2)
  COM_INTERFACE_ENTRY(IWMPMedia)
  COM_INTERFACE_ENTRY(IWMPMedia2)
  COM_INTERFACE_ENTRY(IWMPErrorItem)
  END_COM_MAP()

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT get_isIdentical(IWMPMedia* other, VARIANT_BOOL* identical) override {
    if (!identical) return E_POINTER;
    *identical = other == static_cast<IWMPMedia*>(static_cast<IWMPMedia2*>(this)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_sourceURL(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = SysAllocString(url.c_str());
    return S_OK;
  }
  HRESULT get_duration(double* seconds) override {
    if (!seconds) return E_POINTER;
    *seconds = duration;
    return S_OK;
  }
  HRESULT getItemInfo(BSTR name, BSTR* value) override {
    if (!value) return E_POINTER;
    static const std::map<std::wstring, std::string> kNames = {{L"Title", "title"},
                                                               {L"Artist", "artist"},
                                                               {L"WM/AlbumTitle", "album"},
                                                               {L"WM/Genre", "genre"},
                                                               {L"WM/Composer", "composer"}};
    std::wstring text;
    auto known = kNames.find(W(name));
    if (known != kNames.end()) {
      std::lock_guard<std::mutex> hold(tagsLock);
      auto tag = tags.find(known->second);
      if (tag != tags.end()) text = lumetra::platform::Wide(tag->second);
    }
    *value = SysAllocString(text.c_str());
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_error(IWMPErrorItem** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (!failed) return S_OK;
    *item = this;
    AddRef();
    return S_OK;
  }
  HRESULT get_errorCode(LONG* code) override {
    if (!code) return E_POINTER;
    *code = errorCode;
    return S_OK;
  }
  HRESULT get_errorDescription(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = SysAllocString(errorDescription.c_str());
    return S_OK;
  }
  HRESULT get_errorContext(VARIANT* context) override {
    if (!context) return E_POINTER;
    VariantInit(context);
    return S_OK;
  }
  HRESULT get_customUrl(BSTR* out) override { return get_sourceURL(out); }

  std::wstring url;                 // as given, never changed
  std::atomic<double> duration{0};  // seconds, from the graph once it opened the item, as it plays
  std::atomic<bool> seekable{true};
  std::mutex tagsLock;  // the graph thread writes the tags, any caller reads them
  std::map<std::string, std::string> tags;
  bool failed = false;  // GUI thread only
  LONG errorCode = 0;
  std::wstring errorDescription;
};

Item* AsItem(IWMPMedia* media) { return static_cast<Item*>(static_cast<IWMPMedia2*>(media)); }

// ---- playlists ----------------------------------------------------------------------------

class Control;

// Changed on the GUI thread; the graph thread never reads it (the GUI thread tells it what
// follows), so it needs no lock.
class Playlist : public CComObjectRootEx<CComSingleThreadModel>, public IWMPPlaylist {
public:
  BEGIN_COM_MAP(Playlist)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IWMPPlaylist)
  END_COM_MAP()

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT get_count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(items.size());
    return S_OK;
  }
  HRESULT get_item(LONG index, IWMPMedia** item) override {
    if (!item) return E_POINTER;
    if (index < 0 || index >= static_cast<LONG>(items.size())) return E_INVALIDARG;
    *item = static_cast<IWMPMedia2*>(items[index].p);
    (*item)->AddRef();
    return S_OK;
  }
  HRESULT clear() override;
  HRESULT insertItem(LONG index, IWMPMedia* item) override {
    if (!item) return E_POINTER;
    if (index < 0 || index > static_cast<LONG>(items.size())) return E_INVALIDARG;
    items.insert(items.begin() + index, CComPtr<Item>(AsItem(item)));
    Added(AsItem(item));
    return S_OK;
  }
  HRESULT appendItem(IWMPMedia* item) override {
    if (!item) return E_POINTER;
    items.push_back(CComPtr<Item>(AsItem(item)));
    Added(AsItem(item));
    return S_OK;
  }
  HRESULT removeItem(IWMPMedia* item) override;
  void Added(Item* item);

  int IndexOf(Item* item) const {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].p == item) return static_cast<int>(i);
    return -1;
  }

  std::vector<CComPtr<Item>> items;
  Control* owner = nullptr;  // set while the list is the control's current one
};

// ---- skin objects -------------------------------------------------------------------------

// A scriptable object of the custom user interface: named members with stored values; a put
// may reach the renderer through the change hook. Member ids are the names' places from 1.
class SkinObject : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<SkinObject, IDispatch> {
public:
  BEGIN_COM_MAP(SkinObject)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  ~SkinObject() {
    for (auto& v : values) VariantClear(&v.second);
  }

  void SetNames(std::vector<std::wstring> list) {
    names = std::move(list);
    table.clear();
    for (size_t i = 0; i < names.size(); ++i) table.push_back({names[i].c_str(), static_cast<DISPID>(i) + 1});
    table.push_back({nullptr, 0});
  }
  const DispatchName* Names() const { return table.data(); }
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
    if (id < 1 || id > static_cast<DISPID>(names.size())) return DISP_E_MEMBERNOTFOUND;
    const std::wstring& name = names[id - 1];
    if (flags & DISPATCH_PROPERTYPUT) {
      if (!params || params->cArgs != 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
      VariantClear(&values[name]);
      VariantCopy(&values[name], &params->rgvarg[0]);
      if (changed) changed(name, values[name]);
      return S_OK;
    }
    if (flags & DISPATCH_PROPERTYGET) {
      if (!result) return E_POINTER;
      if (getter) {
        HRESULT hr = getter(name, *result);
        if (hr != S_FALSE) return hr;
      }
      auto it = values.find(name);
      if (it == values.end()) {
        result->vt = VT_I4;
        result->lVal = 0;
        return S_OK;
      }
      return VariantCopy(result, &it->second);
    }
    return method ? method(name) : S_OK;
  }

  std::vector<std::wstring> names;
  std::vector<DispatchName> table;  // over names
  std::map<std::wstring, VARIANT> values;
  std::function<void(const std::wstring&, const VARIANT&)> changed;
  std::function<HRESULT(const std::wstring&, VARIANT&)> getter;  // S_FALSE: use the stored value
  std::function<HRESULT(const std::wstring&)> method;
};

template <size_t N>
CComPtr<SkinObject> MakeSkinObject(const wchar_t* const (&names)[N]) {
  CComObject<SkinObject>* object = nullptr;
  CComObject<SkinObject>::CreateInstance(&object);
  object->SetNames(std::vector<std::wstring>(std::begin(names), std::end(names)));
  return CComPtr<SkinObject>(object);
}

void PutLong(SkinObject& object, const std::wstring& name, LONG value) {
  VariantClear(&object.values[name]);
  object.values[name].vt = VT_I4;
  object.values[name].lVal = value;
}

void PutBool(SkinObject& object, const std::wstring& name, bool value) {
  VariantClear(&object.values[name]);
  object.values[name].vt = VT_BOOL;
  object.values[name].boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

double Number(const VARIANT& v) {
  switch (v.vt) {
    case VT_R4:
      return v.fltVal;
    case VT_R8:
      return v.dblVal;
    case VT_BOOL:
      return v.boolVal ? 1 : 0;
    case VT_I2:
      return v.iVal;
    default:
      return v.lVal;
  }
}

// What the graph thread needs of the control: the sink, the renderer's settings and the
// hand-over at the end of an item. Everything here is guarded by lock.
//
// The hand-over: the GUI thread keeps nextItem the successor of playing in the list, at every
// change of the list [Control::UpdateNext]; at the end of playing the graph takes nextItem and
// renders it at once [Control::RunGraph], and the GUI thread, told of the end, announces it or,
// when its handlers changed the list so that another item follows, starts that one instead
// [Control::HandleGraphEvents].
struct Graph {
  std::mutex lock;
  std::condition_variable wake;
  std::thread thread;
  std::atomic<bool> stop{false};  // also read, unlocked, by the decoder's blocking reads
  bool paused = false;
  double seekTo = -1;
  double seekFrom = 0;     // the position when the pending seek was asked for
  double seekBase = 0;     // the position of the item's first frame rendered since a start or a seek
  CComPtr<Item> playing;   // the item the graph renders
  CComPtr<Item> nextItem;  // what follows it, null for nothing
  double endedAt = -1;     // once the graph went on: the ended item's last position, until announced
  int volume = 100, balance = 0;
  bool mute = false;
  double gains[Equalizer::kBands] = {};
  bool bypass = false;
  std::unique_ptr<Sink> sink;
  Spectrum spectrum;
  std::atomic<uint64_t> framesOfItem{0};
};

// ---- the control ---------------------------------------------------------------------------

const UINT kGraphMessage = WM_APP + 0x4d50;
constexpr uint64_t kSpectrumEvery = 8192;  // frames between two takes of the visualizer's data

// The test hooks' virtual clock: while held, graphs render only the frames allowed.
struct Clock {
  std::mutex lock;
  std::condition_variable changed;
  bool held = false;
  uint64_t allowed = 0;
  std::atomic<uint64_t> rendered{0};
  std::atomic<int> parkedOnPause{0};  // graphs waiting for a paused item to resume
  std::vector<float> window;          // the spectrum's frames, oldest first; guarded by lock
};
Clock& TheClock() {
  static Clock clock;
  return clock;
}

// Waits until the clock lets one block of frames through; false (the block not taken) when the
// graph must leave off first: it stops, or a pause came while it waited.
bool AwaitFrames(size_t frames, const std::function<bool()>& leave) {
  Clock& clock = TheClock();
  std::unique_lock<std::mutex> hold(clock.lock);
  while (clock.held && clock.allowed < frames) {
    if (leave()) return false;
    clock.changed.wait_for(hold, std::chrono::milliseconds(20));
  }
  if (leave()) return false;
  if (clock.held) clock.allowed -= frames;
  return true;
}

struct GraphEvent {
  enum Kind { kOpening, kPlaying, kSought, kEnded, kError, kNoDevice } kind;
  uint64_t run;  // which start of the graph posted it; older runs are ignored
  CComPtr<Item> item;
  LONG code = 0;
  std::wstring description;
  double from = 0, to = 0;  // kSought
  CComPtr<Item> next{};     // kEnded: what the graph went on with, null when it stopped
};

class Control : public CComObjectRootEx<CComSingleThreadModel>,
                public IWMPPlayer2,
                public IWMPCore3,
                public IWMPSettings,
                public IWMPControls,
                public IWMPError,
                public IWMPNetwork,
                public lumetra::com::CConnectionPointImpl,
                public IObjectWithSite {
public:
  BEGIN_COM_MAP(Control)
  COM_INTERFACE_ENTRY2(IUnknown, IWMPPlayer2)
  COM_INTERFACE_ENTRY2(IDispatch, IWMPPlayer2)
  COM_INTERFACE_ENTRY(IWMPPlayer2)
  COM_INTERFACE_ENTRY2(IWMPCore, IWMPPlayer2)
  COM_INTERFACE_ENTRY(IWMPCore3)
  COM_INTERFACE_ENTRY(IWMPSettings)
  COM_INTERFACE_ENTRY(IWMPControls)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY(IObjectWithSite)
  END_COM_MAP()

  Control();
  ~Control();

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  // IWMPCore
  HRESULT close() override;
  HRESULT get_controls(IWMPControls** out) override { return Hand(static_cast<IWMPControls*>(this), out); }
  HRESULT get_settings(IWMPSettings** out) override { return Hand(static_cast<IWMPSettings*>(this), out); }
  HRESULT get_currentMedia(IWMPMedia** out) override { return get_currentItem(out); }
  HRESULT get_currentPlaylist(IWMPPlaylist** out) override {
    return Hand(static_cast<IWMPPlaylist*>(m_playlist.p), out);
  }
  HRESULT put_currentPlaylist(IWMPPlaylist* playlist) override;
  HRESULT get_versionInfo(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = SysAllocString(L"12.0.1.0");
    return S_OK;
  }
  HRESULT get_network(IWMPNetwork** out) override { return Hand(static_cast<IWMPNetwork*>(this), out); }
  HRESULT get_error(IWMPError** out) override { return Hand(static_cast<IWMPError*>(this), out); }
  HRESULT get_status(BSTR* out) override {
    if (!out) return E_POINTER;
    static const wchar_t* const kTexts[] = {L"",          L"Stopped", L"Paused",      L"Playing",       L"",     L"",
                                            L"Buffering", L"",        L"Media ended", L"Transitioning", L"Ready"};
    *out = SysAllocString(m_state >= 0 && m_state <= 10 ? kTexts[m_state] : L"");
    return S_OK;
  }
  HRESULT get_isOnline(VARIANT_BOOL* online) override {
    if (!online) return E_POINTER;
    *online = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT get_playState(WMPPlayState* state) override {
    if (!state) return E_POINTER;
    *state = static_cast<WMPPlayState>(m_state);
    return S_OK;
  }
  // IWMPCore3
  HRESULT newPlaylist(BSTR, BSTR, IWMPPlaylist** out) override {
    if (!out) return E_POINTER;
    CComObject<Playlist>* list = nullptr;
    CComObject<Playlist>::CreateInstance(&list);
    *out = list;
    list->AddRef();
    return S_OK;
  }
  HRESULT newMedia(BSTR url, IWMPMedia** out) override {
    if (!out) return E_POINTER;
    CComObject<Item>* item = nullptr;
    CComObject<Item>::CreateInstance(&item);
    item->url = W(url);
    *out = static_cast<IWMPMedia2*>(item);
    (*out)->AddRef();
    return S_OK;
  }
  // IWMPPlayer2
  HRESULT put_enableContextMenu(VARIANT_BOOL) override { return S_OK; }
  HRESULT put_stretchToFit(VARIANT_BOOL) override { return S_OK; }
  HRESULT put_uiMode(BSTR mode) override {
    if (W(mode) == L"custom") LoadCustomUi();
    return S_OK;
  }
  // IWMPSettings
  HRESULT get_volume(LONG* out) override { return Read(m_graph.volume, out); }
  HRESULT put_volume(LONG volume) override {
    return Write(m_graph.volume, std::max<LONG>(0, std::min<LONG>(100, volume)));
  }
  HRESULT get_balance(LONG* out) override { return Read(m_graph.balance, out); }
  HRESULT put_balance(LONG balance) override {
    return Write(m_graph.balance, std::max<LONG>(-100, std::min<LONG>(100, balance)));
  }
  HRESULT get_mute(VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_graph.lock);
    *out = m_graph.mute ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT put_mute(VARIANT_BOOL mute) override {
    std::lock_guard<std::mutex> hold(m_graph.lock);
    m_graph.mute = mute != VARIANT_FALSE;
    return S_OK;
  }
  HRESULT put_enableErrorDialogs(VARIANT_BOOL) override { return S_OK; }  // there are never dialogs
  // IWMPControls
  HRESULT get_isAvailable(BSTR command, VARIANT_BOOL* available) override;
  HRESULT play() override;
  HRESULT stop() override;
  HRESULT pause() override;
  HRESULT next() override;
  HRESULT get_currentPosition(double* seconds) override {
    if (!seconds) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_graph.lock);
    *seconds = m_graph.endedAt >= 0 ? m_graph.endedAt
                                    : m_graph.seekBase + m_graph.framesOfItem / static_cast<double>(kOutputRate);
    return S_OK;
  }
  HRESULT put_currentPosition(double seconds) override;
  HRESULT get_currentItem(IWMPMedia** out) override {
    if (!out) return E_POINTER;
    *out = m_current ? static_cast<IWMPMedia2*>(m_current.p) : nullptr;
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  // IWMPError
  HRESULT clearErrorQueue() override {
    m_errors.clear();
    return S_OK;
  }
  HRESULT get_errorCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(m_errors.size());
    return S_OK;
  }
  HRESULT get_item(LONG index, IWMPErrorItem** item) override {
    if (!item) return E_POINTER;
    if (index < 0 || index >= static_cast<LONG>(m_errors.size())) return E_INVALIDARG;
    *item = m_errors[index];
    (*item)->AddRef();
    return S_OK;
  }
  // IWMPNetwork
  HRESULT get_bufferingProgress(LONG* percent) override {
    if (!percent) return E_POINTER;
    *percent = m_bufferingProgress;
    return S_OK;
  }
  // IConnectionPointContainer, IConnectionPoint: CConnectionPointImpl, any number of IWMPEvents sinks
  // IObjectWithSite
  HRESULT SetSite(IUnknown* site) override {
    m_site = site;
    return S_OK;
  }
  HRESULT GetSite(REFIID iid, void** site) override {
    if (!site) return E_POINTER;
    *site = nullptr;
    return m_site ? m_site->QueryInterface(iid, site) : E_FAIL;
  }

  // Called by the playlist: the playing item left the list; an item came into it.
  void ItemRemoved(Item* item);
  void ItemAdded(Item* item) {
    // the first item of a list without a current one is where playing starts
    if (!m_current || m_playlist->IndexOf(m_current) < 0) m_current = item;
    UpdateNext();
  }
  // Tells the graph what follows the item it renders, as the list has it now.
  void UpdateNext();
  void HandleGraphEvents();

private:
  template <class I>
  HRESULT Hand(I* face, I** out) {
    if (!out) return E_POINTER;
    *out = face;
    if (face) face->AddRef();
    return S_OK;
  }
  HRESULT Read(int& value, LONG* out) {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_graph.lock);
    *out = value;
    return S_OK;
  }
  HRESULT Write(int& value, LONG v) {
    std::lock_guard<std::mutex> hold(m_graph.lock);
    value = v;
    return S_OK;
  }
  // Delivers one event to the sink; what the sink throws ends there, with a log line.
  void Fire(const std::function<void(IWMPEvents*)>& event);
  void SetState(LONG state) {
    m_state = state;
    Fire([state](IWMPEvents* e) { e->PlayStateChange(state); });
  }
  bool Active() const {
    return m_state == wmppsPlaying || m_state == wmppsPaused || m_state == wmppsBuffering ||
           m_state == wmppsTransitioning;
  }
  void StartGraph(Item* item);
  void StopGraph();
  void RunGraph(uint64_t run, CComPtr<Item> item);
  void Post(GraphEvent event);
  // The sink the environment names; notice receives what the user is to be told of it.
  bool OpenSink(std::wstring& notice);
  void LoadCustomUi();

  LONG m_state = wmppsReady;
  CComPtr<Playlist> m_playlist;
  CComPtr<Item> m_current;
  CComPtr<IUnknown> m_site;
  std::vector<CComPtr<Item>> m_errors;
  CComPtr<SkinObject> m_effects, m_equalizer, m_video, m_videoSettings;
  LONG m_bufferingProgress = 0;
  HWND m_window = nullptr;  // the creating thread's message window for the graph's events
  Graph m_graph;
  uint64_t m_run = 0;
  std::mutex m_eventsLock;
  std::deque<GraphEvent> m_events;  // guarded by m_eventsLock
};

LRESULT EventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kGraphMessage) {
    auto* control = reinterpret_cast<Control*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (control) control->HandleGraphEvents();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HRESULT Playlist::clear() {
  std::vector<CComPtr<Item>> gone;
  gone.swap(items);
  for (auto& item : gone)
    if (owner) owner->ItemRemoved(item);
  return S_OK;
}

void Playlist::Added(Item* item) {
  if (owner) owner->ItemAdded(item);
}

HRESULT Playlist::removeItem(IWMPMedia* item) {
  if (!item) return E_POINTER;
  int index = IndexOf(AsItem(item));
  if (index < 0) return E_INVALIDARG;
  CComPtr<Item> gone = items[index];
  items.erase(items.begin() + index);
  if (owner) owner->ItemRemoved(gone);
  return S_OK;
}

Control::Control() : CConnectionPointImpl(IID_IWMPEvents, nullptr, 0) {
  CComObject<Playlist>* list = nullptr;
  CComObject<Playlist>::CreateInstance(&list);
  m_playlist = list;
  list->owner = this;
  WNDCLASSW wc{};
  wc.lpfnWndProc = EventWindowProc;
  wc.lpszClassName = L"LumetraMediaPlayerEvents";
  RegisterClassW(&wc);  // one class for every control of the process
  m_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Control::~Control() {
  StopGraph();
  if (m_equalizer) m_equalizer->changed = nullptr;
  if (m_playlist) m_playlist->owner = nullptr;
  if (m_window) {
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
  }
  if (m_graph.sink) m_graph.sink->Close();
}

void Control::Fire(const std::function<void(IWMPEvents*)>& event) {
  // the sink's failure is its own: the control goes on with the next event
  FireEach<IWMPEvents>(L"media player", event);
}

HRESULT Control::close() {
  StopGraph();
  m_state = wmppsReady;
  m_current.Release();
  DisconnectAll();
  m_site.Release();
  // the container may keep the skin objects: they stop reaching this control
  if (m_equalizer) m_equalizer->changed = nullptr;
  m_effects.Release();
  m_equalizer.Release();
  m_video.Release();
  m_videoSettings.Release();
  std::lock_guard<std::mutex> hold(m_graph.lock);
  if (m_graph.sink) m_graph.sink->Close();
  m_graph.sink.reset();
  return S_OK;
}

HRESULT Control::put_currentPlaylist(IWMPPlaylist* playlist) {
  if (!playlist) return E_POINTER;
  if (m_playlist) m_playlist->owner = nullptr;
  m_playlist = static_cast<Playlist*>(playlist);
  m_playlist->owner = this;
  UpdateNext();
  return S_OK;
}

void Control::UpdateNext() {
  std::lock_guard<std::mutex> hold(m_graph.lock);
  int index = m_graph.playing ? m_playlist->IndexOf(m_graph.playing) : -1;
  if (index >= 0 && index + 1 < static_cast<int>(m_playlist->items.size()))
    m_graph.nextItem = m_playlist->items[index + 1];
  else
    m_graph.nextItem.Release();
}

HRESULT Control::get_isAvailable(BSTR command, VARIANT_BOOL* available) {
  if (!available) return E_POINTER;
  std::wstring name = W(command);
  bool yes = false;
  if (name == L"stop" || name == L"pause")
    yes = Active();
  else if (name == L"play")
    yes = true;
  else if (name == L"currentPosition")
    yes = m_current && m_current->seekable;
  *available = yes ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT Control::play() {
  if (m_state == wmppsPaused) {
    {
      std::lock_guard<std::mutex> hold(m_graph.lock);
      m_graph.paused = false;
    }
    m_graph.wake.notify_all();
    SetState(wmppsPlaying);
    return S_OK;
  }
  if (Active()) return S_OK;
  if (!m_current || m_playlist->IndexOf(m_current) < 0) {
    if (m_playlist->items.empty()) return S_OK;
    m_current = m_playlist->items.front();
  }
  CComPtr<Item> item = m_current;
  SetState(wmppsTransitioning);
  IDispatch* face = static_cast<IWMPMedia2*>(item.p);
  Fire([face](IWMPEvents* e) { e->CurrentItemChange(face); });
  if (m_state == wmppsTransitioning) StartGraph(item);
  return S_OK;
}

HRESULT Control::stop() {
  if (!Active()) return NS_S_WMPCORE_COMMAND_NOT_AVAILABLE;
  StopGraph();
  SetState(wmppsStopped);
  return S_OK;
}

HRESULT Control::next() {
  int index = m_current ? m_playlist->IndexOf(m_current) : -1;
  if (!Active() || index < 0 || index + 1 >= static_cast<int>(m_playlist->items.size()))
    return NS_S_WMPCORE_COMMAND_NOT_AVAILABLE;
  StopGraph();
  CComPtr<Item> item = m_playlist->items[index + 1];
  SetState(wmppsTransitioning);  // reported while the item left is still current, as at an end
  m_current = item;
  IDispatch* face = static_cast<IWMPMedia2*>(item.p);
  Fire([face](IWMPEvents* e) { e->CurrentItemChange(face); });
  if (m_state == wmppsTransitioning) StartGraph(item);
  return S_OK;
}

HRESULT Control::pause() {
  if (m_state != wmppsPlaying) return NS_S_WMPCORE_COMMAND_NOT_AVAILABLE;
  {
    std::lock_guard<std::mutex> hold(m_graph.lock);
    m_graph.paused = true;
  }
  SetState(wmppsPaused);
  return S_OK;
}

// The graph seeks and then reports PositionChange, so a handler reads the new position.
HRESULT Control::put_currentPosition(double seconds) {
  double old = 0;
  get_currentPosition(&old);
  {
    std::lock_guard<std::mutex> hold(m_graph.lock);
    if (m_graph.seekTo < 0) m_graph.seekFrom = old;
    m_graph.seekTo = std::max(0.0, seconds);
    m_graph.endedAt = -1;  // the seek is in what the graph renders now
  }
  m_graph.wake.notify_all();
  return S_OK;
}

void Control::ItemRemoved(Item* item) {
  if (item == m_current.p) {
    // the playing item is gone: it stops now, and reports it (play events need the stop)
    if (Active()) {
      StopGraph();
      SetState(wmppsStopped);
    }
    m_current.Release();
  }
  UpdateNext();
}

// ---- custom user interface ----------------------------------------------------------------

void Control::LoadCustomUi() {
  CComQIPtr<IServiceProvider> provider(m_site);
  if (!provider) return;
  CComPtr<IWMPRemoteMediaServices> services;
  if (FAILED(provider->QueryService(IID_IWMPRemoteMediaServices, IID_IWMPRemoteMediaServices,
                                    reinterpret_cast<void**>(&services))) ||
      !services)
    return;
  BSTR text = nullptr;
  services->GetServiceType(&text);
  SysFreeString(text);
  text = nullptr;
  services->GetApplicationName(&text);
  SysFreeString(text);
  BSTR name = nullptr;
  CComPtr<IDispatch> scriptable;
  services->GetScriptableObject(&name, &scriptable);
  std::wstring scriptName = W(name);
  SysFreeString(name);
  BSTR file = nullptr;
  if (FAILED(services->GetCustomUIMode(&file)) || !file) return;
  std::wstring path = W(file);
  SysFreeString(file);
  if (path.rfind(L"file://", 0) == 0) path = path.substr(7);
  std::replace(path.begin(), path.end(), L'\\', L'/');

  m_effects = MakeSkinObject(kWmpEffectsMembers);
  if (m_equalizer) m_equalizer->changed = nullptr;  // a reloaded skin: the old objects stop reaching us
  m_equalizer = MakeSkinObject(kWmpEqualizerMembers);
  m_video = MakeSkinObject(kWmpVideoMembers);
  m_videoSettings = MakeSkinObject(kWmpVideoSettingsMembers);

  // One visualisation, the spectrum of what the renderer plays, with one preset.
  PutLong(*m_effects, L"effectCount", 1);
  PutLong(*m_effects, L"currentEffectPresetCount", 1);
  PutLong(*m_effects, L"currentPreset", 0);
  m_effects->getter = [](const std::wstring& member, VARIANT& out) {
    if (member == L"currentEffectTitle" || member == L"currentPresetTitle") {
      out.vt = VT_BSTR;
      out.bstrVal = SysAllocString(member == L"currentEffectTitle" ? L"Spectrum" : L"Bars");
      return S_OK;
    }
    return S_FALSE;
  };
  PutLong(*m_equalizer, L"bands", Equalizer::kBands);
  PutBool(*m_equalizer, L"crossFade", true);
  PutLong(*m_equalizer, L"crossFadeWindow", 400);
  PutBool(*m_equalizer, L"normalization", true);
  // the equalizer's puts go to the renderer
  m_equalizer->changed = [this](const std::wstring& member, const VARIANT& value) {
    std::lock_guard<std::mutex> hold(m_graph.lock);
    if (member == L"bypass") m_graph.bypass = Number(value) != 0;
    for (int band = 0; band < Equalizer::kBands; ++band)
      if (member == L"gainLevel" + std::to_wstring(band + 1)) m_graph.gains[band] = Number(value);
  };

  // the skin file's attributes are the objects' first values; its load script hands them over
  std::ifstream in(FileName(path), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string bytes = buffer.str();
  std::wstring skin(bytes.begin(), bytes.end());  // the statements are ASCII
  size_t at = skin.find(L"onload=\"");
  if (at == std::wstring::npos || !scriptable) return;
  size_t end = skin.find(L'"', at + 8);
  std::wstring script = skin.substr(at + 8, end == std::wstring::npos ? std::wstring::npos : end - at - 8);
  std::map<std::wstring, IDispatch*> objects = {
      {L"viz", m_effects}, {L"eqs", m_equalizer}, {L"vid", m_video}, {L"vst", m_videoSettings}};
  std::wstringstream statements(script);
  std::wstring statement;
  while (std::getline(statements, statement, L';')) {
    size_t first = statement.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos) continue;
    statement = statement.substr(first);
    size_t dot = statement.find(L'.'), open = statement.find(L'('), close = statement.find(L')');
    if (dot == std::wstring::npos || open == std::wstring::npos || close == std::wstring::npos || open < dot) continue;
    if (statement.substr(0, dot) != scriptName) continue;
    auto object = objects.find(statement.substr(open + 1, close - open - 1));
    if (object == objects.end()) continue;
    std::wstring method = statement.substr(dot + 1, open - dot - 1);
    LPOLESTR names[] = {const_cast<LPOLESTR>(method.c_str())};
    DISPID id = 0;
    if (FAILED(scriptable->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id))) continue;
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_DISPATCH;
    arg.pdispVal = object->second;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    scriptable->Invoke(id, IID_NULL, 0x400, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }
}

// ---- the graph thread ---------------------------------------------------------------------

bool Control::OpenSink(std::wstring& notice) {
  if (m_graph.sink) return true;
  return OpenChosenSink(m_graph.sink, &m_graph.stop, notice);
}

void Control::StartGraph(Item* item) {
  StopGraph();
  uint64_t run = ++m_run;
  {
    std::lock_guard<std::mutex> hold(m_graph.lock);
    m_graph.framesOfItem = 0;
    m_graph.seekBase = 0;
    m_graph.stop = m_graph.paused = false;
    m_graph.seekTo = -1;
    m_graph.playing = item;
  }
  UpdateNext();
  CComPtr<Item> first(item);
  m_graph.thread = std::thread([this, run, first] {
    CoInitialize(nullptr);  // a source filter is created by class id on this thread
    RunGraph(run, first);
    CoUninitialize();
  });
}

void Control::StopGraph() {
  {
    std::lock_guard<std::mutex> hold(m_graph.lock);
    m_graph.stop = true;
  }
  m_graph.wake.notify_all();
  if (m_graph.thread.joinable()) m_graph.thread.join();
  ++m_run;  // what the stopped run posted is stale now
  std::lock_guard<std::mutex> hold(m_graph.lock);
  m_graph.playing.Release();
  m_graph.nextItem.Release();
  m_graph.endedAt = -1;
}

void Control::Post(GraphEvent event) {
  {
    std::lock_guard<std::mutex> hold(m_eventsLock);
    m_events.push_back(std::move(event));
  }
  PostMessageW(m_window, kGraphMessage, 0, 0);
}

// What a person is told of an item that cannot play: which it is (a file by its name, an
// address whole) first, where a line too short for the rest still shows it, then why.
std::wstring CannotPlay(const std::wstring& url, const std::string& why) {
  const bool address = url.find(L"://") != std::wstring::npos;
  const size_t slash = url.find_last_of(L'/');
  const std::wstring name = address || slash == std::wstring::npos ? url : url.substr(slash + 1);
  return L"\"" + name + L"\" cannot be played: " + lumetra::platform::FromUtf8(why) + L".";
}

// Why a local item is not opened: a folder, or no regular file (a FIFO, a device, a socket),
// whose open could hold this thread (and a stop waiting for it) or whose reads never end;
// empty for a regular file, an address and a path that is not there (the open tells that).
std::string NotAFile(const std::wstring& url) {
  if (url.empty() || url.front() != L'/') return "";
  struct stat info {};
  if (::stat(FileName(url).c_str(), &info) != 0 || S_ISREG(info.st_mode)) return "";
  return S_ISDIR(info.st_mode) ? "it is a folder, not a file" : "it is not a file but a device, a FIFO or a socket";
}

// One item after the other on this thread: open, render block by block into the sink, and at
// the end go on with the item the GUI thread named as the next one.
void Control::RunGraph(uint64_t run, CComPtr<Item> item) {
  Renderer renderer;
  Block block;
  std::vector<int16_t> samples;
  {
    std::wstring notice;
    std::lock_guard<std::mutex> hold(m_graph.lock);
    if (!OpenSink(notice)) {
      Post({GraphEvent::kError, run, item, static_cast<LONG>(E_FAIL), L"The sound device could not be opened."});
      return;
    }
    if (!notice.empty()) Post({GraphEvent::kNoDevice, run, item, static_cast<LONG>(E_FAIL), notice});
  }
  while (item) {
    Post({GraphEvent::kOpening, run, item, 0, L""});
    std::string error = NotAFile(item->url);
    CLSID filter{};
    std::unique_ptr<Source> source;
    if (error.empty())
      source = FindSourceFilter(item->url, &filter) ? OpenFilterSource(filter, item->url, error)
                                                    : OpenFfmpegSource(FileName(item->url), error, &m_graph.stop);
    if (!source) {
      Post({GraphEvent::kError, run, item, static_cast<LONG>(0xC00D1197L), CannotPlay(item->url, error)});
      return;
    }
    item->duration = source->Duration();
    item->seekable = source->Seekable();
    {
      std::map<std::string, std::string> tags = source->Tags();
      std::lock_guard<std::mutex> hold(item->tagsLock);
      item->tags.swap(tags);
    }
    bool announced = false;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(m_graph.lock);
        auto goOn = [this] { return m_graph.stop || !m_graph.paused || m_graph.seekTo >= 0; };
        if (!goOn()) {
          ++TheClock().parkedOnPause;
          m_graph.wake.wait(hold, goOn);
          --TheClock().parkedOnPause;
        }
        if (m_graph.stop) return;
        if (m_graph.seekTo >= 0) {
          double to = m_graph.seekTo, from = m_graph.seekFrom;
          m_graph.seekTo = -1;
          hold.unlock();
          if (source->Seek(to)) {
            renderer.Eq().Reset();
            {
              std::lock_guard<std::mutex> again(m_graph.lock);
              m_graph.framesOfItem = 0;
              m_graph.seekBase = to;
            }
            Post({GraphEvent::kSought, run, item, 0, L"", from, to});
          }
          continue;
        }
        renderer.SetVolume(m_graph.volume);
        renderer.SetBalance(m_graph.balance);
        renderer.SetMute(m_graph.mute);
        renderer.Eq().SetBypass(m_graph.bypass);
        for (int band = 0; band < Equalizer::kBands; ++band) renderer.Eq().SetGain(band, m_graph.gains[band]);
      }
      if (!AwaitFrames(1024, [this] {
            std::lock_guard<std::mutex> hold(m_graph.lock);
            return m_graph.stop || (m_graph.paused && m_graph.seekTo < 0);
          })) {
        std::lock_guard<std::mutex> hold(m_graph.lock);
        if (m_graph.stop) return;
        continue;  // paused while the block waited for the clock: it is not rendered
      }
      size_t got = source->ReadBlock(block, 1024);
      if (got == 0) break;
      item->duration = source->Duration();  // a stream's length may become known as it plays
      renderer.Render(block, samples);
      // the visualizer's data is the newest frames when it is taken: only blocks that reach
      // into those are fed
      if (TheClock().rendered % kSpectrumEvery + got + Spectrum::kSize > kSpectrumEvery)
        m_graph.spectrum.Feed(samples.data(), got);
      if (!m_graph.sink->Write(samples.data(), got)) {
        Post({GraphEvent::kError, run, item, static_cast<LONG>(E_FAIL), L"The sound device failed."});
        return;
      }
      m_graph.framesOfItem += got;
      if ((TheClock().rendered += got) % kSpectrumEvery < got) {
        // the frames only: the transform is made when the data is asked for
        std::lock_guard<std::mutex> hold(TheClock().lock);
        m_graph.spectrum.Window(TheClock().window);
      }
      if (!announced) {
        announced = true;  // the first audio has reached the sink
        Post({GraphEvent::kPlaying, run, item, 0, L""});
      }
    }
    // the end: the next item follows at once, whatever the GUI thread is busy with
    CComPtr<Item> next;
    {
      std::lock_guard<std::mutex> hold(m_graph.lock);
      if (m_graph.stop) return;
      next = m_graph.nextItem;
      m_graph.nextItem.Release();
      m_graph.playing = next;
      if (next) {
        m_graph.endedAt = m_graph.seekBase + m_graph.framesOfItem / static_cast<double>(kOutputRate);
        m_graph.framesOfItem = 0;
        m_graph.seekBase = 0;
        m_graph.seekTo = -1;  // a seek asked for in the item that ended goes with it
      }
    }
    GraphEvent ended{GraphEvent::kEnded, run, item, 0, L""};
    ended.next = next;
    Post(std::move(ended));
    item = next;
  }
}

void Control::HandleGraphEvents() {
  for (;;) {
    GraphEvent event;
    {
      std::lock_guard<std::mutex> hold(m_eventsLock);
      if (m_events.empty()) return;
      event = std::move(m_events.front());
      m_events.pop_front();
    }
    if (event.run != m_run) continue;  // posted by a graph that has been stopped since
    switch (event.kind) {
      case GraphEvent::kOpening:
        // opening is buffering, told by events only: a state 6 would read as a new play
        if (m_state != wmppsTransitioning) break;
        m_bufferingProgress = 0;
        Fire([](IWMPEvents* e) { e->Buffering(VARIANT_TRUE); });
        break;
      case GraphEvent::kPlaying:
        if (m_state != wmppsTransitioning) break;
        m_bufferingProgress = 100;
        Fire([](IWMPEvents* e) { e->Buffering(VARIANT_FALSE); });
        if (m_state == wmppsTransitioning) SetState(wmppsPlaying);
        break;
      case GraphEvent::kSought: {
        double from = event.from, to = event.to;
        Fire([from, to](IWMPEvents* e) { e->PositionChange(from, to); });
        break;
      }
      case GraphEvent::kNoDevice: {
        // told as an error of its own, not of the item, which plays on
        CComObject<Item>* notice = nullptr;
        CComObject<Item>::CreateInstance(&notice);
        CComPtr<Item> hold(notice);
        notice->url = event.item->url;
        notice->errorCode = event.code;
        notice->errorDescription = event.description;
        m_errors.push_back(hold);
        Fire([](IWMPEvents* e) { e->Error(); });
        break;
      }
      case GraphEvent::kError:
        event.item->failed = true;
        event.item->errorCode = event.code;
        event.item->errorDescription = event.description;
        m_errors.push_back(event.item);
        m_state = wmppsReady;
        Fire([](IWMPEvents* e) { e->Error(); });
        break;
      case GraphEvent::kEnded: {
        SetState(wmppsMediaEnded);
        {
          std::lock_guard<std::mutex> hold(m_graph.lock);
          m_graph.endedAt = -1;
        }
        if (event.run != m_run) break;  // a handler stopped or restarted the graph
        // the handlers may have changed the list: only an ended item still listed goes on
        int index = m_playlist->IndexOf(event.item);
        CComPtr<Item> next;
        if (index >= 0 && index + 1 < static_cast<int>(m_playlist->items.size())) next = m_playlist->items[index + 1];
        // what the graph went on with is not what follows now: that one starts instead
        const bool restart = next != event.next;
        if (restart && event.next) StopGraph();
        if (!next) {
          if (m_state == wmppsMediaEnded) m_state = wmppsReady;
          break;
        }
        SetState(wmppsTransitioning);
        m_current = next;
        IDispatch* face = static_cast<IWMPMedia2*>(next.p);
        Fire([face](IWMPEvents* e) { e->CurrentItemChange(face); });
        if (restart && m_state == wmppsTransitioning) StartGraph(next);
        break;
      }
    }
  }
}

}  // namespace

// ---- creation and test hooks --------------------------------------------------------------

void HoldGraphs(bool hold) {
  Clock& clock = TheClock();
  {
    std::lock_guard<std::mutex> guard(clock.lock);
    clock.held = hold;
    clock.allowed = 0;
  }
  clock.changed.notify_all();
}

void AllowFrames(uint64_t frames) {
  Clock& clock = TheClock();
  {
    std::lock_guard<std::mutex> guard(clock.lock);
    clock.allowed += frames;
  }
  clock.changed.notify_all();
}

HRESULT CreateMediaPlayer(REFIID riid, void** object) {
  CComObject<Control>* control = nullptr;
  HRESULT hr = CComObject<Control>::CreateInstance(&control);
  if (FAILED(hr)) return hr;
  control->AddRef();
  hr = control->QueryInterface(riid, object);
  control->Release();
  return hr;
}

}  // namespace lumetra::media

void LumetraMediaHoldGraphs(BOOL hold) { lumetra::media::HoldGraphs(hold != FALSE); }
void LumetraMediaAllowFrames(ULONGLONG frames) { lumetra::media::AllowFrames(frames); }
ULONGLONG LumetraMediaFramesRendered() { return lumetra::media::TheClock().rendered; }
int LumetraMediaGraphsParkedOnPause() { return lumetra::media::TheClock().parkedOnPause; }
int LumetraMediaGetSpectrum(float* bins, int count) {
  lumetra::media::Clock& clock = lumetra::media::TheClock();
  std::vector<float> window;
  {
    std::lock_guard<std::mutex> guard(clock.lock);
    window = clock.window;
  }
  if (window.empty()) return 0;
  std::vector<float> spectrum = lumetra::media::Spectrum::Transform(window);
  int n = std::min<int>(count, static_cast<int>(spectrum.size()));
  for (int i = 0; i < n; ++i) bins[i] = spectrum[i];
  return n;
}
