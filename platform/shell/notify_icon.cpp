// The notification area as a model: icons per (window, id) with their tip and balloon, and a
// record of every Shell_NotifyIconW call. There is no taskbar to draw them on.
#include <win/lumetra_test_hooks.h>
#include <win/shellapi.h>
#include <win/window.h>

#include <deque>
#include <map>
#include <mutex>

namespace {

struct Icon {
  std::wstring tip, balloon, title;
  UINT callbackMessage = 0;
  HICON icon = nullptr;
};

struct Area {
  std::mutex lock;
  std::map<std::pair<HWND, UINT>, Icon> icons;  // guarded by lock, as are the records
  std::deque<LumetraNotifyIconRecord> records;
};

Area& TheArea() {
  static Area* area = new Area;
  return *area;
}

// Bounded: the record's arrays need not be terminated.
std::wstring Text(const WCHAR* text, size_t size) {
  size_t n = 0;
  while (n < size && text[n]) ++n;
  return std::wstring(text, n);
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  if (!data || (data->cbSize != sizeof(NOTIFYICONDATAW) && data->cbSize != NOTIFYICONDATAW_V3_SIZE &&
                data->cbSize != NOTIFYICONDATAW_V2_SIZE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LumetraNotifyIconRecord record;
  record.message = message;
  record.window = data->hWnd;
  record.id = data->uID;
  record.flags = data->uFlags;
  record.size = data->cbSize;
  if (data->uFlags & NIF_TIP) record.tip = Text(data->szTip, 128);
  if (data->uFlags & NIF_INFO) {
    record.info = Text(data->szInfo, 256);
    record.infoTitle = Text(data->szInfoTitle, 64);
    record.timeout = data->uTimeout;
    record.infoFlags = data->dwInfoFlags;
  }
  bool window = IsWindow(data->hWnd);
  Area& area = TheArea();
  std::lock_guard<std::mutex> hold(area.lock);
  for (auto it = area.icons.begin(); it != area.icons.end();)
    it = IsWindow(it->first.first) ? std::next(it) : area.icons.erase(it);
  auto key = std::make_pair(data->hWnd, data->uID);
  auto found = area.icons.find(key);
  BOOL ok = FALSE;
  if (window) {
    switch (message) {
      case NIM_ADD:
        if (found != area.icons.end()) break;
        found = area.icons.emplace(key, Icon{}).first;
        [[fallthrough]];
      case NIM_MODIFY:
        if (found == area.icons.end()) break;
        if (data->uFlags & NIF_MESSAGE) found->second.callbackMessage = data->uCallbackMessage;
        if (data->uFlags & NIF_ICON) found->second.icon = data->hIcon;
        if (data->uFlags & NIF_TIP) found->second.tip = record.tip;
        if (data->uFlags & NIF_INFO) {
          found->second.balloon = record.info;
          found->second.title = record.infoTitle;
        }
        ok = TRUE;
        break;
      case NIM_DELETE:
        if (found == area.icons.end()) break;
        area.icons.erase(found);
        ok = TRUE;
        break;
      case NIM_SETFOCUS:
      case NIM_SETVERSION:
        ok = found != area.icons.end();
        break;
      default:
        break;
    }
  }
  record.result = ok;
  if (area.records.size() >= 10000) area.records.pop_front();
  area.records.push_back(record);
  if (!ok) SetLastError(window ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
  return ok;
}

std::vector<LumetraNotifyIconRecord> LumetraNotifyIconTakeRecords() {
  Area& area = TheArea();
  std::lock_guard<std::mutex> hold(area.lock);
  std::vector<LumetraNotifyIconRecord> out(area.records.begin(), area.records.end());
  area.records.clear();
  return out;
}

std::wstring LumetraNotifyIconBalloon(HWND window, UINT id) {
  Area& area = TheArea();
  std::lock_guard<std::mutex> hold(area.lock);
  auto it = area.icons.find({window, id});
  return it == area.icons.end() ? L"" : it->second.balloon;
}

std::wstring LumetraNotifyIconTip(HWND window, UINT id) {
  Area& area = TheArea();
  std::lock_guard<std::mutex> hold(area.lock);
  auto it = area.icons.find({window, id});
  return it == area.icons.end() ? L"" : it->second.tip;
}
