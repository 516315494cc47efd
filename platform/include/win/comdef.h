// COM support classes of the platform layer, as compiler-generated wrappers use them:
// _com_error, _bstr_t, _variant_t, the _com_ptr_t smart pointer with its ...Ptr typedefs, and
// _com_issue_error, which the raising wrapper methods call on a failing HRESULT.
#pragma once

#include <win/base.h>
#include <win/oleauto.h>
#include <win/unknwn.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

// Wraps BSTR, VARIANT, COM error and interface pointers in C++ objects whose destructors give back
// what they own. Failing HRESULTs are turned into thrown _com_error objects through
// _com_issue_error, while several pointer conversions give null instead. Strings and variants
// convert into each other: _variant_t stores its own copy of a _bstr_t's text, and _bstr_t reads a
// variant through that class's conversion operator, so both names are declared ahead. Throughout,
// a bool argument (copy or addRef) decides whether a wrapper duplicates a resource or takes over
// the one the caller holds.
class _bstr_t;
class _variant_t;

// Throws _com_error for hr. The ...ex form also takes the thread's error object (unknwn.h), so
// the exception carries the failing object's description.
[[noreturn]] WINAPI_EXPORT void _com_issue_error(HRESULT hr);
[[noreturn]] WINAPI_EXPORT void _com_issue_errorex(HRESULT hr, IUnknown* object, REFIID riid);

