// Every test hook of the platform layer, and nothing else: the library exports the Windows
// names of the other headers and these. Part code never calls them; tests do.
//
// One pattern for all of them:
// - Records: what the layer does in place of a person or the desktop (a message box, a program
//   it would start, a line for the debugger) is recorded in headless runs (LUMETRA_HEADLESS=1,
//   which the test runner sets), at most 10,000 of each kind, the oldest dropped first.
//   Lumetra<Kind>TakeRecords() hands over the records, oldest first, and forgets them.
// - Answers: Lumetra<Kind>SetAnswers(...) sets what the layer answers in place of a person or
//   the machine. A list is used up one answer per call, first to last, after which the layer's
//   own answer holds again; an empty list drops the answers not yet used.
// - Queries: Lumetra<Kind>... without a verb reads state of the layer that a test checks.
#pragma once

#include <win/base.h>
#include <win/sysinfo.h>

#include <cstdint>
#include <string>
#include <vector>

// ---- debugger output (base) ----------------------------------------------------------------
struct LumetraDebugOutputRecord {
  std::wstring text;  // as OutputDebugStringW got it (OutputDebugStringA's converted)
};
WINAPI_EXPORT std::vector<LumetraDebugOutputRecord> LumetraDebugOutputTakeRecords();

// ---- message boxes (window) ------------------------------------------------------------------
struct LumetraMessageBoxRecord {
  HWND owner = nullptr;
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
  int answer = 0;  // what the call returned
};
WINAPI_EXPORT std::vector<LumetraMessageBoxRecord> LumetraMessageBoxTakeRecords();
// Buttons for the next boxes (IDOK, IDNO, ...); they come before those of
// LUMETRA_MSGBOX_SCRIPT. An answer that is not a button of its box gives the default button.
WINAPI_EXPORT void LumetraMessageBoxSetAnswers(const std::vector<int>& answers);

// ---- ShellExecuteW (shell) -------------------------------------------------------------------
// Headless runs start nothing: each request is recorded instead.
struct LumetraShellExecuteRecord {
  std::wstring verb;
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;
  INT show = 0;
  INT_PTR result = 0;  // what the call returned
};
WINAPI_EXPORT std::vector<LumetraShellExecuteRecord> LumetraShellExecuteTakeRecords();
// Results for the next headless requests that pass the checks (the layer's own is 42, a
// success); a value of 32 or less stands for an opener that refuses the file.
WINAPI_EXPORT void LumetraShellExecuteSetAnswers(const std::vector<INT_PTR>& results);

// ---- machine facts (system) --------------------------------------------------------------------
// One device of the device list, and one network interface.
struct LumetraDeviceFact {
  GUID classGuid;
  std::vector<std::wstring> hardwareIds;  // empty: the property cannot be read
};
struct LumetraInterfaceFact {
  DWORD index = 0;
  DWORD type = MIB_IF_TYPE_OTHER;
  std::wstring name;
  std::vector<BYTE> address;  // at most MAXLEN_PHYSADDR bytes are reported
};
struct LumetraOsVersionFact {
  DWORD major = 0, minor = 0, build = 0, platformId = VER_PLATFORM_WIN32_NT;
  WORD servicePackMajor = 0, servicePackMinor = 0, suiteMask = 0;
  BYTE productType = VER_NT_WORKSTATION;
};

// The machine's own facts, read from /proc and /sys on each call. Tests derive from it, override
// what they fake, and install the object with LumetraMachineFactsSetAnswers.
class WINAPI_EXPORT LumetraMachineFacts {
public:
  virtual ~LumetraMachineFacts();
  virtual WORD ProcessorArchitecture();
  virtual DWORD ProcessorCount();
  virtual bool CpuidPresent();
  virtual void Cpuid(int leaf, int regs[4]);
  virtual LumetraOsVersionFact OsVersion();
  virtual ULONGLONG TotalPhysicalMemory();
  virtual ULONGLONG AvailablePhysicalMemory();
  virtual int SystemMetric(int index);
  // false: the profile cannot be read
  virtual bool HardwareProfile(DWORD& dockInfo);
  virtual std::vector<LumetraDeviceFact> PresentDevices();
  virtual std::vector<LumetraInterfaceFact> NetworkInterfaces();
  // false: no volume at root
  virtual bool VolumeSerial(const std::wstring& root, DWORD& serial);
};

