// The notification area: Shell_NotifyIconW's checks, the process's icons, and one record file
// per icon in "notifyarea/" of the runtime folder, so that the user's icons can be listed from
// any process (the test hook reads them; records of ended processes are skipped and removed).
// The process also keeps a log of its calls, balloons included, for its own tests.
#include "platform/core/places.h"
#include "platform/core/text.h"
#include "platform/shell/notify_host.h"

#include <win/cursor.h>
#include <win/gdi.h>
#include <win/lumetra_test_hooks.h>
#include <win/process.h>
#include <win/shellnotify.h>
#include <win/window.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace {

using lumetra::platform::shell::IconImage;
using lumetra::platform::shell::IconLook;
using lumetra::platform::shell::NotifyHost;

// The process's own copy of one icon, put together from its NIM_ADD and later NIM_MODIFY calls.
// WriteRecord saves it to a file, without the picture, which goes only to the host.
struct Icon {
  UINT callbackMessage = 0;
  HICON icon = nullptr;
  IconImage picture;  // the icon's pixels when it was given: the caller may destroy it after
  std::wstring tip;
  std::wstring balloonTitle, balloonText;
  DWORD balloonFlags = 0;
  // Set once at NIM_ADD and kept through changes, so a modified icon keeps its place in
  // LumetraNotifyIconRecords.
  uint64_t sequence = 0;
  bool docked = false;
};

struct Area {
  std::mutex lock;
  std::map<std::pair<HWND, UINT>, Icon> icons;  // guarded by lock, as are the calls
  std::deque<LumetraNotifyIconCall> calls;
};

Area& TheArea() {
  static Area* area = new Area;  // icons may be deleted from static destructors
  return *area;
}

std::string Folder() { return lumetra::platform::RuntimeFolder() + "/notifyarea"; }

// The process id leads the name because LumetraNotifyIconRecords reads it back from there. Process
// 4711, window 0x2a and id 1 give "/4711-2a-1.icon"; the longest possible name has 44 characters
// and fits the buffer.
std::string FileOf(DWORD pid, HWND window, UINT id) {
  char name[96];
  std::snprintf(name, sizeof(name), "/%u-%lx-%u.icon", static_cast<unsigned>(pid),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)), id);
  return Folder() + name;
}

// Keeps a text on one line of the record, which is read line by line. The backslash is escaped
// too, or a text holding a backslash followed by n would come back as a line break. Working on
// bytes is enough: the bytes of a multi-byte UTF-8 character never equal these ASCII ones.
std::string Escape(const std::wstring& text) {
  std::string out;
  for (char c : lumetra::platform::Utf8(text)) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// Undoes Escape. An unknown escape yields the character after the backslash, and a lone backslash
// at the end stays as it is.
std::wstring Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      out += text[i];
    }
  }
  return lumetra::platform::Wide(out);
}

// Written whole to a temporary name and renamed, so a reader never sees half a record.
void WriteRecord(HWND window, UINT id, const Icon& icon) {
  lumetra::platform::MakeFolders(Folder(), 0700);
  std::string path = FileOf(GetCurrentProcessId(), window, id);
  // The name no longer ends in ".icon", so LumetraNotifyIconRecords passes over a record still
  // being written.
  std::string temporary = path + ".new";
  {
    // The block ends the stream's life before the rename, so the buffered text is in the file when
    // it gets its final name.
    std::ofstream out(temporary, std::ios::trunc);
    out << "sequence=" << icon.sequence << "\n"
        << "window=" << reinterpret_cast<uintptr_t>(window) << "\n"
        << "id=" << id << "\n"
        << "callback=" << icon.callbackMessage << "\n"
        << "icon=" << (icon.icon ? 1 : 0) << "\n"
        << "tip=" << Escape(icon.tip) << "\n"
        << "balloontitle=" << Escape(icon.balloonTitle) << "\n"
        << "balloontext=" << Escape(icon.balloonText) << "\n"
        << "balloonflags=" << icon.balloonFlags << "\n"
        << "docked=" << (icon.docked ? 1 : 0) << "\n";
  }
  // When the rename fails the earlier record, if there was one, stays in place and only the
  // temporary file goes.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) std::remove(temporary.c_str());
}

