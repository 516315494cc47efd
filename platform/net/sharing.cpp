// Connection sharing and the home-networking WMI store as one simulated model: the connections
// with the side each shares, the store's marks, and records of every change that would have
// been made. Nothing of the machine's network changes.
#include <win/lumetra_test_hooks.h>
#include <win/netcon.h>
#include <win/wbemcli.h>

#include "platform/core/com_object.h"
#include "platform/core/text.h"
#include "platform/net/objects.h"

#include <deque>
#include <mutex>

namespace {

using lumetra::com::CDispatchImpl;
using lumetra::com::CUnknownImpl;
using lumetra::com::FromBstr;
using lumetra::com::ReturnBstr;

// Answers COM calls on connection sharing and WMI queries on its stored marks from one locked
// in-memory model. Objects handed out carry only a GUID or a snapshot; Configuration goes back to
// the model on each call, while WMI instances are copies that reach the store through PutInstance.
// A sharing change is refused with kStaleRecord while the store holds a mark that the connections
// don't back, so a caller has to query the marks, clear them, put them back and then retry. The
// global functions at the end load the model, script results and drain the records.
constexpr HRESULT kStaleRecord = static_cast<HRESULT>(0x80040201L);
constexpr size_t kMaxRecords = 10000;
const HRESULT kNotFound = HRESULT_FROM_WIN32(1168);  // ERROR_NOT_FOUND

// Connections and marks are separate lists joined only by GUID, so they can disagree; StaleLocked
// looks for exactly that. Functions with the Locked suffix expect the caller to hold the lock
// already, and the mutex is not recursive, so they must not take it themselves.
struct Model {
  std::mutex lock;
  LumetraSharingModel sharing;  // guarded by lock, as is the rest
  std::vector<LumetraHomeNetMarks> marks;
  std::deque<LumetraSharingAnswer> answers;
  std::deque<LumetraSharingRecord> records;
  std::deque<LumetraHomeNetRecord> homeNetRecords;
};

Model& TheModel() {
  static Model* model = new Model;  // outlives every thread that may still call
  return *model;
}

// Folds ASCII letters only, which is enough to compare GUID texts without regard to case.
std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  return text;
}

// The pointer leads into the model's own vector, so it is good only while the lock is held and the
// connection list is not replaced.
LumetraSharedConnection* FindLocked(Model& model, const std::wstring& guid) {
  for (LumetraSharedConnection& c : model.sharing.connections)
    if (Upper(c.guid) == Upper(guid)) return &c;
  return nullptr;
}
// Finds the marks for a GUID or adds a cleared entry, so it never fails. An addition may move the
// vector's elements: don't use a reference from an earlier call after calling this again.
LumetraHomeNetMarks& MarksLocked(Model& model, const std::wstring& guid) {
  for (LumetraHomeNetMarks& m : model.marks)
    if (Upper(m.guid) == Upper(guid)) return m;
  model.marks.push_back({Upper(guid), false, false});
  return model.marks.back();
}
// A scripted result for the call, used up; S_OK when none is waiting.
HRESULT AnswerLocked(Model& model, const std::wstring& call, const std::wstring& guid) {
  // The first match in list order wins, so two answers scripted for the same call and GUID are
  // given out one after the other.
  for (auto it = model.answers.begin(); it != model.answers.end(); ++it)
    if (it->call == call && Upper(it->guid) == Upper(guid)) {
      // Copied out first, because the erase destroys the answer that the iterator points to.
      HRESULT hr = it->result;
      model.answers.erase(it);
      return hr;
    }
  return S_OK;
}
// Drops the oldest record once kMaxRecords are held, so an undrained log stays bounded and keeps
// the latest entries.
template <class T>
void Push(std::deque<T>& records, T record) {
  if (records.size() >= kMaxRecords) records.pop_front();
  records.push_back(std::move(record));
}
// A mark the sharing model does not back, of the side (or either side for -1).
bool StaleLocked(Model& model, LONG side) {
  for (const LumetraHomeNetMarks& m : model.marks) {
    // A null result means the mark's GUID has no connection in the model; both tests below are
    // then false, and any mark set for it counts as stale.
    LumetraSharedConnection* c = FindLocked(model, m.guid);
    bool sharesPublic = c && c->shared && c->side == ICSSHARINGTYPE_PUBLIC;
    bool sharesPrivate = c && c->shared && c->side == ICSSHARINGTYPE_PRIVATE;
    // Each test is skipped only when the opposite side was asked for, so -1 runs both. Example: if
    // {A} is marked public but shares nothing, asking for public or -1 gives true, while asking
    // for private ignores that mark.
    if (side != ICSSHARINGTYPE_PRIVATE && m.isIcsPublic && !sharesPublic) return true;
    if (side != ICSSHARINGTYPE_PUBLIC && m.isIcsPrivate && !sharesPrivate) return true;
  }
  return false;
}

