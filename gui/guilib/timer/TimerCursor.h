// CTimer and CCursor: the platform-neutral timers and cursors, each delegating to its platform
// object (CW32Timer, a timer-queue timer; CW32Cursor, an icon made from a PNG).
#pragma once

#include "gui/guilib/timer/ICursor.h"
#include "gui/guilib/timer/ITimer.h"

namespace GuiLib {

class CTimer : public ITimer {
public:
  CTimer();
  ~CTimer() override;
  bool Start(double periodSeconds, bool repeat, GuiTimerCallback callback, void* user) override;
  void Stop() override;

private:
  INativeTimer* m_native = nullptr;
};

class CCursor : public ICursor {
public:
  ~CCursor() override;
  bool IsEmpty() override { return m_native == nullptr; }
  int32_t GetValue1() override { return m_native ? m_native->GetValue1() : 0; }
  int32_t GetValue2() override { return m_native ? m_native->GetValue2() : 0; }
  bool LoadFrom(const std::wstring& directory, const std::wstring& file) override;
  bool Load(const std::wstring& path) override;
  bool Unload() override;
  INativeCursor* GetNative() override { return m_native; }

private:
  INativeCursor* m_native = nullptr;
};

// The platform makers, null where there are none.
INativeTimer* CreateNativeTimerObject();
INativeCursor* CreateNativeCursorObject();

}  // namespace GuiLib
