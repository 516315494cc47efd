// The free attribute map that every playlist keeps (name -> list of texts), with the rules its
// set and remove operations share; the playlist raises its own events around them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace lumetra {

class CPlaylistAttributes {
public:
  int Count() const {
    int count = 0;
    for (const auto& entry : m_values) count += static_cast<int>(entry.second.size());
    return count;
  }
  // The empty text for a missing name or an index outside its values.
  std::wstring Get(const std::wstring& name, int index) const {
    auto it = m_values.find(name);
    if (it == m_values.end() || index < 0 || index >= static_cast<int>(it->second.size())) return L"";
    return it->second[index];
  }
  // A new name gets the one value; an index inside the list replaces, any other appends.
  void Set(const std::wstring& name, const std::wstring& value, int index) {
    auto it = m_values.find(name);
    if (it == m_values.end())
      m_values[name] = {value};
    else if (index < 0 || index >= static_cast<int>(it->second.size()))
      it->second.push_back(value);
    else
      it->second[index] = value;
  }
  // The name stays, also with an empty list.
  void Remove(const std::wstring& name, int index) {
    auto it = m_values.find(name);
    if (it != m_values.end() && index >= 0 && index < static_cast<int>(it->second.size()))
      it->second.erase(it->second.begin() + index);
  }

private:
  std::map<std::wstring, std::vector<std::wstring>> m_values;
};

}  // namespace lumetra
