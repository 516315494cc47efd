// Timers, counters and ramps. A stop from the GUI thread waits for a tick that is running (the
// timer object's own rule), so a tick never outlives its object.
#include "gui/guilib/widgets/TimerGuiObj.h"

#include "gui/guilib/model/IWindow.h"

#include <cmath>

namespace GuiLib {

namespace {

// In seconds, so about 30 ticks a second at most for the timers that apply it.
constexpr double kShortestPeriod = 0.033;

// Copies the named settings from the bag into the fields. Callers hold their lock, since ticks
// read some of these fields. repeat may be null for an object without that setting.
void ReadSettings(const CPropBag& bag, std::initializer_list<std::pair<const wchar_t*, double*>> doubles,
                  std::initializer_list<std::pair<const wchar_t*, int32_t*>> ints, bool* repeat) {
  for (const auto& [name, field] : doubles) bag.GetDouble(name, *field);
  for (const auto& [name, field] : ints) bag.GetInt(name, *field);
  if (repeat) bag.GetBool(L"Repeat", *repeat);
}

// Without a "fire.event" the result is empty and matches none of the commands, so a bag may carry
// settings alone.
std::wstring Command(const CPropBag& bag) {
  std::wstring command;
  bag.GetString(L"fire.event", command);
  return command;
}

}  // namespace

// ---- TIMER -----------------------------------------------------------------------------------

CTimerGuiObj::~CTimerGuiObj() { ITimer::DestroyTimer(m_timer); }

void CTimerGuiObj::DeclareProps() {
  CGuiObject::DeclareProps();
  DeclareDouble(L"Period", &m_period, L"A double value. The number of seconds in a period.");
  DeclareBool(L"Repeat", &m_repeat, L"Set to true to keep the timer ticking.");
  DeclareDouble(L"StartValue", &m_startValue, L"The initial value for a rampped value timer.");
  DeclareDouble(L"FinalValue", &m_finalValue, L"The final value for a rampped value timer.");
  DeclareInt(L"NumSteps", &m_numSteps, L"The number of steps for a rampped value timer.");
}

// Must be called without m_lock: Stop waits for a running tick, and that tick may itself be
// waiting for the lock. The flags are cleared after Stop, when no tick can read m_ramping any
// more. A tick or value already pending is kept and still delivered by OnIdle.
void CTimerGuiObj::StopTimer() {
  if (m_timer) m_timer->Stop();
  m_ramping = false;
  m_running = false;
}

void CTimerGuiObj::Started(bool started) {
  m_running = started;
  // The events are fired from OnIdle, so a started timer has to get the idle calls going;
  // NeedsIdle then reports that they are still wanted.
  if (started && m_window) m_window->RequestIdle();
}

// Fires no events itself: it only leaves a flag, and for a ramp the next value, for OnIdle to pick
// up on the GUI thread.
void CTimerGuiObj::OnTick(void* user, double) {
  auto* self = static_cast<CTimerGuiObj*>(user);
  if (!self->m_ramping) {
    self->m_tickPending = true;
    return;
  }
  // While the last value waits for delivery the ramp stands still. A slow GUI thread therefore
  // makes the ramp longer, but no value is skipped.
  if (self->m_valuePending) return;
  std::lock_guard<std::mutex> hold(self->m_lock);
  double v = self->m_value + self->m_step;
  // Clamped so that the last value is exactly the final one, which OnIdle tests with ==. From 0 to
  // 10 in 4 steps the values are 2.5, 5, 7.5 and 10; if rounding leaves the sum just short, one
  // more tick gets there.
  if (self->m_step > 0 ? v > self->m_finalValue : v < self->m_finalValue) v = self->m_finalValue;
  self->m_value = v;
  self->m_valueBag.SetDouble(L"decimal", v);
  self->m_valueBag.SetInt(L"integer", static_cast<int32_t>(v));
  // Set last, when the value and the bag are complete.
  self->m_valuePending = true;
}

bool CTimerGuiObj::ReceiveAction(CPropBag& bag) {
  {
    std::lock_guard<std::mutex> hold(m_lock);  // a running ramp's ticks read the final value
    ReadSettings(bag, {{L"Period", &m_period}, {L"StartValue", &m_startValue}, {L"FinalValue", &m_finalValue}},
                 {{L"NumSteps", &m_numSteps}}, &m_repeat);
  }
  // The settings are read before the command, so one bag can change the period and start the
  // timer. The lock is already released here, as StopTimer requires.
  std::wstring command = Command(bag);
  if (command == L"START") {
    StopTimer();  // a running timer starts again
    if (m_period < kShortestPeriod) m_period = kShortestPeriod;
    if (!m_timer) ITimer::CreateTimer(m_timer);
    Started(m_timer->Start(m_period, m_repeat, &CTimerGuiObj::OnTick, this));
  } else if (command == L"START.RAMPED") {
    if (m_numSteps < 0) m_numSteps = 1;
    double step = m_numSteps ? (m_finalValue - m_startValue) / m_numSteps : 0;
    // Equal start and final values, or zero steps, give a step of 0. Nothing starts then, and a
    // timer already running is left alone.
    bool can = (step > 0 && m_finalValue > m_startValue) || (step < 0 && m_finalValue < m_startValue);
    if (can) {
      StopTimer();
      if (m_period < kShortestPeriod) m_period = kShortestPeriod;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        m_step = step;
        m_value = m_startValue;
      }
      // Cleared between stopping and starting: a value left from an earlier ramp would otherwise
      // be delivered as this one's, and OnTick would skip its ticks. m_ramping must also be set
      // before Start, since the first tick reads it.
      m_valuePending = false;
      m_ramping = true;
      if (!m_timer) ITimer::CreateTimer(m_timer);
      // Always repeating, whatever m_repeat says; OnIdle stops the ramp at its final value.
      Started(m_timer->Start(m_period, true, &CTimerGuiObj::OnTick, this));
    }
  } else if (command == L"STOP") {
    StopTimer();
  }
  return CGuiObject::ReceiveAction(bag);
}

