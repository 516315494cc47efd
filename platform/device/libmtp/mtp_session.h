// Inside the libmtp back end: one session per opened player, the one lock that every libmtp
// call of the process runs under (libmtp and its USB layer keep per-device state that is not
// safe across threads, and a look at the bus probes the bus the transfers use), and the
// tables between libmtp's file types and MTP format codes.
//
// A session outlives its player: the COM objects of a player hold it, and once udev, a look at
// the bus or a failing call finds the player gone every call on them answers WMDM_E_INTERFACEDEAD.
#pragma once

#include <win/mswmdm.h>

#include "platform/device/libmtp/mtp_vendor.h"

#include <libmtp.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::device::mtp {

// Every libmtp call runs under this lock; progress callbacks made inside a call may re-enter
// the back end on the same thread, hence recursive.
std::recursive_mutex& LibmtpLock();

struct Session {
  LIBMTP_mtpdevice_t* device = nullptr;  // null once the player is gone (guarded by LibmtpLock)
  uint32_t bus = 0;
  uint8_t devnum = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::wstring vendorName;   // from libmtp's device table, may be empty
  std::wstring productName;  // likewise
  std::wstring serial;
  std::wstring canonicalName;
  // Vendor operations carry transaction ids of their own range: libmtp's count is its own.
  uint32_t vendorTransaction = 0x80000000u;

  bool Alive() const { return device != nullptr; }
};
using SessionPtr = std::shared_ptr<Session>;

// Under LibmtpLock: the result of a failed libmtp call on the session. A player that no longer
// answers on the bus is closed (and its removal posted): WMDM_E_INTERFACEDEAD; a full storage
// WMDM_E_STORAGEFULL; anything else E_FAIL. The device's error stack is cleared.
HRESULT FailureOf(const SessionPtr& session);
// Under LibmtpLock: closes the session's player and posts its removal (once).
void Close(const SessionPtr& session);

// libmtp's strings are UTF-8; they are freed with free().
std::wstring TakeText(char* text);
std::wstring FromLibmtp(const char* text);
std::string ToLibmtp(const std::wstring& text);

// MTP object format codes and libmtp's file types.
DWORD FormatOf(LIBMTP_filetype_t type);
LIBMTP_filetype_t TypeOfFormat(DWORD format);
// By the file name's extension; LIBMTP_FILETYPE_UNKNOWN when it tells nothing.
LIBMTP_filetype_t TypeOfName(const std::wstring& name);
const wchar_t* MimeOf(LIBMTP_filetype_t type);  // null for types without one

// Text out-parameters: WMDM_E_BUFFERTOOSMALL when the text and its NUL do not fit.
HRESULT CopyText(const std::wstring& text, LPWSTR out, UINT maxChars);
// A CoTaskMemAlloc'd copy of the text (null when memory runs out).
WCHAR* TaskText(const std::wstring& text);

// The objects of one player (mtp_storage.cpp): a storage's top level (objectId 0) or an object.
// Under LibmtpLock; null when the session is closed or the object cannot be read.
IWMDMStorage* MakeStorage(const SessionPtr& session, uint32_t storageId, uint32_t objectId);
// An enumerator over storages made already; it takes over their references.
IWMDMEnumStorage* MakeStorageEnum(const SessionPtr& session, std::vector<IWMDMStorage*> storages);
// A send under way, as its line in the player's record of sends holds it: the parent, the
// object's name, and the objects of that name there before the send (an overwrite's old file),
// which are never taken for the one it left cut short.
struct PendingSend {
  uint32_t storage = 0;
  uint32_t parent = 0;
  std::vector<uint32_t> spared;
  std::string name;  // UTF-8, no line break
};
std::string SendLine(const PendingSend& send);
std::optional<PendingSend> ParseSendLine(const std::string& line);  // none for a line it cannot read
// An object of the send's parent on the player.
struct PlayerObject {
  uint32_t id = 0;
  std::string name;
  bool folder = false;
};
// The objects a send that did not end left behind: those of its name that it did not spare.
std::vector<uint32_t> PartialsOf(const PendingSend& send, const std::vector<PlayerObject>& objects);
// Under LibmtpLock, once the player is opened: what sends cut short (the program stopped, the
// player pulled out) left on it is deleted (mtp_storage.cpp).
void RemovePartialSends(const Session& session);
// The player itself (mtp_device.cpp).
IWMDMDevice* MakeDevice(const SessionPtr& session);

// The way to the players on the bus: libmtp's own, unless a test puts a stand-in in its place
// (SetBus; null puts libmtp's back). Its calls run under LibmtpLock.
class Bus {
public:
  virtual ~Bus() = default;
  // The players on the bus now; false when the bus cannot be read.
  virtual bool Detect(std::vector<LIBMTP_raw_device_t>& found) = 0;
  // The player opened, and its serial number; null when it does not open.
  virtual LIBMTP_mtpdevice_t* Open(LIBMTP_raw_device_t& raw, std::wstring& serial) = 0;
  virtual void Release(LIBMTP_mtpdevice_t* device) = 0;
  // The bulk pipes of the opened player, for vendor operations (mtp_vendor.h); null when
  // there are none.
  virtual std::unique_ptr<PtpPipe> Pipe(const Session& session) = 0;
  // The player was opened and its session made: what a send cut short left on it goes.
  virtual void Opened(const Session& session) = 0;
};
void SetBus(Bus* bus);
// Under LibmtpLock: the session's pipes through the bus it was opened on.
std::unique_ptr<PtpPipe> PipeOf(const Session& session);
// Lets the player go through the bus it was opened on.
void ReleaseDevice(LIBMTP_mtpdevice_t* device);
// Ends the watch of udev's plug events for good (the process ends).
void StopWatching();

// The object id libmtp takes for "the top level of a storage".
constexpr uint32_t kTopLevel = LIBMTP_FILES_AND_FOLDERS_ROOT;

}  // namespace lumetra::device::mtp
