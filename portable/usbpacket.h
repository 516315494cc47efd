// The 24-byte packets of a player in recovery mode: six little-endian 32-bit words (magic,
// length, progress, status, data kind, command).
#pragma once

#include <win/base.h>

#include <cstddef>
#include <cstdint>

namespace lumetra::usbrecovery {

constexpr DWORD kUsbMagic = 0x7D5E0108;
constexpr size_t kUsbPacketSize = 24;
constexpr DWORD kDataKindCertificate = 1;
constexpr DWORD kDataKindDecoded = 2;
// The most certificate bytes a recovery reads; a longer announcement is a fault of the device.
constexpr DWORD kMaxCertificateLength = 64 * 1024;

enum UsbCommand : DWORD {
  CMD_GET_DEVICE_STATUS = 1,
  CMD_GET_CERTIFICATE = 2,
  CMD_FORMAT_NAND = 3,
  CMD_FIRMWARE_TRANSFER = 4,
  CMD_FIRMWARE_UPGRADE = 5,
  CMD_FIRMWARE_EXTRACT = 6,
  CMD_DEVICE_REBOOT = 7,
};

struct UsbPacket {
  DWORD magic = 0;
  DWORD length = 0;
  DWORD progress = 0;
  DWORD status = 0;
  DWORD kind = 0;
  DWORD command = 0;
};

// A command packet: length 24 when the given length is 0.
void BuildUsbCommand(DWORD length, DWORD command, uint8_t out[kUsbPacketSize]);

enum class ResponseFault { None, Short, Magic };
// Reads a response from the bytes one read gave; the packet is cleared first.
ResponseFault ReadUsbResponse(const uint8_t* bytes, size_t count, UsbPacket& packet);

// One decode response against the bytes not yet decoded: subtracts a decoded length (data kind
// 2) from remaining; false when the device claims more than remains. done: the image is decoded.
bool ApplyDecodeResponse(const UsbPacket& packet, uint64_t imageSize, uint64_t& remaining, bool& done);

// Whether a certificate follows the certificate response, and whether its length is acceptable.
bool CertificateFollows(const UsbPacket& packet);
bool CertificateLengthAcceptable(const UsbPacket& packet);

// "sent x 100 / size" in 64 bits.
DWORD PercentOf(uint64_t part, uint64_t whole);

}  // namespace lumetra::usbrecovery