void CTimerGuiObj::PostInit() {
  CGuiObject::PostInit();
  // Registered before the event is fired, so a handler may already start the timer.
  if (m_window) m_window->AddIdleObject(this);
  FireEvent(L"post.init.notification", nullptr);
}

void CTimerGuiObj::OnIdle() {
  // The flag is cleared before the event, so a tick that arrives during the handlers is not lost.
  // Several ticks between two idle calls become one Tick event.
  if (m_tickPending.exchange(false)) {
    if (!m_repeat && !m_ramping) m_running = false;  // its one tick (a Tick action may start it again)
    FireEvent(L"Tick", nullptr);
  }
  if (m_valuePending) {
    CPropBag bag;
    double value;
    {
      // Copied under the lock but fired without it: a handler may send this timer an action, which
      // takes the same mutex, and std::mutex cannot be locked twice by one thread.
      std::lock_guard<std::mutex> hold(m_lock);
      bag = m_valueBag;
      value = m_value;
    }
    m_valuePending = false;
    FireEvent(L"Value", &bag);
    if (value == m_finalValue) StopTimer();
  }
}

// The pending flags count as well, so a tick or value left over when the timer stops still reaches
// its handlers.
bool CTimerGuiObj::NeedsIdle() { return m_running || m_tickPending || m_valuePending; }

// ---- COUNTER ---------------------------------------------------------------------------------

CCounterGuiObj::~CCounterGuiObj() { ITimer::DestroyTimer(m_timer); }

void CCounterGuiObj::DeclareProps() {
  CGuiObject::DeclareProps();
  DeclareDouble(L"StartValue", &m_startValue, L"A double value. The beginning value of the counter.");
  DeclareDouble(L"StopValue", &m_stopValue, L"A double value. The ending value of the counter.");
  DeclareInt(L"NumSteps", &m_numSteps,
             L"A double value. The number of steps taken to go from the start value to the stop value.");
  DeclareDouble(L"Period", &m_period, L"A double value. The number of seconds in a period.");
  DeclareBool(L"Repeat", &m_repeat, L"Set to true to keep the timer ticking.");
}

void CCounterGuiObj::StopTimer() {
  if (m_timer) m_timer->Stop();
  m_running = false;
}

