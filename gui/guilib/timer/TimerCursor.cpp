// Timers and cursors of the skin engine over their platform objects.
#include "gui/guilib/timer/TimerCursor.h"

namespace GuiLib {

void ITimer::CreateTimer(ITimer*& holder) {
  // The holder must be null or own a timer, since its old value is deleted. That ends the previous
  // timer before the new one is made.
  delete holder;
  holder = new CTimer();
}

void ITimer::DestroyTimer(ITimer*& holder) {
  delete holder;
  holder = nullptr;
}

CTimer::CTimer() {
  m_native = CreateNativeTimerObject();
  if (m_native) m_native->SetOwner(this);
}

// Destroying the platform object also stops a timer that is still running, so no separate Stop is
// needed first.
CTimer::~CTimer() { delete m_native; }

bool CTimer::Start(double periodSeconds, bool repeat, GuiTimerCallback callback, void* user) {
  return m_native && m_native->Start(periodSeconds, repeat, callback, user);
}

void CTimer::Stop() {
  if (m_native) m_native->Stop();
}

void ICursor::CreateCursor(ICursor*& holder) { holder = new CCursor(); }

void ICursor::DestroyCursor(ICursor*& holder) {
  delete holder;
  holder = nullptr;
}

CCursor::~CCursor() { delete m_native; }

bool CCursor::LoadFrom(const std::wstring& directory, const std::wstring& file) {
  // While a platform object exists a further load fails and leaves the current image in place;
  // Unload must come first.
  if (m_native) return false;
  m_native = CreateNativeCursorObject();
  if (!m_native) return false;
  m_native->SetOwner(this);
  if (m_native->LoadFrom(directory, file)) return true;
  // Dropping the object after a failed load keeps IsEmpty true and lets a later load try again.
  Unload();
  return false;
}

bool CCursor::Load(const std::wstring& path) {
  if (m_native) return false;
  m_native = CreateNativeCursorObject();
  if (!m_native) return false;
  m_native->SetOwner(this);
  if (m_native->Load(path)) return true;
  Unload();
  return false;
}

bool CCursor::Unload() {
  if (!m_native) return false;
  delete m_native;
  m_native = nullptr;
  return true;
}

}  // namespace GuiLib
