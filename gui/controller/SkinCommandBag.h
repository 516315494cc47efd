// Reading a skin command's attributes with typed defaults (a boolean is true only for "T").
#pragma once

#include "gui/guilib/base/PropBag.h"
#include "shared/lumetra.string.h"

#include <string>

namespace lumetra::skinbag {

// An attribute that is present but empty comes back empty, not as the fallback, so a caller that
// wants its default for both must test the result, as LibraryAddFiles does with "filter".
inline std::wstring Text(const GuiLib::CPropBag& bag, const wchar_t* name, const std::wstring& fallback = L"") {
  const std::wstring* value = bag.GetStringPtr(name);
  return value ? *value : fallback;
}

// The fallback counts only when the attribute is missing. With fallback true, a present "true" or
// "1" still gives false.
inline bool Bool(const GuiLib::CPropBag& bag, const wchar_t* name, bool fallback = false) {
  const std::wstring* value = bag.GetStringPtr(name);
  return value ? *value == L"T" : fallback;
}

inline int Int(const GuiLib::CPropBag& bag, const wchar_t* name, int fallback = 0) {
  const std::wstring* value = bag.GetStringPtr(name);
  return value ? lumetra::str::ToInt(*value) : fallback;
}

// GetDouble's answer decides, so whatever a failed read leaves in value is dropped for the
// fallback.
inline double Real(const GuiLib::CPropBag& bag, const wchar_t* name, double fallback = 0) {
  double value = fallback;
  return bag.GetDouble(name, value) ? value : fallback;
}

}  // namespace lumetra::skinbag
