// Message boxes (window facility): each box goes to the debugger output and, in headless runs,
// to the test hook's records. It is answered from the scripted answers when there are any (the
// test hook's first, then LUMETRA_MSGBOX_SCRIPT); otherwise on the X11 display the person
// answers it in the desktop's own message box, and without a display it takes its default
// button. On a display a box that cannot be shown fails: nobody's answer is made up for them.
#include <win/lumetra_test_hooks.h>
#include <win/msgbox.h>

#include "platform/core/msgbox_seam.h"
#include "platform/core/test_hooks.h"
#include "platform/core/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Hooks = lumetra::platform::Hooks<LumetraMessageBoxRecord, int>;

std::mutex g_lock;                 // guards the three fields below
std::string g_script;              // the LUMETRA_MSGBOX_SCRIPT value last read
std::vector<int> g_scriptAnswers;  // that value parsed, as ParseAnswer gives it
size_t g_scriptNext = 0;           // the next of those to use

struct AnswerName {
  const char* name;
  int id;
};
const AnswerName kAnswerNames[] = {{"IDOK", IDOK},       {"IDCANCEL", IDCANCEL},     {"IDABORT", IDABORT},
                                   {"IDRETRY", IDRETRY}, {"IDIGNORE", IDIGNORE},     {"IDYES", IDYES},
                                   {"IDNO", IDNO},       {"IDTRYAGAIN", IDTRYAGAIN}, {"IDCONTINUE", IDCONTINUE}};

// The buttons of each button set, left to right.
std::vector<int> Buttons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK:
      return {IDOK};
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
      return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
      return {};
  }
}

std::wstring AnswerText(int id) {
  for (const AnswerName& a : kAnswerNames)
    if (a.id == id) return std::wstring(a.name, a.name + std::char_traits<char>::length(a.name));
  return std::to_wstring(id);
}

// A script word: an answer name (any case) or its number; -1 for a blank word (the default
// button); 0 when it is neither.
int ParseAnswer(std::string word) {
  size_t first = word.find_first_not_of(" \t");
  size_t last = word.find_last_not_of(" \t");
  if (first == std::string::npos) return -1;
  word = word.substr(first, last - first + 1);
  word = lumetra::platform::AsciiUppered(word);
  for (const AnswerName& a : kAnswerNames)
    if (word == a.name) return a.id;
  char* end = nullptr;
  long n = std::strtol(word.c_str(), &end, 10);
  if (end && *end == '\0' && n > 0 && n < 100) return static_cast<int>(n);
  return 0;
}

// The next scripted answer; -1 when the script has none (left) for this box, 0 for a word not
// understood. Called with g_lock held.
int NextScripted() {
  int answer = 0;
  if (Hooks::Get().answers.Next(answer)) return answer;
  const char* env = std::getenv("LUMETRA_MSGBOX_SCRIPT");
  std::string script = env ? env : "";
  if (script != g_script) {
    // a new script starts from its first answer
    g_script = script;
    g_scriptAnswers.clear();
    g_scriptNext = 0;
    size_t pos = 0;
    while (!script.empty() && pos <= script.size()) {
      size_t comma = script.find(',', pos);
      if (comma == std::string::npos) comma = script.size();
      g_scriptAnswers.push_back(ParseAnswer(script.substr(pos, comma - pos)));
      pos = comma + 1;
    }
  }
  if (g_scriptNext >= g_scriptAnswers.size()) return -1;
  return g_scriptAnswers[g_scriptNext++];
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::vector<int> buttons = Buttons(type);
  if (buttons.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t defaultIndex = (type & MB_DEFMASK) >> 8;
  int answer = buttons[defaultIndex < buttons.size() ? defaultIndex : 0];

  LumetraMessageBoxRecord record;
  record.owner = owner;
  record.text = text ? text : L"";
  record.caption = caption ? caption : L"Error";
  record.type = type;

  std::wstring note;
  int scripted = 0;
  bool shown = false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    scripted = NextScripted();
  }
  if (scripted == -1 && lumetra::platform::DesktopMessageBoxAvailable()) {
    bool ended = false;
    answer = lumetra::platform::RunDesktopMessageBox(owner, record.text, record.caption, type, &ended);
    shown = answer != 0 || ended;
    if (ended) {
      // shown, but closed unanswered by the quit of the thread's loop
      note = L" (closed unanswered: the program is ending)";
    } else if (!answer) {
      note = L" (the box could not be shown)";
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (scripted > 0) {
      bool offered = false;
      for (int b : buttons) offered = offered || b == scripted;
      if (offered)
        answer = scripted;
      else
        note = L" (scripted " + AnswerText(scripted) + L" is not a button of this box)";
    } else if (scripted == 0) {
      note = L" (a scripted answer was not understood)";
    }
    record.answer = answer;
  }
  Hooks::Get().records.Add(record);

  wchar_t typeText[16];
  std::swprintf(typeText, 16, L"0x%08X", static_cast<unsigned>(type));
  std::wstring line = L"MessageBox \"" + record.caption + L"\" [" + typeText + L"]: " + record.text + L" -> " +
                      (answer ? AnswerText(answer) : std::wstring(L"0")) + note + L"\n";
  OutputDebugStringW(line.c_str());
  // a box nobody saw says why on standard error too (a failed start in a terminal), unless the
  // debugger output already goes there
  const char* debugOutput = std::getenv("LUMETRA_DEBUG_OUTPUT");
  if (!shown && !(debugOutput && std::strcmp(debugOutput, "1") == 0)) {
    std::string narrow = lumetra::platform::ToUtf8(line);
    std::fputs(narrow.c_str(), stderr);
    std::fflush(stderr);
  }
  return answer;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::wstring wideText = lumetra::platform::Wide(text);
  std::wstring wideCaption = lumetra::platform::Wide(caption);
  return MessageBoxW(owner, wideText.c_str(), caption ? wideCaption.c_str() : nullptr, type);
}

std::vector<LumetraMessageBoxRecord> LumetraMessageBoxTakeRecords() { return Hooks::Get().records.Take(); }

void LumetraMessageBoxSetAnswers(const std::vector<int>& answers) { Hooks::Get().answers.Set(answers); }
