// The platform layer's thread facility: kernel handles, events, mutexes (named ones shared by
// every process of the user), critical sections, threads, waits with time-outs, Sleep and
// Interlocked operations. Names are global, as callers expect them.
#pragma once

#include <win/base.h>

typedef void* PVOID;
typedef HANDLE* LPHANDLE;

// ---- handles -----------------------------------------------------------------------------
// Every handle is a reference to a counted object: the object lives until its last handle is
// closed and nothing inside the layer (a running thread, an owner) needs it any more.
WINAPI_EXPORT BOOL CloseHandle(HANDLE handle);

// ---- waits -------------------------------------------------------------------------------
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_ABANDONED_0 0x00000080L
#define WAIT_IO_COMPLETION 0x000000C0L
#define WAIT_FAILED 0xFFFFFFFF
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259L

// Events, mutexes and threads can be waited on. A thread is signalled once it has ended.
// WAIT_OBJECT_0 (+ index), WAIT_ABANDONED_0 (+ index) for a mutex whose owner ended without
// releasing it, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
WINAPI_EXPORT DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
WINAPI_EXPORT DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
// Alertable forms: there are no asynchronous procedure calls here, so they wait as above.
WINAPI_EXPORT DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
WINAPI_EXPORT DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                             BOOL alertable);

// Message-pumping waits: also return WAIT_OBJECT_0 + count when input of a kind in wakeMask
// reached the calling thread's message queue since the thread last looked at the queue
// (GetMessage, PeekMessage), or, with MWMO_INPUTAVAILABLE, whenever such input is queued.
#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_RAWINPUT 0x0400
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)
#define MWMO_WAITALL 0x0001
#define MWMO_ALERTABLE 0x0002
#define MWMO_INPUTAVAILABLE 0x0004
WINAPI_EXPORT DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                              DWORD wakeMask);
WINAPI_EXPORT DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                                DWORD flags);

// ---- events ------------------------------------------------------------------------------
// Event names are kept for nothing: every call makes a new, unnamed event (events are never
// shared between processes here).
WINAPI_EXPORT HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
WINAPI_EXPORT BOOL SetEvent(HANDLE event);
WINAPI_EXPORT BOOL ResetEvent(HANDLE event);
// ---- mutexes -----------------------------------------------------------------------------
// Ownership is recursive for the owning thread. A named mutex ("Global\\Name", "Local\\Name" or
// a plain name) is one object for every process of the user: a second CreateMutexW of the name
// returns a handle to it with ERROR_ALREADY_EXISTS (and never grants initial ownership). When
// the owning thread or process ends without releasing it, the next wait that gets it returns
// WAIT_ABANDONED. Named mutexes live as locked files in the runtime folder.
WINAPI_EXPORT HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
// ERROR_NOT_OWNER when the calling thread does not own the mutex.
WINAPI_EXPORT BOOL ReleaseMutex(HANDLE mutex);

// ---- threads -----------------------------------------------------------------------------
#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);
typedef LPTHREAD_START_ROUTINE PTHREAD_START_ROUTINE;

// A thread started with CREATE_SUSPENDED does not run until its suspend count reaches 0.
// *threadId (when given) is the id GetCurrentThreadId reports on the new thread.
WINAPI_EXPORT HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                  LPVOID parameter, DWORD flags, LPDWORD threadId);
// The C runtime's form: returns the handle as an integer, 0 on failure.
WINAPI_EXPORT uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* argument,
                                       unsigned flags, unsigned* threadId);

// Both return the previous suspend count, or 0xFFFFFFFF with the last error set. A thread that
// is already running cannot be stopped from outside here: SuspendThread on it only raises the
// count (the thread keeps running), and ResumeThread lowers it again. Only a thread that has
// not started yet is held back by its count.
WINAPI_EXPORT DWORD SuspendThread(HANDLE thread);
WINAPI_EXPORT DWORD ResumeThread(HANDLE thread);

// STILL_ACTIVE while the thread runs, then the value its start routine returned.
WINAPI_EXPORT BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
WINAPI_EXPORT DWORD GetThreadId(HANDLE thread);

// A pseudo handle for "the calling thread"; it needs no closing.
WINAPI_EXPORT HANDLE GetCurrentThread();
// The kernel's id of the calling thread; not cached, so a forked child's thread has its own.
WINAPI_EXPORT DWORD GetCurrentThreadId();
// 0 gives up the rest of the time slice.
WINAPI_EXPORT void Sleep(DWORD milliseconds);

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
// The value is kept and reported back. Lower priorities also lower the thread's nice value
// (best effort); higher ones change nothing, as raising needs privileges.
WINAPI_EXPORT BOOL SetThreadPriority(HANDLE thread, int priority);
WINAPI_EXPORT int GetThreadPriority(HANDLE thread);

// ---- critical sections -------------------------------------------------------------------
// Recursive, as on Windows. The storage is opaque and sized for a recursive pthread mutex.
typedef struct _CRITICAL_SECTION {
  alignas(8) unsigned char opaque[64];
} CRITICAL_SECTION;
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
WINAPI_EXPORT void InitializeCriticalSection(LPCRITICAL_SECTION cs);
WINAPI_EXPORT BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
WINAPI_EXPORT void EnterCriticalSection(LPCRITICAL_SECTION cs);
WINAPI_EXPORT BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
WINAPI_EXPORT void LeaveCriticalSection(LPCRITICAL_SECTION cs);
WINAPI_EXPORT void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// ---- Interlocked ---------------------------------------------------------------------------
// Full barriers, as on Windows. Each returns what Windows returns: the new value for
// Increment and Decrement, the old value for the others.
inline LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* target) {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedDecrement64(LONGLONG volatile* target) {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchange64(LONGLONG volatile* target, LONGLONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchangeAdd64(LONGLONG volatile* target, LONGLONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedCompareExchange64(LONGLONG volatile* target, LONGLONG exchange, LONGLONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