void RemoveRecord(HWND window, UINT id) { std::remove(FileOf(GetCurrentProcessId(), window, id).c_str()); }

// Wall-clock nanoseconds, so that icons of different processes can be put in order of their
// adding: 5 s and 20 ns give 5000000020.
uint64_t NextSequence() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// Copies a fixed-size text field up to its terminator or its end.
std::wstring Field(const WCHAR* text, size_t size) {
  // Stops one short of the field's size, so a caller's text without a terminator is not read past
  // its end: a field of 128 gives at most 127 characters.
  size_t length = 0;
  while (length < size - 1 && text[length]) ++length;
  return std::wstring(text, length);
}

// The icon's pixels as the desktop takes them; empty for no icon or one that cannot be read.
IconImage PictureOf(HICON icon) {
  IconImage image;
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return image;
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bits{};
  bits.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // Without a buffer, and with a zero bit count, GetDIBits only fills in the header; this is how
  // the size becomes known before the pixels are fetched.
  if (GetDIBits(dc, info.hbmColor, 0, 0, nullptr, &bits, DIB_RGB_COLORS) > 0 && bits.bmiHeader.biWidth > 0) {
    const int width = bits.bmiHeader.biWidth, height = std::abs(bits.bmiHeader.biHeight);
    // A negative height asks for rows top-down, the order IconImage keeps; a positive one would
    // give the picture upside down.
    bits.bmiHeader.biHeight = -height;  // top-down
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    // The image is filled only when every row arrived, so a failed read leaves it empty instead of
    // half drawn.
    if (GetDIBits(dc, info.hbmColor, 0, UINT(height), pixels.data(), &bits, DIB_RGB_COLORS) == height) {
      image.width = width;
      image.height = height;
      image.bgra = std::move(pixels);
    }
  }
  DeleteDC(dc);
  // GetIconInfo hands out copies of the bitmaps that the caller must delete.
  DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return image;
}

// Lets a check set the error and return FALSE in one statement.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

}  // namespace

