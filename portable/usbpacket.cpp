/*
 * Builds command packets and judges responses without touching a pipe or keeping state, so the
 * caller does the transfers and carries the remaining byte count from one decode response to the
 * next.
 */
#include "portable/usbpacket.h"

#include <cstring>

namespace lumetra::usbrecovery {
namespace {

void Put(uint8_t* at, DWORD value) {
  // Lowest byte first on any host: 0x7D5E0108 goes out as 08 01 5E 7D.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
DWORD Get(const uint8_t* at) {
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 | static_cast<DWORD>(at[2]) << 16 |
         static_cast<DWORD>(at[3]) << 24;
}

}  // namespace

void BuildUsbCommand(DWORD length, DWORD command, uint8_t out[kUsbPacketSize]) {
  std::memset(out, 0, kUsbPacketSize);
  Put(out, kUsbMagic);
  Put(out + 4, length == 0 ? static_cast<DWORD>(kUsbPacketSize) : length);
  Put(out + 20, command);
}

ResponseFault ReadUsbResponse(const uint8_t* bytes, size_t count, UsbPacket& packet) {
  packet = UsbPacket{};
  if (!bytes || count < kUsbPacketSize) return ResponseFault::Short;
  packet.magic = Get(bytes);
  packet.length = Get(bytes + 4);
  packet.progress = Get(bytes + 8);
  packet.status = Get(bytes + 12);
  packet.kind = Get(bytes + 16);
  packet.command = Get(bytes + 20);
  return packet.magic == kUsbMagic ? ResponseFault::None : ResponseFault::Magic;
}

bool ApplyDecodeResponse(const UsbPacket& packet, uint64_t imageSize, uint64_t& remaining, bool& done) {
  done = false;
  // A length equal to the whole image ends the decoding, whatever the data kind.
  if (packet.length == imageSize) {
    remaining = 0;
    done = true;
    return true;
  }
  if (packet.length != 0 && packet.kind == kDataKindDecoded) {
    // Checked before subtracting, as the unsigned count would wrap.
    if (packet.length > remaining) return false;
    remaining -= packet.length;
  }
  done = remaining == 0;
  return true;
}

bool CertificateFollows(const UsbPacket& packet) {
  // A length of 24 is just the packet itself, with no certificate behind it.
  return packet.kind == kDataKindCertificate && packet.length != kUsbPacketSize;
}

bool CertificateLengthAcceptable(const UsbPacket& packet) { return packet.length <= kMaxCertificateLength; }

// An empty whole counts as complete, which avoids dividing by zero.
DWORD PercentOf(uint64_t part, uint64_t whole) { return whole == 0 ? 100 : static_cast<DWORD>(part * 100 / whole); }

}  // namespace lumetra::usbrecovery
