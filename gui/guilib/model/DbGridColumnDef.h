// What one column of the database grid shows at one level of its schema: the level (table),
// the first- and second-line metadata names, the icon name, the vertical alignment and a
// suffix for non-empty cells.
#pragma once

#include <cstdint>
#include <string>

namespace GuiLib {

struct DbGridColumnDef {
  // valign is -1 only for the text "-1" and 1 only for "1"; any other text gives 0.
  DbGridColumnDef(const std::wstring& table, const std::wstring& name, const std::wstring& name2,
                  const std::wstring& icon, const std::wstring& valign, const std::wstring& suffix)
      : table(table),
        name(name),
        name2(name2),
        icon(icon),
        valign(valign == L"-1"  ? -1
               : valign == L"1" ? 1
                                : 0),
        suffix(suffix) {}

  std::wstring table;
  std::wstring name;
  std::wstring name2;
  std::wstring icon;
  int32_t valign = 0;
  std::wstring suffix;
};

}  // namespace GuiLib