namespace {

// Carries out one call: checks, then the change to the icon map under the lock, then the host
// without the lock, then the record under the lock again. A failing check leaves the map, the
// records and the host untouched.
BOOL Apply(DWORD message, PNOTIFYICONDATAW data) {
  if (!data || data->cbSize < NOTIFYICONDATAW_TIP_SIZE ||
      (message != NIM_ADD && message != NIM_MODIFY && message != NIM_DELETE && message != NIM_SETFOCUS &&
       message != NIM_SETVERSION))
    return Fail(ERROR_INVALID_PARAMETER);
  DWORD owner = 0;
  // The comma operator fills in owner before it is compared. Windows of other processes are
  // refused, since records and icons are filed under this process.
  if (!IsWindow(data->hWnd) || (GetWindowThreadProcessId(data->hWnd, &owner), owner != GetCurrentProcessId()))
    return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // The balloon fields lie beyond the end of the smallest structure, so NIF_INFO is ignored, not
  // refused, when cbSize does not cover them.
  const bool withBalloon = data->cbSize >= NOTIFYICONDATAW_V2_SIZE;
  const auto key = std::make_pair(data->hWnd, data->uID);
  NotifyHost* host = lumetra::platform::shell::DesktopTray();
  // Read before the lock is taken, so other threads do not wait for the drawing calls. Without a
  // host nothing uses the pixels, and they are not read.
  IconImage given = (message == NIM_ADD || message == NIM_MODIFY) && (data->uFlags & NIF_ICON) && host
                        ? PictureOf(data->hIcon)
                        : IconImage{};

  Area& area = TheArea();
  std::unique_lock<std::mutex> hold(area.lock);
  auto found = area.icons.find(key);
  // These two only answer whether the icon exists; they change nothing and write no record.
  if (message == NIM_SETFOCUS || message == NIM_SETVERSION)
    return found == area.icons.end() ? Fail(ERROR_NOT_FOUND) : TRUE;
  if (message == NIM_DELETE) {
    if (found == area.icons.end()) return Fail(ERROR_NOT_FOUND);
    area.icons.erase(found);
    RemoveRecord(data->hWnd, data->uID);
    // A host may call SetDocked while holding its own lock, as XTray does, so the order is host
    // lock first, then area.lock. Calling the host with area.lock held would reverse it and could
    // deadlock.
    hold.unlock();
    // the host keeps undocked icons too, waiting for a tray
    if (host) host->Remove(data->hWnd, data->uID);
    return TRUE;
  }
  if (message == NIM_ADD && found != area.icons.end()) return Fail(ERROR_ALREADY_EXISTS);
  if (message == NIM_MODIFY && found == area.icons.end()) return Fail(ERROR_NOT_FOUND);

  // After the checks above this creates an entry only for NIM_ADD and finds the existing one for
  // NIM_MODIFY. The entry is in the map before the host hears of the icon, so a docking report
  // made during Add finds it.
  Icon& icon = area.icons[key];
  if (message == NIM_ADD) icon.sequence = NextSequence();
  // A field whose flag is not set keeps its earlier value, so a NIM_MODIFY may change the tip
  // alone.
  if (data->uFlags & NIF_MESSAGE) icon.callbackMessage = data->uCallbackMessage;
  if (data->uFlags & NIF_ICON) {
    // Kept only to tell whether there is an icon: the record stores 1 or 0. A null handle given
    // with NIF_ICON takes the icon away.
    icon.icon = data->hIcon;
    icon.picture = std::move(given);
  }
  if (data->uFlags & NIF_TIP) icon.tip = Field(data->szTip, 128);
  bool balloon = withBalloon && (data->uFlags & NIF_INFO);
  // An empty text takes the balloon down, and title and flags are cleared with it, even when the
  // call supplies them.
  if (balloon) {
    icon.balloonText = Field(data->szInfo, 256);
    icon.balloonTitle = icon.balloonText.empty() ? std::wstring() : Field(data->szInfoTitle, 64);
    icon.balloonFlags = icon.balloonText.empty() ? 0 : data->dwInfoFlags;
  }
  // Once the lock is released another thread may erase the entry, which would leave the reference
  // dangling; the host is served from this copy.
  const Icon copy = icon;
  hold.unlock();

  // The desktop is told outside the lock: its thread posts clicks and reports docking (through
  // SetDocked, the one writer of the docked flag) while we wait here.
  if (host) {
    IconLook look{copy.callbackMessage, copy.picture, copy.tip};
    // The icon goes to the host before its balloon, which needs an icon to belong to. A NIM_MODIFY
    // that carries only a balloon skips Update and so causes no redrawing.
    if (message == NIM_ADD)
      host->Add(data->hWnd, data->uID, look);
    else if (data->uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP))
      host->Update(data->hWnd, data->uID, look);
    if (balloon)
      host->Balloon(data->hWnd, data->uID, copy.balloonTitle, copy.balloonText, copy.balloonFlags, data->uTimeout);
  }
  hold.lock();
  // Looked up afresh, because the icon may have been deleted or changed meanwhile. Writing the
  // current entry rather than the copy also keeps a docked flag that SetDocked set during the
  // host's calls.
  found = area.icons.find(key);
  if (found != area.icons.end()) {
    WriteRecord(data->hWnd, data->uID, found->second);
  } else if (message == NIM_ADD && host) {
    // deleted by another thread while the host was adding it: the host must not keep it
    hold.unlock();
    host->Remove(data->hWnd, data->uID);
  }
  return TRUE;
}

}  // namespace

