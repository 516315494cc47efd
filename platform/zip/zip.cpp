// The ZIP writer: local headers, raw deflate through zlib, a central directory and the end
// record, written straight to the archive file; a failed entry is cut off again.
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <win/zip.h>

#include "../shell/places.h"

#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// Builds a ZIP archive over one open descriptor, with this struct carrying the state between
// calls. Create opens the file; an add writes a local header at end, streams the deflated data
// behind it and then goes back to fill in checksum and sizes; close appends the central directory
// built from entries. end and entries change only after an add has fully succeeded, so together
// they describe the good part of the file. Once failed is set, adds are refused and close writes
// no directory, but close still releases the handle.
struct LumetraZipArchive {
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint32_t compressed = 0;
    uint32_t size = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t offset = 0;
    uint32_t mode = 0;
  };
  int fd = -1;
  bool failed = false;  // a write failed: the file no longer matches the entries
  uint64_t end = 0;     // where the next entry starts
  std::vector<Entry> entries;
};

namespace {

// Sizes and offsets stay below this value: all ones in a 32-bit ZIP field points to ZIP64 data,
// which this writer does not produce.
constexpr uint64_t kLimit32 = 0xFFFFFFFFull;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionMadeBy = (3 << 8) | 20;  // made on Unix, so unzip keeps the file mode

// Low byte first, as ZIP wants it on any host: 0x0800 becomes 00 08. Higher bits are dropped
// silently, so callers check the range beforehand.
void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// write may take only part of the data, so the loop moves on by what was accepted and retries
// after a signal. Size 0 succeeds without a call, which covers deflate rounds that produce no
// output.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Packs local time into two 16-bit words. Seconds are kept in steps of two to fit five bits:
// 13:45:30 gives 13*2048 + 45*32 + 15 = 28079.
void DosTime(time_t t, uint16_t& time, uint16_t& date) {
  struct tm local;
  if (!localtime_r(&t, &local) || local.tm_year < 80) {  // DOS time starts in 1980
    time = 0;
    // 1 January 1980; months and days count from 1, so a plain zero would be no valid date.
    date = (1 << 5) | 1;
    return;
  }
  time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

// Deflates the open file in into the archive; the entry's sizes and checksum come back.
DWORD DeflateInto(int in, LumetraZipArchive& zip, LumetraZipArchive::Entry& entry) {
  z_stream z{};
  // Negative window bits select raw deflate; the zlib header and trailer added otherwise do not
  // belong in a ZIP entry.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return ERROR_NOT_ENOUGH_MEMORY;
  // Set up only after the init succeeded, it frees zlib's state on each return below.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, deflateEnd);
  std::vector<unsigned char> input(65536), output(65536);
  uLong crc = crc32(0, Z_NULL, 0);
  uint64_t size = 0, compressed = 0;
  bool done = false;
  while (!done) {
    ssize_t n = read(in, input.data(), input.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lumetra::platform::ErrorFromErrno(errno);
    }
    // Reading 0 bytes means end of file, but the pass still runs, with Z_FINISH, to flush what
    // zlib holds. An empty file gets a valid short stream this way.
    done = n == 0;
    size += static_cast<uint64_t>(n);
    // Counted again here because the file can grow after the caller's fstat.
    if (size >= kLimit32) return ERROR_NOT_SUPPORTED;
    crc = crc32(crc, input.data(), static_cast<uInt>(n));
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    // A completely filled output buffer may mean that more is waiting, so deflate is called again
    // until it leaves room.
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      if (deflate(&z, done ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR) return ERROR_INVALID_DATA;
      size_t have = output.size() - z.avail_out;
      compressed += have;
      if (compressed >= kLimit32) return ERROR_NOT_SUPPORTED;
      if (!WriteAll(zip.fd, output.data(), have)) return ERROR_CANTWRITE;
    } while (z.avail_out == 0);
  }
  entry.crc = static_cast<uint32_t>(crc);
  entry.size = static_cast<uint32_t>(size);
  entry.compressed = static_cast<uint32_t>(compressed);
  return ERROR_SUCCESS;
}

}  // namespace

// Empties an existing file at path at once. The caller owns the handle and gives it back through
// LumetraZipClose.
DWORD LumetraZipCreate(LPCWSTR path, HZIPARCHIVE* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  if (!path || !*path) return ERROR_INVALID_PARAMETER;
  int fd = open(lumetra::platform::Utf8(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return lumetra::platform::ErrorFromErrno(errno);
  auto zip = std::make_unique<LumetraZipArchive>();
  zip->fd = fd;
  *out = zip.release();
  return ERROR_SUCCESS;
}

DWORD LumetraZipAddFile(HZIPARCHIVE zip, LPCWSTR file, LPCWSTR entryName) {
  if (!zip || !file || !entryName || !*entryName) return ERROR_INVALID_PARAMETER;
  if (zip->failed) return ERROR_CANTWRITE;
  // The end record holds the count in 16 bits, so the 65535th entry is the last one accepted.
  if (zip->entries.size() >= 0xFFFF) return ERROR_NOT_SUPPORTED;
  LumetraZipArchive::Entry entry;
  entry.name = lumetra::platform::Utf8(entryName);
  if (entry.name.empty() || entry.name.size() > 0xFFFF) return ERROR_INVALID_PARAMETER;
  if (zip->end >= kLimit32) return ERROR_NOT_SUPPORTED;

  int in = open(lumetra::platform::Utf8(file).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return lumetra::platform::ErrorFromErrno(errno);
  std::unique_ptr<int, void (*)(int*)> closer(&in, [](int* f) { close(*f); });
  struct stat st;
  if (fstat(in, &st) != 0) return lumetra::platform::ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (static_cast<uint64_t>(st.st_size) >= kLimit32) return ERROR_NOT_SUPPORTED;
  DosTime(st.st_mtim.tv_sec, entry.time, entry.date);
  entry.offset = static_cast<uint32_t>(zip->end);
  entry.mode = st.st_mode & 0xFFFF;

  std::string header;
  Put32(header, 0x04034b50);
  Put16(header, kVersionNeeded);
  Put16(header, kFlagUtf8);
  Put16(header, kMethodDeflate);
  Put16(header, entry.time);
  Put16(header, entry.date);
  Put32(header, 0);  // checksum and sizes follow once the data is written
  Put32(header, 0);
  Put32(header, 0);
  Put16(header, static_cast<uint32_t>(entry.name.size()));
  Put16(header, 0);
  header += entry.name;

  DWORD result = ERROR_SUCCESS;
  // The seek is needed on each add: after a failed entry the file position lies beyond the cut,
  // and writing there would leave a gap.
  if (lseek(zip->fd, static_cast<off_t>(zip->end), SEEK_SET) < 0 || !WriteAll(zip->fd, header.data(), header.size()))
    result = ERROR_CANTWRITE;
  if (result == ERROR_SUCCESS) result = DeflateInto(in, *zip, entry);
  uint64_t after = zip->end + header.size() + entry.compressed;
  if (result == ERROR_SUCCESS && after >= kLimit32) result = ERROR_NOT_SUPPORTED;
  if (result == ERROR_SUCCESS) {
    std::string sizes;
    Put32(sizes, entry.crc);
    Put32(sizes, entry.compressed);
    Put32(sizes, entry.size);
    // The checksum field follows a 4-byte signature and five 2-byte fields, 4 + 5*2 = 14 bytes
    // into the local header.
    if (pwrite(zip->fd, sizes.data(), sizes.size(), static_cast<off_t>(zip->end + 14)) !=
        static_cast<ssize_t>(sizes.size()))
      result = ERROR_CANTWRITE;
  }
  if (result != ERROR_SUCCESS) {
    // Cut the partial entry off so the archive stays what it was.
    if (ftruncate(zip->fd, static_cast<off_t>(zip->end)) != 0) zip->failed = true;
    // A failed write condemns the archive even if the cut worked. Other failures, such as a read
    // error or an oversized file, leave it open for further adds.
    if (result == ERROR_CANTWRITE) zip->failed = true;
    return result;
  }
  zip->end = after;
  zip->entries.push_back(entry);
  return ERROR_SUCCESS;
}

// Takes ownership, so the handle is gone after this call whatever it returns.
DWORD LumetraZipClose(HZIPARCHIVE zip) {
  if (!zip) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<LumetraZipArchive> owned(zip);
  bool ok = !zip->failed;
  std::string directory;
  for (const auto& e : zip->entries) {
    Put32(directory, 0x02014b50);
    Put16(directory, kVersionMadeBy);
    Put16(directory, kVersionNeeded);
    Put16(directory, kFlagUtf8);
    Put16(directory, kMethodDeflate);
    Put16(directory, e.time);
    Put16(directory, e.date);
    Put32(directory, e.crc);
    Put32(directory, e.compressed);
    Put32(directory, e.size);
    Put16(directory, static_cast<uint32_t>(e.name.size()));
    Put16(directory, 0);  // extra field
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    // The upper half of the external attributes holds the Unix mode: octal 0100644 becomes
    // 0x81A40000.
    Put32(directory, e.mode << 16);
    Put32(directory, e.offset);
    directory += e.name;
  }
  uint64_t directoryStart = zip->end;
  // Taken before the end record joins the same buffer, since the field counts the directory alone.
  uint32_t directorySize = static_cast<uint32_t>(directory.size());
  Put32(directory, 0x06054b50);
  Put16(directory, 0);
  Put16(directory, 0);
  Put16(directory, static_cast<uint32_t>(zip->entries.size()));
  Put16(directory, static_cast<uint32_t>(zip->entries.size()));
  Put32(directory, directorySize);
  Put32(directory, static_cast<uint32_t>(directoryStart));
  Put16(directory, 0);
  if (ok) {
    ok = lseek(zip->fd, static_cast<off_t>(directoryStart), SEEK_SET) >= 0 &&
         WriteAll(zip->fd, directory.data(), directory.size()) &&
         ftruncate(zip->fd, static_cast<off_t>(directoryStart + directory.size())) == 0;
  }
  // close can report a delayed write error, so its result counts too.
  if (close(zip->fd) != 0) ok = false;
  return ok ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_CANTWRITE);
}