// Installs facts (not owned; null restores the machine's own) and returns the one it replaces
// (null for the machine's own). The object must outlive its use by every thread.
WINAPI_EXPORT LumetraMachineFacts* LumetraMachineFactsSetAnswers(LumetraMachineFacts* facts);

// ---- COM (com) ---------------------------------------------------------------------------------
// While disabled, creating the class fails with REGDB_E_CLASSNOTREG, as it does on a machine
// where the component is missing.
WINAPI_EXPORT void LumetraComDisableClass(REFCLSID clsid, BOOL disabled);
// The calling thread's live COM initialisations (0 = COM is off) and OLE initialisations, and
// its apartment model (COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED; only meaningful while
// LumetraComInitCount() is above 0).
WINAPI_EXPORT int LumetraComInitCount();
WINAPI_EXPORT int LumetraOleInitCount();
WINAPI_EXPORT DWORD LumetraComApartment();

// ---- the request object's time-outs (net) -------------------------------------------------------
// Connect (name lookup, TCP and TLS set-up) and receive (the longest wait for the next byte once
// connected), in milliseconds. 0 keeps the default: the environment's
// LUMETRA_NET_CONNECT_TIMEOUT_MS (connect only) and LUMETRA_NET_TIMEOUT_MS (both), else 30000
// and 60000. Applies to requests sent after the call.
WINAPI_EXPORT void LumetraNetSetTimeouts(DWORD connectMs, DWORD receiveMs);
// The longest one send may take in all, redirects included, in milliseconds. 0 keeps the
// default: the environment's LUMETRA_NET_DEADLINE_MS, else three times the receive time-out.
WINAPI_EXPORT void LumetraNetSetDeadline(DWORD ms);

// ---- the registry (registry) --------------------------------------------------------------------
// The text of the last hive failure of this thread (ERROR_REGISTRY_CORRUPT or
// ERROR_REGISTRY_IO_FAILED), naming the hive file; empty when there was none.
WINAPI_EXPORT const wchar_t* LumetraRegistryLastErrorText();

// ---- the runtime folder (core) --------------------------------------------------------------------
// The folder of the user's runtime objects (named mutexes, sockets, the registered-message
// table): $XDG_RUNTIME_DIR/lumetra, else /tmp/lumetra-<uid>, under $LUMETRA_SYSROOT when that
// is set; created with mode 0700 and refused when it belongs to someone else or is a link.
// Copies UTF-8 text with its terminator; returns its length, or 0 with the last error set
// (ERROR_INSUFFICIENT_BUFFER when size is too small, ERROR_ACCESS_DENIED when refused).
WINAPI_EXPORT DWORD LumetraGetRuntimeFolder(char* buffer, DWORD size);

// ---- media graphs (media) ----------------------------------------------------------------------
// While held, every graph renders only the frames allowed so
// far (a virtual clock that stands still between steps), so tests order their calls against
// the rendering without waiting on time.
WINAPI_EXPORT void LumetraMediaHoldGraphs(BOOL hold);
WINAPI_EXPORT void LumetraMediaAllowFrames(ULONGLONG frames);
// Frames every graph of the process has rendered so far.
WINAPI_EXPORT ULONGLONG LumetraMediaFramesRendered();
// Graphs waiting on a paused item (rendering nothing until it resumes, seeks or stops).
WINAPI_EXPORT int LumetraMediaGraphsParkedOnPause();
// The newest spectrum (256 magnitudes) of what was rendered; the visualizer's data.
WINAPI_EXPORT int LumetraMediaGetSpectrum(float* bins, int count);

