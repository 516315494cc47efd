// The file chooser (a common open-file dialog with a template, a hook and four subclassed
// controls) and the folder chooser. The places bar and the shell view settings the file
// chooser changes for its own display are put back as they were when it closes.
#include "shared/lumetra.dialogs.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.registry.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/module.h>
#include <win/msgbox.h>
#include <win/registry.h>
#include <win/shlobj.h>

#include <utility>

namespace lumetra::win32 {

namespace {

const wchar_t kCaption[] = L"Lumetra Software Player";
// Key under which the hook stores the CFileOpenDlg pointer on the dialog window; Of reads it back.
const wchar_t kProperty[] = L"OFN";
const wchar_t kPlacesBar[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\ComDlg32\\PlacesBar";
const WORD kTemplate = 130;
const int kSelectAll = 1008;
const DWORD kMaxFilter = 16384;
// Starting size of m_fileBuffer, the slack added when that buffer grows, and the room for one
// item's name.
const size_t kNameRoom = 260;

HINSTANCE OwnInstance() { return reinterpret_cast<HINSTANCE>(GetModuleHandleW(GetModName().c_str())); }

// Template 130 of this library, as its resource script lays it out.
void RegisterTemplate() {
  // The static with id 1119 marks the area for the standard controls. Select All lies inside its
  // upper right corner, as both end at the same x: 7 + 365 = 372 and 335 + 37 = 372.
  const LumetraDialogControl controls[] = {
      {L"Static", L"This is where the standard controls will go!", 1119, 7, 7, 365, 228},
      {L"Button", L"Select &All", kSelectAll, 335, 11, 37, 13},
  };
  // The last argument is the number of entries in controls and must change with the array. The
  // instance must be the one Show puts in hInstance, or the template is not found.
  LumetraRegisterDialogTemplate(OwnInstance(), kTemplate, L"Add Songs to Library", controls, 2);
}

// The user's places bar and shell view settings before the dialog changed them, so that the
// dialog leaves them as it found them.
struct SavedValue {
  std::wstring name;
  DWORD type;
  std::vector<BYTE> data;
};
struct SavedSettings {
  // Tells a missing key from an empty one: restoring leaves the first deleted and creates the
  // second again.
  bool placesBarExisted = false;
  std::vector<SavedValue> placesBar;
  SHELLSTATEW shell{};
};
// Points at a local of the constructor, so it is set just while that constructor runs; WM_DESTROY
// tests it for null.
thread_local SavedSettings* t_saved = nullptr;  // the dialog open on this thread

void SavePlacesBar(SavedSettings& saved) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kPlacesBar, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  saved.placesBarExisted = true;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD cch = 256, type = 0, size = 0;
    if (RegEnumValueW(key, index, name, &cch, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    SavedValue value{std::wstring(name, cch), type, {}};
    // string data comes back as wchar_t: room for size / 2 characters
    value.data.resize(static_cast<size_t>(size / 2 + 1) * sizeof(wchar_t) + size);
    // Worked example: a five-character string takes 10 bytes in UTF-16. With a four-byte wchar_t
    // the buffer gets (5 + 1) * 4 + 10 = 34 bytes and is later cut to 5 * 4 = 20. Binary and
    // number values keep the byte count the registry reports.
    DWORD room = static_cast<DWORD>(value.data.size());
    if (RegQueryValueExW(key, value.name.c_str(), nullptr, &type, value.data.data(), &room) != ERROR_SUCCESS) continue;
    // room counts the stored UTF-16 bytes: strings hold room / 2 wchar_t
    bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
    value.data.resize(text ? (room / 2) * sizeof(wchar_t) : room);
    saved.placesBar.push_back(std::move(value));
  }
  RegCloseKey(key);
}

// Deleting the key first also removes the Place values written for the dialog, which writing the
// old values back would not do. Running it twice with the same copy gives the same result, and
// that happens: once on WM_DESTROY and once at the end of the constructor.
void RestorePlacesBar(const SavedSettings& saved) {
  SHDeleteKeyW(HKEY_CURRENT_USER, kPlacesBar);
  if (!saved.placesBarExisted) return;
  try {
    CRegistry key;
    key.Open(HKEY_CURRENT_USER, kPlacesBar, KEY_ALL_ACCESS, true);
    for (const SavedValue& value : saved.placesBar)
      RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
  } catch (const err::CException& e) {
    OutputDebugStringW((L"CFileOpenDlg: the places bar could not be put back: " + e.GetErrorCodeString()).c_str());
  }
}

void NotifyShell() {
  SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_IDLIST, nullptr, nullptr);
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

// Returns the procedure that was replaced. The caller must keep it, because the new procedure
// hands messages on to it through CallWindowProcW.
WNDPROC Subclass(HWND window, WNDPROC procedure) {
  return reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
}

}  // namespace

// ---- CFileOpenDlg --------------------------------------------------------------------------

CFileOpenDlg::CFileOpenDlg(std::vector<std::wstring>& files, HWND owner, const std::wstring& title,
                           const std::wstring& filter)
    : m_owner(owner), m_fileBuffer(kNameRoom, L'\0'), m_files(files) {
  SavedSettings saved;
  SavePlacesBar(saved);
  // FALSE as the last argument reads the settings and TRUE writes them. The mask limits both
  // directions to the same two flags, so other shell settings stay untouched.
  SHGetSetSettings(&saved.shell, SSF_SHOWEXTENSIONS | SSF_SHOWSUPERHIDDEN, FALSE);
  t_saved = &saved;
  try {
    // 1. the places bar: My Music, Desktop, My Documents, My Computer, Network
    try {
      // This must come before Show, as the dialog reads its places when it is created. It has its
      // own try block so that a registry failure costs the places and not the dialog.
      CRegistry key;
      key.Open(HKEY_CURRENT_USER, kPlacesBar, KEY_ALL_ACCESS, true);
      key.SetDword(L"Place0", 13);
      key.SetDword(L"Place1", 0);
      key.SetDword(L"Place2", 5);
      key.SetDword(L"Place3", 17);
      key.SetDword(L"Place4", 18);
      key.Close();
      NotifyShell();
    } catch (const err::CException&) {
      // the dialog goes on without its places
    }
    // 2. extensions and protected files shown while the dialog is open
    SHELLSTATEW shell = saved.shell;
    // OnSelectionChanged builds paths from the text the list displays. With extensions hidden,
    // a.mp3 would read as "a" and the path would name no file.
    shell.fShowExtensions = TRUE;
    shell.fShowSuperHidden = TRUE;
    SHGetSetSettings(&shell, SSF_SHOWEXTENSIONS | SSF_SHOWSUPERHIDDEN, TRUE);
    NotifyShell();
    Show(title, filter);
  } catch (...) {
    // Stopping the exception here lets the constructor reach the restoring lines below.
    MessageBoxW(nullptr, L"Unable to get files!", kCaption, MB_ICONERROR);
  }
  // the user's own settings again, whatever happened
  t_saved = nullptr;
  // Needed although WM_DESTROY restores too: when the dialog never opened, no such message came.
  RestorePlacesBar(saved);
  SHGetSetSettings(&saved.shell, SSF_SHOWEXTENSIONS | SSF_SHOWSUPERHIDDEN, TRUE);
  NotifyShell();
}

// Nothing to release: the dialog has already closed when the constructor returns.
CFileOpenDlg::~CFileOpenDlg() {}

void CFileOpenDlg::Show(const std::wstring& title, const std::wstring& filter) {
  // 3. the filter with its separators, dropped when it is too long
  std::wstring filterText;
  if (filter.size() < kMaxFilter) {
    // Music:*.mp3 becomes Music, a null, *.mp3 and two nulls; the double null is what ends the
    // list for the dialog.
    filterText = filter;
    for (wchar_t& c : filterText)
      if (c == L':') c = L'\0';
    filterText.push_back(L'\0');
    filterText.push_back(L'\0');
  }
  RegisterTemplate();
  // 4. the dialog
  m_ofn = OPENFILENAMEW{};
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.hwndOwner = m_owner;
  m_ofn.hInstance = OwnInstance();
  // Points into filterText, a local that must outlive the GetOpenFileNameW call below. The title
  // is likewise borrowed from the caller.
  m_ofn.lpstrFilter = filterText.empty() ? nullptr : filterText.c_str();
  // The buffer starts as zeros, so the dialog opens with no file name filled in.
  m_ofn.lpstrFile = m_fileBuffer.data();
  m_ofn.nMaxFile = static_cast<DWORD>(m_fileBuffer.size());
  m_ofn.lpstrTitle = title.c_str();
  m_ofn.lpTemplateName = MAKEINTRESOURCEW(kTemplate);
  m_ofn.lpfnHook = &CFileOpenDlg::HookProc;
  // HookProc is static; this is how it gets the object when WM_INITDIALOG arrives.
  m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
  m_ofn.Flags = OFN_ENABLESIZING | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_ENABLETEMPLATE |
                OFN_ENABLEHOOK | OFN_SHOWHELP | OFN_HIDEREADONLY;
  // A mouse click on Add does not come through here as success. OKProc stores the files and ends
  // the dialog as a cancel, so the call returns FALSE without an error and neither branch adds
  // anything.
  if (GetOpenFileNameW(&m_ofn)) {
    // 5. confirmed from the keyboard: the dialog's own answer
    std::wstring folder(m_ofn.lpstrFile, m_ofn.nFileOffset > 0 ? m_ofn.nFileOffset - 1 : 0);
    // OnSelectionChanged puts quotes around even a single name, so text without a leading quote
    // means lpstrFile itself holds the one full path.
    if (m_editText.empty() || m_editText[0] != L'"') {
      m_files.push_back(m_ofn.lpstrFile);
    } else {
      // Takes the text between pairs of quotes. For "a.mp3" "b.mp3" the first pair is at 0 and 6,
      // giving a.mp3, and the search from 7 finds the next opening quote at 8. An opening quote
      // without a partner ends the loop.
      for (size_t at = m_editText.find(L'"'); at != std::wstring::npos;) {
        size_t end = m_editText.find(L'"', at + 1);
        if (end == std::wstring::npos) break;
        std::wstring path = folder;
        str::AddToPath(path, m_editText.substr(at + 1, end - at - 1), L"/");
        m_files.push_back(path);
        at = m_editText.find(L'"', end + 1);
      }
    }
  } else if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) {
    // 6. more files chosen than the buffer holds
    MessageBoxW(nullptr, L"Too Many Files Selected!", kCaption, MB_ICONERROR);
  }
}

// The object, through the property of the dialog that holds the control.
CFileOpenDlg* CFileOpenDlg::Of(HWND control) {
  // Climbs from the control because the depth differs: the edit box sits inside a combo box,
  // Select All inside the hook's child dialog, and OK directly in the dialog. Null means the
  // property is not set or already removed.
  for (HWND window = control; window; window = GetParent(window))
    if (HANDLE object = GetPropW(window, kProperty)) return static_cast<CFileOpenDlg*>(object);
  return nullptr;
}

UINT_PTR CALLBACK CFileOpenDlg::HookProc(HWND hook, UINT message, WPARAM, LPARAM lParam) {
  // With OFN_EXPLORER the hook receives a child dialog; the visible dialog with the standard
  // controls is its parent.
  HWND dialog = GetParent(hook);
  switch (message) {
    case WM_INITDIALOG: {
      auto* ofn = reinterpret_cast<LPOPENFILENAMEW>(lParam);
      auto* self = reinterpret_cast<CFileOpenDlg*>(ofn->lCustData);
      RECT rect{};
      GetWindowRect(dialog, &rect);
      int x = 0, y = 0;
      CenterWindowOnParent(self->m_owner, rect.right - rect.left, rect.bottom - rect.top, x, y);
      SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      // Must be set before WM_APP is handled, since that step and the subclass procedures find the
      // object through it.
      SetPropW(dialog, kProperty, self);
      // Posted, not sent, so the controls are subclassed after this initialisation has returned.
      PostMessageW(hook, WM_APP, 0, 0);
      return 0;
    }
    case WM_APP: {
      CFileOpenDlg* self = Of(dialog);
      if (!self) return 0;
      HWND edit = GetDlgItem(GetDlgItem(dialog, cmb13), edt1);
      // Zero asks for the largest limit the edit control supports, to leave room for long lists of
      // names.
      SendMessageW(edit, EM_LIMITTEXT, 0, 0);
      self->m_editProc = Subclass(edit, &CFileOpenDlg::EditBoxProc);
      self->m_selectAllProc = Subclass(GetDlgItem(hook, kSelectAll), &CFileOpenDlg::SelectAllProc);
      HWND ok = GetDlgItem(dialog, IDOK);
      SetWindowTextW(ok, L"Add");
      self->m_okProc = Subclass(ok, &CFileOpenDlg::OKProc);
      self->m_cancelProc = Subclass(GetDlgItem(dialog, IDCANCEL), &CFileOpenDlg::CancelProc);
      return 0;
    }
    case WM_NOTIFY: {
      auto* notify = reinterpret_cast<LPOFNOTIFYW>(lParam);
      if (notify && notify->hdr.code == CDN_SELCHANGE)
        if (CFileOpenDlg* self = Of(dialog)) self->OnSelectionChanged(hook);
      return 0;
    }
    case WM_DESTROY:
      // From here on Of returns null, and the subclass procedures fall back to DefWindowProcW.
      RemovePropW(dialog, kProperty);
      // the places bar goes back to what the user had (none: the key goes)
      if (t_saved) RestorePlacesBar(*t_saved);
      return 0;
    default:
      return 0;
  }
}

// Rebuilds the selection from the list view on each change, then puts the quoted names in the edit
// box and enlarges the result buffer where needed. OKProc uses m_selection; Show uses the text and
// the buffer.
void CFileOpenDlg::OnSelectionChanged(HWND hook) {
  HWND dialog = GetParent(hook);
  wchar_t folderBuffer[MAX_PATH + 1] = {0};
  SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folderBuffer));
  std::wstring folder = folderBuffer;
  HWND list = GetDlgItem(GetDlgItem(dialog, lst2), 1);
  m_selection.clear();
  std::wstring names;
  LRESULT count = SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0);
  // The search starts after the given index, so -1 includes the first item. With items 2 and 5
  // selected, the calls go from -1 to 2 and from 2 to 5.
  int item = -1;
  for (LRESULT i = 0; i < count; ++i) {
    item = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(item), LVNI_SELECTED));
    if (item < 0) break;
    wchar_t name[kNameRoom + 1] = {0};
    LVITEMW request{};
    request.iSubItem = 0;
    request.pszText = name;
    request.cchTextMax = static_cast<int>(kNameRoom);
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&request));
    std::wstring path = folder;
    str::AddToPath(path, name, L"/");
    m_selection.push_back(path);
    names += L"\"" + std::wstring(name) + L"\" ";
  }
  HWND edit = GetDlgItem(GetDlgItem(dialog, cmb13), edt1);
  SendMessageW(edit, EM_LIMITTEXT, 0, 0);
  // This message passes through EditBoxProc, which is how m_editText gets the names Show later
  // parses.
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(names.c_str()));
  // room for every name when the dialog answers for itself
  size_t spec = static_cast<size_t>(SendMessageW(dialog, CDM_GETSPEC, 0, 0));
  // The spec covers the file names; the extra 260 leaves space for the folder. A spec of 500 makes
  // a buffer of 260 grow to 760. The buffer never shrinks.
  if (m_fileBuffer.size() < spec + kNameRoom) {
    m_fileBuffer.assign(spec + kNameRoom, L'\0');
    // Growing can move the storage, so pointer and size in the open dialog's structure must be
    // replaced together.
    m_ofn.lpstrFile = m_fileBuffer.data();
    m_ofn.nMaxFile = static_cast<DWORD>(m_fileBuffer.size());
  }
}

