// Every test hook of the platform layer, and nothing else: the library exports the Windows
// names of the other headers and these. The program's code never calls them; tests do.
//
// One pattern for all of them:
// - Records: what the layer does in place of a person or the desktop (a message box, a program
//   it would start, a line for the debugger) is recorded in headless runs (LUMETRA_HEADLESS=1,
//   which the test runner sets), at most 10,000 of each kind (and at most 16 MiB of debugger
//   output), the oldest dropped first.
//   Lumetra<Kind>TakeRecords() hands over the records, oldest first, and forgets them.
// - Answers: Lumetra<Kind>SetAnswers(...) sets what the layer answers in place of a person or
//   the machine. A list is used up one answer per call, first to last, after which the layer's
//   own answer holds again; an empty list drops the answers not yet used.
// - Queries: Lumetra<Kind>... without a verb reads state of the layer that a test checks.
#pragma once

#include <win/base.h>
#include <win/mswmdm.h>
#include <win/sysinfo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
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
// While FALSE the desktop's dialog program (lumetra.chooser) is taken as not installed: a box on
// the display then fails rather than take its default button. TRUE (the start): it is looked for
// beside the layer.
WINAPI_EXPORT void LumetraDesktopDialogsSetInstalled(BOOL installed);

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

// ---- SHOpenFolderAndSelectItems (shell) -----------------------------------------------------
// How a headless request would have been carried out: "dbus" (the file manager's ShowItems
// with the item's file URI) when DBUS_SESSION_BUS_ADDRESS is set, else "opener" (xdg-open of
// the folder).
struct LumetraShowItemsRecord {
  std::wstring how;
  std::wstring item;    // the selected item's path
  std::wstring target;  // the URI handed to the file manager, or the folder handed to the opener
};
WINAPI_EXPORT std::vector<LumetraShowItemsRecord> LumetraShowItemsTakeRecords();

// ---- MAPISendMail (shell) ------------------------------------------------------------------
// Headless runs hand no mail to the desktop: each call is recorded instead, texts as wide text,
// each attachment with the bytes its file held at that moment. A call that passes the checks
// is answered from the answers (the layer's own is SUCCESS_SUCCESS: the composer took it;
// MAPI_E_USER_ABORT stands for a person who closes the compose window, MAPI_E_FAILURE for a
// mail program that fails).
struct LumetraMailRecipient {
  ULONG recipClass = 0;
  std::wstring name;
  std::wstring address;  // as given ("SMTP:..."), empty when none was
};
struct LumetraMailAttachment {
  std::wstring pathName;
  std::wstring fileName;
  ULONG position = 0;
  bool read = false;  // the file could be read; bytes holds it
  std::string bytes;
};
struct LumetraMailRecord {
  std::wstring subject;
  std::wstring note;
  std::vector<LumetraMailRecipient> recipients;
  std::vector<LumetraMailAttachment> attachments;
  ULONG flags = 0;
  ULONG result = 0;  // what the call returned
};
WINAPI_EXPORT std::vector<LumetraMailRecord> LumetraMailTakeRecords();
WINAPI_EXPORT void LumetraMailSetAnswers(const std::vector<ULONG>& results);
// While FALSE the machine has no mail system: "MAPI32.DLL" cannot be loaded and MAPISendMail
// answers MAPI_E_NOT_SUPPORTED. TRUE (the start): headless runs have the recorder, others
// xdg-email when it is on the PATH.
WINAPI_EXPORT void LumetraMailSetInstalled(BOOL installed);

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
// An interface's state and counters, for GetIfTable and GetIfEntry.
struct LumetraInterfaceState {
  DWORD mtu = 1500;
  DWORD speed = 0;       // bits per second
  DWORD operStatus = 5;  // 5 operational, 2 no carrier
  // since the interface came up
  ULONGLONG inOctets = 0, inUnicast = 0, inMulticast = 0, inDiscards = 0, inErrors = 0;
  ULONGLONG outOctets = 0, outUnicast = 0, outDiscards = 0, outErrors = 0;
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
  // The machine's: /sys/class/net/<name> (mtu, speed, operstate, statistics).
  virtual LumetraInterfaceState InterfaceState(const LumetraInterfaceFact& iface);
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
// While on, a hive file outside $LUMETRA_SYSROOT (any hive file while it is unset) is neither
// opened nor created: the call fails with ERROR_ACCESS_DENIED and the file is recorded. The test
// main turns it on, so a test that strays fails instead of writing the machine's own hives.
struct LumetraRegistryOutsideRecord {
  std::string path;  // the hive file refused, UTF-8
};
WINAPI_EXPORT void LumetraRegistrySetSandboxOnly(BOOL on);
WINAPI_EXPORT std::vector<LumetraRegistryOutsideRecord> LumetraRegistryOutsideTakeRecords();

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
// Graphs whose sink, the stand-in for a missing sound device, waits for the timer clock
// (LumetraTimerClockFreeze holds it) to play what it holds.
WINAPI_EXPORT int LumetraMediaSinksWaitingForTheClock();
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
// Text an input method gives: each character as VK_PACKET keys, whose WM_CHAR are its UTF-16
// units (two for one beyond the basic plane).
WINAPI_EXPORT void LumetraDisplayText(const wchar_t* text);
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
  std::vector<UINT> flags;  // each item's MF_ flags as it was shown (MF_GRAYED, MF_CHECKED ...)
};
WINAPI_EXPORT std::vector<LumetraPopupMenuRecord> LumetraPopupMenuTakeRecords();

