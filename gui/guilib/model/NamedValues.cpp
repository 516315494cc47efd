// Named values: declarations, imports from attribute texts, typed access and watchers.
#include "gui/guilib/model/NamedValues.h"

namespace GuiLib {

// These are the words accepted wherever a type is given as text. The lookup is exact and
// case-sensitive, so "Int" finds nothing. No word maps to 0, which leaves 0 free to mean an
// unknown type.
CNamedValueContainer::CNamedValueContainer() {
  m_typeNames = {{L"ptr", kValuePtr},        {L"byte", kValueByte},      {L"bool", kValueBool},
                 {L"int", kValueInt},        {L"double", kValueDouble},  {L"string", kValueString},
                 {L"point", kValuePoint},    {L"rectangle", kValueRect}, {L"color", kValueColor},
                 {L"margins", kValueMargins}};
}

// Members of a derived class are already destroyed when this runs, so variables declared from
// there can no longer be read; the removal notice carries just the name and the type. Inside a
// destructor the call reaches this class's own RemoveAll, not an override.
CNamedValueContainer::~CNamedValueContainer() { RemoveAll(); }

// The result points into the map's node, so it stays good while other names are added and ends
// with RemoveAll.
CNamedValueContainer::CNamedValue* CNamedValueContainer::Find(const std::wstring& name) {
  auto it = m_values.find(name);
  return it == m_values.end() ? nullptr : &it->second;
}

// An unknown word gives 0, a type that Declare refuses and no entry has, so GetValuePtr and
// SetValue fail on it through their ordinary type comparison.
int32_t CNamedValueContainer::TypeOfName(const std::wstring& typeName) const {
  auto it = m_typeNames.find(typeName);
  return it == m_typeNames.end() ? 0 : it->second;
}

void CNamedValueContainer::RemoveAll() {
  // Watchers are told while the entries still exist, because name and value refer into the map
  // that clear() empties. Declared variables are left alone; only strings made by AddStringValue
  // are freed. A watcher on three names gets three notices.
  for (auto& [name, value] : m_values)
    for (INamedValueWatcher* w : value.watchers) w->OnValueRemoved(name, value.type);
  m_values.clear();
}

// Names come out in the map's sorted order and replace whatever the list held. A false result
// means an empty list, not an error.
bool CNamedValueContainer::ListCommonNames(std::list<std::wstring>& names) {
  names.clear();
  for (auto& [name, value] : m_values)
    if (value.common) names.push_back(name);
  return !names.empty();
}

// The complement of ListCommonNames: an entry is in exactly one of the two lists. Values made by
// AddStringValue land here, since they leave the common flag false.
bool CNamedValueContainer::ListOwnNames(std::list<std::wstring>& names) {
  names.clear();
  for (auto& [name, value] : m_values)
    if (!value.common) names.push_back(name);
  return !names.empty();
}

// Writes straight into the variable, with no comparison and no notice to watchers, unlike
// SetValue. The casts rely on the type code matching the variable's real C++ type, as given at
// declaration.
void CNamedValueContainer::SetFromText(CNamedValue& v, const std::wstring& text) {
  switch (v.type) {
    case kValueByte:
      *static_cast<uint8_t*>(v.variable) = CPropBag::ParseByte(text);
      break;
    case kValueBool:
      *static_cast<bool*>(v.variable) = CPropBag::ParseBool(text);
      break;
    case kValueInt:
      *static_cast<int32_t*>(v.variable) = CPropBag::ParseInt(text);
      break;
    case kValueDouble:
      *static_cast<double*>(v.variable) = CPropBag::ParseDouble(text);
      break;
    case kValueString:
      *static_cast<std::wstring*>(v.variable) = text;
      break;
    // From here on the parsers fill the variable through a reference instead of returning a value,
    // so what it holds after malformed text is up to the parser.
    case kValuePoint:
      CPropBag::ParsePoint(text, *static_cast<GuiPoint*>(v.variable));
      break;
    case kValueRect:
      CPropBag::ParseRect(text, *static_cast<GuiRect*>(v.variable));
      break;
    case kValueColor:
      CPropBag::ParseColor(text, *static_cast<GuiColor*>(v.variable));
      break;
    case kValueMargins:
      CPropBag::ParseQuad(text, *static_cast<GuiQuad*>(v.variable));
      break;
    // Pointers have no text form; both importers skip them before calling, and this branch would
    // leave the variable unchanged.
    default:
      break;
  }
}

// Undeclared names are passed over. The result says that at least one value was written, even if
// the text gave what the variable already held; an empty bag gives false.
bool CNamedValueContainer::ImportValues(const CPropBag& bag) {
  bool any = false;
  for (const auto& [name, text] : bag) {
    CNamedValue* v = Find(name);
    if (!v || v->type == kValuePtr) continue;
    SetFromText(*v, text);
    any = true;
  }
  return any;
}

// With only an int "width" declared, a bag of width="10" and note="x" sets width and creates the
// string "note". A later import finds "note" and overwrites it like a declared string.
bool CNamedValueContainer::ImportValuesAddMissing(const CPropBag& bag) {
  bool any = false;
  for (const auto& [name, text] : bag) {
    CNamedValue* v = Find(name);
    if (!v) {
      AddStringValue(name, text);
      any = true;
      continue;
    }
    if (v->type == kValuePtr) continue;
    SetFromText(*v, text);
    any = true;
  }
  return any;
}

// The name must exist first, because watchers are kept in its entry. Adding the same watcher twice
// succeeds both times, yet it is told once per change.
bool CNamedValueContainer::AddWatcher(const std::wstring& name, INamedValueWatcher* watcher) {
  CNamedValue* v = Find(name);
  if (!v) return false;
  v->watchers.insert(watcher);
  return true;
}

// True says only that the name exists, even if this watcher was not registered for it.
bool CNamedValueContainer::RemoveWatcher(const std::wstring& name, INamedValueWatcher* watcher) {
  CNamedValue* v = Find(name);
  if (!v) return false;
  v->watchers.erase(watcher);
  return true;
}

// The first declaration of a name stands; a second is refused, whatever its type. The variable is
// kept as a bare address, so it must outlive each access made through the entry.
bool CNamedValueContainer::Declare(const std::wstring& name, int32_t type, void* variable, const std::wstring& doc) {
  // The test for a taken name has to come before the indexing below, which creates the entry.
  if (type < kValuePtr || type > kValueMargins || m_values.count(name)) return false;
  CNamedValue& v = m_values[name];
  v.name = name;
  // A search backwards from position 0 can match only at the very start: "COMMON:size" sets the
  // flag, "see COMMON:size" does not.
  v.common = doc.rfind(L"COMMON:", 0) == 0;
  v.type = type;
  v.variable = variable;
  return true;
}

bool CNamedValueContainer::DeclareByTypeName(const std::wstring& name, const std::wstring& typeName, void* variable,
                                             const std::wstring& doc) {
  int32_t type = TypeOfName(typeName);
  return type != 0 && Declare(name, type, variable, doc);
}

// The typed forms let the compiler tie the pointer's type to its code, which Declare cannot check
// through its void*.
bool CNamedValueContainer::DeclarePtr(const std::wstring& n, void** v, const std::wstring& d) {
  return Declare(n, kValuePtr, v, d);
}
bool CNamedValueContainer::DeclareByte(const std::wstring& n, uint8_t* v, const std::wstring& d) {
  return Declare(n, kValueByte, v, d);
}
bool CNamedValueContainer::DeclareBool(const std::wstring& n, bool* v, const std::wstring& d) {
  return Declare(n, kValueBool, v, d);
}
bool CNamedValueContainer::DeclareInt(const std::wstring& n, int32_t* v, const std::wstring& d) {
  return Declare(n, kValueInt, v, d);
}
bool CNamedValueContainer::DeclareDouble(const std::wstring& n, double* v, const std::wstring& d) {
  return Declare(n, kValueDouble, v, d);
}
bool CNamedValueContainer::DeclareString(const std::wstring& n, std::wstring* v, const std::wstring& d) {
  return Declare(n, kValueString, v, d);
}
bool CNamedValueContainer::DeclarePoint(const std::wstring& n, GuiPoint* v, const std::wstring& d) {
  return Declare(n, kValuePoint, v, d);
}
bool CNamedValueContainer::DeclareRect(const std::wstring& n, GuiRect* v, const std::wstring& d) {
  return Declare(n, kValueRect, v, d);
}
bool CNamedValueContainer::DeclareColor(const std::wstring& n, GuiColor* v, const std::wstring& d) {
  return Declare(n, kValueColor, v, d);
}
bool CNamedValueContainer::DeclareMargins(const std::wstring& n, GuiQuad* v, const std::wstring& d) {
  return Declare(n, kValueMargins, v, d);
}

bool CNamedValueContainer::AddStringValue(const std::wstring& name, const std::wstring& text) {
  if (m_values.count(name)) return false;
  CNamedValue& v = m_values[name];
  v.name = name;
  v.type = kValueString;
  // The text is copied to the heap and the entry points at that copy, so the caller's string may
  // go away and the typed calls treat the value like a declared string.
  v.owned = std::make_unique<std::wstring>(text);
  v.variable = v.owned.get();
  return true;
}

// The documentation only decides the common flag; it is not kept.
std::wstring CNamedValueContainer::GetValueDoc(const std::wstring&) { return std::wstring(); }

// The type must match exactly, with no conversion: asking for an int where a byte is declared
// fails. On failure the output is untouched. The pointer leads to the live value, and a write
// through it reaches no watcher.
bool CNamedValueContainer::GetValuePtr(const std::wstring& name, int32_t type, void*& variable) {
  CNamedValue* v = Find(name);
  if (!v || v->type != type) return false;
  variable = v->variable;
  return true;
}

bool CNamedValueContainer::GetValuePtrByTypeName(const std::wstring& name, const std::wstring& typeName,
                                                 void*& variable) {
  return GetValuePtr(name, TypeOfName(typeName), variable);
}

// Gives the live string, not a copy, so later changes show through the pointer. Null covers both
// an unknown name and a value of another type.
const std::wstring* CNamedValueContainer::GetStringValue(const std::wstring& name) {
  CNamedValue* v = Find(name);
  if (!v || v->type != kValueString) return nullptr;
  return static_cast<std::wstring*>(v->variable);
}

// T has to be the C++ type that belongs to the code, since the cast cannot check it. The caller's
// pointer is assigned only on success.
template <typename T>
static bool TypedGet(CNamedValueContainer& c, const std::wstring& name, int32_t type, T*& out) {
  void* p = nullptr;
  if (!c.GetValuePtr(name, type, p)) return false;
  out = static_cast<T*>(p);
  return true;
}

bool CNamedValueContainer::GetPtr(const std::wstring& n, void**& v) { return TypedGet(*this, n, kValuePtr, v); }
bool CNamedValueContainer::GetByte(const std::wstring& n, uint8_t*& v) { return TypedGet(*this, n, kValueByte, v); }
bool CNamedValueContainer::GetBool(const std::wstring& n, bool*& v) { return TypedGet(*this, n, kValueBool, v); }
bool CNamedValueContainer::GetInt(const std::wstring& n, int32_t*& v) { return TypedGet(*this, n, kValueInt, v); }
bool CNamedValueContainer::GetDouble(const std::wstring& n, double*& v) { return TypedGet(*this, n, kValueDouble, v); }
bool CNamedValueContainer::GetString(const std::wstring& n, std::wstring*& v) {
  return TypedGet(*this, n, kValueString, v);
}
bool CNamedValueContainer::GetPoint(const std::wstring& n, GuiPoint*& v) { return TypedGet(*this, n, kValuePoint, v); }
bool CNamedValueContainer::GetRect(const std::wstring& n, GuiRect*& v) { return TypedGet(*this, n, kValueRect, v); }
bool CNamedValueContainer::GetColor(const std::wstring& n, GuiColor*& v) { return TypedGet(*this, n, kValueColor, v); }
bool CNamedValueContainer::GetMargins(const std::wstring& n, GuiQuad*& v) {
  return TypedGet(*this, n, kValueMargins, v);
}

namespace {

// Comparing first is what keeps an unchanged value from causing notices. A NaN double never equals
// itself, so setting NaN over NaN counts as a change.
template <typename T>
bool Assign(void* variable, const void* value) {
  T& current = *static_cast<T*>(variable);
  const T& next = *static_cast<const T*>(value);
  if (current == next) return false;
  current = next;
  return true;
}

}  // namespace

// True means the value changed; false covers an unknown name, another type, a null value and an
// equal one alike. With an int at 5, setting 5 gives false and no notice, while setting 7 gives
// true and tells the watchers.
bool CNamedValueContainer::SetValue(const std::wstring& name, int32_t type, const void* value) {
  CNamedValue* v = Find(name);
  if (!v || v->type != type || !value) return false;
  bool changed = false;
  switch (type) {
    case kValuePtr:
      changed = Assign<void*>(v->variable, value);
      break;
    case kValueByte:
      changed = Assign<uint8_t>(v->variable, value);
      break;
    case kValueBool:
      changed = Assign<bool>(v->variable, value);
      break;
    case kValueInt:
      changed = Assign<int32_t>(v->variable, value);
      break;
    case kValueDouble:
      changed = Assign<double>(v->variable, value);
      break;
    case kValueString:
      changed = Assign<std::wstring>(v->variable, value);
      break;
    case kValuePoint:
      changed = Assign<GuiPoint>(v->variable, value);
      break;
    case kValueRect:
      changed = Assign<GuiRect>(v->variable, value);
      break;
    case kValueColor:
      changed = Assign<GuiColor>(v->variable, value);
      break;
    case kValueMargins:
      changed = Assign<GuiQuad>(v->variable, value);
      break;
  }
  if (!changed) return false;
  // A copy: a watcher may remove itself while it is told.
  std::set<INamedValueWatcher*> watchers = v->watchers;
  // The new value is already stored, so a watcher reads it through the pointer. One added during
  // this loop is not in the copy and hears only of later changes.
  for (INamedValueWatcher* w : watchers) w->OnValueChanged(name, type, v->variable);
  return true;
}

bool CNamedValueContainer::SetValueByTypeName(const std::wstring& name, const std::wstring& typeName,
                                              const void* value) {
  return SetValue(name, TypeOfName(typeName), value);
}

// For pointers the argument is the address of the new pointer; the pointers themselves are
// compared, not what they point to.
bool CNamedValueContainer::SetPtr(const std::wstring& n, void* const* v) { return SetValue(n, kValuePtr, v); }
bool CNamedValueContainer::SetByte(const std::wstring& n, const uint8_t* v) { return SetValue(n, kValueByte, v); }
bool CNamedValueContainer::SetBool(const std::wstring& n, const bool* v) { return SetValue(n, kValueBool, v); }
bool CNamedValueContainer::SetInt(const std::wstring& n, const int32_t* v) { return SetValue(n, kValueInt, v); }
bool CNamedValueContainer::SetDouble(const std::wstring& n, const double* v) { return SetValue(n, kValueDouble, v); }
bool CNamedValueContainer::SetString(const std::wstring& n, const std::wstring* v) {
  return SetValue(n, kValueString, v);
}
bool CNamedValueContainer::SetPoint(const std::wstring& n, const GuiPoint* v) { return SetValue(n, kValuePoint, v); }
bool CNamedValueContainer::SetRect(const std::wstring& n, const GuiRect* v) { return SetValue(n, kValueRect, v); }
bool CNamedValueContainer::SetColor(const std::wstring& n, const GuiColor* v) { return SetValue(n, kValueColor, v); }
bool CNamedValueContainer::SetMargins(const std::wstring& n, const GuiQuad* v) { return SetValue(n, kValueMargins, v); }

}  // namespace GuiLib