LRESULT CALLBACK CFileOpenDlg::EditBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CFileOpenDlg* self = Of(window);
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_SETTEXT) self->m_editText = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
  return CallWindowProcW(self->m_editProc, window, message, wParam, lParam);
}

LRESULT CALLBACK CFileOpenDlg::SelectAllProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CFileOpenDlg* self = Of(window);
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_LBUTTONUP) {
    // Two steps up: the button's parent is the hook's child dialog, whose parent is the dialog
    // that owns the list.
    HWND dialog = GetParent(GetParent(window));
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    // Item index -1 applies the state to all items in the list.
    SendMessageW(GetDlgItem(GetDlgItem(dialog, lst2), 1), LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(&state));
  }
  return CallWindowProcW(self->m_selectAllProc, window, message, wParam, lParam);
}

LRESULT CALLBACK CFileOpenDlg::OKProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CFileOpenDlg* self = Of(window);
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_LBUTTONUP) {
    // Copied before the dialog is ended. The cancel command below goes to the dialog and not to
    // the Cancel button, so CancelProc does not see it and the files stay.
    self->m_files.insert(self->m_files.end(), self->m_selection.begin(), self->m_selection.end());
    // ends the dialog without its own answer: the tracked selection is the result
    SendMessageW(GetParent(window), WM_COMMAND, IDCANCEL, 0);
    return 0;
  }
  return CallWindowProcW(self->m_okProc, window, message, wParam, lParam);
}