// ---- the timer clock (core) --------------------------------------------------------------------
// Moves the clock of window timers, timer-queue timers and tick counts (GetTickCount) forward;
// timer-queue callbacks that become due have run when the call returns.
WINAPI_EXPORT void LumetraTimerClockAdvance(DWORD milliseconds);
// Stops the clock (TRUE), so that it moves only by LumetraTimerClockAdvance, or lets it run on
// from where it stood (FALSE).
WINAPI_EXPORT void LumetraTimerClockFreeze(BOOL frozen);

// ---- simulated players (device) ------------------------------------------------------------
// A simulated player is a device of the manager object (win/mswmdm.h) whose one storage,
// "NAND Flash", is a real folder (objects are its files and folders) and whose object
// properties (format codes, metadata items, references, the child order) sit in one SQLite file
// beside it, the folder's path + ".player.db3". The machine setting "PortablePlayerFolder"
// (HKLM software\lumetra\settings, REG_SZ) names a folder the running program sees as such a
// player (read at the manager's creation and each Reinitialize), plugged while the folder is
// there: a folder made or moved in later arrives as a player plugged in (device notifications
// and all), and one removed or moved away is one pulled out. It answers to the ids and maker
// the program's device match asks for by default (vid_7d5e, pid_fabf, "Lumetra Inc."). Nothing a player does
// reaches outside its folder: a symbolic link in it is no object (not listed, reached, read,
// written or removed through), nor is a path with a "." or ".." part.
struct LumetraSimPlayerConfig {
  std::wstring folder;  // made when missing
  std::wstring canonicalName = L"\\\\?\\usb#vid_7d5e&pid_0101#SIM0001#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
  std::wstring name = L"Lumetra Player";
  std::wstring manufacturer = L"Lumetra";
  DWORD version = 0x00010002;
  DWORD type = 0x00000211;  // playback, storage, file-list resync
  DWORD vendorId = 0x7D5E;
  std::string serial = "SIM0001";                   // the id bytes of the serial record
  std::string identityReply = "LUMETRA:SIM000001";  // data of the 0x9701 identity answer
  bool hasDevice2 = true;
  bool hasDevice3 = true;
  DWORD powerSource = 0x1D;  // battery, running on it, percentage known
  DWORD powerPercent = 80;
  std::wstring friendlyName = L"My Player";
  std::wstring modelName = L"LP-1";
  std::wstring vendorExtension = L"microsoft.com: 1.0;";
  DWORD firmwareVersion = 0x00010203;
  std::vector<DWORD> formatsSupported = {0x3009, 0xB903, 0xBA03, 0xBA05};
  ULONGLONG capacity = 8ull << 30;  // total bytes of the storage
  bool logCalls = true;             // keeps the call log of LumetraSimPlayerTakeCalls
};
struct LumetraSimPlayerCall {
  std::wstring call;    // "IWMDMStorageControl3::Insert3" ...
  std::wstring detail;  // the object's path, the mode, the name ...
  HRESULT result = S_OK;
};
// Items of LumetraSimPlayerPut: strings, DWORDs and QWORDs as text, other types as raw bytes.
struct LumetraSimPlayerItem {
  LumetraSimPlayerItem() = default;
  LumetraSimPlayerItem(std::wstring name, WMDM_TAG_DATATYPE type, std::wstring text = {}, std::string bytes = {})
      : name(std::move(name)), type(type), text(std::move(text)), bytes(std::move(bytes)) {}
  std::wstring name;
  WMDM_TAG_DATATYPE type = WMDM_TYPE_STRING;
  std::wstring text;
  std::string bytes;
};
// Makes a player (not plugged yet); its id is never 0.
WINAPI_EXPORT int LumetraSimPlayerCreate(const LumetraSimPlayerConfig& config);
// Plugging lists the player and posts WMDM_MSG_DEVICE_ARRIVAL; unplugging makes every interface
// of it answer WMDM_E_INTERFACEDEAD from then on (a transfer under way ends at its next step,
// leaving no partial object) and posts WMDM_MSG_DEVICE_REMOVAL. Removing also forgets it.
WINAPI_EXPORT void LumetraSimPlayerPlug(int id);
WINAPI_EXPORT void LumetraSimPlayerUnplug(int id);
WINAPI_EXPORT void LumetraSimPlayerRemove(int id);
// Total bytes of the storage; the free bytes are that less the bytes of its files. An insert
// that does not fit answers WMDM_E_STORAGEFULL before its transfer begins.
WINAPI_EXPORT void LumetraSimPlayerSetCapacity(int id, ULONGLONG bytes);
// The words IWMDMDevice::GetStatus and IWMDMStorageGlobals::GetStatus answer.
WINAPI_EXPORT void LumetraSimPlayerSetStatus(int id, DWORD deviceStatus, DWORD storageStatus);
// The next calls of that name (as in the call log) answer these results, one each, without
// doing anything; S_OK in the list lets that call run.
WINAPI_EXPORT void LumetraSimPlayerScript(int id, const std::wstring& call, const std::vector<HRESULT>& answers);
// While held, every transfer stops before its next step; WaitHeld returns whether one is
// stopped there (false after the time-out). Releasing lets them go on.
WINAPI_EXPORT void LumetraSimPlayerHoldTransfers(int id, bool hold);
WINAPI_EXPORT bool LumetraSimPlayerWaitHeld(int id, DWORD timeoutMs);
// Bytes of each transfer step (64 KiB unless set).
WINAPI_EXPORT void LumetraSimPlayerSetChunk(int id, DWORD bytes);
// The calls made on the player's interfaces, oldest first (at most 100,000), and forgets them.
WINAPI_EXPORT std::vector<LumetraSimPlayerCall> LumetraSimPlayerTakeCalls(int id);
// The raw command blocks the 0x9701 pass-through got, oldest first; and whether it was told to
// switch to its network mode.
WINAPI_EXPORT std::vector<std::string> LumetraSimPlayerTakeCommandBlocks(int id);
WINAPI_EXPORT bool LumetraSimPlayerNetworkMode(int id);
// Puts an object at a device path ("Music/A/B/t.mp3"; missing folders are made): its bytes (a
// folder when isFolder), metadata items and references (device paths). A path that leads out
// of the folder is refused with E_INVALIDARG.
WINAPI_EXPORT HRESULT LumetraSimPlayerPut(int id, const std::wstring& path, bool isFolder, const std::string& bytes,
                                          const std::vector<LumetraSimPlayerItem>& items,
                                          const std::vector<std::wstring>& references);
