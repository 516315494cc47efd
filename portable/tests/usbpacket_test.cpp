// The recovery packets and the instance ids of USB device names.
#include "portable/usbpacket.h"
#include "portable/pnpdevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumetra::usbrecovery {
namespace {

// Lays out each word with its lowest byte first by shifting, so the expected bytes do not depend
// on the machine's byte order: 24 becomes 18 00 00 00 in hexadecimal.
std::vector<uint8_t> Words(std::initializer_list<DWORD> words) {
  std::vector<uint8_t> bytes;
  for (DWORD w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return bytes;
}

TEST(UsbPacket, CommandsAreLittleEndianWithLength24ForNone) {
  uint8_t packet[kUsbPacketSize];
  // A length of 0 is sent as 24, the size of the packet itself: six words of four bytes. The
  // command goes into the last word.
  BuildUsbCommand(0, CMD_FORMAT_NAND, packet);
  EXPECT_EQ(std::vector<uint8_t>(packet, packet + kUsbPacketSize), Words({kUsbMagic, 24, 0, 0, 0, 3}));
  // The buffer still holds the previous command, so the full comparison also shows that every word
  // is written anew.
  BuildUsbCommand(10000, CMD_FIRMWARE_TRANSFER, packet);
  EXPECT_EQ(std::vector<uint8_t>(packet, packet + kUsbPacketSize), Words({kUsbMagic, 10000, 0, 0, 0, 4}));
}

TEST(UsbPacket, ResponsesAreReadOrRejected) {
  struct Row {
    const char* label;
    std::vector<uint8_t> bytes;
    ResponseFault fault;
    DWORD length, progress, status, kind;
  };
  // A wrong magic is reported but the fields are filled all the same, whereas 23 bytes, one too
  // few, leave them all zero. The last word, 99 in the good row, has no influence.
  const Row rows[] = {
      {"good", Words({kUsbMagic, 7, 50, 6, 2, 99}), ResponseFault::None, 7, 50, 6, 2},
      {"wrong magic", Words({0x0108D57E, 7, 50, 6, 2, 0}), ResponseFault::Magic, 7, 50, 6, 2},
      {"short", std::vector<uint8_t>(23, 0xFF), ResponseFault::Short, 0, 0, 0, 0},
      {"empty", {}, ResponseFault::Short, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    UsbPacket packet;
    packet.status = 1234;  // cleared by the read
    EXPECT_EQ(ReadUsbResponse(row.bytes.data(), row.bytes.size(), packet), row.fault);
    EXPECT_EQ(packet.length, row.length);
    EXPECT_EQ(packet.progress, row.progress);
    EXPECT_EQ(packet.status, row.status);
    EXPECT_EQ(packet.kind, row.kind);
  }
}

TEST(UsbPacket, DecodeResponsesCannotClaimMoreThanRemains) {
  struct Row {
    const char* label;
    uint64_t remaining;
    DWORD length, kind;
    bool accepted, done;
    uint64_t after;
  };
  // 10000 less 3333 leaves 6667. A length equal to the whole image, 10000, is accepted as finished
  // even with 5000 remaining; otherwise a length above the remainder, such as 101 against 100, is
  // refused and the count stays as it was.
  const Row rows[] = {
      {"part", 10000, 3333, kDataKindDecoded, true, false, 6667},
      {"rest", 3334, 3334, kDataKindDecoded, true, true, 0},
      {"whole image at once", 5000, 10000, kDataKindDecoded, true, true, 0},
      {"beyond what remains", 100, 101, kDataKindDecoded, false, false, 100},
      {"other kind counts nothing", 5000, 10, 0, true, false, 5000},
      {"zero length", 5000, 0, kDataKindDecoded, true, false, 5000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    UsbPacket packet;
    packet.length = row.length;
    packet.kind = row.kind;
    uint64_t remaining = row.remaining;
    bool done = false;
    EXPECT_EQ(ApplyDecodeResponse(packet, 10000, remaining, done), row.accepted);
    EXPECT_EQ(done, row.done);
    EXPECT_EQ(remaining, row.after);
  }
}

TEST(UsbPacket, CertificateLengthsAreBounded) {
  UsbPacket packet;
  packet.kind = kDataKindCertificate;
  // 24 is the size of the bare packet, so this length announces no certificate.
  packet.length = 24;
  EXPECT_FALSE(CertificateFollows(packet));
  packet.length = 100;
  EXPECT_TRUE(CertificateFollows(packet));
  EXPECT_TRUE(CertificateLengthAcceptable(packet));
  // The bound is a separate check from whether a certificate follows, so a caller needs both
  // before it reads that many bytes.
  packet.length = kMaxCertificateLength + 1;
  EXPECT_FALSE(CertificateLengthAcceptable(packet));
  packet.kind = 2;
  EXPECT_FALSE(CertificateFollows(packet));
}

TEST(UsbPacket, ProgressIsComputedIn64Bits) {
  // The fraction is cut off, not rounded: 409600 / 10000 is 40.96 and gives 40, and the next
  // line's 81.92 gives 81.
  EXPECT_EQ(PercentOf(4096, 10000), 40u);
  EXPECT_EQ(PercentOf(8192, 10000), 81u);
  EXPECT_EQ(PercentOf(10000, 10000), 100u);
  // 50 MB: sent x 100 no longer fits 32 bits
  EXPECT_EQ(PercentOf(50000000, 50000000), 100u);
  EXPECT_EQ(PercentOf(25000000, 50000000), 50u);
}

TEST(PnpInstanceId, NamesBecomeUpperCaseInstanceIds) {
  struct Row {
    const char* label;
    const wchar_t* raw;
    const wchar_t* id;
  };
  const Row rows[] = {
      {"interface name", L"\\\\?\\usb#vid_7d5e&pid_0100#0123abc#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
       L"USB\\VID_7D5E&PID_0100\\0123ABC"},
      {"no prefix", L"usb#vid_7d5e&pid_0108#x#{guid}", L"USB\\VID_7D5E&PID_0108\\X"},
      {"instance id as is", L"usb\\vid_7d5e&pid_0108\\abc", L"USB\\VID_7D5E&PID_0108\\ABC"},
      {"empty", L"", L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    wchar_t id[lumetra::portable::kDeviceTextSize];
    EXPECT_EQ(lumetra::portable::ParseOutPnPInstanceId(nullptr, row.raw, id, lumetra::portable::kDeviceTextSize), S_OK);
    EXPECT_STREQ(id, row.id);
  }
  // Room for seven characters and the terminator. The longer id is cut to USB\VID and the call
  // still returns S_OK, so the result does not tell a caller about the cut.
  wchar_t id[8];
  EXPECT_EQ(lumetra::portable::ParseOutPnPInstanceId(nullptr, L"\\\\?\\usb#vid_7d5e&pid_0100#s#{g}", id, 8), S_OK);
  EXPECT_STREQ(id, L"USB\\VID");  // cut to the buffer
  // Null is an error for either pointer, unlike the empty name above, which succeeds with an empty
  // id.
  EXPECT_EQ(lumetra::portable::ParseOutPnPInstanceId(nullptr, nullptr, id, 8), E_INVALIDARG);
  EXPECT_EQ(lumetra::portable::ParseOutPnPInstanceId(nullptr, L"x", nullptr, 8), E_INVALIDARG);
}

}  // namespace
}  // namespace lumetra::usbrecovery
