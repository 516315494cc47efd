// Registered window messages: one number per name for every process of the user. The names
// live one per line in "messages.table" in the runtime folder, appended under an exclusive
// file lock; a name's number is 0xC000 plus its line index.
#include "platform/core/places.h"
#include "platform/core/text.h"
#include "platform/window/window_core.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace {

constexpr UINT kFirstRegisteredMessage = 0xC000;
constexpr UINT kLastRegisteredMessage = 0xFFFF;

struct Cache {
  std::mutex lock;
  std::map<std::string, UINT> numbers;  // guarded by lock; key: folder, newline, encoded name
};

Cache& Numbers() {
  static lumetra::platform::Immortal<Cache> cache;
  return cache.Get();
}

bool ReadAll(int fd, std::string& out) {
  out.clear();
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof(buffer), offset);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The line index of name in the table, appending it when missing; -1 on failure.
long LookUpOrAppend(int fd, const std::string& name) {
  std::string table;
  if (!ReadAll(fd, table)) return -1;
  long index = 0;
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    std::string line = table.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line == name) return index;
    ++index;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A last line cut short by a crash keeps its index; the new name starts a line of its own.
  std::string entry = (!table.empty() && table.back() != '\n') ? "\n" : "";
  entry += name + "\n";
  if (!WriteAll(fd, entry)) return -1;
  return index;
}

}  // namespace

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string encoded = lumetra::platform::EncodeObjectName(lumetra::platform::AsciiLowered(name));
  std::string folder = lumetra::platform::RuntimeFolder();
  if (folder.empty()) return 0;

  auto& cache = Numbers();
  std::lock_guard<std::mutex> guard(cache.lock);
  std::string key = folder + "\n" + encoded;
  auto found = cache.numbers.find(key);
  if (found != cache.numbers.end()) return found->second;

  int fd = open((folder + "/messages.table").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  flock(fd, LOCK_EX);
  long index = LookUpOrAppend(fd, encoded);
  close(fd);  // drops the lock
  if (index < 0) {
    SetLastError(ERROR_CANTWRITE);
    return 0;
  }
  if (index > static_cast<long>(kLastRegisteredMessage - kFirstRegisteredMessage)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  UINT number = kFirstRegisteredMessage + static_cast<UINT>(index);
  cache.numbers[key] = number;
  return number;
}

UINT RegisterWindowMessageA(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterWindowMessageW(lumetra::platform::Wide(name).c_str());
}