// The metadata items of an object (empty when it does not exist) and its references' paths
// (an empty path for a reference to an object that is gone).
WINAPI_EXPORT std::vector<LumetraSimPlayerItem> LumetraSimPlayerItems(int id, const std::wstring& path);
WINAPI_EXPORT std::vector<std::wstring> LumetraSimPlayerReferences(int id, const std::wstring& path);
// The revision every manager object reports (0x000A0000 unless set).
WINAPI_EXPORT void LumetraDeviceSetRevision(DWORD revision);

// ---- the simulated USB bus (usb) -------------------------------------------------------------
// One function of a device on the bus: what SetupAPI lists for the enumerator "USB" and what a
// device-interface broadcast names. One player may plug several (network, recovery, MTP).
struct LumetraUsbFunction {
  std::wstring interfacePath;              // "\\?\usb#vid_7d5e&pid_0108#serial#{a5dcbf10-...}"
  std::wstring instanceId;                 // "USB\VID_7D5E&PID_0108\SERIAL"
  GUID classGuid{};                        // setup class
  std::vector<std::wstring> hardwareIds;   // empty: the property cannot be read
  std::vector<std::wstring> adapterGuids;  // a network function's adapters ("{...}")
  bool mtp = false;                        // carries the portable-device function
  bool recovery = false;                   // has the recovery pipes PIPE00 (read) and PIPE01 (write)
};
// The function's names as Windows writes them, from its ids: lower-case interface path of the
// USB device interface class, upper-case instance id, the hardware ids "USB\VID_v&PID_p&REV_0001"
// and "USB\VID_v&PID_p".
WINAPI_EXPORT LumetraUsbFunction LumetraUsbMakeFunction(WORD vid, WORD pid, const std::wstring& serial,
                                                        const GUID& classGuid);