LRESULT CALLBACK CFileOpenDlg::CancelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CFileOpenDlg* self = Of(window);
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_LBUTTONUP) {
    self->m_selection.clear();
    self->m_files.clear();
  }
  return CallWindowProcW(self->m_cancelProc, window, message, wParam, lParam);
}

// ---- CDirOpenDlg ---------------------------------------------------------------------------

CDirOpenDlg::CDirOpenDlg(std::wstring& folder, HWND owner, const std::wstring& title) {
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT | BIF_EDITBOX | BIF_VALIDATE | BIF_NEWDIALOGSTYLE | BIF_UAHINT;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  // Null means the user cancelled; folder keeps its value.
  if (!chosen) return;
  PIDLIST_ABSOLUTE item = nullptr;
  IShellFolder* parent = nullptr;
  PCUITEMID_CHILD child = nullptr;
  // child points into chosen and is not a copy, so chosen must stay allocated while child is used,
  // and child is not freed.
  if (SUCCEEDED(SHBindToParent(chosen, IID_IShellFolder, reinterpret_cast<void**>(&parent), &child))) {
    IShellLinkW* link = nullptr;
    // Asking the item for a shell link succeeds for a shortcut; an ordinary folder fails here and
    // item stays null.
    if (SUCCEEDED(parent->GetUIObjectOf(owner, 1, &child, IID_IShellLinkW, nullptr, reinterpret_cast<void**>(&link)))) {
      // a shortcut: its target is the folder
      if (FAILED(link->GetIDList(&item))) item = nullptr;
      link->Release();
    }
    parent->Release();
  }
  // Cloning gives item its own memory, so the two ILFree calls below never free the same list
  // twice.
  if (!item) item = ILClone(chosen);
  wchar_t path[MAX_PATH] = {0};
  if (item && SHGetPathFromIDListW(item, path)) folder = path;
  ILFree(item);
  ILFree(chosen);
}

CDirOpenDlg::~CDirOpenDlg() {}

}  // namespace lumetra::win32