// ---- _bstr_t -----------------------------------------------------------------------------
// A shared, reference-counted BSTR; copies share the string. The narrow view is the ANSI code
// page (UTF-8 here), made when first asked for.
class _bstr_t {
public:
  _bstr_t() noexcept = default;
  // Null text gives a null string (no Data), while L"" gives Data holding an empty BSTR; GetBSTR
  // tells them apart, but Compare treats them as equal.
  _bstr_t(const wchar_t* text) : data_(text ? std::make_shared<Data>(SysAllocString(text)) : nullptr) {
    Check(!data_ || data_->wide);
  }
  _bstr_t(const char* text) : data_(text ? std::make_shared<Data>(FromNarrow(text)) : nullptr) {}
  // With copy true the caller keeps bstr; with copy false this object frees it later, so the
  // caller must not. The copy takes its length from SysStringLen, so embedded NULs survive.
  _bstr_t(BSTR bstr, bool copy) {
    if (copy)
      data_ = bstr ? std::make_shared<Data>(SysAllocStringLen(bstr, SysStringLen(bstr))) : nullptr;
    else if (bstr)
      data_ = std::make_shared<Data>(bstr);
    Check(!data_ || data_->wide);
  }
  // The length is passed along, so NULs inside text are kept. Empty text gives an empty BSTR, not
  // a null string.
  _bstr_t(const std::wstring& text)
      : data_(std::make_shared<Data>(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))) {}
  _bstr_t(const _variant_t& var);
  _bstr_t(const _bstr_t&) = default;
  _bstr_t(_bstr_t&&) noexcept = default;
  _bstr_t& operator=(const _bstr_t&) = default;
  _bstr_t& operator=(_bstr_t&&) noexcept = default;
  // Assigning text replaces this object's share only; copies made earlier keep the old string.
  _bstr_t& operator=(const wchar_t* text) { return *this = _bstr_t(text); }
  _bstr_t& operator=(const char* text) { return *this = _bstr_t(text); }

  operator const wchar_t*() const noexcept { return data_ ? data_->wide : nullptr; }
  operator wchar_t*() const noexcept { return data_ ? data_->wide : nullptr; }
  operator const char*() const {
    if (!data_) return nullptr;
    // The converted text is cached in the shared Data, so the returned pointer stays valid after
    // this call and copies reuse the same conversion. It must not be used once the last _bstr_t
    // sharing that Data is gone.
    if (!data_->narrow) data_->narrow = std::make_unique<std::string>(ToNarrow(data_->wide));
    return data_->narrow->c_str();
  }
  bool operator!() const noexcept { return GetBSTR() == nullptr; }
  unsigned int length() const noexcept { return data_ ? SysStringLen(data_->wide) : 0; }
  BSTR GetBSTR() const noexcept { return data_ ? data_->wide : nullptr; }
  // A new BSTR the caller owns (copy = true), or the shared one.
  BSTR copy(bool copy = true) const {
    if (!data_) return nullptr;
    // With copy false the caller gets a borrowed pointer and must not free it.
    return copy ? SysAllocStringLen(data_->wide, length()) : data_->wide;
  }
  void Assign(BSTR bstr) { *this = _bstr_t(bstr, true); }
  void Attach(BSTR bstr) { *this = _bstr_t(bstr, false); }
  // Gives up the string without freeing it (only when no copy shares it).
  BSTR Detach() {
    if (!data_) return nullptr;
    BSTR out = data_->wide;
    // As sole owner, the BSTR itself is handed out; clearing wide first keeps ~Data from freeing
    // it when data_ is reset.
    if (data_.use_count() == 1) {
      data_->wide = nullptr;
    } else {
      // Other copies still use the string, so the caller gets a duplicate. Either way the caller
      // ends up owning the result and frees it with SysFreeString.
      out = SysAllocStringLen(out, SysStringLen(out));
    }
    data_.reset();
    return out;
  }
  // Frees the current string and returns a place for an out-parameter to fill.
  BSTR* GetAddress() {
    // A fresh Data rather than a cleared one: copies that shared the old string keep it, and it is
    // freed here only if this was its last holder.
    data_ = std::make_shared<Data>(nullptr);
    return &data_->wide;
  }
  BSTR& GetBSTR() {
    // A null string has no slot to refer to, so one is made. The reference points into the shared
    // Data, so a BSTR stored through it is seen by the copies too.
    if (!data_) data_ = std::make_shared<Data>(nullptr);
    return data_->wide;
  }

  _bstr_t& operator+=(const _bstr_t& other) {
    // The joined text is built before anything is assigned, so s += s works. Null operands count
    // as empty, and null plus null gives an empty string that is not null.
    std::wstring joined = Wide() + other.Wide();
    return *this = _bstr_t(joined);
  }
  _bstr_t operator+(const _bstr_t& other) const {
    // out shares this object's string at first; += then gives out new Data, which leaves this
    // operand unchanged.
    _bstr_t out(*this);
    return out += other;
  }
  friend _bstr_t operator+(const wchar_t* a, const _bstr_t& b) { return _bstr_t(a) + b; }
  friend _bstr_t operator+(const char* a, const _bstr_t& b) { return _bstr_t(a) + b; }

  // Compares character by character, with case and without regard to locale, including anything
  // after an embedded NUL. Null and empty both become an empty wide string and so compare equal;
  // L"abc" sorts before L"abcd".
  int Compare(const _bstr_t& other) const { return Wide().compare(other.Wide()); }
  bool operator==(const _bstr_t& o) const { return Compare(o) == 0; }
  bool operator!=(const _bstr_t& o) const { return Compare(o) != 0; }
  bool operator<(const _bstr_t& o) const { return Compare(o) < 0; }
  bool operator==(const wchar_t* o) const { return Compare(_bstr_t(o)) == 0; }
  bool operator!=(const wchar_t* o) const { return Compare(_bstr_t(o)) != 0; }

  // The text as a wide string (embedded NULs kept).
  std::wstring Wide() const { return data_ && data_->wide ? std::wstring(data_->wide, length()) : std::wstring(); }

