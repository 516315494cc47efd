// The common open-file dialog: a hidden dialog window with the standard controls, the template's
// controls and the caller's hook, driven by the steps of a script, as a person would drive it:
// open a folder, select files (the list tells the hook), click, press Enter. On the X11 display,
// with no script given, the desktop's chooser asks the person, and its answer drives the hidden
// dialog the same way (the folder, the chosen names selected, Enter), so the hook sees what it
// would see of a person using the dialog itself.
#include "platform/shell/desktop_chooser.h"

#include "platform/core/text.h"

#include <win/commdlg.h>
#include <win/lumetra_test_hooks.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Posted rather than sent, so that a run of LVM_SETITEMSTATE messages handled before the next pump
// ends in a single CDN_SELCHANGE.
const UINT kSelectionChanged = WM_USER + 0x300;  // posted by the list: tell the hook once

// The className and text pointers inside controls point at strings in texts, so the strings must
// stay where they are for as long as the controls are used.
struct Template {
  std::wstring caption;
  std::vector<LumetraDialogControl> controls;
  std::vector<std::wstring> texts;  // owned copies of the controls' texts and classes
};

std::mutex g_lock;
std::map<std::pair<HINSTANCE, WORD>, Template> g_templates;  // guarded by g_lock
std::vector<std::vector<LumetraDialogStep>> g_scripts;       // guarded by g_lock
// One error for each thread, set back to 0 when GetOpenFileNameW starts. A plain cancel leaves it
// at 0, which is how a caller tells it from a buffer that was too small.
thread_local DWORD t_error = 0;

// Lives on the stack of GetOpenFileNameW, while the dialog's windows hold its address. names and
// selected run in parallel: the same index means the same file, so whoever adds to one must add to
// the other. Once ended is true the pumps and the script stop.
struct FileDialog {
  LPOPENFILENAMEW ofn = nullptr;
  HWND dialog = nullptr, hook = nullptr, edit = nullptr, list = nullptr;
  std::wstring folder;
  std::vector<std::wstring> names;
  std::vector<bool> selected;
  bool ended = false, success = false, notifyPending = false;
};

