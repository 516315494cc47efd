// The ATL registrar: parses a registry script into a tree of keys and values (so a script that
// does not parse writes nothing), then walks it to register or unregister.
#include <win/module.h>
#include <win/registry.h>
#include <win/resource.h>
#include <win/statreg.h>

#include "platform/core/text.h"

#include <cwctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Turns a registry script stored as a module resource into registry writes or removals. The entry
// point at the end of the file fills the %NAME% placeholders, has Parser build a list of Root
// trees from the resulting text, and hands each top-level key to Register or Unregister, which
// recurse through the subkeys. Placeholder and syntax errors surface before the registry is
// touched, whereas a registry error midway leaves the earlier changes in place.
struct Value {
  std::wstring name;  // "" for the default value
  wchar_t type = L's';
  std::wstring data;
};

struct Key {
  // The script's prefix word for the key. It decides whether Register clears or deletes the key
  // first, and whether Unregister keeps it, removes its whole subtree or removes it only when
  // empty.
  enum Flag { kPlain, kNoRemove, kForceRemove, kDelete } flag = kPlain;
  std::wstring name;
  // Tells a default value set to empty text, Name = s '', from a key with no default value at all.
  bool hasDefault = false;
  Value value;
  std::vector<Value> values;
  std::vector<Key> keys;
};

struct Root {
  HKEY hive;
  std::vector<Key> keys;
};

class Parser {
public:
  // The text is held by reference, so it must outlive the parser.
  explicit Parser(const std::wstring& text) : m_text(text) {}

  bool Parse(std::vector<Root>& roots) {
    for (;;) {
      std::wstring token;
      if (!Next(token)) return !m_bad;  // the end, unless a quote was left open
      HKEY hive = Hive(token);
      if (!hive || !Expect(L"{")) return false;
      Root root{hive, {}};
      // With no value list to fill, a bare "val" directly under a hive is read as a key name.
      if (!Body(root.keys, nullptr)) return false;
      roots.push_back(std::move(root));
    }
  }

private:
  static HKEY Hive(const std::wstring& name) {
    static const std::map<std::wstring, HKEY> kHives = {
        {L"hkcr", HKEY_CLASSES_ROOT},  {L"hkey_classes_root", HKEY_CLASSES_ROOT},
        {L"hkcu", HKEY_CURRENT_USER},  {L"hkey_current_user", HKEY_CURRENT_USER},
        {L"hklm", HKEY_LOCAL_MACHINE}, {L"hkey_local_machine", HKEY_LOCAL_MACHINE}};
    auto found = kHives.find(lumetra::platform::AsciiLowered(name));
    return found == kHives.end() ? nullptr : found->second;
  }

  void Skip() {
    while (m_at < m_text.size() && std::iswspace(m_text[m_at])) ++m_at;
  }

  // A brace alone is a block; "{...}" written without blanks is a name (class ids are).
  bool Next(std::wstring& token, bool* quoted = nullptr) {
    Skip();
    if (quoted) *quoted = false;
    if (m_at >= m_text.size()) return false;
    wchar_t c = m_text[m_at];
    if (c == L'\'') {
      token.clear();
      for (++m_at; m_at < m_text.size(); ++m_at) {
        if (m_text[m_at] == L'\'') {
          // Two quotes in a row stand for one: 'it''s' yields it's, and the scan goes on.
          if (m_at + 1 < m_text.size() && m_text[m_at + 1] == L'\'') {
            token += L'\'';
            ++m_at;
            continue;
          }
          ++m_at;
          // Lets callers tell quoted text from syntax: '}' in quotes can be a name, and '' is a
          // valid empty token.
          if (quoted) *quoted = true;
          return true;
        }
        token += m_text[m_at];
      }
      m_bad = true;  // an open quote
      return false;
    }
    // In "{ {12-34} }" the first brace is followed by a blank and is a block, the second by a
    // digit and starts the name {12-34}. "}}" gives two closing braces.
    if ((c == L'{' || c == L'}') && (m_at + 1 >= m_text.size() || std::iswspace(m_text[m_at + 1]) ||
                                     m_text[m_at + 1] == L'}' || m_text[m_at + 1] == L'{')) {
      token.assign(1, c);
      ++m_at;
      return true;
    }
    if (c == L'=') {
      token = L"=";
      ++m_at;
      return true;
    }
    // A bare word ends only at a blank or "=", so "Name{" is one token and opens no block; the
    // brace needs a blank before it.
    size_t start = m_at;
    while (m_at < m_text.size() && !std::iswspace(m_text[m_at]) && m_text[m_at] != L'=') ++m_at;
    token = m_text.substr(start, m_at - start);
    return true;
  }

  bool Peek(std::wstring& token) {
    size_t at = m_at;
    bool ok = Next(token);
    // Only the position is restored. If an open quote set m_bad, the next real read meets the same
    // quote and fails too.
    m_at = at;
    return ok;
  }

  bool Expect(const wchar_t* wanted) {
    std::wstring token;
    bool quoted = false;
    return Next(token, &quoted) && !quoted && token == wanted;
  }