private:
  // The one owner of a BSTR, held through shared_ptr by all copies of a _bstr_t. It cannot be
  // copied, because two Data with the same pointer would free it twice.
  struct Data {
    explicit Data(BSTR b) : wide(b) {}
    // wide may be null here, after Detach or an unfilled GetAddress; SysFreeString ignores null.
    ~Data() { SysFreeString(wide); }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    BSTR wide;
    std::unique_ptr<std::string> narrow;  // filled on first narrow read; owned with the string
  };
  static void Check(bool ok) {
    if (!ok) _com_issue_error(E_OUTOFMEMORY);
  }
  static BSTR FromNarrow(const char* text) {
    int len = static_cast<int>(std::strlen(text));
    // MultiByteToWideChar rejects a length of 0, so empty text takes its own path.
    if (len == 0) return SysAllocString(L"");
    // The first call only measures. len leaves out the terminator, so n does too, and
    // SysAllocStringLen adds one itself. For "é" in UTF-8, len is 2 and n is 1.
    int n = MultiByteToWideChar(CP_ACP, 0, text, len, nullptr, 0);
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (!b) _com_issue_error(E_OUTOFMEMORY);
    MultiByteToWideChar(CP_ACP, 0, text, len, b, n);
    return b;
  }
  static std::string ToNarrow(BSTR wide) {
    int len = static_cast<int>(SysStringLen(wide));
    // Covers a null BSTR as well, whose SysStringLen is 0; the narrow view is then "" rather than
    // null.
    if (len == 0) return std::string();
    // Measures first, then converts into a string of exactly n bytes. A single L"é" has len 1 and
    // gives n = 2 in UTF-8.
    int n = WideCharToMultiByte(CP_ACP, 0, wide, len, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, len, out.data(), n, nullptr, nullptr);
    return out;
  }

  std::shared_ptr<Data> data_;  // shared by copies; each copy is used by one thread at a time
};

