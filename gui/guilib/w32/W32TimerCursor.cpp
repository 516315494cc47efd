// CW32Timer, a timer-queue timer whose callbacks run on the timer thread, and CW32Cursor, a
// cursor icon made from a PNG.
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/draw/Bitmap.h"
#include "gui/guilib/timer/TimerCursor.h"
#include "gui/guilib/w32/W32Window.h"

#include <win/cursor.h>
#include <win/gdi.h>
#include <win/thread.h>
#include <win/time.h>
#include <win/timerqueue.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace GuiLib {

namespace {

// The callback state lives apart from the timer: a tick already running on the timer thread
// when the GUI thread stops or destroys the timer finds the state still there, and the GUI
// thread waits for that tick unless it is that tick itself.
class CW32Timer : public INativeTimer {
public:
  CW32Timer() {
    LARGE_INTEGER f;
    if (QueryPerformanceFrequency(&f)) m_frequency = f.QuadPart;
  }
  ~CW32Timer() override { Stop(); }
  void SetOwner(ITimer* owner) override { m_owner = owner; }

  bool Start(double periodSeconds, bool repeat, GuiTimerCallback callback, void* user) override {
    // Held across the creation: a first tick that stops the timer finds its handle.
    std::lock_guard<std::mutex> hold(m_handleLock);
    // A period from a skin may be anything: one that is not a number or below 0 starts nothing,
    // and the longest is the longest the timer queue takes short of "never".
    if (m_frequency == 0 || m_handle || !(periodSeconds >= 0)) return false;
    double dueMs = std::min(periodSeconds * 1000, double(INFINITE - 1));
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    m_start = now.QuadPart;
    m_callback = callback;
    m_user = user;
    m_period = periodSeconds;
    m_repeat = repeat;
    DWORD due = static_cast<DWORD>(dueMs);
    ULONG flags = WT_EXECUTEINTIMERTHREAD | (repeat ? 0 : WT_EXECUTEONLYONCE);
    if (!CreateTimerQueueTimer(&m_handle, nullptr, &CW32Timer::OnTick, this, due, repeat ? due : 0, flags)) {
      m_handle = nullptr;
      m_callback = nullptr;
      m_user = nullptr;
      return false;
    }
    return true;
  }

  // Runs on the GUI thread and inside a tick on the timer thread: one of them takes the handle
  // and deletes the timer, the other finds none.
  void Stop() override {
    HANDLE handle = nullptr;
    {
      std::lock_guard<std::mutex> hold(m_handleLock);
      handle = m_handle;
      m_handle = nullptr;
    }
    if (!handle) return;
    // Inside one of its own ticks the timer must not wait for that tick.
    bool fromTick = m_tickThread.load() == GetCurrentThreadId();
    DeleteTimerQueueTimer(nullptr, handle, fromTick ? nullptr : INVALID_HANDLE_VALUE);
  }

private:
  static void CALLBACK OnTick(PVOID parameter, BOOLEAN) {
    CW32Timer* self = static_cast<CW32Timer*>(parameter);
    if (InterlockedIncrement(&self->m_busy) != 1) {
      InterlockedDecrement(&self->m_busy);
      return;
    }
    self->m_tickThread = GetCurrentThreadId();
    LARGE_INTEGER now;
    if (self->m_callback && QueryPerformanceCounter(&now))
      self->m_callback(self->m_user, double(now.QuadPart - self->m_start) / double(self->m_frequency));
    self->m_tickThread = 0;
    InterlockedDecrement(&self->m_busy);
  }

  ITimer* m_owner = nullptr;
  LONGLONG m_frequency = 0;
  LONGLONG m_start = 0;
  std::mutex m_handleLock;
  HANDLE m_handle = nullptr;  // under m_handleLock
  GuiTimerCallback m_callback = nullptr;
  void* m_user = nullptr;
  double m_period = 0;
  bool m_repeat = false;
  volatile LONG m_busy = 0;
  std::atomic<DWORD> m_tickThread{0};
};

class CW32Cursor : public INativeCursor {
public:
  ~CW32Cursor() override { ReleaseIcon(); }
  void SetOwner(ICursor* owner) override { m_owner = owner; }
  // A file of the directory, which it may not leave (a skin's cursor).
  bool LoadFrom(const std::wstring& directory, const std::wstring& file) override { return Make(directory, file); }
  bool Load(const std::wstring& path) override { return Make(std::wstring(), path); }
  int32_t GetValue1() override { return 0; }
  int32_t GetValue2() override { return 0; }
  bool ReleaseIcon() override {
    if (m_icon) DestroyIcon(m_icon);
    m_icon = nullptr;
    return true;
  }
  HICON Icon() const { return m_icon; }

private:
  bool Make(const std::wstring& directory, const std::wstring& file) {
    if (m_icon) return false;
    IBitmap* image = nullptr;
    IBitmap::CreateBitmap(image);
    if (!image->LoadPngFrom(directory, file, true, true) || !image->GetNative()) {
      IBitmap::ReleaseBitmap(image);
      return false;
    }
    HBITMAP mask = CreateBitmap(image->GetWidth(), image->GetHeight(), 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = FALSE;
    info.xHotspot = static_cast<DWORD>(image->GetWidth() / 2);
    info.yHotspot = static_cast<DWORD>(image->GetHeight() / 2);
    info.hbmMask = mask;
    info.hbmColor = static_cast<HBITMAP>(image->GetNative()->GetSurfaceHandle());
    m_icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    IBitmap::ReleaseBitmap(image);
    return m_icon != nullptr;
  }

  ICursor* m_owner = nullptr;
  HICON m_icon = nullptr;
};

}  // namespace

INativeTimer* CreateNativeTimerObject() { return new CW32Timer(); }
INativeCursor* CreateNativeCursorObject() { return new CW32Cursor(); }

HCURSOR CursorHandle(INativeCursor* cursor) {
  CW32Cursor* c = dynamic_cast<CW32Cursor*>(cursor);
  return c ? c->Icon() : nullptr;
}

}  // namespace GuiLib
