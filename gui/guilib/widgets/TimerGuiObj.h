// TIMER, COUNTER and TIMED_VALUE_RAMP: events in time for skin animations and delays. Their
// timer's ticks come on the timer-queue thread and only move numbers and set flags (under the
// object's lock); the events fire on the GUI thread, at the window's idle pass.
#pragma once

#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/timer/ITimer.h"
#include "gui/guilib/widgets/Creators.h"

#include <atomic>
#include <mutex>

namespace GuiLib {

class CTimerGuiObj : public CGuiObject {
public:
  ~CTimerGuiObj() override;
  void DeclareProps() override;
  bool ReceiveAction(CPropBag& bag) override;
  void PostInit() override;
  void OnIdle() override;
  bool NeedsIdle() override;

private:
  static void OnTick(void* user, double elapsed);
  void StopTimer();
  // After a start: the timer runs (or not), and the window's idle passes deliver its ticks.
  void Started(bool started);

  ITimer* m_timer = nullptr;
  double m_period = 1.0;
  bool m_repeat = false;
  std::atomic<bool> m_tickPending{false};
  int32_t m_numSteps = 1;
  double m_startValue = 0, m_step = 0, m_finalValue = 0;
  std::mutex m_lock;  // the value and its bag, which ticks write
  double m_value = 0;
  std::atomic<bool> m_ramping{false}, m_valuePending{false};
  CPropBag m_valueBag;
  bool m_running = false;  // started and not stopped, or not yet past its one tick
};

class CCounterGuiObj : public CGuiObject {
public:
  ~CCounterGuiObj() override;
  void DeclareProps() override;
  bool ReceiveAction(CPropBag& bag) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  void PostInit() override;
  void OnIdle() override;
  bool NeedsIdle() override;

private:
  static void OnTick(void* user, double elapsed);
  void StopTimer();

  ITimer* m_timer = nullptr;
  double m_startValue = 0, m_stopValue = 0;
  int32_t m_numSteps = 0;
  std::mutex m_lock;  // the value, which ticks write
  double m_value = 0;
  double m_period = 1.0;
  bool m_repeat = false;
  double m_step = 0;
  std::atomic<bool> m_tickPending{false}, m_stopReached{false};
  bool m_running = false;  // started, and neither stopped nor at its stop value
};

class CTimedValueRampGuiObj : public CGuiObject {
public:
  ~CTimedValueRampGuiObj() override;
  void DeclareProps() override;
  bool ReceiveAction(CPropBag& bag) override;
  void PostInit() override;
  void OnIdle() override;
  bool NeedsIdle() override;

private:
  static void OnTick(void* user, double elapsed);
  void StartRamp();
  void StopTimer();

  ITimer* m_timer = nullptr;
  double m_period = 1.0;
  int32_t m_numSteps = 1;
  double m_leftValue = 0, m_step = 0, m_rightValue = 0;
  std::mutex m_lock;  // the value, which ticks write
  double m_valueNow = 0;
  std::atomic<bool> m_valuePending{false};
  CPropBag m_valueBag;
  std::atomic<bool> m_toRight{true};
  bool m_running = false;
};

class CTimerGuiObjCreator : public CCreatorOf<CTimerGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) { return RegisterCreator<CTimerGuiObjCreator>(factory, L"TIMER"); }
};
class CCounterGuiObjCreator : public CCreatorOf<CCounterGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CCounterGuiObjCreator>(factory, L"COUNTER");
  }
};
class CTimedValueRampGuiObjCreator : public CCreatorOf<CTimedValueRampGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CTimedValueRampGuiObjCreator>(factory, L"TIMED_VALUE_RAMP");
  }
};

}  // namespace GuiLib