// Null for messages that arrive while CreateWindowExW is still running, because the address is
// stored only afterwards; the window procedures test for that.
FileDialog* StateOf(HWND window) { return reinterpret_cast<FileDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// The length -1 makes the count include the closing null: "ab" gives n = 3 and a string of 2
// bytes. An empty text gives n = 1 and skips the second call.
std::string Utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Folders and names are file names: one that is not UTF-8 keeps its bytes (CP_LUMETRA_FILENAME).
using lumetra::platform::FileNameBytes;
using lumetra::platform::FileNameText;

// Folds only A to Z; other letters, accented ones among them, keep their case.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

// "*" and "?" over names, letters without case, as the dialog's filter matches.
bool Matches(const wchar_t* pattern, const wchar_t* name) {
  if (*pattern == L'\0') return *name == L'\0';
  // A star either matches nothing, and the pattern moves on, or takes one more character of the
  // name and stays. For "*.mp3" against "a.MP3" it takes the "a", then ".mp3" is compared letter
  // by letter without case.
  if (*pattern == L'*') return Matches(pattern + 1, name) || (*name && Matches(pattern, name + 1));
  if (*name == L'\0') return false;
  if (*pattern != L'?' && Lower(std::wstring(1, *pattern)) != Lower(std::wstring(1, *name))) return false;
  return Matches(pattern + 1, name + 1);
}

// The patterns of the chosen filter ("*.mp3;*.wma"); none means every file.
std::vector<std::wstring> Patterns(const OPENFILENAMEW& ofn) {
  // The filter is a run of null-ended pairs, description then list, closed by an empty string.
  // With "Audio", "*.mp3;*.wma", "All", "*.*", index 1 (or 0) gives two patterns and index 2 gives
  // "*.*". An index past the last pair gives none, so Load then keeps every file.
  std::vector<std::wstring> patterns;
  if (!ofn.lpstrFilter) return patterns;
  DWORD wanted = ofn.nFilterIndex ? ofn.nFilterIndex : 1;
  const wchar_t* p = ofn.lpstrFilter;
  for (DWORD index = 1; *p; ++index) {
    const wchar_t* description = p;
    p += std::wcslen(description) + 1;
    if (!*p) break;
    std::wstring list = p;
    p += list.size() + 1;
    if (index != wanted) continue;
    size_t start = 0;
    // Empty pieces between semicolons are dropped. For "*.mp3;*.wma" (11 characters) the first
    // piece ends at 5, the second starts at 6 and ends at 11, and start = 12 ends the loop.
    while (start <= list.size()) {
      size_t end = list.find(L';', start);
      if (end == std::wstring::npos) end = list.size();
      if (end > start) patterns.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  return patterns;
}

// Lists the folder afresh and forgets the old selection. A folder that cannot be opened leaves an
// empty list, not an error.
void Load(FileDialog& state) {
  state.names.clear();
  std::vector<std::wstring> patterns = Patterns(*state.ofn);
  if (DIR* folder = opendir(FileNameBytes(state.folder).c_str())) {
    while (dirent* entry = readdir(folder)) {
      std::string path = FileNameBytes(state.folder) + "/" + entry->d_name;
      struct stat info;
      // stat follows links: a link to a file is listed, while a link to a folder, a broken link,
      // and the "." and ".." entries are left out.
      if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
      std::wstring name = FileNameText(entry->d_name);
      bool keep = patterns.empty();
      // "*.*" is tested on its own because it stands for every file; Matches would refuse a name
      // without a dot, such as "README".
      for (const std::wstring& pattern : patterns)
        keep = keep || pattern == L"*.*" || Matches(pattern.c_str(), name.c_str());
      if (keep) state.names.push_back(name);
    }
    closedir(folder);
  }
  // The order has to be final before selected is sized, since list positions given to the hook are
  // indexes into names.
  std::sort(state.names.begin(), state.names.end(),
            [](const std::wstring& a, const std::wstring& b) { return Lower(a) < Lower(b); });
  state.selected.assign(state.names.size(), false);
}

// Sent, not posted, because the notification lives on this stack frame. The hook's answer is not
// looked at, so it cannot refuse a change this way.
void Notify(FileDialog& state, UINT code) {
  if (!state.hook) return;
  OFNOTIFYW notify{};
  notify.hdr.hwndFrom = state.dialog;
  notify.hdr.idFrom = 0;
  notify.hdr.code = code;
  notify.lpOFN = state.ofn;
  SendMessageW(state.hook, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
}

// What the dialog itself does on a new selection: the names go into the edit box (quoted when
// there are several), then the hook hears of it.
void SelectionChanged(FileDialog& state) {
  // Cleared before the hook is told: a kSelectionChanged still in the queue then does nothing, and
  // a selection the hook makes during the notification can post a new one.
  state.notifyPending = false;
  std::vector<std::wstring> chosen;
  for (size_t i = 0; i < state.names.size(); ++i)
    if (state.selected[i]) chosen.push_back(state.names[i]);
  // One name goes in bare, several as "a.mp3" "b.mp3" with a trailing space, and none leaves the
  // box empty. Confirm reads these same forms back.
  std::wstring text;
  if (chosen.size() == 1) {
    text = chosen[0];
  } else {
    for (const std::wstring& name : chosen) text += L"\"" + name + L"\" ";
  }
  SendMessageW(state.edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  Notify(state, CDN_SELCHANGE);
}

// Only marks the outcome. The windows stay until GetOpenFileNameW sees the mark and destroys them,
// so a handler that calls this can still use the state.
void End(FileDialog& state, bool success) {
  state.ended = true;
  state.success = success;
}

// Enter, or the OK button's own action: the edit box's names become the result.
void Confirm(FileDialog& state) {
  int length = GetWindowTextLengthW(state.edit);
  // One character more than the text, for the null GetWindowTextW writes; the resize below takes
  // it off again.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(state.edit, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  std::vector<std::wstring> names;
  if (!text.empty() && text[0] == L'"') {
    // Takes what stands between each pair of quotes and ignores what lies between the pairs. In
    // "a.mp3" "b.mp3" the quotes at 0 and 6 give the first name, those at 8 and 14 the second. A
    // last quote without a partner is dropped.
    for (size_t at = text.find(L'"'); at != std::wstring::npos;) {
      size_t end = text.find(L'"', at + 1);
      if (end == std::wstring::npos) break;
      names.push_back(text.substr(at + 1, end - at - 1));
      at = text.find(L'"', end + 1);
    }
  } else if (!text.empty()) {
    names.push_back(text);
  }
  if (names.empty()) return;  // nothing chosen: the dialog stays
  OPENFILENAMEW& ofn = *state.ofn;
  std::wstring out;
  WORD offset = 0;
  // Without OFN_ALLOWMULTISELECT only the first of several names is used. A name that starts with
  // a slash is taken as a full path, whatever folder is open. For "/music/a.mp3" the last slash is
  // at 6, so the offset of the file name is 7.
  if (names.size() == 1 || !(ofn.Flags & OFN_ALLOWMULTISELECT)) {
    out = names[0][0] == L'/' ? names[0] : state.folder + L"/" + names[0];
    offset = static_cast<WORD>(out.rfind(L'/') + 1);
    out.push_back(L'\0');
  } else {
    // Several files are given as the folder, then the bare names, each null-ended. For "/music"
    // the offset is 7, the first character after the folder's null.
    out = state.folder;
    out.push_back(L'\0');
    offset = static_cast<WORD>(out.size());
    for (const std::wstring& name : names) {
      out += name;
      out.push_back(L'\0');
    }
  }
  // The second null closes the list in both forms. It counts towards the size: "/music/a.mp3" has
  // 12 characters and needs nMaxFile of at least 14.
  out.push_back(L'\0');
  if (!ofn.lpstrFile || out.size() > ofn.nMaxFile) {
    // The caller's buffer is left untouched and the dialog ends as failed; the error code is what
    // sets this apart from a cancel.
    t_error = FNERR_BUFFERTOOSMALL;
    End(state, false);
    return;
  }
  std::copy(out.begin(), out.end(), ofn.lpstrFile);
  ofn.nFileOffset = offset;
  End(state, true);
}

LRESULT CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  FileDialog* state = StateOf(window);
  if (!state) return DefWindowProcW(window, message, wParam, lParam);
  // Shared by the two CDM queries: wParam is the buffer's size in characters, lParam the buffer.
  // The text is cut to fit, but the full length with its null is returned, so a null buffer asks
  // for the size. With "/music" and a size of 4, "/mu" is written and 7 returned.
  auto copyOut = [&](const std::wstring& text) -> LRESULT {
    auto* buffer = reinterpret_cast<wchar_t*>(lParam);
    if (buffer && wParam > 0) {
      size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
      std::copy_n(text.data(), n, buffer);
      buffer[n] = L'\0';
    }
    return static_cast<LRESULT>(text.size() + 1);
  };
  switch (message) {
    case CDM_GETFOLDERPATH:
      return copyOut(state->folder);
    case CDM_GETSPEC: {
      int length = GetWindowTextLengthW(state->edit);
      std::wstring text(static_cast<size_t>(length) + 1, L'\0');
      GetWindowTextW(state->edit, text.data(), length + 1);
      text.resize(static_cast<size_t>(length));
      return copyOut(text);
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) Confirm(*state);
      if (LOWORD(wParam) == IDCANCEL) End(*state, false);
      return 0;
    case kSelectionChanged:
      // A posted message whose change was already reported by a direct SelectionChanged finds the
      // flag down and is ignored.
      if (state->notifyPending) SelectionChanged(*state);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The hook's own dialog: every message goes to the hook first.
LRESULT CALLBACK HookDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  FileDialog* state = StateOf(window);
  if (state && state->ofn->lpfnHook) {
    // Any result but 0 means the hook dealt with the message and becomes the answer; 0 passes it
    // on to the default handling.
    UINT_PTR handled = state->ofn->lpfnHook(window, message, wParam, lParam);
    if (handled) return static_cast<LRESULT>(handled);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  FileDialog* state = StateOf(window);
  if (!state) return DefWindowProcW(window, message, wParam, lParam);
  int count = static_cast<int>(state->names.size());
  switch (message) {
    case LVM_GETITEMCOUNT:
      return count;
    case LVM_GETSELECTEDCOUNT:
      return std::count(state->selected.begin(), state->selected.end(), true);
    case LVM_GETNEXTITEM: {
      int start = static_cast<int>(static_cast<INT_PTR>(wParam));
      // The search begins after the given item, so -1 starts at item 0 and 2 starts at item 3.
      // Without LVNI_SELECTED the next item of any state is returned.
      for (int i = start < 0 ? 0 : start + 1; i < count; ++i)
        if (!(lParam & LVNI_SELECTED) || state->selected[static_cast<size_t>(i)]) return i;
      return -1;
    }
    case LVM_GETITEMTEXTW: {
      auto* item = reinterpret_cast<LPLVITEMW>(lParam);
      int index = static_cast<int>(wParam);
      if (!item || index < 0 || index >= count || !item->pszText || item->cchTextMax <= 0) return 0;
      const std::wstring& name = state->names[static_cast<size_t>(index)];
      size_t n = std::min(name.size(), static_cast<size_t>(item->cchTextMax) - 1);
      std::copy_n(name.data(), n, item->pszText);
      item->pszText[n] = L'\0';
      // Returns the characters copied, without the null, after cutting the name to cchTextMax - 1.
      return static_cast<LRESULT>(n);
    }
    case LVM_SETITEMSTATE: {
      auto* item = reinterpret_cast<LPLVITEMW>(lParam);
      if (!item) return FALSE;
      // An index of -1 applies the state to all items. Only the LVIS_SELECTED bit counts, and only
      // when stateMask names it.
      int index = static_cast<int>(static_cast<INT_PTR>(wParam));
      for (int i = 0; i < count; ++i) {
        if (index >= 0 && i != index) continue;
        if (item->stateMask & LVIS_SELECTED)
          state->selected[static_cast<size_t>(i)] = (item->state & LVIS_SELECTED) != 0;
      }
      // the list tells of a new selection once, after the change
      if (!state->notifyPending) {
        state->notifyPending = true;
        PostMessageW(state->dialog, kSelectionChanged, 0, 0);
      }
      return TRUE;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == EM_LIMITTEXT) return 0;  // no limit to lift here
  return DefWindowProcW(window, message, wParam, lParam);
}

// A click of a push button is its command to the window it sits in.
LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The button-up message alone is the click, with no button-down needed. Open and Cancel sit in
  // the dialog, so their commands reach DialogProc; template buttons sit in the hook's window, so
  // theirs reach the caller's hook.
  if (message == WM_LBUTTONUP) {
    SendMessageW(GetParent(window), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(window)),
                 reinterpret_cast<LPARAM>(window));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The address of a static serves as a handle that is never null and stays the same for the whole
// run. Classes and windows must use the same one for the class names to be found.
HINSTANCE LayerInstance() {
  static int token = 0;
  return reinterpret_cast<HINSTANCE>(&token);
}

void RegisterClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct Class {
      const wchar_t* name;
      WNDPROC procedure;
    } classes[] = {
        {L"LumetraFileDialog", DialogProc},
        {L"LumetraFileDialogHook", HookDialogProc},
        {L"SysListView32", ListProc},
        {L"Edit", EditProc},
        {L"Button", ButtonProc},
        {L"Static", DefWindowProcW},
        {L"ComboBox", DefWindowProcW},
        {L"SHELLDLL_DefView", DefWindowProcW},
    };
    for (const Class& c : classes) {
      WNDCLASSW info{};
      info.lpfnWndProc = c.procedure;
      info.hInstance = LayerInstance();
      info.lpszClassName = c.name;
      RegisterClassW(&info);
    }
  });
}

HWND Control(const wchar_t* className, const wchar_t* text, HWND parent, int id, FileDialog* state) {
  // For a child window the menu argument carries the control's identifier, which GetDlgItem later
  // looks for. The state is attached only after creation.
  HWND window = CreateWindowExW(0, className, text, WS_CHILD, 0, 0, 0, 0, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), LayerInstance(), nullptr);
  if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  return window;
}

// Handles what is queued and returns without waiting. It takes messages for all windows of the
// thread, not just the dialog's, and stops as soon as one of them ends the dialog.
void Pump(FileDialog& state) {
  MSG msg{};
  while (!state.ended && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside the dialog
      End(state, false);
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// GetDlgItem sees direct children only, so the dialog's own buttons are tried before the
// template's controls: a template control with the identifier IDOK is hidden by Open.
HWND FindControl(FileDialog& state, int id) {
  if (HWND window = GetDlgItem(state.dialog, id)) return window;
  return state.hook ? GetDlgItem(state.hook, id) : nullptr;
}

void Perform(FileDialog& state, const LumetraDialogStep& step) {
  if (step.action == L"folder") {
    // Trailing slashes go, since names are later joined with one of their own: "/music//" becomes
    // "/music", while "/" stays.
    state.folder = step.argument;
    while (state.folder.size() > 1 && state.folder.back() == L'/') state.folder.pop_back();
    Load(state);
    Notify(state, CDN_FOLDERCHANGE);
  } else if (step.action == L"select") {
    // several names, one a line, are one change of the selection (a drag over them)
    size_t start = 0;
    // Adds to the present selection, which only loading a folder clears. A name that is not in the
    // list is passed over.
    while (start <= step.argument.size()) {
      size_t end = step.argument.find(L'\n', start);
      if (end == std::wstring::npos) end = step.argument.size();
      std::wstring name = step.argument.substr(start, end - start);
      for (size_t i = 0; i < state.names.size(); ++i)
        if (state.names[i] == name) state.selected[i] = true;
      start = end + 1;
    }
    SelectionChanged(state);
  } else if (step.action == L"click") {
    // The argument must be a decimal identifier, as std::stoi throws on text that is no number; an
    // identifier no control has is ignored.
    if (HWND control = FindControl(state, std::stoi(step.argument))) SendMessageW(control, WM_LBUTTONUP, 0, 0);
  } else if (step.action == L"enter") {
    SendMessageW(state.dialog, WM_COMMAND, IDOK, 0);
  }
}

// The desktop chooser's question from the dialog's fields.
lumetra::platform::ChooserRequest RequestOf(const OPENFILENAMEW& ofn, const std::wstring& title,
                                            const std::wstring& folder) {
  lumetra::platform::ChooserRequest request;
  request.multiple = (ofn.Flags & OFN_ALLOWMULTISELECT) != 0;
  request.title = Utf8(title);
  request.start = FileNameBytes(folder);
  request.owner = ofn.hwndOwner;
  // An index of 0 means the first filter, as in Patterns, so chooser and hidden list start from
  // the same one.
  request.filterIndex = ofn.nFilterIndex ? static_cast<int>(ofn.nFilterIndex) : 1;
  for (const wchar_t* p = ofn.lpstrFilter; p && *p;) {
    std::wstring description = p;
    p += description.size() + 1;
    if (!*p) break;
    std::wstring list = p;
    p += list.size() + 1;
    request.filters.emplace_back(Utf8(description), Utf8(list));
  }
  return request;
}

// The chosen files as a person would give them to the dialog: the first one's folder opened,
// the names in it selected, Enter. The dialog lists only what its filter shows; a name the
// person typed past the filter is still theirs.
void Answer(FileDialog& state, const std::vector<std::string>& chosen) {
  std::wstring first = FileNameText(chosen.front());
  // "/music/a.mp3" gives "/music"; for "/a.mp3" the slash is at 0, and the minimum of 1 keeps "/"
  // instead of an empty folder.
  state.folder = first.substr(0, std::max<size_t>(first.rfind(L'/'), 1));
  Load(state);
  Notify(state, CDN_FOLDERCHANGE);
  Pump(state);
  for (const std::string& path : chosen) {
    std::wstring wide = FileNameText(path);
    size_t slash = wide.rfind(L'/');
    if (wide.substr(0, std::max<size_t>(slash, 1)) != state.folder) continue;  // one folder's names at a time
    std::wstring name = wide.substr(slash + 1);
    auto found = std::find(state.names.begin(), state.names.end(), name);
    // Added to both vectors to keep them parallel. It goes at the end, outside the sorted order,
    // so the positions of the other files do not move.
    if (found == state.names.end()) {
      state.names.push_back(name);
      state.selected.push_back(true);
    } else {
      state.selected[static_cast<size_t>(found - state.names.begin())] = true;
    }
  }
  SelectionChanged(state);
  Pump(state);
  // The hook may have ended the dialog while the messages were pumped; a second Enter would then
  // run Confirm again.
  if (!state.ended) SendMessageW(state.dialog, WM_COMMAND, IDOK, 0);
}

}  // namespace

// Registering the same module and identifier again replaces the earlier template. A null class
// becomes "Static", a null text an empty string.
void LumetraRegisterDialogTemplate(HINSTANCE module, WORD id, const wchar_t* caption,
                                   const LumetraDialogControl* controls, int count) {
  std::lock_guard<std::mutex> hold(g_lock);
  Template& entry = g_templates[{module, id}];
  entry.caption = caption ? caption : L"";
  entry.controls.clear();
  entry.texts.clear();
  // Two strings for each control. The room is reserved first because a growing vector would move
  // its strings, and the pointers taken below would no longer be valid.
  entry.texts.reserve(static_cast<size_t>(count) * 2);
  for (int i = 0; i < count; ++i) {
    LumetraDialogControl control = controls[i];
    entry.texts.push_back(control.className ? control.className : L"Static");
    control.className = entry.texts.back().c_str();
    entry.texts.push_back(control.text ? control.text : L"");
    control.text = entry.texts.back().c_str();
    entry.controls.push_back(control);
  }
}

// Replaces any scripts still waiting. Each inner list serves one call of GetOpenFileNameW, in
// order.
void LumetraFileDialogSetAnswers(const std::vector<std::vector<LumetraDialogStep>>& scripts) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_scripts = scripts;
}

DWORD CommDlgExtendedError() { return t_error; }

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) {
  t_error = 0;
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
    t_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  Template layout;
  std::vector<LumetraDialogStep> steps;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (ofn->Flags & OFN_ENABLETEMPLATE) {
      // The template name holds a number rather than a string, in the manner of MAKEINTRESOURCE. A
      // template that was never registered fails here, before a script is used up.
      WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(ofn->lpTemplateName));
      auto found = g_templates.find({ofn->hInstance, id});
      if (found == g_templates.end()) {
        t_error = CDERR_NOTEMPLATE;
        return FALSE;
      }
      layout = found->second;
    }
    if (!g_scripts.empty()) {
      steps = g_scripts.front();
      g_scripts.erase(g_scripts.begin());
    }
  }
  RegisterClasses();
  FileDialog state;
  state.ofn = ofn;
  state.folder = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : L"/";
  // the desktop chooser opens where the caller asks, else where the last one was left
  std::wstring start = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : L"";
  std::wstring title = ofn->lpstrTitle ? ofn->lpstrTitle : layout.caption;
  // Created without WS_VISIBLE and never shown; it exists so that the hook has real windows to
  // query and send messages to.
  state.dialog = CreateWindowExW(0, L"LumetraFileDialog", title.c_str(), WS_POPUP, 0, 0, 600, 400, ofn->hwndOwner,
                                 nullptr, LayerInstance(), nullptr);
  if (!state.dialog) return FALSE;
  SetWindowLongPtrW(state.dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  HWND combo = Control(L"ComboBox", L"", state.dialog, cmb13, &state);
  state.edit = Control(L"Edit", L"", combo, edt1, &state);
  HWND view = Control(L"SHELLDLL_DefView", L"", state.dialog, lst2, &state);
  // Its identifier 1 equals IDOK, but it is a child of the view, so looking up IDOK in the dialog
  // still finds the Open button.
  state.list = Control(L"SysListView32", L"", view, 1, &state);
  Control(L"Button", L"&Open", state.dialog, IDOK, &state);
  Control(L"Button", L"Cancel", state.dialog, IDCANCEL, &state);
  // Either flag creates the hook's window; the template's controls become its children, so the
  // hook finds them with GetDlgItem on its own window.
  if (ofn->Flags & (OFN_ENABLEHOOK | OFN_ENABLETEMPLATE)) {
    state.hook = Control(L"LumetraFileDialogHook", L"", state.dialog, 0, &state);
    for (const LumetraDialogControl& control : layout.controls)
      Control(control.className, control.text, state.hook, control.id, &state);
  }
  // Loaded before the hook's WM_INITDIALOG, so a hook that asks for the items there already finds
  // them.
  Load(state);
  if (state.hook && (ofn->Flags & OFN_ENABLEHOOK) && ofn->lpfnHook)
    ofn->lpfnHook(state.hook, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(ofn));
  Notify(state, CDN_INITDONE);
  if (steps.empty() && lumetra::platform::DesktopChooserAvailable()) {
    Pump(state);  // the hook's own set-up first
    if (!state.ended) {
      std::vector<std::string> chosen = lumetra::platform::RunDesktopChooser(RequestOf(*ofn, title, start));
      if (!chosen.empty() && !state.ended) Answer(state, chosen);
      Pump(state);
    }
  }
  // Pumping on both sides of a step lets messages posted by the hook, and a pending selection
  // change, take effect before the next one.
  for (const LumetraDialogStep& step : steps) {
    Pump(state);
    if (state.ended) break;
    Perform(state, step);
    Pump(state);
    if (state.ended) break;
  }
  if (!state.ended) End(state, false);  // the script ran out: as if cancelled
  // Must happen while state is still in scope, because the windows reach it through their stored
  // pointer for messages sent during destruction.
  DestroyWindow(state.dialog);
  return state.success ? TRUE : FALSE;
}