// Wraps Apply to log each call with its result, failed ones included.
BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  // Too little can be read from such data to log it; Apply sets the error.
  if (!data || data->cbSize < NOTIFYICONDATAW_TIP_SIZE) return Apply(message, data);
  LumetraNotifyIconCall call;
  call.message = message;
  call.window = data->hWnd;
  call.id = data->uID;
  call.flags = data->uFlags;
  call.size = data->cbSize;
  if (data->uFlags & NIF_TIP) call.tip = Field(data->szTip, 128);
  if ((data->uFlags & NIF_INFO) && data->cbSize >= NOTIFYICONDATAW_V2_SIZE) {
    call.info = Field(data->szInfo, 256);
    // The log keeps the title as the caller gave it, even with an empty text, where the stored
    // icon drops it.
    call.infoTitle = Field(data->szInfoTitle, 64);
    call.timeout = data->uTimeout;
    call.infoFlags = data->dwInfoFlags;
  }
  // Apply takes area.lock itself and the mutex is not recursive, so the call is logged afterwards.
  // Calls from several threads therefore stand in the order they finished.
  call.result = Apply(message, data);
  // Saved and put back below, because locking and growing the log may change the last error the
  // caller is going to read.
  const DWORD error = GetLastError();
  Area& area = TheArea();
  {
    std::lock_guard<std::mutex> hold(area.lock);
    // Bounds the log in a long-running process: call 10001 pushes out the first.
    if (area.calls.size() >= 10000) area.calls.pop_front();
    area.calls.push_back(call);
  }
  SetLastError(error);
  return call.result;
}

// Copies and empties the log under one lock, so a call made meanwhile is neither lost nor returned
// twice.
std::vector<LumetraNotifyIconCall> LumetraNotifyIconTakeCalls() {
  Area& area = TheArea();
  std::lock_guard<std::mutex> hold(area.lock);
  std::vector<LumetraNotifyIconCall> out(area.calls.begin(), area.calls.end());
  area.calls.clear();
  return out;
}

// The text last given with NIF_INFO; it stays after the timeout, until an empty text replaces it
// or the icon is deleted. An unknown icon also gives an empty string.
std::wstring LumetraNotifyIconBalloon(HWND window, UINT id) {
  Area& area = TheArea();
  std::lock_guard<std::mutex> hold(area.lock);
  auto it = area.icons.find({window, id});
  return it == area.icons.end() ? L"" : it->second.balloonText;
}

std::wstring LumetraNotifyIconTip(HWND window, UINT id) {
  Area& area = TheArea();
  std::lock_guard<std::mutex> hold(area.lock);
  auto it = area.icons.find({window, id});
  return it == area.icons.end() ? L"" : it->second.tip;
}

std::vector<LumetraNotifyIconRecord> LumetraNotifyIconRecords() {
  // The sequence travels beside each record only to sort by.
  std::vector<std::pair<uint64_t, LumetraNotifyIconRecord>> found;
  std::string folder = Folder();
  DIR* dir = opendir(folder.c_str());
  // No folder means no icon was recorded yet, which is an empty list and not an error.
  if (!dir) return {};
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Five characters for the ending and at least one before it; this also leaves out the ".new"
    // files of WriteRecord.
    if (name.size() < 6 || name.substr(name.size() - 5) != ".icon") continue;
    unsigned pid = 0;
    if (std::sscanf(name.c_str(), "%u-", &pid) != 1) continue;
    std::string path = folder + "/" + name;
    // Signal 0 sends nothing and only probes for the process. Only ESRCH proves it gone; another
    // failure, such as a lack of permission, means it exists, and its record is kept.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::remove(path.c_str());  // its process is gone, and with it the icon
      continue;
    }
    std::ifstream in(path);
    LumetraNotifyIconRecord record;
    record.processId = pid;
    uint64_t sequence = 0;
    std::string line;
    while (std::getline(in, line)) {
      // Split at the first equals sign, so a value may hold more of them: "tip=a=b" gives the tip
      // "a=b".
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "sequence")
        sequence = std::strtoull(value.c_str(), nullptr, 10);
      else if (key == "window")
        record.window = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(value.c_str(), nullptr, 10)));
      else if (key == "id")
        record.id = static_cast<UINT>(std::strtoul(value.c_str(), nullptr, 10));
      else if (key == "callback")
        record.callbackMessage = static_cast<UINT>(std::strtoul(value.c_str(), nullptr, 10));
      else if (key == "icon")
        record.hasIcon = value == "1";
      else if (key == "tip")
        record.tip = Unescape(value);
      else if (key == "balloontitle")
        record.balloonTitle = Unescape(value);
      else if (key == "balloontext")
        record.balloonText = Unescape(value);
      else if (key == "balloonflags")
        record.balloonFlags = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
      else if (key == "docked")
        record.docked = value == "1";
    }
    found.emplace_back(sequence, record);
  }
  closedir(dir);
  // Compares the sequences alone; comparing whole pairs would need an order for the records too.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LumetraNotifyIconRecord> records;
  for (auto& [sequence, record] : found) records.push_back(record);
  return records;
}