// ---- _variant_t --------------------------------------------------------------------------
// A VARIANT that frees what it holds. Windows LONG is 32 bits, so the VT_I4 constructor takes
// int32_t; a 64-bit integer makes VT_I8. Conversions that fail throw _com_error.
class _variant_t : public VARIANT {
public:
  _variant_t() noexcept { VariantInit(this); }
  _variant_t(const VARIANT& v) {
    // VariantCopy clears its destination before filling it, so the type must be valid first; an
    // uninitialised vt could make it free a garbage pointer.
    VariantInit(this);
    Check(VariantCopy(this, &v));
  }
  // The cast selects the VARIANT constructor; without it this constructor would delegate to
  // itself.
  _variant_t(const _variant_t& v) : _variant_t(static_cast<const VARIANT&>(v)) {}
  // copy = false takes over v's contents and leaves v empty.
  _variant_t(VARIANT& v, bool copy) {
    VariantInit(this);
    if (copy) {
      Check(VariantCopy(this, &v));
    } else {
      // Moves the raw bits, including any BSTR or interface pointer, without copying or AddRef.
      // Setting v.vt to VT_EMPTY afterwards leaves one owner, so v's own clearing frees nothing.
      std::memcpy(static_cast<VARIANT*>(this), &v, sizeof(VARIANT));
      v.vt = VT_EMPTY;
    }
  }
  _variant_t(_variant_t&& v) noexcept {
    std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&v), sizeof(VARIANT));
    v.vt = VT_EMPTY;
  }
  // Only VT_BOOL changes the outcome; other type values still give VT_I2. With VT_BOOL, 5 is
  // stored as VARIANT_TRUE (-1), not as 5.
  _variant_t(short value, VARTYPE type = VT_I2) : _variant_t() {
    if (type == VT_BOOL) {
      vt = VT_BOOL;
      boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
      vt = VT_I2;
      iVal = value;
    }
  }
  // VT_ERROR stores value as an SCODE, which is how vtMissing is made; VT_BOOL reduces it to true
  // or false, and other types give VT_I4.
  _variant_t(int32_t value, VARTYPE type = VT_I4) : _variant_t() {
    if (type == VT_ERROR) {
      vt = VT_ERROR;
      scode = value;
    } else if (type == VT_BOOL) {
      vt = VT_BOOL;
      boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
      vt = VT_I4;
      lVal = value;
    }
  }
  _variant_t(uint32_t value) : _variant_t() {
    vt = VT_UI4;
    ulVal = value;
  }
  _variant_t(int64_t value) : _variant_t() {
    vt = VT_I8;
    llVal = value;
  }
  _variant_t(BYTE value) : _variant_t() {
    vt = VT_UI1;
    bVal = value;
  }
  _variant_t(bool value) : _variant_t() {
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  _variant_t(float value) : _variant_t() {
    vt = VT_R4;
    fltVal = value;
  }
  _variant_t(double value, VARTYPE type = VT_R8) : _variant_t() {
    // VT_DATE and VT_R8 are both doubles in the same union storage, so writing dblVal serves
    // either. As a date, 2.5 means noon on 1 January 1900.
    vt = type == VT_DATE ? VT_DATE : VT_R8;
    dblVal = value;
  }
  _variant_t(const wchar_t* text) : _variant_t() {
    vt = VT_BSTR;
    // Null text is stored as an empty BSTR, so a variant built here holds a non-null string. If
    // the allocation fails, the delegated constructor has already finished, so the destructor runs
    // during the throw and clears the null bstrVal.
    bstrVal = SysAllocString(text ? text : L"");
    if (!bstrVal) _com_issue_error(E_OUTOFMEMORY);
  }
  _variant_t(const char* text) : _variant_t(_bstr_t(text ? text : "")) {}
  _variant_t(const _bstr_t& text) : _variant_t() {
    vt = VT_BSTR;
    // The variant takes a BSTR of its own, since its destructor frees it independently of the
    // strings sharing text. A null _bstr_t becomes an empty string.
    bstrVal = text.GetBSTR() ? text.copy() : SysAllocString(L"");
    if (!bstrVal) _com_issue_error(E_OUTOFMEMORY);
  }
  // With addRef false the caller's reference passes to the variant, whose destructor releases it.
  // A null object still gives VT_DISPATCH, not VT_EMPTY.
  _variant_t(IDispatch* object, bool addRef = true) : _variant_t() {
    vt = VT_DISPATCH;
    pdispVal = object;
    if (object && addRef) object->AddRef();
  }
  _variant_t(IUnknown* object, bool addRef = true) : _variant_t() {
    vt = VT_UNKNOWN;
    punkVal = object;
    if (object && addRef) object->AddRef();
  }
  // The result is ignored because a destructor must not throw; Clear is the form that reports
  // failure.
  ~_variant_t() { VariantClear(this); }

  _variant_t& operator=(const _variant_t& v) {
    // The self test matters because VariantCopy clears the destination first, which here would be
    // the source as well.
    if (this != &v) Check(VariantCopy(this, &v));
    return *this;
  }
  _variant_t& operator=(const VARIANT& v) {
    if (static_cast<const VARIANT*>(this) != &v) Check(VariantCopy(this, &v));
    return *this;
  }
  _variant_t& operator=(_variant_t&& v) noexcept {
    if (this != &v) {
      // Frees the old contents before their bits are overwritten; the self test above keeps this
      // from destroying the value being moved.
      VariantClear(this);
      std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&v), sizeof(VARIANT));
      v.vt = VT_EMPTY;
    }
    return *this;
  }

  void Clear() { Check(VariantClear(this)); }
  void Attach(VARIANT& v) {
    // Clearing comes first, so if it throws, v has not been touched and the caller still owns its
    // contents.
    Clear();
    std::memcpy(static_cast<VARIANT*>(this), &v, sizeof(VARIANT));
    v.vt = VT_EMPTY;
  }
  // Ownership goes out with the returned bits, so the caller must VariantClear them; this variant
  // is left empty.
  VARIANT Detach() {
    VARIANT out;
    std::memcpy(&out, static_cast<VARIANT*>(this), sizeof(VARIANT));
    vt = VT_EMPTY;
    return out;
  }
  VARIANT& GetVARIANT() noexcept { return *this; }
  VARIANT* GetAddress() {
    // Empties the variant so that an out-parameter call can overwrite it without losing a held
    // string or reference.
    Clear();
    return this;
  }
  // Converts in place, or from source into this variant.
  void ChangeType(VARTYPE type, const _variant_t* source = nullptr) {
    if (!source) source = this;
    // Skips the call only for an in-place change to the type already held. Another source is
    // converted even when the types match, since its value still has to be copied over.
    if (source != this || vt != type) Check(VariantChangeType(this, source, 0, type));
  }

  operator short() const { return Converted(VT_I2).iVal; }
  operator int32_t() const { return Converted(VT_I4).lVal; }
  operator int64_t() const { return Converted(VT_I8).llVal; }
  operator BYTE() const { return Converted(VT_UI1).bVal; }
  operator bool() const { return Converted(VT_BOOL).boolVal != VARIANT_FALSE; }
  operator float() const { return Converted(VT_R4).fltVal; }
  operator double() const { return Converted(VT_R8).dblVal; }
  operator _bstr_t() const {
    // A BSTR is copied directly with its full length; a null bstrVal gives a null _bstr_t. Other
    // types go through a converted temporary, which frees its own string, so that text is copied
    // too.
    if (vt == VT_BSTR) return _bstr_t(bstrVal, true);
    _variant_t text = Converted(VT_BSTR);
    return _bstr_t(text.bstrVal, true);
  }
  // The interface conversions hand out a new reference, which the receiver releases.
  operator IDispatch*() const {
    _variant_t d = Converted(VT_DISPATCH);
    // d releases its reference when it goes out of scope, so the AddRef gives the caller one that
    // outlives it. A null pointer is passed through as null.
    if (d.pdispVal) d.pdispVal->AddRef();
    return d.pdispVal;
  }
  operator IUnknown*() const {
    _variant_t u = Converted(VT_UNKNOWN);
    if (u.punkVal) u.punkVal->AddRef();
    return u.punkVal;
  }

