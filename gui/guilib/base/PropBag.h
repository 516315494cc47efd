// The attribute set of every skin element, event, action and command: names to values, both
// wide, kept sorted by name, with typed access in fixed text forms (integers in decimal, reals
// "%f", booleans "T"/"F", points "(x,y)", colours "(r,g,b,a)", rectangles "(l,t)(r,b)" and
// quads "(a,b,c,d)").
#pragma once

#include "gui/guilib/base/GuiTypes.h"

#include <map>
#include <string>

namespace GuiLib {

class CPropBag {
public:
  typedef std::map<std::wstring, std::wstring> Map;
  typedef Map::const_iterator const_iterator;

  bool GetString(const std::wstring& name, std::wstring& out) const;
  // The stored value, valid until the entry changes; null when missing.
  const std::wstring* GetStringPtr(const std::wstring& name) const;
  void SetString(const std::wstring& name, const std::wstring& value);
  void SetUtf8(const std::string& name, const std::string& value);
  void Remove(const std::wstring& name);
  bool Has(const std::wstring& name) const { return m_entries.count(name) != 0; }
  // Copies every entry of this bag into other where other has none of that name.
  void MergeMissing(CPropBag& other) const;

  bool GetInt(const std::wstring& name, int32_t& out) const;
  void SetInt(const std::wstring& name, int32_t value);
  bool GetLong(const std::wstring& name, int32_t& out) const;
  void SetLong(const std::wstring& name, int32_t value);
  bool GetDouble(const std::wstring& name, double& out) const;
  void SetDouble(const std::wstring& name, double value);
  bool GetByte(const std::wstring& name, uint8_t& out) const;
  void SetByte(const std::wstring& name, uint8_t value);
  bool GetBool(const std::wstring& name, bool& out) const;
  void SetBool(const std::wstring& name, bool value);
  bool GetColor(const std::wstring& name, GuiColor& out) const;
  void SetColor(const std::wstring& name, const GuiColor& value);
  bool GetPoint(const std::wstring& name, GuiPoint& out) const;
  // Always writes the entry "position".
  void SetPosition(const GuiPoint& value);
  // True only when one of the three rectangle forms gives four numbers.
  bool GetRect(const std::wstring& name, GuiRect& out) const;
  void SetRect(const std::wstring& name, const GuiRect& value);
  bool GetQuad(const std::wstring& name, GuiQuad& out) const;
  void SetQuad(const std::wstring& name, const GuiQuad& value);

  const_iterator begin() const { return m_entries.begin(); }
  const_iterator end() const { return m_entries.end(); }
  size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }
  void clear() { m_entries.clear(); }
  bool operator==(const CPropBag&) const = default;

  // The text forms, shared with the named values. The parsers leave what the text does not
  // supply unchanged; ParseRect reports whether a form matched.
  static int32_t ParseInt(const std::wstring& text);
  static double ParseDouble(const std::wstring& text);
  static uint8_t ParseByte(const std::wstring& text);
  static bool ParseBool(const std::wstring& text) { return text == L"T"; }
  static void ParsePoint(const std::wstring& text, GuiPoint& out);
  static void ParseColor(const std::wstring& text, GuiColor& out);
  static bool ParseRect(const std::wstring& text, GuiRect& out);
  static void ParseQuad(const std::wstring& text, GuiQuad& out);
  static std::wstring FormatInt(int32_t value);
  static std::wstring FormatDouble(double value);
  static std::wstring FormatPoint(const GuiPoint& value);
  static std::wstring FormatColor(const GuiColor& value);
  static std::wstring FormatRect(const GuiRect& value);
  static std::wstring FormatQuad(const GuiQuad& value);

private:
  Map m_entries;
};

}  // namespace GuiLib
