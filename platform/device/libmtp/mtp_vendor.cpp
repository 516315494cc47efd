// Vendor operations as PTP transactions over USB (the container layout of the PTP transport for
// USB: length, type, code, transaction id, then parameters or data, all little-endian), on the
// pipes of the usbfs file libmtp opened for the player.
#include "platform/device/libmtp/mtp_vendor.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace lumetra::device::mtp {
namespace {

// Container types, carried in the two bytes at offset 4; Exchange tells a data phase from a bare
// response by them.
constexpr uint16_t kCommand = 1, kData = 2, kResponse = 3;
// Length at 0, type at 4, code at 6, transaction id at 8; parameters or data begin at 12.
constexpr size_t kHeader = 12;
constexpr size_t kChunk = 64 * 1024;
constexpr unsigned kTimeoutMs = 10000;
constexpr unsigned kQuietMs = 250;     // bulk-in silent this long: nothing more is coming
constexpr int kMostDrainReads = 1024;  // a player that keeps sending past this is not in step

// Low byte first: 0x1001 goes out as 01 10.
void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The caller makes sure that four bytes are there at the offset. The cast through unsigned char
// keeps a byte of 0x80 or more from being sign-extended over the higher ones.
uint32_t U32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}
uint16_t U16(const std::string& in, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(in[at]) | static_cast<unsigned char>(in[at + 1]) << 8);
}

// A file that can't be opened gives an empty line, which atoi turns into 0 and the text
// comparisons take as no match.
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The bulk pipes on libmtp's usbfs file.
class UsbfsPipe : public PtpPipe {
public:
  // The descriptor is borrowed: nothing here closes it, so the pipe must not outlive libmtp's hold
  // on the device.
  UsbfsPipe(int fd, unsigned in, unsigned out) : m_fd(fd), m_in(in), m_out(out) {}
  bool Send(const std::string& bytes) override {
    for (size_t at = 0; at < bytes.size();) {
      // 150000 bytes go as 65536, 65536 and 18928; the offset moves by what the kernel reports
      // sent, so a short transfer is carried on from where it stopped.
      size_t n = std::min(kChunk, bytes.size() - at);
      usbdevfs_bulktransfer transfer{m_out, static_cast<unsigned>(n), kTimeoutMs, const_cast<char*>(bytes.data() + at)};
      int sent = ::ioctl(m_fd, USBDEVFS_BULK, &transfer);
      // Zero counts as failure too, since the loop would otherwise never advance.
      if (sent <= 0) return false;
      at += static_cast<size_t>(sent);
    }
    return true;
  }
  bool Receive(std::string& bytes, size_t max) override {
    bytes.resize(std::max<size_t>(max, 512));
    usbdevfs_bulktransfer transfer{m_in, static_cast<unsigned>(bytes.size()), kTimeoutMs, bytes.data()};
    int got = ::ioctl(m_fd, USBDEVFS_BULK, &transfer);
    if (got < 0) return false;
    // Zero bytes leave the string empty and still succeed; Exchange relies on this to skip
    // zero-length packets.
    bytes.resize(static_cast<size_t>(got));
    return true;
  }

  bool Resync() override {
    unsigned in = m_in, out = m_out;
    bool cleared = ::ioctl(m_fd, USBDEVFS_CLEAR_HALT, &in) == 0 && ::ioctl(m_fd, USBDEVFS_CLEAR_HALT, &out) == 0;
    if (!cleared) return false;
    std::string bytes(kChunk, '\0');
    for (int i = 0; i < kMostDrainReads; ++i) {
      usbdevfs_bulktransfer transfer{m_in, static_cast<unsigned>(bytes.size()), kQuietMs, bytes.data()};
      // Running into the short timeout is the one good end, as it means bulk-in is quiet; another
      // error means the pipe is unusable. A read that brings data, or a zero-length packet, goes
      // round again.
      if (::ioctl(m_fd, USBDEVFS_BULK, &transfer) < 0) return errno == ETIMEDOUT;
    }
    return false;
  }

private:
  int m_fd;  // libmtp's
  unsigned m_in, m_out;
};