namespace lumetra::platform::shell {

// Box filter with integer bounds, the rows and columns of the source being shared out among the
// target's pixels.
IconImage IconImage::Scaled(int toWidth, int toHeight) const {
  IconImage out;
  if (Empty() || toWidth <= 0 || toHeight <= 0) return out;
  out.width = toWidth;
  out.height = toHeight;
  out.bgra.resize(size_t(toWidth) * toHeight * 4);
  // each pixel the mean of the source pixels it covers (one, when enlarging), weighed by their
  // alpha so that see-through pixels lend no colour to the edge
  for (int y = 0; y < toHeight; ++y) {
    // Half-open source range, at least one row deep. From 5 rows to 2 the ranges are 0 to 2 and 2
    // to 5, without gap or overlap; from 2 to 3 the rows used are 0, 0 and 1.
    const size_t y0 = size_t(y) * height / toHeight, y1 = std::max(y0 + 1, size_t(y + 1) * height / toHeight);
    for (int x = 0; x < toWidth; ++x) {
      const size_t x0 = size_t(x) * width / toWidth, x1 = std::max(x0 + 1, size_t(x + 1) * width / toWidth);
      // 64 bits, as each source pixel adds up to 255 * 255 to a colour sum.
      uint64_t sum[4] = {0, 0, 0, 0};
      for (size_t sy = y0; sy < y1; ++sy)
        for (size_t sx = x0; sx < x1; ++sx) {
          const uint8_t* p = &bgra[(sy * width + sx) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += uint64_t(p[c]) * p[3];
          sum[3] += p[3];
        }
      uint8_t* q = &out.bgra[(size_t(y) * toWidth + x) * 4];
      const uint64_t count = (y1 - y0) * (x1 - x0);
      // Dividing by the alpha sum gives back straight colour, rounded to nearest. An opaque pixel
      // of 200 beside a fully transparent one gives 51127 / 255 = 200, not 100; with no alpha at
      // all the colour is 0, which also avoids dividing by zero.
      for (int c = 0; c < 3; ++c) q[c] = sum[3] ? uint8_t((sum[c] + sum[3] / 2) / sum[3]) : 0;
      // Alpha is averaged over all covered pixels: the same pair gives (255 + 1) / 2 = 128.
      q[3] = uint8_t((sum[3] + count / 2) / count);
    }
  }
  return out;
}

// The session bus's tray where there is one, else the X display's.
NotifyHost* DesktopTray() {
  // Chosen once, on first use, and kept for the process. The X tray is opened first because the
  // bus host takes it as its fallback. When both are null, Apply only keeps the icons and their
  // records.
  static NotifyHost* host = [] {
    NotifyHost* x = XSystemTray();
    NotifyHost* bus = SessionBusTray(x);
    return bus ? bus : x;
  }();
  return host;
}

// Runs on a host's thread or inside its Add, often under the host's lock, so it must not call back
// into the host.
void SetDocked(HWND window, UINT id, bool docked) {
  Area& area = TheArea();
  std::lock_guard<std::mutex> hold(area.lock);
  auto found = area.icons.find({window, id});
  // An icon deleted in the meantime is ignored, and an unchanged state does not rewrite the file.
  if (found == area.icons.end() || found->second.docked == docked) return;
  found->second.docked = docked;
  WriteRecord(window, id, found->second);
}

}  // namespace lumetra::platform::shell

#ifndef LUMETRA_SHELL_NOTIFY_XLIB
namespace lumetra::platform::shell {
// Builds without the Xlib host still link, and DesktopTray gets null for the X side.
NotifyHost* XSystemTray() { return nullptr; }
}  // namespace lumetra::platform::shell
#endif

#ifndef LUMETRA_SHELL_NOTIFY_DBUS
namespace lumetra::platform::shell {
// With null here DesktopTray uses the X tray directly, so the fallback passed in is not lost.
NotifyHost* SessionBusTray(NotifyHost*) { return nullptr; }
}  // namespace lumetra::platform::shell
#endif
