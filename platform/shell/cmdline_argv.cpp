// CommandLineToArgvW: the shell's splitting of a command line into words, kept in one block
// that LocalFree releases.
#include <win/shellapi.h>

#include <win/module.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Only space and tab part words; a line break stays inside the word it stands in.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::vector<std::wstring> Split(const std::wstring& text) {
  std::vector<std::wstring> words;
  size_t pos = 0;
  const size_t n = text.size();

  std::wstring program;
  // The program's word has its own rule: backslashes are plain characters and a quote ends it, so
  // a quoted path keeps its blanks. With no closing quote it takes the whole rest of the line.
  if (text[0] == L'"') {
    size_t close = text.find(L'"', 1);
    program = text.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    pos = close == std::wstring::npos ? n : close + 1;
  } else {
    while (pos < n && !IsBlank(text[pos])) program += text[pos++];
  }
  words.push_back(program);

  for (;;) {
    while (pos < n && IsBlank(text[pos])) ++pos;
    // Blanks at the end of the line add no empty word.
    if (pos >= n) break;
    std::wstring word;
    bool quoted = false;
    while (pos < n) {
      wchar_t c = text[pos];
      if (IsBlank(c) && !quoted) break;
      if (c == L'\\') {
        size_t backslashes = 0;
        while (pos < n && text[pos] == L'\\') {
          ++backslashes;
          ++pos;
        }
        // Backslashes count as escapes only before a quote, and each pair gives one. Three and a
        // quote give one backslash and a literal quote; two and a quote give one backslash and
        // leave the quote for the next turn, which opens or closes quoting.
        if (pos < n && text[pos] == L'"') {
          word.append(backslashes / 2, L'\\');
          if (backslashes % 2 == 1) {
            word += L'"';
            ++pos;
          }
        } else {
          word.append(backslashes, L'\\');
        }
      } else if (c == L'"') {
        // Inside quotes a doubled quote is a literal one and quoting goes on: "a""b" gives a"b.
        if (quoted && pos + 1 < n && text[pos + 1] == L'"') {
          word += L'"';
          pos += 2;
        } else {
          quoted = !quoted;
          ++pos;
        }
      } else {
        word += c;
        ++pos;
      }
    }
    // Pushed even when empty, so "" is an argument of its own.
    words.push_back(word);
  }
  return words;
}

}  // namespace

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count) {
  if (!count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> words;
  if (!commandLine || !*commandLine) {
    wchar_t program[4096] = {};
    if (GetModuleFileNameW(nullptr, program, 4096) == 0) return nullptr;
    words.push_back(program);
  } else {
    words = Split(commandLine);
  }

  size_t chars = 0;
  for (const std::wstring& word : words) chars += word.size() + 1;
  // One pointer more than the words, for the closing null. The pointers come first, which keeps
  // them aligned at the block's start; for two words the text begins after three pointers.
  size_t pointerBytes = (words.size() + 1) * sizeof(LPWSTR);
  void* block = std::malloc(pointerBytes + chars * sizeof(wchar_t));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  LPWSTR* pointers = static_cast<LPWSTR*>(block);
  wchar_t* text = reinterpret_cast<wchar_t*>(static_cast<char*>(block) + pointerBytes);
  for (size_t i = 0; i < words.size(); ++i) {
    pointers[i] = text;
    std::memcpy(text, words[i].c_str(), (words[i].size() + 1) * sizeof(wchar_t));
    text += words[i].size() + 1;
  }
  pointers[words.size()] = nullptr;
  *count = static_cast<int>(words.size());
  return pointers;
}