// The descriptor of this process that has the device node open (libmtp's), or -1.
int OpenNodeOf(uint32_t bus, uint8_t devnum) {
  char node[64];
  // The kernel pads both numbers to three digits: bus 1, device 7 is /dev/bus/usb/001/007. The
  // link's target is compared as text, so the padding must match.
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, devnum);
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return -1;
  int found = -1;
  while (dirent* entry = ::readdir(fds)) {
    char target[256];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // Skips "." and "..", which aren't links. readlink writes no terminator, so one byte of the
    // buffer is held back for it.
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::strcmp(target, node) == 0) {
      found = std::atoi(entry->d_name);
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// The bulk endpoints of the device's MTP interface, from sysfs.
bool EndpointsOf(uint32_t bus, uint8_t devnum, unsigned& in, unsigned& out) {
  const std::string root = "/sys/bus/usb/devices/";
  DIR* devices = ::opendir(root.c_str());
  if (!devices) return false;
  std::string device;
  while (dirent* entry = ::readdir(devices)) {
    std::string name = entry->d_name;
    // Names with a colon, such as 1-3:1.0, are interfaces; only whole devices carry busnum and
    // devnum.
    if (name[0] == '.' || name.find(':') != std::string::npos) continue;
    if (std::atoi(ReadLine(root + name + "/busnum").c_str()) == static_cast<int>(bus) &&
        std::atoi(ReadLine(root + name + "/devnum").c_str()) == devnum) {
      device = name;
      break;
    }
  }
  ::closedir(devices);
  if (device.empty()) return false;
  DIR* interfaces = ::opendir((root + device).c_str());
  if (!interfaces) return false;
  bool found = false;
  while (dirent* entry = ::readdir(interfaces)) {
    std::string name = entry->d_name;
    // The colon keeps out a device behind a hub: for 1-3, the entry 1-3:1.0 matches but 1-3.1 does
    // not.
    if (name.rfind(device + ":", 0) != 0) continue;
    std::string dir = root + device + "/" + name + "/";
    // Still image class, which PTP and MTP share, or an interface of another class that names
    // itself MTP. sysfs gives the class as two hex digits, so text comparison is enough.
    bool mtp = (ReadLine(dir + "bInterfaceClass") == "06" && ReadLine(dir + "bInterfaceSubClass") == "01") ||
               ReadLine(dir + "interface") == "MTP";
    if (!mtp) continue;
    in = out = 0;
    if (DIR* endpoints = ::opendir(dir.c_str())) {
      while (dirent* ep = ::readdir(endpoints)) {
        std::string e = ep->d_name;
        // The type test leaves out the interrupt endpoint that carries events.
        if (e.rfind("ep_", 0) != 0 || ReadLine(dir + e + "/type") != "Bulk") continue;
        // The address is hex without a prefix: "81" becomes 0x81, whose top bit marks the in
        // direction.
        unsigned address =
            static_cast<unsigned>(std::strtoul(ReadLine(dir + e + "/bEndpointAddress").c_str(), nullptr, 16));
        (ReadLine(dir + e + "/direction") == "in" ? in : out) = address;
      }
      ::closedir(endpoints);
    }
    // Zero can stand for "not found" because endpoint 0 is the control endpoint, never a bulk one.
    found = in && out;
    if (found) break;
  }
  ::closedir(interfaces);
  return found;
}

}  // namespace

std::unique_ptr<PtpPipe> OpenUsbfsPipe(uint32_t bus, uint8_t devnum) {
  unsigned in = 0, out = 0;
  int fd = OpenNodeOf(bus, devnum);
  if (fd < 0 || !EndpointsOf(bus, devnum, in, out)) return nullptr;
  return std::make_unique<UsbfsPipe>(fd, in, out);
}