private:
  static void Check(HRESULT hr) {
    if (FAILED(hr)) _com_issue_error(hr);
  }
  _variant_t Converted(VARTYPE type) const {
    _variant_t out;
    // Converts into a temporary, so the variant being read keeps its type and value. On failure
    // this throws, so the operators above read a union member only when the type is right.
    Check(VariantChangeType(&out, this, 0, type));
    return out;
  }
};

// Defined after _variant_t because it needs the complete class. The operator is called by name
// since _bstr_t(var) would choose this same constructor again.
inline _bstr_t::_bstr_t(const _variant_t& var) : _bstr_t(var.operator _bstr_t()) {}

// The "missing" argument: VT_ERROR holding DISP_E_PARAMNOTFOUND.
inline const _variant_t vtMissing(static_cast<int32_t>(DISP_E_PARAMNOTFOUND), VT_ERROR);

// ---- _com_error --------------------------------------------------------------------------
class WINAPI_EXPORT _com_error {
public:
  // Takes over one reference of info (addRef = false) or adds its own.
  explicit _com_error(HRESULT hr, IErrorInfo* info = nullptr, bool addRef = false) noexcept : hr_(hr), info_(info) {
    if (info_ && addRef) info_->AddRef();
  }
  // Throwing and catching by value copy the error, so each copy takes its own reference. The
  // cached message is not copied; a copy makes its own when asked.
  _com_error(const _com_error& other) noexcept : hr_(other.hr_), info_(other.info_) {
    if (info_) info_->AddRef();
  }
  _com_error& operator=(const _com_error& other) noexcept {
    if (this != &other) {
      // AddRef before Release: both errors may share one info object, which releasing first could
      // destroy.
      if (other.info_) other.info_->AddRef();
      if (info_) info_->Release();
      hr_ = other.hr_;
      info_ = other.info_;
      // The cached text belongs to the old hr_, so it is dropped; pointers returned earlier by
      // ErrorMessage end here.
      message_.reset();
    }
    return *this;
  }
  virtual ~_com_error() {
    if (info_) info_->Release();
  }

