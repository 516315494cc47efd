// USB recovery of a player in recovery mode (hardware id USB\VID_7D5E&PID_0108): one
// device-change thread per arrival, one recovery at a time under the recovery mutex. Unlike the
// first design, the image is obtained and checked before the player's flash is erased, every
// device length is bounded, reads have the pipe's time limit and the image wait its own, and
// only the removal of the recovering player itself stops a recovery, by letting it fail.
#include "portable/usbrecovery_recover.h"

#include "portable/pnpdevice.h"
#include "portable/usbpacket.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"

#include <win/com.h>
#include <win/dbt.h>
#include <win/file.h>
#include <win/setupapi.h>
#include <win/thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <memory>
#include <mutex>
#include <vector>

namespace lumetra::usbrecovery {
namespace {

constexpr const wchar_t* kClassName = L"UsbRecoveryClass";
// Only the beginning of the hardware id is compared, so text after the product id does not matter.
constexpr const wchar_t* kHardwareIdPrefix = L"USB\\VID_7D5E&PID_0108";
constexpr const wchar_t* kUsbClassGuid = L"{36FC9E60-C465-11CF-8056-444553540000}";
constexpr size_t kLocalChunk = 512000;
constexpr DWORD kWriteChunk = 4096;
// No step of a sound device answers with more progress reports than this.
constexpr int kMaxResponsesPerStep = 1000;
// The transfer length is a 32-bit word.
constexpr uint64_t kMaxImageSize = 0xFFFFFFFFull;

// One arrival's recovery, shared by the window (which may ask it to stop) and its thread.
struct RecoveryJob {
  std::wstring deviceName;
  WPARAM event = 0;
  // Set by the window's thread and polled by the recovery thread between transfers. Never cleared,
  // as each arrival gets a job of its own.
  std::atomic<bool> abort{false};
  // Filled in after CreateThread() returns, when the new thread may already run, so only the
  // window's thread may use it.
  HANDLE thread = nullptr;
};

// The firmware image between the radio client's download thread and the recovery.
class FirmwareSlot {
public:
  // Takes over a C heap buffer; an older image nobody took is freed first. A null buffer or a size
  // of 0 or less still counts as a delivery: it ends the wait in Take() with an empty image, which
  // the recovery reports as a download error.
  void Deliver(unsigned char* bytes, int size) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::free(m_bytes);
    m_bytes = bytes;
    m_size = bytes && size > 0 ? static_cast<size_t>(size) : 0;
    m_delivered = true;
    m_changed.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::free(m_bytes);
    m_bytes = nullptr;
    m_size = 0;
    m_delivered = false;
  }
  void Wake() {
    // The lock matters although nothing is changed under it: the abort flag is set without it, and
    // a notification between Take()'s look at the flag and its going to sleep would otherwise be
    // lost until the time limit.
    std::lock_guard<std::mutex> hold(m_lock);
    m_changed.notify_all();
  }
  // Waits for a delivery (up to the limit, or until the job stops) and takes the image over.
  std::vector<unsigned char> Take(DWORD limitMs, const std::atomic<bool>& abort) {
    std::unique_lock<std::mutex> hold(m_lock);
    // Returns at once for an image that came before the wait. The time limit and an abort both
    // give an empty vector unless an image is there; the caller tells them apart by the abort
    // flag.
    m_changed.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return m_delivered || abort.load(); });
    std::vector<unsigned char> image;
    if (m_bytes) image.assign(m_bytes, m_bytes + m_size);
    std::free(m_bytes);
    m_bytes = nullptr;
    m_size = 0;
    m_delivered = false;
    return image;
  }

private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  unsigned char* m_bytes = nullptr;  // C heap, owned; guarded by m_lock
  size_t m_size = 0;
  bool m_delivered = false;
};

// Hooks the radio client's firmware event for as long as it lives.
class RadioEventReceiver {
public:
  // The hook keeps a reference to the slot, so the slot must outlive the receiver. With no radio
  // client nothing is hooked.
  RadioEventReceiver(lumetra::IRadio* radio, FirmwareSlot& slot) : m_radio(radio) {
    if (m_radio)
      m_cookie = m_radio->OnFirmwareReady.Hook([&slot](unsigned char* bytes, int size) { slot.Deliver(bytes, size); });
  }
  ~RadioEventReceiver() {
    if (m_radio) m_radio->OnFirmwareReady.Unhook(m_cookie);
  }

private:
  lumetra::IRadio* m_radio;
  int32_t m_cookie = 0;
};