// Plugging lists the function, writes a network function's adapter keys under
// HKLM\SYSTEM\CurrentControlSet\Control\DeviceClasses of the sandbox's machine hive, and sends
// DBT_DEVICEARRIVAL to every registered window (each on its own thread: the call waits for them),
// those of the services of the same user on the machine included (a service process that
// registers a window listens in the machine data folder's "devicechange/"; the call waits until
// each has sent the broadcast to its windows; other processes hear only their own plugs);
// unplugging undoes it with DBT_DEVICEREMOVECOMPLETE. The
// bus itself (what is plugged, the recovery devices) stays the plugging process's own. FALSE
// for a path already (or not) present.
WINAPI_EXPORT BOOL LumetraUsbPlug(const LumetraUsbFunction& function);
WINAPI_EXPORT BOOL LumetraUsbUnplug(const std::wstring& interfacePath);
// Called after each plug (true) and unplug (false) on the plugging thread: the seam through which
// a function with mtp set can also reach a portable-device simulation. Empty: none.
typedef std::function<void(const LumetraUsbFunction&, bool plugged)> LumetraUsbPlugHook;
WINAPI_EXPORT void LumetraUsbSetPlugHook(LumetraUsbPlugHook hook);
// Sends a broadcast of another device type (DBT_DEVTYP_VOLUME ...) to the registered windows.
WINAPI_EXPORT void LumetraDeviceChangeBroadcast(WPARAM event, DWORD deviceType);

// The recovery device behind a recovery function's pipes, as a script: how it answers the
// 24-byte commands (magic 0x7D5E0108). Responses carry the length, progress, status and data kind.
struct LumetraRecoveryScript {
  DWORD readyStatus = 0;        // CMD_GET_DEVICE_STATUS
  DWORD certificateStatus = 2;  // CMD_GET_CERTIFICATE
  std::string certificate = "device certificate";
  DWORD certificateLength = 0;                    // announced length; 0: the certificate's + 24
  std::vector<DWORD> formatProgress{0, 50, 100};  // CMD_FORMAT_NAND; never100: 50 without end
  bool formatNever100 = false;
  DWORD transferStatus = 6;  // after the image's bytes
  int decodeSteps = 3;       // CMD_FIRMWARE_UPGRADE responses over the image
  DWORD decodeExtra = 0;     // added to the first decode length
  std::vector<DWORD> extractProgress{0, 50, 100};
  DWORD rebootStatus = 12;
  int wrongMagicAt = 0;        // the n-th response (from 1) carries a wrong magic
  int unplugAfterChunks = 0;   // the device goes away after n firmware writes
  DWORD pipeTimeoutMs = 5000;  // a read or write of the host waits this long
};
struct LumetraRecoveryRecord {
  std::vector<DWORD> commands;    // command numbers, in order
  std::vector<DWORD> chunkSizes;  // the firmware writes
  std::string firmware;           // the bytes received
  int opens = 0;                  // pipes opened
};
// The script of the recovery function at the path (before or while it is plugged); the record
// of what it received since its script was set.
WINAPI_EXPORT void LumetraUsbSetRecoveryScript(const std::wstring& interfacePath, const LumetraRecoveryScript& script);
WINAPI_EXPORT LumetraRecoveryRecord LumetraUsbRecoveryRecord(const std::wstring& interfacePath);