  HRESULT Error() const noexcept { return hr_; }
  WORD WCode() const noexcept { return HRESULTToWCode(hr_); }
  // A new reference, or null.
  IErrorInfo* ErrorInfo() const noexcept {
    if (info_) info_->AddRef();
    return info_;
  }
  // The failing object's own text; empty when it gave none.
  _bstr_t Description() const {
    BSTR text = nullptr;
    if (info_) info_->GetDescription(&text);
    // GetDescription hands over a BSTR the caller must free, so the _bstr_t takes it without
    // copying. With no info object, text stays null and the result is a null string.
    return _bstr_t(text, false);
  }
  _bstr_t Source() const {
    BSTR text = nullptr;
    if (info_) info_->GetSource(&text);
    return _bstr_t(text, false);
  }
  // The system's text for the HRESULT, without the trailing line break; "Unknown error
  // 0x8XXXXXXX" when the system has none.
  const wchar_t* ErrorMessage() const;

  static WORD HRESULTToWCode(HRESULT hr) noexcept {
    // Codes from 0x80040200 to 0x8004FFFF map to their offset: 0x80040205 gives 5, and the highest
    // gives 0xFDFF, which fits a WORD. Both bounds are negative as HRESULTs, so the signed
    // comparison keeps their order. Codes outside give 0, as does 0x80040200 itself.
    return (hr >= static_cast<HRESULT>(0x80040200) && hr <= static_cast<HRESULT>(0x8004FFFF))
               ? static_cast<WORD>(hr - static_cast<HRESULT>(0x80040200))
               : 0;
  }

private:
  HRESULT hr_;
  IErrorInfo* info_;                               // one reference, owned
  mutable std::shared_ptr<std::wstring> message_;  // made on first ErrorMessage()
};

inline const wchar_t* _com_error::ErrorMessage() const {
  // Built once and kept; the returned pointer is valid until this error is assigned to or
  // destroyed.
  if (!message_) {
    std::wstring text;
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text and writes its address
    // into buffer, hence the cast of &buffer. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // as there are no arguments to fill them.
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(hr_), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    // An HRESULT that wraps a Win32 error may have text only under the plain code, so the low 16
    // bits are tried next: 0x80070005 is looked up as 5.
    if (n == 0 && HRESULT_FACILITY(hr_) == FACILITY_WIN32)
      n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(HRESULT_CODE(hr_)), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                         reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (n > 0 && buffer) {
      text.assign(buffer, n);
      while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    }
    if (buffer) LocalFree(buffer);
    // Also reached when the system's text was nothing but line breaks. The fallback needs 25
    // characters with its terminator, within the 32 of hex.
    if (text.empty()) {
      wchar_t hex[32];
      std::swprintf(hex, 32, L"Unknown error 0x%08X", static_cast<unsigned>(hr_));
      text = hex;
    }
    message_ = std::make_shared<std::wstring>(std::move(text));
  }
  return message_->c_str();
}

// ---- _com_ptr_t --------------------------------------------------------------------------
// Holds one reference. Using a null pointer through -> or * throws _com_error(E_POINTER);
// Release on a null pointer does nothing (no throw), so destructors may call it freely.
template <class I>
class _com_ptr_t {
public:
  typedef I Interface;
  static const IID& GetIID() noexcept { return __uuidof(I); }