// ---- connections, their properties and configurations ----------------------------------------

class Connection : public CUnknownImpl<INetConnection> {
public:
  explicit Connection(std::wstring guid) : guid_(std::move(guid)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override { return QueryAs<IUnknown, INetConnection>(riid, out); }
  // GuidOf reads this to get from a caller's connection pointer back to the model entry.
  const std::wstring guid_;
};

// Keeps the GUID alone and looks the name up on each call, so a model loaded later is reflected by
// existing objects.
class Props : public CDispatchImpl<INetConnectionProps> {
public:
  explicit Props(std::wstring guid) : guid_(std::move(guid)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IUnknown, IDispatch, INetConnectionProps>(riid, out);
  }
  HRESULT get_Guid(BSTR* guid) override { return ReturnBstr(guid_, guid); }
  HRESULT get_Name(BSTR* name) override {
    Model& model = TheModel();
    std::lock_guard<std::mutex> hold(model.lock);
    LumetraSharedConnection* c = FindLocked(model, guid_);
    // A connection that has left the model gives an empty name here, not kNotFound.
    return ReturnBstr(c ? c->name : L"", name);
  }

private:
  const std::wstring guid_;
};

// The sharing switch of one connection. It caches no state, so two objects for the same GUID
// agree, and both start returning kNotFound if the connection leaves the model.
class Configuration : public CDispatchImpl<INetSharingConfiguration> {
public:
  explicit Configuration(std::wstring guid) : guid_(std::move(guid)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IUnknown, IDispatch, INetSharingConfiguration>(riid, out);
  }
  HRESULT get_SharingEnabled(VARIANT_BOOL* enabled) override {
    if (!enabled) return E_POINTER;
    Model& model = TheModel();
    std::lock_guard<std::mutex> hold(model.lock);
    // Only a scripted failure ends the call. A scripted success is used up too, but the value
    // still comes from the model.
    if (HRESULT hr = AnswerLocked(model, L"get_SharingEnabled", guid_); FAILED(hr)) return hr;
    LumetraSharedConnection* c = FindLocked(model, guid_);
    if (!c) return kNotFound;
    *enabled = c->shared ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_SharingConnectionType(SHARINGCONNECTIONTYPE* type) override {
    if (!type) return E_POINTER;
    Model& model = TheModel();
    std::lock_guard<std::mutex> hold(model.lock);
    LumetraSharedConnection* c = FindLocked(model, guid_);
    // The side is reported whether or not sharing is on; after DisableSharing it is still the last
    // side used.
    if (!c) return kNotFound;
    *type = static_cast<SHARINGCONNECTIONTYPE>(c->side);
    return S_OK;
  }
  // The side -1 means "no side" to Change: it turns sharing off and appears as such in the record.
  HRESULT DisableSharing() override { return Change(L"DisableSharing", -1); }
  HRESULT EnableSharing(SHARINGCONNECTIONTYPE type) override {
    // Refused before Change, so a bad type uses up no scripted answer and leaves no record.
    if (type != ICSSHARINGTYPE_PUBLIC && type != ICSSHARINGTYPE_PRIVATE) return E_INVALIDARG;
    return Change(L"EnableSharing", type);
  }

private:
  // Shared path of enabling and disabling. The scripted answer, the existence check and the stale
  // check run in that order, and the first failure becomes the result; the model changes only if
  // all three pass. The attempt is recorded either way.
  HRESULT Change(const std::wstring& call, LONG side) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> hold(model.lock);
    HRESULT hr = AnswerLocked(model, call, guid_);
    LumetraSharedConnection* c = FindLocked(model, guid_);
    if (SUCCEEDED(hr) && !c) hr = kNotFound;
    // The SUCCEEDED test comes first because it also guarantees that c is not null here. Enabling
    // checks the requested side; disabling checks the side currently shared, or both when nothing
    // is shared. The whole store is examined, not just this connection's marks: a stale public
    // mark on {A} blocks enabling public on {B}, but not enabling private there.
    if (SUCCEEDED(hr) && StaleLocked(model, side >= 0 ? side : c->shared ? c->side : -1)) hr = kStaleRecord;
    if (SUCCEEDED(hr)) {
      // One public and one private connection at most, as the system keeps it.
      if (side >= 0)
        for (LumetraSharedConnection& other : model.sharing.connections)
          if (&other != c && other.shared && other.side == side) {
            // The flag and the mark of the displaced connection are cleared together. With the
            // flag alone cleared, its leftover mark would be stale and the next change on this
            // side would fail.
            other.shared = false;
            LumetraHomeNetMarks& m = MarksLocked(model, other.guid);
            (side == ICSSHARINGTYPE_PUBLIC ? m.isIcsPublic : m.isIcsPrivate) = false;
          }
      // This call may add an entry and move the others, which is harmless since the reference
      // taken in the loop is no longer used.
      LumetraHomeNetMarks& marks = MarksLocked(model, c->guid);
      // Both marks are rewritten. Enabling private on a connection that was public clears its
      // public mark, and -1 matches neither side and clears both.
      marks.isIcsPublic = side == ICSSHARINGTYPE_PUBLIC;
      marks.isIcsPrivate = side == ICSSHARINGTYPE_PRIVATE;
      c->shared = side >= 0;
      // Disabling keeps the old side, because -1 is not a side a connection can have.
      if (side >= 0) c->side = side;
    }
    // Failures are logged with their result as well, so a test can see refused attempts and
    // retries.
    Push(model.records, LumetraSharingRecord{call, Upper(guid_), side, hr});
    return hr;
  }
  const std::wstring guid_;
};

// Walks a fixed copy of the GUID list, so it needs no lock and later model changes don't disturb
// the enumeration.
class ConnectionEnum : public CUnknownImpl<IEnumVARIANT> {
public:
  explicit ConnectionEnum(std::vector<std::wstring> guids) : guids_(std::move(guids)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override { return QueryAs<IUnknown, IEnumVARIANT>(riid, out); }
  HRESULT Next(ULONG count, VARIANT* elements, ULONG* fetched) override {
    if (!elements) return E_POINTER;
    ULONG n = 0;
    for (; n < count && next_ < guids_.size(); ++n, ++next_) {
      VariantInit(&elements[n]);
      elements[n].vt = VT_UNKNOWN;
      // The new object's initial reference passes to the VARIANT, so the caller frees it by
      // clearing the element.
      elements[n].punkVal = new Connection(guids_[next_]);
    }
    if (fetched) *fetched = n;
    // A short batch is still delivered, with S_FALSE. With three GUIDs, Next(2) gives two and
    // S_OK, and a second Next(2) gives one and S_FALSE.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // Clamped to the end, so skipping too far leaves the enumerator exhausted and not out of
    // range.
    next_ = std::min(guids_.size(), next_ + count);
    return next_ < guids_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** copy) override {
    if (!copy) return E_POINTER;
    auto* clone = new ConnectionEnum(guids_);
    // The copy starts at the current position, and the two then advance independently.
    clone->next_ = next_;
    *copy = clone;
    return S_OK;
  }

private:
  const std::vector<std::wstring> guids_;
  size_t next_ = 0;
};

// One body serves both the public and the every-connection interface. The GUID list is fixed at
// creation, so the count and every enumerator made from it agree with each other even after the
// model changes.
template <class Interface>
class Collection : public CDispatchImpl<Interface> {
public:
  explicit Collection(std::vector<std::wstring> guids) : guids_(std::move(guids)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    // The base class depends on the template parameter, so this-> and the template keyword are
    // needed for the compiler to find and parse QueryAs.
    return this->template QueryAs<IUnknown, IDispatch, Interface>(riid, out);
  }
  HRESULT get__NewEnum(IUnknown** enumerator) override {
    if (!enumerator) return E_POINTER;
    *enumerator = new ConnectionEnum(guids_);
    return S_OK;
  }
  HRESULT get_Count(long* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<long>(guids_.size());
    return S_OK;
  }

private:
  const std::vector<std::wstring> guids_;
};

std::wstring GuidOf(INetConnection* connection) {
  // Only the layer's own connection objects reach here; anything else is no connection.
  auto* own = dynamic_cast<Connection*>(connection);
  return own ? own->guid_ : L"";
}

// Holds no state of its own. Scripted answers for its calls are looked up with an empty GUID, as
// they concern no single connection.
class Manager : public CDispatchImpl<INetSharingManager> {
public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IUnknown, IDispatch, INetSharingManager>(riid, out);
  }
  HRESULT get_SharingInstalled(VARIANT_BOOL* installed) override {
    if (!installed) return E_POINTER;
    Model& model = TheModel();
    std::lock_guard<std::mutex> hold(model.lock);
    if (HRESULT hr = AnswerLocked(model, L"get_SharingInstalled", L""); FAILED(hr)) return hr;
    *installed = model.sharing.installed ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_EnumPublicConnections(SHARINGCONNECTION_ENUM_FLAGS,
                                    INetSharingPublicConnectionCollection** collection) override {
    // The out pointer is required and is cleared before anything can fail, so a caller that gets
    // an error sees null and not an old value.
    if (!collection) return E_POINTER;
    *collection = nullptr;
    Model& model = TheModel();
    std::lock_guard<std::mutex> hold(model.lock);
    if (HRESULT hr = AnswerLocked(model, L"get_EnumPublicConnections", L""); FAILED(hr)) return hr;
    std::vector<std::wstring> guids;
    for (const LumetraSharedConnection& c : model.sharing.connections)
      if (c.shared && c.side == ICSSHARINGTYPE_PUBLIC) guids.push_back(c.guid);
    *collection = new Collection<INetSharingPublicConnectionCollection>(guids);
    return S_OK;
  }
  HRESULT get_INetSharingConfigurationForINetConnection(INetConnection* connection,
                                                        INetSharingConfiguration** configuration) override {
    if (!configuration) return E_POINTER;
    *configuration = nullptr;
    std::wstring guid = GuidOf(connection);
    // Only an empty GUID is refused. A connection that is no longer in the model still gets a
    // configuration, whose own calls then report kNotFound.
    if (guid.empty()) return E_INVALIDARG;
    *configuration = new Configuration(guid);
    return S_OK;
  }
  HRESULT get_EnumEveryConnection(INetSharingEveryConnectionCollection** collection) override {
    if (!collection) return E_POINTER;
    *collection = nullptr;
    Model& model = TheModel();
    std::lock_guard<std::mutex> hold(model.lock);
    if (HRESULT hr = AnswerLocked(model, L"get_EnumEveryConnection", L""); FAILED(hr)) return hr;
    std::vector<std::wstring> guids;
    for (const LumetraSharedConnection& c : model.sharing.connections) guids.push_back(c.guid);
    *collection = new Collection<INetSharingEveryConnectionCollection>(guids);
    return S_OK;
  }
  HRESULT get_NetConnectionProps(INetConnection* connection, INetConnectionProps** props) override {
    if (!props) return E_POINTER;
    *props = nullptr;
    std::wstring guid = GuidOf(connection);
    if (guid.empty()) return E_INVALIDARG;
    *props = new Props(guid);
    return S_OK;
  }
};

// ---- the home-networking store ------------------------------------------------------------------

constexpr const wchar_t* kNamespace = L"ROOT\\Microsoft\\HomeNet";

// A detached copy of one store entry. Put changes the copy alone, and the store sees nothing until
// the object is passed to Services::PutInstance.
class Instance : public CUnknownImpl<IWbemClassObject> {
public:
  explicit Instance(LumetraHomeNetMarks marks) : marks_(std::move(marks)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override { return QueryAs<IUnknown, IWbemClassObject>(riid, out); }
  HRESULT Get(LPCWSTR name, long, VARIANT* value, CIMTYPE* type, long* flavor) override {
    if (!name) return WBEM_E_INVALID_PARAMETER;
    bool* mark = Mark(name);
    if (!mark && std::wstring(name) != L"Connection") return WBEM_E_NOT_FOUND;
    // The value, type and flavor pointers may each be null, so a caller can ask for the type
    // alone.
    if (value) {
      VariantInit(value);
      if (mark) {
        value->vt = VT_BOOL;
        value->boolVal = *mark ? VARIANT_TRUE : VARIANT_FALSE;
      } else {
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(marks_.guid.c_str());
      }
    }
    if (type) *type = mark ? CIM_BOOLEAN : CIM_STRING;
    if (flavor) *flavor = 0;
    return S_OK;
  }
  HRESULT Put(LPCWSTR name, long, VARIANT* value, CIMTYPE) override {
    if (!name || !value) return WBEM_E_INVALID_PARAMETER;
    bool* mark = Mark(name);
    // Only the two marks can be written; "Connection" can be read through Get but ends here as not
    // found, so an instance keeps its GUID.
    if (!mark) return WBEM_E_NOT_FOUND;
    if (value->vt != VT_BOOL) return WBEM_E_TYPE_MISMATCH;
    *mark = value->boolVal != VARIANT_FALSE;
    return S_OK;
  }
  // Public because PutInstance reads the edited marks and the GUID straight from it.
  LumetraHomeNetMarks marks_;

private:
  // Gives the address of the matching flag inside marks_, so Get and Put share one name lookup,
  // without regard to ASCII case. Null means the name is not a mark.
  bool* Mark(const std::wstring& name) {
    if (lumetra::platform::AsciiLowered(name) == L"isicspublic") return &marks_.isIcsPublic;
    if (lumetra::platform::AsciiLowered(name) == L"isicsprivate") return &marks_.isIcsPrivate;
    return nullptr;
  }
};

// Iterates over the entries matched when the query ran; marks changed since then don't appear
// until a new query.
class InstanceEnum : public CUnknownImpl<IEnumWbemClassObject> {
public:
  explicit InstanceEnum(std::vector<LumetraHomeNetMarks> found) : found_(std::move(found)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IUnknown, IEnumWbemClassObject>(riid, out);
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Next(long, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (!objects || !returned) return WBEM_E_INVALID_PARAMETER;
    ULONG n = 0;
    // Each object is a fresh copy owned by the caller. After Reset the same entry comes out as a
    // new object without any edits made to the earlier one.
    for (; n < count && next_ < found_.size(); ++n) objects[n] = new Instance(found_[next_++]);
    *returned = n;
    return n == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

private:
  const std::vector<LumetraHomeNetMarks> found_;
  size_t next_ = 0;
};

class Services : public CUnknownImpl<IWbemServices> {
public:
  HRESULT QueryInterface(REFIID riid, void** out) override { return QueryAs<IUnknown, IWbemServices>(riid, out); }
  HRESULT ExecQuery(BSTR language, BSTR query, long, IWbemContext*, IEnumWbemClassObject** enumerator) override {
    if (!enumerator) return WBEM_E_INVALID_PARAMETER;
    *enumerator = nullptr;
    std::wstring text = FromBstr(query);
    if (lumetra::platform::AsciiLowered(FromBstr(language)) != L"wql") return WBEM_E_INVALID_QUERY;
    // The one query form the store understands.
    const std::wstring prefix = L"select * from hnet_connectionproperties where ";
    // Matching uses the lowered text, while the record below keeps the query as the caller wrote
    // it.
    std::wstring lowered = lumetra::platform::AsciiLowered(text);
    if (lowered.compare(0, prefix.size(), prefix) != 0) return WBEM_E_INVALID_QUERY;
    std::wstring condition = lowered.substr(prefix.size());
    // The rest must match exactly apart from case: "IsIcsPublic = TRUE" is accepted, but
    // "IsIcsPublic=TRUE" without the spaces is an invalid query.
    bool isPublic = condition == L"isicspublic = true", isPrivate = condition == L"isicsprivate = true";
    if (!isPublic && !isPrivate) return WBEM_E_INVALID_QUERY;
    Model& model = TheModel();
    std::lock_guard<std::mutex> hold(model.lock);
    // Refused queries have already returned, so only accepted ones are logged, including those
    // that find nothing.
    Push(model.homeNetRecords, LumetraHomeNetRecord{L"ExecQuery", text});
    std::vector<LumetraHomeNetMarks> found;
    for (const LumetraHomeNetMarks& m : model.marks)
      if (isPublic ? m.isIcsPublic : m.isIcsPrivate) found.push_back(m);
    *enumerator = new InstanceEnum(found);
    return WBEM_S_NO_ERROR;
  }
  HRESULT PutInstance(IWbemClassObject* instance, long flags, IWbemContext*, IWbemCallResult** result) override {
    if (result) *result = nullptr;
    // The cast fails for null and for any object not made here, so the marks read below always
    // come from an Instance.
    auto* own = dynamic_cast<Instance*>(instance);
    if (!own) return WBEM_E_INVALID_PARAMETER;
    Model& model = TheModel();
    std::lock_guard<std::mutex> hold(model.lock);
    bool exists = false;
    // Existence has to be settled before MarksLocked, which adds a missing entry and would make an
    // update-only put succeed every time.
    for (const LumetraHomeNetMarks& m : model.marks) exists = exists || Upper(m.guid) == Upper(own->marks_.guid);
    if ((flags & WBEM_FLAG_UPDATE_ONLY) && !exists) return WBEM_E_NOT_FOUND;
    LumetraHomeNetMarks& stored = MarksLocked(model, own->marks_.guid);
    stored.isIcsPublic = own->marks_.isIcsPublic;
    stored.isIcsPrivate = own->marks_.isIcsPrivate;
    // For an entry {A} now marked private only, the text is "{A} IsIcsPublic=FALSE
    // IsIcsPrivate=TRUE".
    Push(model.homeNetRecords,
         LumetraHomeNetRecord{L"PutInstance", stored.guid + L" IsIcsPublic=" +
                                                  (stored.isIcsPublic ? L"TRUE" : L"FALSE") + L" IsIcsPrivate=" +
                                                  (stored.isIcsPrivate ? L"TRUE" : L"FALSE")});
    return WBEM_S_NO_ERROR;
  }
};

class Locator : public CUnknownImpl<IWbemLocator> {
public:
  HRESULT QueryInterface(REFIID riid, void** out) override { return QueryAs<IUnknown, IWbemLocator>(riid, out); }
  HRESULT ConnectServer(BSTR resource, BSTR, BSTR, BSTR, long, BSTR, IWbemContext*, IWbemServices** services) override {
    if (!services) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    // Only the namespace decides the outcome, compared without ASCII case; the remaining arguments
    // are unnamed and ignored.
    if (lumetra::platform::AsciiLowered(FromBstr(resource)) !=
        lumetra::platform::AsciiLowered(std::wstring(kNamespace)))
      return WBEM_E_INVALID_NAMESPACE;
    *services = new Services;
    return WBEM_S_NO_ERROR;
  }
};

// The object starts with one reference and QueryInterface adds the caller's. The Release drops the
// first one, which leaves the caller as sole owner, or destroys the object when the interface is
// not supported.
template <class T>
HRESULT Make(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  T* made = new T;
  HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

}  // namespace

namespace lumetra::net {
HRESULT CreateSharingManager(REFIID riid, void** object) { return Make<Manager>(riid, object); }
HRESULT CreateWbemLocator(REFIID riid, void** object) { return Make<Locator>(riid, object); }
}  // namespace lumetra::net

void LumetraSharingSetModel(const LumetraSharingModel& sharing) {
  Model& model = TheModel();
  std::lock_guard<std::mutex> hold(model.lock);
  model.sharing = sharing;
  // GUIDs are stored in upper case, so connections, marks and records show the same text however
  // the test spelled them.
  for (LumetraSharedConnection& c : model.sharing.connections) c.guid = Upper(c.guid);
  // The store follows the model; marks that tests want stale are set afterwards.
  model.marks.clear();
  for (const LumetraSharedConnection& c : model.sharing.connections)
    model.marks.push_back(
        {c.guid, c.shared && c.side == ICSSHARINGTYPE_PUBLIC, c.shared && c.side == ICSSHARINGTYPE_PRIVATE});
  // Pending answers are dropped, so they must be scripted after the model is loaded. Records of
  // earlier calls stay until they are taken.
  model.answers.clear();
}

LumetraSharingModel LumetraSharingModelState() {
  Model& model = TheModel();
  std::lock_guard<std::mutex> hold(model.lock);
  return model.sharing;
}

void LumetraSharingSetAnswers(const std::vector<LumetraSharingAnswer>& answers) {
  Model& model = TheModel();
  std::lock_guard<std::mutex> hold(model.lock);
  // Replaces whatever was still waiting; an empty list cancels all scripted results.
  model.answers.assign(answers.begin(), answers.end());
}

// Hands over the records and empties the log under one lock, so each record is returned once.
std::vector<LumetraSharingRecord> LumetraSharingTakeRecords() {
  Model& model = TheModel();
  std::lock_guard<std::mutex> hold(model.lock);
  std::vector<LumetraSharingRecord> out(model.records.begin(), model.records.end());
  model.records.clear();
  return out;
}

void LumetraHomeNetSetMarks(const std::vector<LumetraHomeNetMarks>& marks) {
  Model& model = TheModel();
  std::lock_guard<std::mutex> hold(model.lock);
  // Merges by GUID: entries not listed keep their marks, and unknown GUIDs are added. Marks are
  // not checked against the connections, so marking an unshared {A} public makes the next attempt
  // to enable public sharing return kStaleRecord.
  for (const LumetraHomeNetMarks& m : marks) {
    LumetraHomeNetMarks& stored = MarksLocked(model, m.guid);
    stored.isIcsPublic = m.isIcsPublic;
    stored.isIcsPrivate = m.isIcsPrivate;
  }
}

std::vector<LumetraHomeNetMarks> LumetraHomeNetMarksState() {
  Model& model = TheModel();
  std::lock_guard<std::mutex> hold(model.lock);
  return model.marks;
}

std::vector<LumetraHomeNetRecord> LumetraHomeNetTakeRecords() {
  Model& model = TheModel();
  std::lock_guard<std::mutex> hold(model.lock);
  std::vector<LumetraHomeNetRecord> out(model.homeNetRecords.begin(), model.homeNetRecords.end());
  model.homeNetRecords.clear();
  return out;
}