// ---- network configuration, read side (net) ------------------------------------------------------
// IP Helper's and the resolver's facts: the machine's own unless a test installs others (null
// restores the machine's). Addresses are dotted texts; a GUID text is upper case with braces.
struct LumetraAdapterFact {
  DWORD index = 0;
  std::wstring guid;  // the adapter's name
  std::string description;
  std::vector<BYTE> address;                              // hardware address
  std::vector<std::pair<std::string, std::string>> ipv4;  // address and mask
  std::string gateway;                                    // "" none
  bool dhcp = false;
};
struct LumetraArpFact {
  DWORD index = 0;
  std::vector<BYTE> address;
  std::string ipv4;
  DWORD type = 3;  // 1 other, 2 invalid, 3 dynamic, 4 static
};
struct LumetraRouteFact {
  std::string destination, mask;
  DWORD index = 0;
};
class WINAPI_EXPORT LumetraNetFacts {
public:
  virtual ~LumetraNetFacts();
  // The machine's: getifaddrs with a GUID made from each interface's name, /proc/net/arp,
  // /proc/net/route plus each adapter's own subnets, /etc/resolv.conf, /etc/hosts.
  virtual std::vector<LumetraAdapterFact> Adapters();
  virtual std::vector<LumetraArpFact> ArpTable();
  virtual std::vector<LumetraRouteFact> Routes();
  virtual std::vector<std::string> DnsServers();
  virtual std::string HostName();
  virtual std::vector<std::pair<std::string, std::string>> Hosts();  // name, IPv4
};
WINAPI_EXPORT LumetraNetFacts* LumetraNetFactsSetAnswers(LumetraNetFacts* facts);

// ---- the simulated netsh (net) ---------------------------------------------------------------------
// Every run of the system folder's netsh.exe, oldest first: the command line, its arguments
// as the program saw them (CommandLineToArgvW's rules) and its exit code (0 understood, 1 not).
struct LumetraNetshRecord {
  std::wstring commandLine;
  std::vector<std::wstring> args;
  DWORD exitCode = 0;
};
WINAPI_EXPORT std::vector<LumetraNetshRecord> LumetraNetshTakeRecords();
// While set, every run is recorded (exit code STILL_ACTIVE) but never ends and changes nothing.
WINAPI_EXPORT void LumetraNetshSetHung(bool hung);
// netsh's model of one connection (by name) after the runs so far; "" for what no run set.
struct LumetraNetshConnection {
  std::wstring addressSource, gateway, dnsSource, dnsRegister;
};
WINAPI_EXPORT LumetraNetshConnection LumetraNetshConnectionState(const std::wstring& name);

// ---- WinExec (system) ---------------------------------------------------------------------------
// Each start is recorded (the program still runs).
struct LumetraWinExecRecord {
  std::string commandLine;
  UINT result = 0;  // what the call returned
};
WINAPI_EXPORT std::vector<LumetraWinExecRecord> LumetraWinExecTakeRecords();

// ---- the web browser control (browser) ----------------------------------------------------------
// The messages that reached a web browser control's TranslateAccelerator, in order.
struct LumetraBrowserAcceleratorRecord {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};
WINAPI_EXPORT std::vector<LumetraBrowserAcceleratorRecord> LumetraBrowserAcceleratorTakeRecords();
// Results for the next get_Document calls of any control (S_OK: the control's own answer).
WINAPI_EXPORT void LumetraBrowserSetDocumentAnswers(const std::vector<HRESULT>& results);
// How long one entry into a page's script may run before it is stopped with an error
// (default 10 seconds); 0 restores the default.
WINAPI_EXPORT void LumetraBrowserSetScriptBudget(DWORD milliseconds);
// How many bytes of memory of its own (resident and swapped out) the process of a page drawn by
// WebKit may take before it is ended (default: half the machine's memory, at most 2 GiB); 0
// restores the default. WebKit takes it when the first page is drawn, the control's own check
// at every look.
WINAPI_EXPORT void LumetraBrowserSetPageProcessMemoryLimit(size_t bytes);