  _com_ptr_t() noexcept = default;
  _com_ptr_t(std::nullptr_t) noexcept {}
  // A literal 0; any other number is refused. Write nullptr for null (NULL is ambiguous here).
  _com_ptr_t(int null) { CheckNull(null); }
  // Adds a reference of its own, so the caller keeps and must still release the one it has.
  _com_ptr_t(I* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  // With addRef false the pointer takes over the caller's reference, as suits a pointer just
  // returned by a creating call.
  _com_ptr_t(I* p, bool addRef) noexcept : p_(p) {
    if (p_ && addRef) p_->AddRef();
  }
  _com_ptr_t(const _com_ptr_t& o) noexcept : _com_ptr_t(o.p_) {}
  _com_ptr_t(_com_ptr_t&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  // Another interface: asks the object for this one (null when it has none).
  template <class J, class = std::enable_if_t<!std::is_same_v<J, I>>>
  _com_ptr_t(J* p) {
    QueryFrom(p);
  }
  template <class J, class = std::enable_if_t<!std::is_same_v<J, I>>>
  _com_ptr_t(const _com_ptr_t<J>& o) {
    QueryFrom(o.GetInterfacePtr());
  }
  _com_ptr_t(const _variant_t& v) {
    // punkVal is read for both types: IDispatch derives from IUnknown and the two members share
    // storage. Other variant types give a null pointer, and the variant keeps its own reference.
    if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) QueryFrom(v.punkVal);
  }
  // Creates the object at once and throws _com_error when that fails.
  explicit _com_ptr_t(const CLSID& clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
    // If this throws, the destructor does not run, but CreateInstance has already left p_ null on
    // failure, so no reference is lost.
    HRESULT hr = CreateInstance(clsid, outer, context);
    if (FAILED(hr)) _com_issue_error(hr);
  }
  ~_com_ptr_t() { Release(); }

  _com_ptr_t& operator=(const _com_ptr_t& o) noexcept { return *this = o.p_; }
  _com_ptr_t& operator=(_com_ptr_t&& o) noexcept {
    // std::addressof is needed because this class's operator& would release o's reference.
    if (this != std::addressof(o)) {
      Release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  _com_ptr_t& operator=(I* p) noexcept {
    // The new reference is taken before the old one is dropped, so assigning the pointer already
    // held does not destroy the object.
    if (p) p->AddRef();
    Release();
    p_ = p;
    return *this;
  }
  _com_ptr_t& operator=(std::nullptr_t) noexcept {
    Release();
    return *this;
  }
  _com_ptr_t& operator=(int null) {
    CheckNull(null);
    Release();
    return *this;
  }
  template <class J, class = std::enable_if_t<!std::is_same_v<J, I>>>
  _com_ptr_t& operator=(J* p) {
    // The query runs while the old reference is still held. If the object lacks this interface,
    // tmp is null and the assignment leaves this pointer null without throwing.
    _com_ptr_t tmp(p);
    return *this = std::move(tmp);
  }
  template <class J, class = std::enable_if_t<!std::is_same_v<J, I>>>
  _com_ptr_t& operator=(const _com_ptr_t<J>& o) {
    _com_ptr_t tmp(o);
    return *this = std::move(tmp);
  }

  // CoCreateInstance for IUnknown, OleRun, then QueryInterface for this interface.
  HRESULT CreateInstance(const CLSID& clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept {
    // The old object is let go before the attempt, so a failed call leaves the pointer null rather
    // than at its former object.
    Release();
    IUnknown* unknown = nullptr;
    HRESULT hr = CoCreateInstance(clsid, outer, context, __uuidof(IUnknown), reinterpret_cast<void**>(&unknown));
    if (FAILED(hr)) return hr;
    // The object must be running before its other interfaces are asked for; OleRun takes an
    // IUnknown, which is why creation asks for that first.
    hr = OleRun(unknown);
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(GetIID(), reinterpret_cast<void**>(&p_));
    // Drops the creation reference on both paths. After success the object lives on through the
    // one QueryInterface put in p_; after failure nothing here holds it.
    unknown->Release();
    if (FAILED(hr)) p_ = nullptr;
    return hr;
  }
  template <class Q>
  HRESULT QueryInterface(const IID& iid, Q*& out) const noexcept {
    // On success the caller owns the reference in out. With a null pointer, out is left as it was,
    // so check the HRESULT before using it.
    return p_ ? p_->QueryInterface(iid, reinterpret_cast<void**>(&out)) : E_POINTER;
  }
  HRESULT QueryInterface(const IID& iid, void** out) const noexcept {
    return p_ ? p_->QueryInterface(iid, out) : E_POINTER;
  }

  void Attach(I* p) noexcept {
    // Releases the old reference and takes over p's without adding one.
    Release();
    p_ = p;
  }
  void Attach(I* p, bool addRef) noexcept {
    if (p && addRef) p->AddRef();
    Attach(p);
  }
  I* Detach() noexcept {
    // The reference leaves with the returned pointer, and the caller must release it.
    I* p = p_;
    p_ = nullptr;
    return p;
  }
  void Release() noexcept {
    if (p_) {
      I* p = p_;
      // p_ is cleared before the call, since the object's final Release may run code that reaches
      // this pointer again; it then finds null instead of a dying object.
      p_ = nullptr;
      p->Release();
    }
  }
  void AddRef() {
    if (!p_) _com_issue_error(E_POINTER);
    // This extra reference is not tracked here: Release and the destructor give back just one, so
    // the caller must balance it.
    p_->AddRef();
  }

  I* GetInterfacePtr() const noexcept { return p_; }
  // Writing through this reference changes no counts; whoever stores a pointer here must handle
  // both the old and the new reference.
  I*& GetInterfacePtr() noexcept { return p_; }
  operator I*() const noexcept { return p_; }
  operator bool() const noexcept { return p_ != nullptr; }
  bool operator!() const noexcept { return p_ == nullptr; }
  I& operator*() const {
    if (!p_) _com_issue_error(E_POINTER);
    return *p_;
  }
  I* operator->() const {
    if (!p_) _com_issue_error(E_POINTER);
    return p_;
  }
  // For out-parameters: drops the current reference first.
  I** operator&() noexcept {
    Release();
    return &p_;
  }
  bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }
  bool operator!=(std::nullptr_t) const noexcept { return p_ != nullptr; }
  bool operator==(int null) const {
    // Comparing with a number other than 0 throws E_INVALIDARG instead of giving false.
    CheckNull(null);
    return p_ == nullptr;
  }
  bool operator!=(int null) const { return !(*this == null); }
  // Compares addresses, not COM identity: two different interface pointers of one object may be
  // unequal. Identity needs both sides queried for IUnknown.
  bool operator==(I* p) const noexcept { return p_ == p; }
  bool operator!=(I* p) const noexcept { return p_ != p; }
  bool operator==(const _com_ptr_t& o) const noexcept { return p_ == o.p_; }
  bool operator!=(const _com_ptr_t& o) const noexcept { return p_ != o.p_; }

private:
  static void CheckNull(int value) {
    if (value != 0) _com_issue_error(E_INVALIDARG);
  }
  template <class J>
  void QueryFrom(J* p) {
    // Overwrites p_ without releasing it, so it may run only while p_ is null, as in the
    // constructors that call it. A refused query is not an error here; it just leaves null.
    if (p && FAILED(p->QueryInterface(GetIID(), reinterpret_cast<void**>(&p_)))) p_ = nullptr;
  }

  I* p_ = nullptr;
};

// Pastes Ptr onto the interface name: IUnknown gives IUnknownPtr, a _com_ptr_t<IUnknown>. The IID
// used in queries comes from GetIID.
#define _COM_SMARTPTR_TYPEDEF(Interface, iid) typedef _com_ptr_t<Interface> Interface##Ptr

_COM_SMARTPTR_TYPEDEF(IUnknown, __uuidof(IUnknown));
_COM_SMARTPTR_TYPEDEF(IDispatch, __uuidof(IDispatch));
_COM_SMARTPTR_TYPEDEF(IErrorInfo, __uuidof(IErrorInfo));
_COM_SMARTPTR_TYPEDEF(ICreateErrorInfo, __uuidof(ICreateErrorInfo));
