// Timed callbacks for skin widgets. Callbacks run on the system timer-queue thread, not on the
// GUI thread.
#pragma once

namespace GuiLib {

typedef void (*GuiTimerCallback)(void* user, double elapsedSeconds);

class ITimer;

class INativeTimer {
public:
  virtual ~INativeTimer() {}
  virtual void SetOwner(ITimer* owner) = 0;
  virtual bool Start(double periodSeconds, bool repeat, GuiTimerCallback callback, void* user) = 0;
  virtual void Stop() = 0;
};

class ITimer {
public:
  virtual ~ITimer() {}
  virtual bool Start(double periodSeconds, bool repeat, GuiTimerCallback callback, void* user) = 0;
  virtual void Stop() = 0;

  // Holders: CreateTimer replaces what the holder held with a new timer.
  static void CreateTimer(ITimer*& holder);
  static void DestroyTimer(ITimer*& holder);
};

}  // namespace GuiLib