// Shared by the window's thread and the recovery threads. The setup fills in the plain fields
// before a recovery can start, and the teardown clears app and mutex after the threads have ended,
// so they are read without a lock.
struct Module {
  lumetra::IApp* app = nullptr;
  lumetra::IRadio* radio = nullptr;
  HWND callerWindow = nullptr;
  unsigned int number = 0;
  StartPredicate predicate;
  StatusCallback status;
  CompletionCallback completion;
  HWND hidden = nullptr;
  HANDLE mutex = nullptr;
  FirmwareSlot firmware;
  std::unique_ptr<RadioEventReceiver> receiver;
  std::vector<std::shared_ptr<RecoveryJob>> jobs;  // the window's thread only
  std::atomic<DWORD> firmwareWaitMs{600000};
};

Module& M() {
  static Module* module = new Module;  // recovery threads may still be ending at exit
  return *module;
}

void Log(const std::wstring& line) {
  if (lumetra::IApp* app = M().app) app->GetLogStream(lumetra::IApp::LOGGER_DIAG) << line << L"\n";
}
std::wstring Code(HRESULT hr) { return std::to_wstring(static_cast<long>(hr)); }

void Status(const std::wstring& text) {
  Log(text);
  if (M().status) M().status(text);
}

// Ends the recovery by exception: Run() catches it and appends its display text to the failure
// status. The message is empty where the log already holds the details.
[[noreturn]] void Fail(HRESULT hr, const std::wstring& message) { LUMETRA_THROW_HR(hr, message); }
[[noreturn]] void Fail(const std::wstring& message) { Fail(E_FAIL, message); }

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

const wchar_t* CommandName(DWORD command) {
  switch (command) {
    case CMD_GET_DEVICE_STATUS:
      return L"CMD_GET_DEVICE_STATUS";
    case CMD_GET_CERTIFICATE:
      return L"CMD_GET_CERTIFICATE";
    case CMD_FORMAT_NAND:
      return L"CMD_FORMAT_NAND";
    case CMD_FIRMWARE_TRANSFER:
      return L"CMD_FIRMWARE_TRANSFER";
    case CMD_FIRMWARE_UPGRADE:
      return L"CMD_FIRMWARE_UPGRADE";
    case CMD_FIRMWARE_EXTRACT:
      return L"CMD_FIRMWARE_EXTRACT";
    default:
      return L"CMD_DEVICE_REBOOT";
  }
}