void CCounterGuiObj::OnTick(void* user, double) {
  auto* self = static_cast<CCounterGuiObj*>(user);
  std::lock_guard<std::mutex> hold(self->m_lock);
  // Unlike the TIMER ramp, the counter moves on at each tick even when earlier ones are not
  // delivered yet. From 10 to 0 in 4 steps it goes 7.5, 5, 2.5, 0 and the last one sets
  // m_stopReached.
  self->m_value += self->m_step;
  if ((self->m_step < 0 && self->m_value <= self->m_stopValue) ||
      (self->m_step > 0 && self->m_value >= self->m_stopValue))
    self->m_stopReached = true;
  // Set after m_stopReached, so that an OnIdle that sees the final tick also sees that it was the
  // final one.
  self->m_tickPending = true;
}

bool CCounterGuiObj::ReceiveAction(CPropBag& bag) {
  {
    std::lock_guard<std::mutex> hold(m_lock);  // a running counter's ticks read the stop value
    ReadSettings(bag, {{L"StartValue", &m_startValue}, {L"StopValue", &m_stopValue}, {L"Period", &m_period}},
                 {{L"NumSteps", &m_numSteps}}, &m_repeat);
  }
  std::wstring command = Command(bag);
  if (command == L"START") {
    // Zero steps give an infinite step, which the test below rejects along with equal start and
    // stop values; a running counter then goes on.
    double step = m_numSteps != 0 ? (m_stopValue - m_startValue) / m_numSteps : HUGE_VAL;
    // No finite step (no steps at all), or none: the counter would never arrive.
    if (std::isfinite(step) && step != 0) {
      StopTimer();  // a running counter starts again
      {
        std::lock_guard<std::mutex> hold(m_lock);
        m_step = step;
        m_value = m_startValue;
      }
      // No tick can run between StopTimer and Start, so clearing here drops what the old run left
      // without losing a tick of the new one.
      m_tickPending = false;
      m_stopReached = false;
      if (!m_timer) ITimer::CreateTimer(m_timer);
      m_running = m_timer->Start(m_period, true, &CCounterGuiObj::OnTick, this);
      if (m_running && m_window) m_window->RequestIdle();
    }
  } else if (command == L"STOP") {
    StopTimer();
  }
  return CGuiObject::ReceiveAction(bag);
}

bool CCounterGuiObj::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (name == L"!value") {
    // The timer's tick changes m_value, so it is read under the lock.
    std::lock_guard<std::mutex> hold(m_lock);
    out = CPropBag::FormatDouble(m_value);
    return true;
  }
  return CGuiObject::GetRunTimePropValue(name, out);
}

void CCounterGuiObj::PostInit() {
  CGuiObject::PostInit();
  if (m_window) m_window->AddIdleObject(this);
}

void CCounterGuiObj::OnIdle() {
  if (!m_tickPending.exchange(false)) return;
  FireEvent(L"Tick", nullptr);
  // Tested after the Tick event: a handler that starts the counter again clears the flag, and the
  // new run is not stopped. The timer stops before "at.stop.value" is fired, so a START from that
  // handler lasts too.
  if (m_stopReached.exchange(false)) {
    StopTimer();
    FireEvent(L"at.stop.value", nullptr);
  }
}

bool CCounterGuiObj::NeedsIdle() { return m_running || m_tickPending; }

// ---- TIMED_VALUE_RAMP ------------------------------------------------------------------------

CTimedValueRampGuiObj::~CTimedValueRampGuiObj() { ITimer::DestroyTimer(m_timer); }

void CTimedValueRampGuiObj::DeclareProps() {
  CGuiObject::DeclareProps();
  DeclareDouble(L"Period", &m_period, L"A double value. The number of seconds in a period.");
  DeclareDouble(L"LeftValue", &m_leftValue, L"The left (smallest) value.");
  DeclareDouble(L"RightValue", &m_rightValue, L"The right (largest) value.");
  DeclareDouble(L"Value", &m_valueNow, L"The value.");
  DeclareInt(L"NumSteps", &m_numSteps, L"The number of steps to take between the left and right values.");
}

void CTimedValueRampGuiObj::StopTimer() {
  if (m_timer) m_timer->Stop();
  m_running = false;
}