  bool Data(Value& value) {
    std::wstring type, data;
    bool quoted = false;
    // The type is one letter in either case: s for text, d for a number, e for expandable text.
    // Another letter rejects the whole script.
    if (!Next(type) || type.size() != 1) return false;
    value.type = static_cast<wchar_t>(std::towlower(type[0]));
    if (value.type != L's' && value.type != L'd' && value.type != L'e') return false;
    // Data has to be quoted even for numbers, as in val Count = d '5'.
    if (!Next(data, &quoted) || !quoted) return false;
    value.data = data;
    return true;
  }

  // Key and value lines up to the closing brace.
  bool Body(std::vector<Key>& keys, std::vector<Value>* values) {
    for (;;) {
      std::wstring token;
      bool quoted = false;
      // Text that ends inside a block is an error; only a closing brace ends a body.
      if (!Next(token, &quoted)) return false;
      if (!quoted && token == L"}") return true;
      if (!quoted && values && lumetra::platform::AsciiLowered(token) == L"val") {
        Value value;
        if (!Next(value.name, &quoted) || !Expect(L"=") || !Data(value)) return false;
        values->push_back(std::move(value));
        continue;
      }
      Key key;
      // A quoted name is never a keyword, so 'Delete' names a key. Despite its name the variable
      // holds lower case.
      std::wstring upper = quoted ? L"" : lumetra::platform::AsciiLowered(token);
      if (upper == L"noremove" || upper == L"forceremove" || upper == L"delete") {
        key.flag = upper == L"noremove" ? Key::kNoRemove : upper == L"forceremove" ? Key::kForceRemove : Key::kDelete;
        if (!Next(token, &quoted)) return false;
      }
      // A bare brace or equals sign here means the key's name is missing.
      if (!quoted && (token == L"{" || token == L"}" || token == L"=")) return false;
      key.name = token;
      std::wstring ahead;
      // The default value comes before the block, as in Name = s 'text' { ... }; both parts are
      // optional.
      if (Peek(ahead) && ahead == L"=") {
        Next(ahead);
        if (!Data(key.value)) return false;
        key.hasDefault = true;
      }
      if (Peek(ahead) && ahead == L"{") {
        Next(ahead);
        // Nested blocks recurse and, unlike the hive level, pass a value list, so "val" lines are
        // recognised there.
        if (!Body(key.keys, &key.values)) return false;
      }
      keys.push_back(std::move(key));
    }
  }

  const std::wstring& m_text;
  size_t m_at = 0;
  bool m_bad = false;
};

HRESULT FromStatus(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

LSTATUS SetValue(HKEY key, const Value& value) {
  // An empty name addresses the key's default value.
  LPCWSTR name = value.name.empty() ? nullptr : value.name.c_str();
  if (value.type == L'd') {
    // Base 0 lets the prefix choose: '16' and '0x10' both give 16, '010' gives 8, and text without
    // a leading number gives 0.
    DWORD number = static_cast<DWORD>(std::wcstoul(value.data.c_str(), nullptr, 0));
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  }
  return RegSetValueExW(key, name, 0, value.type == L'e' ? REG_EXPAND_SZ : REG_SZ,
                        reinterpret_cast<const BYTE*>(value.data.c_str()),
                        static_cast<DWORD>((value.data.size() + 1) * sizeof(wchar_t)));
}

HRESULT Register(HKEY parent, const Key& key) {
  // Removes the key with everything below it and creates nothing; values or subkeys listed under
  // it in the script are ignored.
  if (key.flag == Key::kDelete) {
    LSTATUS gone = SHDeleteKeyW(parent, key.name.c_str());
    return gone == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(gone);
  }
  // Clears the old subtree first, so the key ends up holding just what the script writes.
  if (key.flag == Key::kForceRemove) {
    LSTATUS gone = SHDeleteKeyW(parent, key.name.c_str());
    if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND) return FromStatus(gone);
  }
  HKEY opened = nullptr;
  LSTATUS status =
      RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &opened, nullptr);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  HRESULT hr = S_OK;
  // After the first failure the remaining values and subkeys are skipped, but control still
  // reaches the RegCloseKey below.
  if (key.hasDefault) hr = FromStatus(SetValue(opened, key.value));
  for (const Value& value : key.values)
    if (SUCCEEDED(hr)) hr = FromStatus(SetValue(opened, value));
  for (const Key& sub : key.keys)
    if (SUCCEEDED(hr)) hr = Register(opened, sub);
  RegCloseKey(opened);
  return hr;
}

