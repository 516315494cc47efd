// The scripted fake media-player control of the player's unit tests: registered under the
// control's class id, it keeps an ordered call log, fails any method on request with a chosen
// HRESULT, and lets a test fire any event in any order on the calling thread. Its skin objects
// are name tables with a property store; the effects object models a ring of effects.
#pragma once

#include <win/atlcom.h>
#include <win/wmp.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumetra::testing::wmp {

class FakeControl;

// One media item of the fake: its address, duration and error record.
class FakeMedia : public CComObjectRootEx<CComSingleThreadModel>, public IWMPMedia2, public IWMPErrorItem {
public:
  BEGIN_COM_MAP(FakeMedia)
  COM_INTERFACE_ENTRY2(IDispatch, IWMPMedia2)
  COM_INTERFACE_ENTRY(IWMPMedia)
  COM_INTERFACE_ENTRY(IWMPMedia2)
  COM_INTERFACE_ENTRY(IWMPErrorItem)
  END_COM_MAP()

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT get_isIdentical(IWMPMedia* other, VARIANT_BOOL* identical) override;
  HRESULT get_sourceURL(BSTR* url) override;
  HRESULT get_duration(double* seconds) override;
  HRESULT getItemInfo(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT get_error(IWMPErrorItem** item) override;
  HRESULT get_errorCode(LONG* code) override;
  HRESULT get_errorDescription(BSTR* description) override;
  HRESULT get_errorContext(VARIANT* context) override;
  HRESULT get_customUrl(BSTR* url) override;

  FakeControl* control = nullptr;
  std::wstring url;
  double duration = 0;
  bool hasError = false;
  LONG errorCode = 0;
  std::wstring errorDescription;
};

// A dispatch object with named members; puts are stored, gets read the store, and a member
// may run a function instead (the effects ring's methods).
class FakeSkinObject : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
  BEGIN_COM_MAP(FakeSkinObject)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override;

  std::vector<std::wstring> names;             // id = index + 1
  std::map<std::wstring, VARIANT> values;      // what gets answer; puts land here (no BSTRs)
  std::map<std::wstring, std::wstring> texts;  // text properties
  std::map<std::wstring, std::function<HRESULT()>> methods;
  std::vector<std::wstring> log;             // "put name" / "get name" / "call name"
  std::map<std::wstring, HRESULT> failures;  // member -> result of its next calls
  double Number(const std::wstring& name) const;
  ~FakeSkinObject();
};

// A ring of effects, each with its preset titles, as the effects object steps through them.
struct EffectRing {
  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> effects;
  int effect = 0;
  int preset = 0;
};

