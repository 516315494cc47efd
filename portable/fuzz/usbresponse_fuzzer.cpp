// libFuzzer target of the recovery response reader: the input is what a player in recovery mode
// sends back, cut into 24-byte responses that run through the reader and the recovery's checks
// (certificate length, decode accounting against a 10,000-byte image, progress).
#include "portable/usbpacket.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumetra::usbrecovery;
  const uint64_t image = 10000;
  uint64_t remaining = image;
  for (size_t at = 0; at < size; at += kUsbPacketSize) {
    UsbPacket packet;
    size_t count = size - at < kUsbPacketSize ? size - at : kUsbPacketSize;
    if (ReadUsbResponse(data + at, count, packet) != ResponseFault::None) continue;
    if (CertificateFollows(packet) && !CertificateLengthAcceptable(packet) && packet.length <= kMaxCertificateLength)
      __builtin_trap();
    bool done = false;
    uint64_t before = remaining;
    if (ApplyDecodeResponse(packet, image, remaining, done) && remaining > before) __builtin_trap();
    if (PercentOf(image - remaining, image) > 100) __builtin_trap();
    if (done) remaining = image;
  }
  return 0;
}