// ---- connection sharing, simulated (net) ---------------------------------------------------------
// The sharing manager's model: the connections it knows and which side each shares. Changing
// sharing changes the model (and the home-networking store's marks) and appends a record;
// nothing of the machine's network changes.
struct LumetraSharedConnection {
  std::wstring guid;  // "{...}" upper case
  std::wstring name;
  bool shared = false;
  LONG side = 0;  // 0 public, 1 private; meaningful while shared
};
struct LumetraSharingModel {
  bool installed = true;
  std::vector<LumetraSharedConnection> connections;
};
WINAPI_EXPORT void LumetraSharingSetModel(const LumetraSharingModel& model);
WINAPI_EXPORT LumetraSharingModel LumetraSharingModelState();
// A scripted result for the next call of that name ("EnableSharing", "DisableSharing",
// "get_SharingEnabled", "get_SharingInstalled", "get_EnumPublicConnections",
// "get_EnumEveryConnection") on that connection ("" for the manager's own calls); a failed
// call changes nothing.
struct LumetraSharingAnswer {
  std::wstring call;
  std::wstring guid;
  HRESULT result = S_OK;
};
WINAPI_EXPORT void LumetraSharingSetAnswers(const std::vector<LumetraSharingAnswer>& answers);
// Every EnableSharing and DisableSharing call, oldest first, with what it returned.
struct LumetraSharingRecord {
  std::wstring call;
  std::wstring guid;
  LONG side = -1;  // EnableSharing's argument
  HRESULT result = S_OK;
};
WINAPI_EXPORT std::vector<LumetraSharingRecord> LumetraSharingTakeRecords();

// ---- the home-networking WMI store, simulated (net) ------------------------------------------------
// One HNet_ConnectionProperties instance per connection. A mark that the sharing model does not
// back (IsIcsPublic on a connection not shared as public, ...) is stale: while one of a side
// exists, EnableSharing of that side and DisableSharing of a connection sharing that side (of
// an unshared one: either side) fail with 0x80040201.
struct LumetraHomeNetMarks {
  std::wstring guid;
  bool isIcsPublic = false, isIcsPrivate = false;
};
WINAPI_EXPORT void LumetraHomeNetSetMarks(const std::vector<LumetraHomeNetMarks>& marks);
WINAPI_EXPORT std::vector<LumetraHomeNetMarks> LumetraHomeNetMarksState();
// Every query and instance written back, oldest first.
struct LumetraHomeNetRecord {
  std::wstring what;  // "ExecQuery" or "PutInstance"
  std::wstring text;  // the query, or the instance's GUID with its two marks
};
WINAPI_EXPORT std::vector<LumetraHomeNetRecord> LumetraHomeNetTakeRecords();

// ---- ICMP echo, simulated (net) ---------------------------------------------------------------------
// The addresses that answer an echo besides loopback; no packet ever leaves.
WINAPI_EXPORT void LumetraIcmpSetReachable(const std::vector<std::string>& addresses);
struct LumetraIcmpRecord {
  std::string destination;
  std::string data;
  DWORD timeout = 0;
  DWORD replies = 0;
};
WINAPI_EXPORT std::vector<LumetraIcmpRecord> LumetraIcmpTakeRecords();

// ---- the notification area (shell) --------------------------------------------------------------
// Every Shell_NotifyIconW call of this process, oldest first, with the fields its flags carry.
struct LumetraNotifyIconCall {
  DWORD message = 0;
  HWND window = nullptr;
  UINT id = 0;
  UINT flags = 0;
  DWORD size = 0;
  std::wstring tip, info, infoTitle;
  UINT timeout = 0;
  DWORD infoFlags = 0;
  BOOL result = FALSE;
};
WINAPI_EXPORT std::vector<LumetraNotifyIconCall> LumetraNotifyIconTakeCalls();
// The balloon an icon of this process shows now ("" none) and its tip.
WINAPI_EXPORT std::wstring LumetraNotifyIconBalloon(HWND window, UINT id);
WINAPI_EXPORT std::wstring LumetraNotifyIconTip(HWND window, UINT id);
// How many bytes one page's script heap may hold while its script runs (default 128 MiB); 0
// restores the default.
WINAPI_EXPORT void LumetraBrowserSetScriptHeapLimit(size_t bytes);
// Every icon in the user's notification area, of any process still running, oldest first.
struct LumetraNotifyIconRecord {
  DWORD processId = 0;
  HWND window = nullptr;  // as the owner process knows it
  UINT id = 0;
  UINT callbackMessage = 0;
  bool hasIcon = false;
  std::wstring tip;
  std::wstring balloonTitle, balloonText;  // the last balloon; empty when none is up
  DWORD balloonFlags = 0;
  bool docked = false;  // handed to an X system tray
};
WINAPI_EXPORT std::vector<LumetraNotifyIconRecord> LumetraNotifyIconRecords();

// ---- AutoPlay (shell) ------------------------------------------------------------------------------
// LumetraAutoPlayDispatch, what the desktop does when a device raises an AutoPlay event, is
// shobjidl.h's (the launcher's "-AutoPlay" switch calls it too).