class FakeControl : public CComObjectRootEx<CComSingleThreadModel>,
                    public IWMPPlayer2,
                    public IWMPCore3,
                    public IWMPSettings,
                    public IWMPControls,
                    public IWMPPlaylist,
                    public IWMPError,
                    public IWMPNetwork,
                    public IConnectionPointContainer,
                    public IConnectionPoint,
                    public IObjectWithSite {
public:
  FakeControl();
  ~FakeControl();
  BEGIN_COM_MAP(FakeControl)
  COM_INTERFACE_ENTRY2(IUnknown, IWMPPlayer2)
  COM_INTERFACE_ENTRY(IWMPPlayer2)
  COM_INTERFACE_ENTRY2(IWMPCore, IWMPPlayer2)
  COM_INTERFACE_ENTRY(IWMPCore3)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY(IObjectWithSite)
  END_COM_MAP()

  // IDispatch of every face: nothing.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // IWMPCore
  HRESULT close() override;
  HRESULT get_controls(IWMPControls** controls) override;
  HRESULT get_settings(IWMPSettings** settings) override;
  HRESULT get_currentMedia(IWMPMedia** media) override;
  HRESULT get_currentPlaylist(IWMPPlaylist** playlist) override;
  HRESULT put_currentPlaylist(IWMPPlaylist* playlist) override;
  HRESULT get_versionInfo(BSTR* version) override;
  HRESULT get_network(IWMPNetwork** network) override;
  HRESULT get_error(IWMPError** error) override;
  HRESULT get_status(BSTR* status) override;
  HRESULT get_isOnline(VARIANT_BOOL* online) override;
  HRESULT get_playState(WMPPlayState* state) override;
  // IWMPCore3
  HRESULT newPlaylist(BSTR name, BSTR url, IWMPPlaylist** playlist) override;
  HRESULT newMedia(BSTR url, IWMPMedia** media) override;
  // IWMPPlayer2
  HRESULT put_enableContextMenu(VARIANT_BOOL enable) override;
  HRESULT put_stretchToFit(VARIANT_BOOL stretch) override;
  HRESULT put_uiMode(BSTR mode) override;
  // IWMPSettings
  HRESULT get_volume(LONG* volume) override;
  HRESULT put_volume(LONG volume) override;
  HRESULT get_balance(LONG* balance) override;
  HRESULT put_balance(LONG balance) override;
  HRESULT get_mute(VARIANT_BOOL* mute) override;
  HRESULT put_mute(VARIANT_BOOL mute) override;
  HRESULT put_enableErrorDialogs(VARIANT_BOOL enable) override;
  // IWMPControls
  HRESULT get_isAvailable(BSTR command, VARIANT_BOOL* available) override;
  HRESULT play() override;
  HRESULT stop() override;
  HRESULT pause() override;
  HRESULT get_currentPosition(double* seconds) override;
  HRESULT put_currentPosition(double seconds) override;
  HRESULT get_currentItem(IWMPMedia** item) override;
  HRESULT next() override { return E_NOTIMPL; }
  // IWMPPlaylist (the one playlist of the fake)
  HRESULT get_count(LONG* count) override;
  HRESULT get_item(LONG index, IWMPMedia** item) override;
  HRESULT clear() override;
  HRESULT insertItem(LONG index, IWMPMedia* item) override;
  HRESULT appendItem(IWMPMedia* item) override;
  HRESULT removeItem(IWMPMedia* item) override;
  // IWMPError
  HRESULT clearErrorQueue() override;
  HRESULT get_errorCount(LONG* count) override;
  HRESULT get_item(LONG index, IWMPErrorItem** item) override;
  // IWMPNetwork
  HRESULT get_bufferingProgress(LONG* percent) override;
  // IConnectionPointContainer, IConnectionPoint
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  // IObjectWithSite
  HRESULT SetSite(IUnknown* site) override;
  HRESULT GetSite(REFIID iid, void** site) override;

  // ---- what a test drives ----
  // Fires through the advised sink as the layer does: an exception that leaves the sink is
  // caught and kept (never unwinding into the control).
  void Fire(const std::function<void(IWMPEvents*)>& event);
  void FireState(LONG state);       // sets the state, then PlayStateChange
  void FireCurrentItem(int index);  // makes item index current, then CurrentItemChange
  void FireError(LONG code, const std::wstring& description, const std::wstring& url);
  void QueueError(LONG code, const std::wstring& description, const std::wstring& url);  // no event
  void FireMediaError(int index, LONG code, const std::wstring& description);
  // Moves to the next item the way the layer does at the end of an item.
  void FinishItem();

  bool Called(const std::wstring& call) const;
  int CountCalls(const std::wstring& prefix) const;
  std::vector<std::wstring> Urls() const;

  std::vector<std::wstring> calls;           // in order, "Interface::method(args)"
  std::map<std::wstring, HRESULT> failures;  // "Interface::method" -> answer while set
  std::map<std::wstring, HRESULT> results;   // success codes to answer instead of S_OK
  std::vector<CComPtr<FakeMedia>> items;     // the live playlist
  CComPtr<FakeMedia> current;
  LONG state = wmppsReady;
  LONG volume = 50;
  LONG balance = 0;
  bool mute = true;
  double position = 0;
  LONG buffering = 0;
  std::wstring version = L"12.0.7601.17514";
  std::wstring status = L"Ready";
  std::vector<CComPtr<FakeMedia>> errors;  // the error queue
  std::vector<std::wstring> caught;        // exceptions the sink let out
  bool connectionPoint = true;             // FindConnectionPoint for IWMPEvents succeeds
  IWMPEvents* sink = nullptr;              // one reference held while advised
  CComPtr<IUnknown> site;
  std::wstring skinFile;  // what GetCustomUIMode answered
  std::wstring scriptName;
  CComPtr<IDispatch> scriptable;
  CComPtr<FakeSkinObject> effects, equalizer, video, videoSettings;
  EffectRing ring;

private:
  HRESULT Enter(const std::wstring& method, const std::wstring& args = L"");
  void LoadCustomUi();
};

// Registers a factory for the control's class id that makes FakeControl objects and keeps the
// last one made; revoked when the object goes.
class FakeControlFactory {
public:
  FakeControlFactory();
  ~FakeControlFactory();
  FakeControl* Last() const { return m_last; }
  // Runs on every new control before the player sees it.
  std::function<void(FakeControl&)> prepare;

private:
  class Factory;
  Factory* m_factory = nullptr;
  DWORD m_cookie = 0;
  FakeControl* m_last = nullptr;
};

}  // namespace lumetra::testing::wmp