void CTimedValueRampGuiObj::OnTick(void* user, double) {
  auto* self = static_cast<CTimedValueRampGuiObj*>(user);
  // As in the TIMER ramp, no step is taken until the last value is delivered.
  if (self->m_valuePending) return;
  std::lock_guard<std::mutex> hold(self->m_lock);
  // The direction is read at each tick, so GoLeft or GoRight turns a running ramp round where it
  // stands. The clamping lets OnIdle find the bound with ==.
  if (self->m_toRight) {
    self->m_valueNow += self->m_step;
    if (self->m_valueNow > self->m_rightValue) self->m_valueNow = self->m_rightValue;
  } else {
    self->m_valueNow -= self->m_step;
    if (self->m_valueNow < self->m_leftValue) self->m_valueNow = self->m_leftValue;
  }
  self->m_valuePending = true;
}

// Starts from the current value, not from a bound. The step is a share of the whole range, so a
// partial way takes fewer ticks: from 40 to 100 in a range of 0 to 100 with 10 steps, the step is
// 10 and 6 ticks are needed.
void CTimedValueRampGuiObj::StartRamp() {
  if (m_numSteps < 0) m_numSteps = 1;
  double value;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    value = m_valueNow;
  }
  // Does nothing unless the range is not empty, the value lies within it and there is at least one
  // step. The step is therefore positive, and OnTick adds or subtracts it by direction.
  if (!(m_rightValue > m_leftValue && m_leftValue <= value && value <= m_rightValue) || m_numSteps == 0) return;
  m_step = (m_rightValue - m_leftValue) / m_numSteps;
  if (m_period < kShortestPeriod) m_period = kShortestPeriod;
  m_valuePending = false;
  if (!m_timer) ITimer::CreateTimer(m_timer);
  m_running = m_timer->Start(m_period, true, &CTimedValueRampGuiObj::OnTick, this);
  if (m_running && m_window) m_window->RequestIdle();
}

bool CTimedValueRampGuiObj::ReceiveAction(CPropBag& bag) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    ReadSettings(
        bag,
        {{L"Period", &m_period}, {L"LeftValue", &m_leftValue}, {L"RightValue", &m_rightValue}, {L"Value", &m_valueNow}},
        {{L"NumSteps", &m_numSteps}}, nullptr);
  }
  std::wstring command = Command(bag);
  if (command == L"GoLeft" || command == L"GoRight") {
    bool right = command == L"GoRight";
    // Set even when the ramp is running; that alone reverses it, and StartRamp is needed only from
    // rest. A value already at the bound asked for starts nothing.
    m_toRight = right;
    double value;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      value = m_valueNow;
    }
    bool atBound = right ? !(value < m_rightValue) : !(value > m_leftValue);
    if (!m_running && !atBound) StartRamp();
  } else if (command == L"STOP") {
    StopTimer();
  }
  return CGuiObject::ReceiveAction(bag);
}

void CTimedValueRampGuiObj::PostInit() {
  CGuiObject::PostInit();
  if (m_window) m_window->AddIdleObject(this);
}

void CTimedValueRampGuiObj::OnIdle() {
  if (!m_valuePending) return;
  double value;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    value = m_valueNow;
  }
  // The value mirrored within the range: with bounds 0 and 100, a value of 30 gives 70. The
  // integer forms below cut the fraction off, so 7.5 becomes 7.
  double opposite = m_leftValue + m_rightValue - value;
  CPropBag bag;
  bag.SetDouble(L"decimal", value);
  bag.SetDouble(L"opposite.decimal", opposite);
  bag.SetInt(L"integer", static_cast<int32_t>(value));
  bag.SetInt(L"opposite.integer", static_cast<int32_t>(opposite));
  m_valueBag = bag;
  // Cleared once the value is copied, which lets the next tick take its step.
  m_valuePending = false;
  FireEvent(L"Value", &bag);
  // The direction is read after the Value event: a handler that reverses the ramp at the bound
  // keeps it running. Otherwise the timer stops before Stopped is fired, so a handler of that
  // event can start the way back.
  if (value == (m_toRight ? m_rightValue : m_leftValue)) {
    StopTimer();
    FireEvent(L"Stopped", &bag);
  }
}

bool CTimedValueRampGuiObj::NeedsIdle() { return m_running || m_valuePending; }

}  // namespace GuiLib