HRESULT Unregister(HKEY parent, const Key& key) {
  // Registering already deleted this key and there is no record of what it held, so there is
  // nothing to undo.
  if (key.flag == Key::kDelete) return S_OK;
  // The whole subtree goes, including entries that others added after registration.
  if (key.flag == Key::kForceRemove) {
    LSTATUS gone = SHDeleteKeyW(parent, key.name.c_str());
    return gone == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(gone);
  }
  HKEY opened = nullptr;
  LSTATUS status = RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_READ | KEY_WRITE, &opened);
  // A missing key has nothing left to remove, so unregistering again succeeds.
  if (status == ERROR_FILE_NOT_FOUND) return S_OK;
  if (status != ERROR_SUCCESS) return FromStatus(status);
  HRESULT hr = S_OK;
  // Subkeys go first, so that a child emptied here no longer counts when this key is checked for
  // leftovers.
  for (const Key& sub : key.keys)
    if (SUCCEEDED(hr)) hr = Unregister(opened, sub);
  for (const Value& value : key.values) {
    // Unlike the subkey loop, this one carries on after a failure and keeps the first error.
    LSTATUS gone = RegDeleteValueW(opened, value.name.c_str());
    if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND && SUCCEEDED(hr)) hr = FromStatus(gone);
  }
  // The key itself and its default value stay; only the named values and subkeys listed in the
  // script are taken out.
  if (key.flag == Key::kNoRemove) {
    RegCloseKey(opened);
    return hr;
  }
  // a plain key goes when nothing but what the script wrote is left in it
  if (key.hasDefault) RegDeleteValueW(opened, L"");
  DWORD subKeys = 0, values = 0;
  LSTATUS info = RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                  nullptr, nullptr, nullptr);
  RegCloseKey(opened);
  // A shared key such as CLSID, written without NoRemove, survives here as long as other classes
  // still have subkeys in it.
  if (SUCCEEDED(hr) && info == ERROR_SUCCESS && subKeys == 0 && values == 0) {
    LSTATUS gone = RegDeleteKeyW(parent, key.name.c_str());
    if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND) hr = FromStatus(gone);
  }
  return hr;
}

// Replacements go into the script's text before it is parsed, so their quotes must not end
// the script's: inside '...' each quote is doubled, as the registrar's quoting asks; a name
// written bare takes no text that would change the script's structure.
bool BareSafe(const std::wstring& text) {
  for (wchar_t c : text)
    if (c == L'\'' || c == L'{' || c == L'}' || c == L'=' || std::iswspace(c)) return false;
  return true;
}

// Expands %NAME%, ignoring case, and turns %% into a single %. An unknown name or a % without a
// partner clears ok, and the partial text returned must then not be used.
std::wstring Replace(const std::wstring& text, const std::map<std::wstring, std::wstring>& map, bool& ok) {
  std::wstring out;
  bool quoted = false;  // a doubled quote toggles twice, so this follows the script's strings
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') {
      if (text[i] == L'\'') quoted = !quoted;
      out += text[i];
      continue;
    }
    size_t end = text.find(L'%', i + 1);
    if (end == std::wstring::npos) {
      ok = false;
      return out;
    }
    std::wstring name = text.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out += L'%';
    } else {
      auto found = map.find(lumetra::platform::AsciiLowered(name));
      if (found == map.end()) {
        ok = false;
        return out;
      }
      if (quoted) {
        for (wchar_t c : found->second) {
          // O'Neil goes in as O''Neil, which the parser reads back as O'Neil.
          if (c == L'\'') out += L'\'';
          out += c;
        }
      } else {
        // A path with a blank is refused here but accepted inside quotes, since the blank would
        // split a bare name in two.
        if (!BareSafe(found->second)) {
          ok = false;
          return out;
        }
        out += found->second;
      }
    }
    // Moves to the closing %, which the loop's increment then steps past; inserted text is
    // therefore not expanded again.
    i = end;
  }
  return out;
}

}  // namespace

HRESULT AtlUpdateRegistryFromResourceD(HINSTANCE instance, LPCOLESTR resource, BOOL reg, _ATL_REGMAP_ENTRY* entries,
                                       void*) {
  HRSRC found = FindResourceW(instance, resource, L"REGISTRY");
  if (!found) return HRESULT_FROM_WIN32(GetLastError());
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(instance, found)));
  std::string script(bytes, SizeofResource(instance, found));

  std::map<std::wstring, std::wstring> map;
  wchar_t path[4096] = {};
  DWORD length = GetModuleFileNameW(instance, path, 4096);
  // If the path is missing or cut off, "module" stays undefined: a script that uses it fails as a
  // whole, and others still work.
  if (length > 0 && length < 4096) map[L"module"] = std::wstring(path, length);
  // The table ends at the entry with a null key. Caller entries come after the built-in one, so an
  // entry called "module" replaces it.
  for (const _ATL_REGMAP_ENTRY* entry = entries; entry && entry->szKey; ++entry)
    map[lumetra::platform::AsciiLowered(entry->szKey)] = entry->szData ? entry->szData : L"";

  bool ok = true;
  std::wstring text = Replace(lumetra::platform::Wide(script), map, ok);
  std::vector<Root> roots;
  // Both kinds of script error share this result, and no key has been touched yet.
  if (!ok || !Parser(text).Parse(roots)) return DISP_E_EXCEPTION;
  HRESULT hr = S_OK;
  for (const Root& root : roots)
    for (const Key& key : root.keys) {
      HRESULT one = reg ? Register(root.hive, key) : Unregister(root.hive, key);
      // One top-level key's failure does not stop the others; the first error is the one returned.
      if (SUCCEEDED(hr) && FAILED(one)) hr = one;
    }
  return hr;
}
