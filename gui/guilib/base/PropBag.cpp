// Property bags: the sorted attribute map and its text forms.
#include "gui/guilib/base/PropBag.h"

#include "gui/guilib/base/GuiUtil.h"

#include <cwchar>

namespace GuiLib {

namespace {

// The setters' one working buffer.
constexpr size_t kFormatBuffer = 128;

}  // namespace

bool CPropBag::GetString(const std::wstring& name, std::wstring& out) const {
  auto it = m_entries.find(name);
  if (it == m_entries.end()) return false;
  out = it->second;
  return true;
}

// The pointer goes straight into the map's node, so adding or removing other names does not
// disturb it.
const std::wstring* CPropBag::GetStringPtr(const std::wstring& name) const {
  auto it = m_entries.find(name);
  return it == m_entries.end() ? nullptr : &it->second;
}

void CPropBag::SetString(const std::wstring& name, const std::wstring& value) { m_entries[name] = value; }

void CPropBag::SetUtf8(const std::string& name, const std::string& value) {
  m_entries[Utf8ToWide(name)] = Utf8ToWide(value);
}

void CPropBag::Remove(const std::wstring& name) { m_entries.erase(name); }

// emplace does nothing when the name is already there, so a value set in other wins over this
// bag's.
void CPropBag::MergeMissing(CPropBag& other) const {
  for (const auto& [name, value] : m_entries) other.m_entries.emplace(name, value);
}

// Reads the leading decimal number and ignores what follows: "12px" gives 12, and text without a
// number gives 0.
int32_t CPropBag::ParseInt(const std::wstring& text) {
  // Windows' long is 32 bits: its string-to-long saturates there.
  long long v = wcstoll(text.c_str(), nullptr, 10);
  // Parsing in 64 bits lets a value beyond 32 bits be seen and held at the limit: "3000000000"
  // gives 2147483647.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Text without a leading number gives 0. The decimal separator is that of the current C locale, as
// it is for FormatDouble's swprintf.
double CPropBag::ParseDouble(const std::wstring& text) { return wcstod(text.c_str(), nullptr); }

// Clamps instead of wrapping: "300" gives 255 and "-5" gives 0.
uint8_t CPropBag::ParseByte(const std::wstring& text) {
  int32_t v = ParseInt(text);
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void CPropBag::ParsePoint(const std::wstring& text, GuiPoint& out) {
  int x = out.x, y = out.y;
  // swscanf returns how many numbers it converted, or a negative value for empty text, so the
  // tests below store just what was read: "(5" changes x and keeps y. The closing parenthesis is
  // not part of the pattern and is not checked.
  int n = swscanf(text.c_str(), L"(%d,%d", &x, &y);
  if (n >= 1) out.x = x;
  if (n >= 2) out.y = y;
}

void CPropBag::ParseColor(const std::wstring& text, GuiColor& out) {
  int v[4] = {out.r, out.g, out.b, out.a};
  int n = swscanf(text.c_str(), L"(%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]);
  // Channels keep their low eight bits rather than being clamped as in ParseByte: 256 becomes 0
  // and -1 becomes 255.
  if (n >= 1) out.r = static_cast<uint8_t>(v[0] & 0xFF);
  if (n >= 2) out.g = static_cast<uint8_t>(v[1] & 0xFF);
  if (n >= 3) out.b = static_cast<uint8_t>(v[2] & 0xFF);
  if (n >= 4) out.a = static_cast<uint8_t>(v[3] & 0xFF);
}

// Tries each form from the start of the text. A failed attempt may have filled some of a to d, so
// out is written only after four conversions.
bool CPropBag::ParseRect(const std::wstring& text, GuiRect& out) {
  int a, b, c, d;
  if (swscanf(text.c_str(), L"(%d,%d)(%d,%d", &a, &b, &c, &d) == 4 ||
      swscanf(text.c_str(), L"(%d,%d,%d,%d", &a, &b, &c, &d) == 4) {
    out = GuiRect(a, b, c, d);
    return true;
  }
  // The size form: in "(10,20)(30x40" the last two numbers are width and height, not the right and
  // bottom edges.
  if (swscanf(text.c_str(), L"(%d,%d)(%dx%d", &a, &b, &c, &d) == 4) {
    out = GuiRect::FromXYWH(a, b, c, d);
    return true;
  }
  return false;
}

void CPropBag::ParseQuad(const std::wstring& text, GuiQuad& out) {
  int v[4] = {out.left, out.top, out.right, out.bottom};
  int n = swscanf(text.c_str(), L"(%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]);
  if (n >= 1) out.left = v[0];
  if (n >= 2) out.top = v[1];
  if (n >= 3) out.right = v[2];
  if (n >= 4) out.bottom = v[3];
}

std::wstring CPropBag::FormatInt(int32_t value) {
  wchar_t buf[kFormatBuffer];
  swprintf(buf, kFormatBuffer, L"%d", value);
  return buf;
}

std::wstring CPropBag::FormatDouble(double value) {
  wchar_t buf[kFormatBuffer];
  // A magnitude whose "%f" text does not fit is stored in the "%g" form, which reads back.
  if (swprintf(buf, kFormatBuffer, L"%f", value) < 0) swprintf(buf, kFormatBuffer, L"%g", value);
  return buf;
}

std::wstring CPropBag::FormatPoint(const GuiPoint& p) {
  wchar_t buf[kFormatBuffer];
  swprintf(buf, kFormatBuffer, L"(%d,%d)", p.x, p.y);
  return buf;
}

std::wstring CPropBag::FormatColor(const GuiColor& c) {
  wchar_t buf[kFormatBuffer];
  swprintf(buf, kFormatBuffer, L"(%d,%d,%d,%d)", c.r, c.g, c.b, c.a);
  return buf;
}

// Writes the form that ParseRect tries first, so a stored rectangle reads back with the same four
// edges.
std::wstring CPropBag::FormatRect(const GuiRect& r) {
  wchar_t buf[kFormatBuffer];
  swprintf(buf, kFormatBuffer, L"(%d,%d)(%d,%d)", r.left, r.top, r.right, r.bottom);
  return buf;
}

std::wstring CPropBag::FormatQuad(const GuiQuad& q) {
  wchar_t buf[kFormatBuffer];
  swprintf(buf, kFormatBuffer, L"(%d,%d,%d,%d)", q.left, q.top, q.right, q.bottom);
  return buf;
}

// False means the entry is missing, and out is then untouched. An entry that holds no number still
// returns true, with out set to 0.
bool CPropBag::GetInt(const std::wstring& name, int32_t& out) const {
  const std::wstring* v = GetStringPtr(name);
  if (!v) return false;
  out = ParseInt(*v);
  return true;
}
void CPropBag::SetInt(const std::wstring& name, int32_t value) { m_entries[name] = FormatInt(value); }
// Long is the same 32-bit value as Int here, so both kinds of accessor share one text form.
bool CPropBag::GetLong(const std::wstring& name, int32_t& out) const { return GetInt(name, out); }
void CPropBag::SetLong(const std::wstring& name, int32_t value) { SetInt(name, value); }

bool CPropBag::GetDouble(const std::wstring& name, double& out) const {
  const std::wstring* v = GetStringPtr(name);
  if (!v) return false;
  out = ParseDouble(*v);
  return true;
}
void CPropBag::SetDouble(const std::wstring& name, double value) { m_entries[name] = FormatDouble(value); }

bool CPropBag::GetByte(const std::wstring& name, uint8_t& out) const {
  const std::wstring* v = GetStringPtr(name);
  if (!v) return false;
  out = ParseByte(*v);
  return true;
}
void CPropBag::SetByte(const std::wstring& name, uint8_t value) { SetInt(name, value); }

// Just the exact text "T" reads as true. "true", "1" or "t" set out to false, and the result is
// still true because the entry exists.
bool CPropBag::GetBool(const std::wstring& name, bool& out) const {
  const std::wstring* v = GetStringPtr(name);
  if (!v) return false;
  out = ParseBool(*v);
  return true;
}
void CPropBag::SetBool(const std::wstring& name, bool value) { m_entries[name] = value ? L"T" : L"F"; }

// A present but incomplete colour also returns true and keeps the channels it lacks, so out should
// hold the defaults before the call.
bool CPropBag::GetColor(const std::wstring& name, GuiColor& out) const {
  const std::wstring* v = GetStringPtr(name);
  if (!v) return false;
  ParseColor(*v, out);
  return true;
}
void CPropBag::SetColor(const std::wstring& name, const GuiColor& value) { m_entries[name] = FormatColor(value); }

bool CPropBag::GetPoint(const std::wstring& name, GuiPoint& out) const {
  const std::wstring* v = GetStringPtr(name);
  if (!v) return false;
  ParsePoint(*v, out);
  return true;
}
void CPropBag::SetPosition(const GuiPoint& value) { m_entries[L"position"] = FormatPoint(value); }

// Unlike the other getters, this also returns false for an entry that is present but matches no
// form; out then stays as it was.
bool CPropBag::GetRect(const std::wstring& name, GuiRect& out) const {
  const std::wstring* v = GetStringPtr(name);
  return v && ParseRect(*v, out);
}
void CPropBag::SetRect(const std::wstring& name, const GuiRect& value) { m_entries[name] = FormatRect(value); }

bool CPropBag::GetQuad(const std::wstring& name, GuiQuad& out) const {
  const std::wstring* v = GetStringPtr(name);
  if (!v) return false;
  ParseQuad(*v, out);
  return true;
}
void CPropBag::SetQuad(const std::wstring& name, const GuiQuad& value) { m_entries[name] = FormatQuad(value); }

}  // namespace GuiLib