namespace {

// Sends the command, then reads an optional data container and the response. On E_FAIL the reply
// may be half filled and bytes may be left on the pipe; RunTransaction clears up both.
HRESULT Exchange(PtpPipe& pipe, uint32_t transaction, uint16_t code, const std::vector<uint32_t>& params,
                 size_t maxData, PtpReply& reply) {
  std::string command;
  // The length counts the header itself: two parameters make 20.
  PutU32(command, static_cast<uint32_t>(kHeader + 4 * params.size()));
  PutU16(command, kCommand);
  PutU16(command, code);
  PutU32(command, transaction);
  for (uint32_t p : params) PutU32(command, p);
  if (!pipe.Send(command)) return E_FAIL;

  std::string packet;
  // a zero-length packet may end a data phase that fills its last packet
  auto next = [&]() {
    do {
      if (!pipe.Receive(packet, kChunk)) return false;
    } while (packet.empty());
    return packet.size() >= kHeader;
  };
  // Another transaction id means a leftover of an earlier operation, so the pipes are out of step.
  if (!next() || U32(packet, 8) != transaction) return E_FAIL;
  if (U16(packet, 4) == kData) {
    // Held in 64 bits, as is the running count, so a length near the 32-bit limit can't make the
    // count wrap.
    uint64_t length = U32(packet, 0);
    if (length < kHeader) return E_FAIL;
    reply.dataLength = length - kHeader;
    uint64_t read = packet.size();
    reply.data.append(packet, kHeader, std::min<size_t>(packet.size() - kHeader, maxData));
    // Reads to the announced end even when maxData is reached, because the response comes behind
    // the data. With a length of 100012 and maxData 1000, 1000 bytes are kept and dataLength is
    // 100000.
    while (read < length) {
      if (!pipe.Receive(packet, kChunk)) return E_FAIL;
      if (packet.empty()) continue;
      read += packet.size();
      // Can't go below zero, since each append is capped to the room left.
      size_t room = maxData - reply.data.size();
      reply.data.append(packet, 0, std::min(room, packet.size()));
    }
    if (!next() || U32(packet, 8) != transaction) return E_FAIL;
  }
  if (U16(packet, 4) != kResponse) return E_FAIL;
  reply.code = U16(packet, 6);
  // Trusts neither size alone: parameters must lie within both the announced length and the bytes
  // that came. A length of 20 gives two, at 12 and 16.
  size_t length = std::min<size_t>(U32(packet, 0), packet.size());
  for (size_t at = kHeader; at + 4 <= length && reply.params.size() < 5; at += 4)
    reply.params.push_back(U32(packet, at));
  return S_OK;
}

}  // namespace

HRESULT RunTransaction(PtpPipe& pipe, uint32_t transaction, uint16_t code, const std::vector<uint32_t>& params,
                       size_t maxData, PtpReply& reply) {
  reply = PtpReply{};
  // Refused before anything is sent, so there is nothing to resync.
  if (params.size() > 5) return E_INVALIDARG;
  if (Exchange(pipe, transaction, code, params, maxData, reply) == S_OK) return S_OK;
  // the player's data or response may still wait on bulk-in, where libmtp's next read would
  // take it for its own
  reply = PtpReply{};
  return pipe.Resync() ? E_FAIL : WMDM_E_INTERFACEDEAD;
}

HRESULT CustomCommand(PtpPipe& pipe, uint32_t transaction, const BYTE* in, DWORD inSize, BYTE* out, DWORD* outSize) {
  if (!in || inSize < SIZEOF_REQUIRED_COMMAND_DATA_IN || !out || !outSize ||
      *outSize < SIZEOF_REQUIRED_COMMAND_DATA_OUT)
    return E_INVALIDARG;
  MTP_COMMAND_DATA_IN command;
  // Copied out because the caller's bytes need not be aligned for the struct.
  std::memcpy(&command, in, SIZEOF_REQUIRED_COMMAND_DATA_IN);
  // Must come before the vector below, which reads NumParams entries of the fixed Params array.
  if (command.NumParams > MTP_COMMAND_MAX_PARAMS) return E_INVALIDARG;
  // Only the read direction is carried out; a write phase with no bytes to write passes as a plain
  // operation.
  if (command.NextPhase == MTP_NEXTPHASE_WRITE_DATA && command.CommandWriteDataSize) return WMDM_E_NOTSUPPORTED;
  std::vector<uint32_t> params(command.Params, command.Params + command.NumParams);
  // Can't wrap, as the size was checked above. With no room for data the reply still tells its
  // size.
  size_t room = *outSize - SIZEOF_REQUIRED_COMMAND_DATA_OUT;
  PtpReply reply;
  HRESULT hr = RunTransaction(pipe, transaction, command.OpCode, params, room, reply);
  if (hr != S_OK) return hr;
  MTP_COMMAND_DATA_OUT header = {};
  header.ResponseCode = reply.code;
  header.NumReturnCodes = static_cast<DWORD>(reply.params.size());
  std::copy(reply.params.begin(), reply.params.end(), header.ReturnCodes);
  // The size announced, not the size kept: for 100 bytes from the player and room for 40, this
  // says 100 while 40 follow the header.
  header.CommandReadDataSize = static_cast<DWORD>(std::min<uint64_t>(reply.dataLength, 0xFFFFFFFFu));
  // Reached on success only; on failure the caller's buffer and *outSize stay as they were.
  std::memset(out, 0, *outSize);
  std::memcpy(out, &header, SIZEOF_REQUIRED_COMMAND_DATA_OUT);
  std::memcpy(out + SIZEOF_REQUIRED_COMMAND_DATA_OUT, reply.data.data(), reply.data.size());
  *outSize = static_cast<DWORD>(SIZEOF_REQUIRED_COMMAND_DATA_OUT + reply.data.size());
  return S_OK;
}

}  // namespace lumetra::device::mtp
