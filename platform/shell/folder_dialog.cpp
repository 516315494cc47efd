// The folder chooser (scripted answers first; with none, the desktop's chooser on the X11
// display), item identifier lists over paths, and shortcuts as symbolic links (the parent
// folder's link object for a child that is a link).
#include "platform/shell/desktop_chooser.h"

#include <win/lumetra_test_hooks.h>
#include <win/shlobj.h>

#include "platform/core/com_object.h"
#include "platform/core/text.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// An item identifier list here: the item's path, UTF-8 and null-ended. A child identifier
// points at the last part of its parent's list, as Windows' do.
struct _ITEMIDLIST {
  char path[1];
};

namespace {

std::mutex g_lock;
std::vector<std::wstring> g_answers;  // guarded by g_lock

// An item holds its path as the system's bytes: a name that is not UTF-8 keeps them
// (CP_LUMETRA_FILENAME).
using lumetra::platform::FileNameBytes;
using lumetra::platform::FileNameText;

PIDLIST_ABSOLUTE Make(const std::string& path) {
  void* memory = std::malloc(path.size() + 1);
  if (!memory) return nullptr;
  auto* item = static_cast<PIDLIST_ABSOLUTE>(memory);
  std::memcpy(item->path, path.c_str(), path.size() + 1);
  return item;
}

class CShellLink : public lumetra::com::CUnknownImpl<IShellLinkW> {
public:
  explicit CShellLink(std::string target) : m_target(std::move(target)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override { return QueryAs<IShellLinkW, IUnknown>(riid, object); }
  HRESULT GetIDList(PIDLIST_ABSOLUTE* item) override {
    if (!item) return E_POINTER;
    *item = Make(m_target);
    return *item ? S_OK : E_OUTOFMEMORY;
  }

private:
  std::string m_target;
};

class CShellFolder : public lumetra::com::CUnknownImpl<IShellFolder> {
public:
  explicit CShellFolder(std::string path) : m_path(std::move(path)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override { return QueryAs<IShellFolder, IUnknown>(riid, object); }
  HRESULT GetUIObjectOf(HWND, UINT count, PCUITEMID_CHILD* children, REFIID riid, UINT*, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (count != 1 || !children || !children[0] || riid != IID_IShellLinkW) return E_NOINTERFACE;
    std::string link = m_path + (m_path == "/" ? "" : "/") + children[0]->path;
    char target[PATH_MAX];
    // a link's target, made whole (relative targets are relative to the link's folder)
    std::vector<char> buffer(PATH_MAX);
    if (readlink(link.c_str(), buffer.data(), buffer.size() - 1) < 0) return E_NOINTERFACE;
    if (!realpath(link.c_str(), target)) return E_FAIL;
    auto* shellLink = new CShellLink(target);
    HRESULT hr = shellLink->QueryInterface(riid, object);
    shellLink->Release();
    return hr;
  }

private:
  std::string m_path;
};

}  // namespace

void LumetraFolderDialogSetAnswers(const std::vector<std::wstring>& answers) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_answers = answers;
}

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info) {
  if (!info) return nullptr;
  std::wstring answer;
  bool scripted = false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_answers.empty()) {
      scripted = true;
      answer = g_answers.front();
      g_answers.erase(g_answers.begin());
    }
  }
  if (!scripted) {
    if (!lumetra::platform::DesktopChooserAvailable()) return nullptr;
    lumetra::platform::ChooserRequest request;
    request.folder = true;
    request.title = info->lpszTitle ? lumetra::platform::ToUtf8(info->lpszTitle) : "";
    if (info->pidlRoot) request.start = info->pidlRoot->path;  // the root is where it opens
    request.owner = info->hwndOwner;
    std::vector<std::string> chosen = lumetra::platform::RunDesktopChooser(request);
    if (chosen.empty()) return nullptr;
    answer = FileNameText(chosen.front());
  }
  if (answer.empty()) return nullptr;
  if (info->pszDisplayName) {
    std::wstring name = answer.substr(answer.find_last_of(L'/') + 1);
    size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
    std::memcpy(info->pszDisplayName, name.c_str(), n * sizeof(wchar_t));
    info->pszDisplayName[n] = L'\0';
  }
  return Make(FileNameBytes(answer));
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE item, LPWSTR path) {
  if (!item || !path) return FALSE;
  int n = MultiByteToWideChar(CP_LUMETRA_FILENAME, 0, item->path, -1, path, MAX_PATH);
  if (n <= 1 || item->path[0] != '/') {
    path[0] = L'\0';
    return FALSE;
  }
  return TRUE;
}

PIDLIST_ABSOLUTE ILClone(PCIDLIST_ABSOLUTE item) { return item ? Make(item->path) : nullptr; }

void ILFree(PIDLIST_ABSOLUTE item) { std::free(item); }

PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path) {
  if (!path || path[0] != L'/') return nullptr;
  return Make(FileNameBytes(path));
}

HRESULT SHBindToParent(PCIDLIST_ABSOLUTE item, REFIID riid, void** parent, PCUITEMID_CHILD* last) {
  if (!parent) return E_POINTER;
  *parent = nullptr;
  if (!item) return E_INVALIDARG;
  std::string path = item->path;
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return E_INVALIDARG;
  if (last) *last = reinterpret_cast<PCUITEMID_CHILD>(item->path + slash + 1);
  auto* folder = new CShellFolder(slash == 0 ? "/" : path.substr(0, slash));
  HRESULT hr = folder->QueryInterface(riid, parent);
  folder->Release();
  return hr;
}