// ---- shell notifications and choosers (shell) ------------------------------------------------
// The number of SHChangeNotify calls of this process with that event id.
WINAPI_EXPORT int LumetraShellChangeNotifyCount(LONG eventId);
// The folders the next folder choosers (SHBrowseForFolderW) answer; "" cancels one.
WINAPI_EXPORT void LumetraFolderDialogSetAnswers(const std::vector<std::wstring>& answers);
// What a person does in one open-file dialog (GetOpenFileNameW), step by step:
//   {"folder", path}  opens the folder (the list shows its files matching the filter)
//   {"select", name}  selects that file too, or several names one a line (the list tells the
//                     hook: CDN_SELCHANGE)
//   {"click", "1"}    clicks the control of that id (OK 1, Cancel 2, a template's button)
//   {"enter", ""}     confirms from the keyboard
// A dialog whose steps run out without an end is cancelled; so is one without an answer.
struct LumetraDialogStep {
  std::wstring action;
  std::wstring argument;
};
WINAPI_EXPORT void LumetraFileDialogSetAnswers(const std::vector<std::vector<LumetraDialogStep>>& answers);

// ---- the display (display) ---------------------------------------------------------------------
// The back end in use: "headless" (every test run, and where no display opens) or "xlib".
WINAPI_EXPORT const char* LumetraDisplayBackendName();
// Synthetic input, as a person at the display would give it: positions in screen pixels,
// buttons 1 left, 2 right, 3 middle, wheel deltas in units of 120 a notch, keys by virtual-key
// code with the character they type (0: none). It goes through the display's own routing
// (capture, hit testing, activation, double clicks) and arrives as posted messages.
WINAPI_EXPORT void LumetraDisplayMovePointer(int x, int y);
WINAPI_EXPORT void LumetraDisplayButton(int button, bool down);
WINAPI_EXPORT void LumetraDisplayWheel(int delta);
WINAPI_EXPORT void LumetraDisplayKey(int virtualKey, bool down, wchar_t character);
// The screen's pixels in the area as the display composes them: every shown window in Z order
// over black, layered windows blended by their alpha. Rows top-down, 4 bytes a pixel in the
// order blue, green, red, alpha (255).
WINAPI_EXPORT std::vector<uint8_t> LumetraDisplayScreenshot(RECT area);
// A person dragging files from another program: each call moves the drag to a screen point with
// the key state (MK_ bits) and returns the effect the target under it answers (DROPEFFECT_NONE
// where no window has a drop target). Reaching another window's target, the old one gets
// DragLeave and the new DragEnter; the same one gets DragOver. The drag's data object gives
// the files as CF_HDROP. Other files start another drag. The targets run on the calling thread.
WINAPI_EXPORT DWORD LumetraDisplayDragFiles(const std::vector<std::wstring>& files, int x, int y, DWORD keys);
// Ends the drag: drop true drops on its target (Drop), false gives up (DragLeave); the target's
// effect, DROPEFFECT_NONE without one.
WINAPI_EXPORT DWORD LumetraDisplayDragFilesEnd(bool drop);
// The shell's file drop: WM_DROPFILES, with the files and the point in its client coordinates,
// posted to the window under the screen point that accepts files (DragAcceptFiles), or its
// nearest parent that does; FALSE when none does.
WINAPI_EXPORT BOOL LumetraDisplayDropFiles(int x, int y, const std::vector<std::wstring>& files);

// ---- popup menus (display) ---------------------------------------------------------------------
// What a person does while one popup menu (TrackPopupMenu) is open, step by step; each step is
// given as synthetic input (as LumetraDisplay... gives it) when the menu finds its queue empty:
//   {"move", x, y}   the pointer to a screen point
//   {"click", x, y}  a left press and release at a screen point
//   {"key", vk}      a press and release of the key (virtual-key code in x)
// A menu whose steps run out closes as Escape closes it.
struct LumetraMenuStep {
  std::wstring action;
  int x = 0;
  int y = 0;
};
WINAPI_EXPORT void LumetraPopupMenuSetAnswers(const std::vector<std::vector<LumetraMenuStep>>& answers);
// The menus shown: where (screen rectangle) and their item texts (a separator is "-").
struct LumetraPopupMenuRecord {
  RECT rect;
  std::vector<std::wstring> items;
};
WINAPI_EXPORT std::vector<LumetraPopupMenuRecord> LumetraPopupMenuTakeRecords();

// ---- the timer clock (core) --------------------------------------------------------------------
// Moves the clock of window timers and timer-queue timers forward; timer-queue callbacks that
// become due have run when the call returns.
WINAPI_EXPORT void LumetraTimerClockAdvance(DWORD milliseconds);
