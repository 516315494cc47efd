// Inside the libmtp back end: a player's vendor operations with the data phase the player
// answers with (libmtp's custom operation sends an operation without one, and its PTP layer is
// not part of what Debian's libmtp gives), run as PTP transactions over USB: the command
// container on the bulk-out pipe, then a data container and the response on the bulk-in pipe.
#pragma once

#include <win/mswmdm.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumetra::device::mtp {

// The bulk pipes of a player's MTP interface.
class PtpPipe {
public:
  virtual ~PtpPipe() = default;
  // Writes the bytes to the bulk-out endpoint: whether all of them went.
  virtual bool Send(const std::string& bytes) = 0;
  // One transfer from the bulk-in endpoint, up to max bytes (none is a zero-length packet);
  // false on failure.
  virtual bool Receive(std::string& bytes, size_t max) = 0;
  // After a transaction that failed once its command went: clears the halt on both endpoints
  // and reads and drops what the player still sends on bulk-in until it is quiet, so the next
  // operation on the pipes (libmtp's) starts in step; false when that fails.
  virtual bool Resync() = 0;
};

// The pipes of the player at bus/devnum, over the usbfs file libmtp holds open for it and the
// interface libmtp claimed on it; null when there is none. Used under LibmtpLock only, so no
// libmtp transfer runs meanwhile.
std::unique_ptr<PtpPipe> OpenUsbfsPipe(uint32_t bus, uint8_t devnum);

struct PtpReply {
  uint16_t code = 0;
  std::vector<uint32_t> params;
  std::string data;         // the data phase from the player, as much as was kept
  uint64_t dataLength = 0;  // the bytes of data the player sent
};

// One transaction: the operation with its parameters (at most five), then the data the player
// sends (at most maxData bytes are kept; the rest is read and dropped) and its response.
// S_OK when the response came, whatever its code; E_FAIL when the pipes failed or the player
// answered out of turn, and the pipes were put back in step; WMDM_E_INTERFACEDEAD when they
// could not be (the caller closes the player).
HRESULT RunTransaction(PtpPipe& pipe, uint32_t transaction, uint16_t code, const std::vector<uint32_t>& params,
                       size_t maxData, PtpReply& reply);

// IOCTL_MTP_CUSTOM_COMMAND on the pipes: the MTP_COMMAND_DATA_IN block in, the
// MTP_COMMAND_DATA_OUT reply out: the size of the data the player sent, and as much of the data
// as the room of *outSize holds (a caller that offered less room than the size sees it so).
HRESULT CustomCommand(PtpPipe& pipe, uint32_t transaction, const BYTE* in, DWORD inSize, BYTE* out, DWORD* outSize);

}  // namespace lumetra::device::mtp