HRESULT SendUsbCommand(DWORD length, HANDLE pipe, DWORD command) {
  uint8_t packet[kUsbPacketSize];
  BuildUsbCommand(length, command, packet);
  DWORD written = 0;
  // A failed write is only logged here; the verdict rests on the byte count, which stays 0 if
  // nothing was written, so a partial packet is a failure too.
  if (!WriteFile(pipe, packet, kUsbPacketSize, &written, nullptr)) Log(L"Write to USB failed");
  if (written != kUsbPacketSize) {
    Log(L"Error writing COMMAND to the USB port");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT GetUsbResponse(UsbPacket& packet, HANDLE pipe) {
  uint8_t bytes[kUsbPacketSize] = {};
  DWORD read = 0;
  packet = UsbPacket{};
  if (!ReadFile(pipe, bytes, kUsbPacketSize, &read, nullptr)) Log(L"Read from USB failed");
  if (read == 0) {
    Log(L"Error reading RESPONSE from the USB port");
    return E_FAIL;
  }
  if (ReadUsbResponse(bytes, read, packet) != ResponseFault::None) {
    Log(L"Invalid USB response");
    return E_FAIL;
  }
  return S_OK;
}

// The two pipes of one recovery, closed however it ends.
struct Pipes {
  HANDLE read = INVALID_HANDLE_VALUE;
  HANDLE write = INVALID_HANDLE_VALUE;
  void Close() {
    if (read != INVALID_HANDLE_VALUE) CloseHandle(read);
    if (write != INVALID_HANDLE_VALUE) CloseHandle(write);
    // Marks the handles as closed, since Run() closes the pipes itself and the destructor comes
    // here again.
    read = write = INVALID_HANDLE_VALUE;
  }
  ~Pipes() { Close(); }
};

HANDLE OpenPipe(const std::wstring& deviceName, const wchar_t* pipe, DWORD access) {
  std::wstring path = deviceName + L"\\" + pipe;
  Log(L"strCompleteDeviceName = (" + path + L")");
  HANDLE handle = CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Log(L"Failed to open (" + path + L") = " + std::to_wstring(GetLastError()));
  return handle;
}

class Recovery {
public:
  Recovery(const std::wstring& deviceName, const RecoveryJob& job) : m_name(deviceName), m_job(job) {}

  // Returns S_FALSE when the start is declined, with no status and no completion call. Otherwise
  // the completion is called once, S_OK means that the player confirmed the reboot, and a caught
  // fault becomes E_FAIL, its own code going only to the log.
  HRESULT Run() {
    Module& m = M();
    if (m.predicate && !m.predicate()) {
      Log(L"USB recovery declined");
      return S_FALSE;
    }
    // Drops an image left by an earlier recovery, for instance one that came after its time limit,
    // so that Take() cannot hand it to this player.
    m.firmware.Clear();
    lumetra::settings::CGlobalSettings settings(KEY_READ);
    std::wstring localFile = settings.FindString(L"FIRMWARE_UPDATE", L"");
    HRESULT result = S_OK;
    try {
      Steps(localFile);
      m_pipes.Close();
      if (m.completion) m.completion();
      result = m_rebootOk ? S_OK : E_FAIL;
    } catch (const lumetra::err::CException& e) {
      Log(L"ToggleUsbRecovery: (" + Code(e.GetErrorCodeHresult()) + L") " + e.GetErrorString());
      std::wstring display = e.GetDisplayString();
      Status(std::wstring(L"Lumetra Portable Recovery failed") + (display.empty() ? L"" : L": " + display));
      m_pipes.Close();
      if (m.completion) m.completion();
      result = E_FAIL;
    }
    return result;
  }

private:
  // Turns a removal into a failure at the next transfer; one already under way is not interrupted
  // and has to end by itself.
  void CheckStillThere() {
    if (m_job.abort) Fail(E_ABORT, L"Lumetra Portable was removed");
  }
  void Send(DWORD length, DWORD command, bool logged) {
    CheckStillThere();
    HRESULT hr = SendUsbCommand(length, m_pipes.write, command);
    if (FAILED(hr)) {
      if (logged) Log(std::wstring(L"SendUsbCommand( ") + CommandName(command) + L" ) failed: " + Code(hr));
      Fail(hr, L"");
    }
  }
  UsbPacket Receive(DWORD command, bool named) {
    CheckStillThere();
    UsbPacket packet;
    HRESULT hr = GetUsbResponse(packet, m_pipes.read);
    if (FAILED(hr)) {
      if (named)
        Log(std::wstring(L"GetUsbResponse( ") + CommandName(command) + L" ) failed: " + Code(hr));
      else
        Log(L"Error reading RESPONSE from the USB port");
      Fail(hr, L"");
    }
    return packet;
  }
  // Progress responses until 100, each reported; a device that never gets there is a fault.
  void UntilComplete(DWORD command, bool named, const std::wstring& label) {
    // After 1000 reports below 100 the step fails, so a device stuck at 50 cannot hold the
    // recovery mutex for ever.
    for (int i = 0; i < kMaxResponsesPerStep; ++i) {
      UsbPacket packet = Receive(command, named);
      Status(label + L" (" + std::to_wstring(packet.progress) + L"%)");
      if (packet.progress >= 100) return;
    }
    Fail(std::wstring(L"No end to ") + CommandName(command));
  }

  // Returns an image of 1 to kMaxImageSize bytes or throws, so Steps() needs no check of its own.
  // A named local file rules out the radio client, even if the file cannot be opened.
  std::vector<unsigned char> ObtainImage(const std::wstring& localFile) {
    Module& m = M();
    Status(L"Downloading Lumetra Portable firmware");
    std::vector<unsigned char> image;
    if (!localFile.empty()) {
      if (FILE* file = _wfopen(localFile.c_str(), L"rb")) {
        std::vector<unsigned char> chunk(kLocalChunk);
        size_t n;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
          image.insert(image.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
          if (image.size() > kMaxImageSize) break;
        }
        std::fclose(file);
        if (image.empty()) Fail(L"Firmware file has a file size of zero");
      } else {
        Fail(L"Firmware download error");
      }
    } else if (m.radio) {
      image = m.firmware.Take(m.firmwareWaitMs.load(), m_job.abort);
      // Comes before the check for an empty image, so a removal during the wait is reported as
      // such and not as a download error.
      CheckStillThere();
      if (image.empty()) Fail(L"Firmware download error");
    } else {
      Fail(L"Firmware download error");  // no radio client to ask
    }
    if (image.size() > kMaxImageSize) Fail(L"Firmware image too large");
    return image;
  }

  // Walks through the seven commands in order; each must be answered as expected before the next
  // goes out, and a deviation throws. Up to the format command a failure has erased nothing, so
  // the readiness, the certificate and the image are all dealt with before it.
  void Steps(const std::wstring& localFile) {
    Module& m = M();
    m_pipes.read = OpenPipe(m_name, L"PIPE00", GENERIC_READ);
    if (m_pipes.read == INVALID_HANDLE_VALUE) Fail(L"Unable to open USB pipe to read");
    m_pipes.write = OpenPipe(m_name, L"PIPE01", GENERIC_WRITE);
    if (m_pipes.write == INVALID_HANDLE_VALUE) Fail(L"Unable to open USB pipe to write");

    Status(L"Checking whether your Lumetra Portable is ready");
    Send(0, CMD_GET_DEVICE_STATUS, true);
    UsbPacket packet = Receive(CMD_GET_DEVICE_STATUS, true);
    if (packet.status != 0) Fail(L"Device Not Ready: " + std::to_wstring(packet.status));
    Status(L"Your Lumetra Portable is ready");

    Send(0, CMD_GET_CERTIFICATE, true);
    packet = Receive(CMD_GET_CERTIFICATE, true);
    if (packet.status != 2) Fail(L"Failed to get device certificate: " + std::to_wstring(packet.status));
    Log(L"Got device certificate");
    // The certificate comes as raw bytes behind the response on the same pipe. It has to be read
    // completely, or the rest would be taken for the next response packet. The length is checked
    // before the buffer is sized by it: a claim of 2147483632 bytes ends here.
    if (CertificateFollows(packet)) {
      if (!CertificateLengthAcceptable(packet)) Fail(L"Device certificate too long: " + std::to_wstring(packet.length));
      m_certificate.assign(packet.length, 0);
      DWORD read = 0;
      if (!ReadFile(m_pipes.read, m_certificate.data(), packet.length, &read, nullptr) || read != packet.length)
        Fail(L"Failed to read in device certificate");
    }

    // The image is in hand before anything on the player is erased.
    if (localFile.empty() && m.radio) m.radio->FetchDeviceFirmware();
    std::vector<unsigned char> image = ObtainImage(localFile);
    const uint64_t size = image.size();

    Status(L"Erasing your Lumetra Portable");
    Send(0, CMD_FORMAT_NAND, true);
    UntilComplete(CMD_FORMAT_NAND, true, L"Erasing your Lumetra Portable");

    Status(L"Sending firmware to Lumetra Portable");
    CheckStillThere();
    HRESULT hr = SendUsbCommand(static_cast<DWORD>(size), m_pipes.write, CMD_FIRMWARE_TRANSFER);
    if (FAILED(hr)) {
      Log(L"SendUsbCommand( CMD_FIRMWARE_TRANSFER, " + std::to_wstring(size) + L" ) failed: " + Code(hr));
      Fail(hr, L"");
    }
    // For 10000 bytes, sent goes 4096, 8192, 10000 with a last piece of 1808, reported as 40, 81
    // and 100 percent. A short write is a failure and not retried, so sent can grow by the whole
    // piece.
    for (uint64_t sent = 0; sent < size;) {
      CheckStillThere();
      DWORD piece = static_cast<DWORD>(std::min<uint64_t>(kWriteChunk, size - sent));
      DWORD written = 0;
      if (!WriteFile(m_pipes.write, image.data() + sent, piece, &written, nullptr) || written != piece)
        Fail(L"Writing to the USB port failed");
      sent += piece;
      Status(L"Sending firmware to Lumetra Portable (" + std::to_wstring(PercentOf(sent, size)) + L"%)");
    }
    packet = Receive(CMD_FIRMWARE_TRANSFER, false);
    if (packet.status != 6) Fail(L"Failed to transfer the firmware file");
    Log(L"Got the firmware file OK");

    Status(L"Decoding firmware");
    Send(0, CMD_FIRMWARE_UPGRADE, true);
    // The loop ends by bytes, not by the reported percentage: of 10000 bytes, a response for 3333
    // leaves 6667. ObtainImage() never returns an empty image, so at least one response is read;
    // 1000 responses that do not finish the image are a fault.
    uint64_t remaining = size;
    bool done = remaining == 0;
    for (int i = 0; !done; ++i) {
      if (i == kMaxResponsesPerStep) Fail(L"No end to CMD_FIRMWARE_UPGRADE");
      packet = Receive(CMD_FIRMWARE_UPGRADE, false);
      if (!ApplyDecodeResponse(packet, size, remaining, done))
        Fail(L"Decoded length beyond the image: " + std::to_wstring(packet.length));
      std::wstring progress = std::to_wstring(packet.progress);
      Log(L"Decoding firmware file [" + progress + L"%] completed");
      Status(L"Decoding firmware (" + progress + L"%)");
    }

    Status(L"Extracting firmware");
    Send(0, CMD_FIRMWARE_EXTRACT, false);
    UntilComplete(CMD_FIRMWARE_EXTRACT, false, L"Extracting firmware");

    Status(L"Rebooting Lumetra Portable");
    Send(0, CMD_DEVICE_REBOOT, false);
    packet = Receive(CMD_DEVICE_REBOOT, false);
    // A status other than 12 throws nothing: Run() goes its normal way, calls the completion once
    // and returns E_FAIL.
    m_rebootOk = packet.status == 12;
    Status(std::wstring(L"Lumetra Portable Recovery ") + (m_rebootOk ? L"succeeded" : L"failed"));
  }

  const std::wstring m_name;
  const RecoveryJob& m_job;
  Pipes m_pipes;
  std::vector<unsigned char> m_certificate;  // kept until the recovery ends
  bool m_rebootOk = false;
};

// Both the USB class and the hardware id must match, which turns away other devices and other
// functions of the same player.
bool IsLumetraPortableUsbRecovery(HDEVINFO set, SP_DEVINFO_DATA* device) {
  std::wstring classGuid, hardwareId;
  bool ok = lumetra::portable::ReadDeviceClassAndHardwareId(M().app, set, device, classGuid, hardwareId) &&
            classGuid == kUsbClassGuid && hardwareId.compare(0, std::wcslen(kHardwareIdPrefix), kHardwareIdPrefix) == 0;
  if (!ok) Log(L"IsLumetraPortableUsbRecovery Failed");
  return ok;
}

// Turns the arrival's device name into an instance id and looks that up among the USB devices. A
// device that is not found or is no recovering player gives S_OK and not an error, since arrivals
// of other USB devices come through here as well.
HRESULT HandleUsbRecovery(const wchar_t* name, WPARAM event, const RecoveryJob& job) {
  if (!name) {
    Log(L"lpszDbccName is NULL to HandleUsbRecovery(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  if (!*name) {
    Log(std::wstring(L"wcslen( '") + name + L"' ) == 0 to HandleUsbRecovery(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  wchar_t instanceId[lumetra::portable::kDeviceTextSize];
  HRESULT hr = lumetra::portable::ParseOutPnPInstanceId(M().app, name, instanceId, lumetra::portable::kDeviceTextSize);
  if (FAILED(hr)) {
    Log(L"ParseOutPnPInstanceId() Failed: " + Code(hr));
    return hr;
  }
  // For an arrival only devices now present are listed, so one unplugged while its thread waited
  // for the mutex is not found.
  DWORD flags = DIGCF_ALLCLASSES | (event == DBT_DEVICEARRIVAL ? DIGCF_PRESENT : 0);
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, flags);
  if (set == INVALID_HANDLE_VALUE) {
    Log(L"SetupDiGetClassDevsW() Failed -- no USB devices present");
    return E_FAIL;
  }
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  hr = lumetra::portable::FindDevice(M().app, set, instanceId, &device);
  if (hr != S_OK) {
    Log(std::wstring(L"FindDevice Failed for ") + instanceId);
    SetupDiDestroyDeviceInfoList(set);
    return S_OK;
  }
  bool recovery = IsLumetraPortableUsbRecovery(set, &device);
  SetupDiDestroyDeviceInfoList(set);
  if (!recovery) return S_OK;
  hr = Recovery(name, job).Run();  // HandleDevice, ToggleUsbRecovery
  if (FAILED(hr)) Log(L"HandleDevice Failed: " + Code(hr));
  return hr;
}

DWORD DeviceChangeThreadProc(LPVOID parameter) {
  // The parameter is a heap copy of the shared pointer, which this thread now owns and frees on
  // return.
  std::unique_ptr<std::shared_ptr<RecoveryJob>> owned(static_cast<std::shared_ptr<RecoveryJob>*>(parameter));
  std::shared_ptr<RecoveryJob> job = *owned;
  Log(L"Entering Device Change Thread");
  HANDLE mutex = M().mutex;
  // Arrivals queue here: a second player waits until the first recovery has ended.
  WaitForSingleObject(mutex, INFINITE);
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    Log(L"CoInitialize() Failed: " + Code(hr));
  } else {
    hr = HandleUsbRecovery(job->deviceName.c_str(), job->event, *job);
    CoUninitialize();
  }
  Log(L"Exiting Device Change Thread: " + Code(hr));
  ReleaseMutex(mutex);
  return FAILED(hr) ? 1 : 0;
}

// Closes the handles of threads that have ended; with wait, waits for every one first.
void ReapJobs(bool wait) {
  auto& jobs = M().jobs;
  for (auto it = jobs.begin(); it != jobs.end();) {
    if (wait || WaitForSingleObject((*it)->thread, 0) == WAIT_OBJECT_0) {
      WaitForSingleObject((*it)->thread, INFINITE);
      CloseHandle((*it)->thread);
      it = jobs.erase(it);
    } else {
      ++it;
    }
  }
}

void StopJobs(const std::wstring* deviceName) {
  // No name means all jobs. Names are compared in upper case, so a difference in case between
  // arrival and removal does not matter.
  for (auto& job : M().jobs)
    if (!deviceName || Upper(job->deviceName) == Upper(*deviceName)) job->abort = true;
  // A recovery waiting for its image sleeps in Take() and would notice the flag only at the time
  // limit. Another job woken along with it finds its own flag unset and waits on.
  M().firmware.Wake();
}

std::wstring BroadcastName(LPARAM lParam) {
  auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
  // The name is bounded by the size the record states, then by kDeviceTextSize - 1, and it ends
  // earlier at a terminator. With two-byte characters, 40 bytes beyond the offset give room for
  // 20; a record without room gives an empty name, which HandleUsbRecovery() refuses.
  size_t room = record->dbcc_size > offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)
                    ? (record->dbcc_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(wchar_t)
                    : 0;
  room = std::min(room, lumetra::portable::kDeviceTextSize - 1);
  return std::wstring(record->dbcc_name, wcsnlen(record->dbcc_name, room));
}

LRESULT UsbRecoveryWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DEVICECHANGE: {
      Log(L"WM_DEVICECHANGE Message Received");
      auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
      if (wParam == DBT_DEVICEARRIVAL) {
        Log(L"DBT_DEVICEARRIVAL Reason Received");
        if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return TRUE;
        Log(L"DBT_DEVTYP_DEVICEINTERFACE Device Type");
        ReapJobs(false);
        auto job = std::make_shared<RecoveryJob>();
        job->deviceName = BroadcastName(lParam);
        job->event = wParam;
        Log(L"Spinning Device Change Thread...");
        auto* parameter = new std::shared_ptr<RecoveryJob>(job);
        job->thread = CreateThread(nullptr, 0, DeviceChangeThreadProc, parameter, 0, nullptr);
        if (!job->thread) {
          // The thread never started, so its copy of the pointer is still to be freed here.
          delete parameter;
          return TRUE;
        }
        // With a caller window the recovery runs beside the message loop and can be stopped by a
        // removal. Without one this call blocks until the thread ends, and the job never enters
        // the list.
        if (M().callerWindow) {
          M().jobs.push_back(job);
        } else {
          Log(L"Waiting for Device Change Thread to complete (no HWND to send message back on)...");
          WaitForSingleObject(job->thread, INFINITE);
          Log(L"Device Change Thread completed.");
          CloseHandle(job->thread);
        }
      } else if (wParam == DBT_DEVICEREMOVECOMPLETE) {
        Log(L"DBT_DEVICEREMOVECOMPLETE Reason Received");
        if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return TRUE;
        // Only the recovering player's own removal stops its recovery; the thread ends by
        // itself (its pipes are gone) and is reaped later, so this thread never waits here.
        std::wstring name = BroadcastName(lParam);
        StopJobs(&name);
        ReapJobs(false);
      }
      return TRUE;
    }
    case WM_DESTROY:
      // The flags go up before the wait, so the recoveries end at their next check instead of
      // running to the end.
      StopJobs(nullptr);
      ReapJobs(true);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

// Must run on a thread that serves messages, as the hidden window belongs to it. On success it
// returns CoInitialize()'s own result, so S_FALSE is a success too and callers test with
// SUCCEEDED. app is stored first because Log() goes through it.
HRESULT SetupUsbRecovery(lumetra::IApp* app, lumetra::IRadio* radio, HWND window, unsigned int number,
                         StartPredicate predicate, StatusCallback status, CompletionCallback completion) {
  Module& m = M();
  m.app = app;
  m.radio = radio;
  Log(L"Entering SetupUsbRecovery()");
  if (!m.mutex) m.mutex = CreateMutexW(nullptr, FALSE, nullptr);
  HRESULT result = CoInitialize(nullptr);
  if (FAILED(result)) {
    Log(L"CoInitialize() Failed: " + Code(result));
    TeardownUsbRecovery();
    return result;
  }
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = UsbRecoveryWndProc;
  windowClass.lpszClassName = kClassName;
  RegisterClassW(&windowClass);
  m.hidden = CreateWindowExW(0, kClassName, L"Hidden Window", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (!m.hidden) {
    Log(std::wstring(L"CreateWindowW() of USB Recovery Hidden Window Failed (") + kClassName + L")");
    TeardownUsbRecovery();
    return E_FAIL;
  }
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  if (!RegisterDeviceNotificationW(m.hidden, &filter, DEVICE_NOTIFY_WINDOW_HANDLE)) {
    Log(L"RegisterDeviceNotificationW() Failed");
    TeardownUsbRecovery();
    return E_FAIL;
  }
  m.receiver = std::make_unique<RadioEventReceiver>(radio, m.firmware);
  m.callerWindow = window;
  m.number = number;
  m.predicate = std::move(predicate);
  m.status = std::move(status);
  m.completion = std::move(completion);
  Log(L"Exiting SetupUsbRecovery()");
  return result;
}

// Has to be called on the thread of the hidden window, since DestroyWindow() works only there.
HRESULT TeardownUsbRecovery() {
  Module& m = M();
  Log(L"Entering TeardownUsbRecovery()");
  m.receiver.reset();
  // Recoveries stopped here still report their failure and call the completion, so the callbacks
  // must stay usable until this returns and must not wait for this thread. app and mutex go only
  // afterwards, as the threads use both to their end.
  if (m.hidden) DestroyWindow(m.hidden);  // waits for the recoveries (WM_DESTROY)
  m.hidden = nullptr;
  UnregisterClassW(kClassName, nullptr);
  CoUninitialize();
  Log(L"Exiting TeardownUsbRecovery()");
  m.app = nullptr;
  if (m.mutex) CloseHandle(m.mutex);
  m.mutex = nullptr;
  m.firmware.Clear();
  return S_OK;
}

// Counts for the next wait; one already under way keeps the limit it began with.
void SetFirmwareWaitLimit(DWORD milliseconds) { M().firmwareWaitMs = milliseconds; }

}  // namespace lumetra::usbrecovery
