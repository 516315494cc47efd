// The event log: each event goes to syslog(3) under its source's name, and to the file that
// LUMETRA_EVENTLOG_FILE names when that is set, one line per event, so tests can read it.
#include <win/winsvc.h>

#include "platform/core/kernel.h"
#include "platform/core/text.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

class EventSource : public lumetra::platform::KernelObject {
public:
  explicit EventSource(std::string name) : name(std::move(name)) {}
  bool TryAcquire(DWORD, bool&) override { return false; }
  bool IsWaitable() const override { return false; }
  const std::string name;
};

int PriorityOf(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
      return LOG_WARNING;
    case EVENTLOG_INFORMATION_TYPE:
      return LOG_INFO;
    default:
      return LOG_NOTICE;
  }
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

// One write per line with O_APPEND, so lines of several processes never mix.
void AppendToFile(const std::string& source, WORD type, const std::vector<std::string>& strings) {
  const char* path = std::getenv("LUMETRA_EVENTLOG_FILE");
  if (!path || !*path) return;
  std::string line = OneLine(source) + "\t" + std::to_string(type);
  for (const std::string& s : strings) line += "\t" + OneLine(s);
  line += "\n";
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

}  // namespace

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName) {
  if ((serverName && *serverName) || !sourceName || !*sourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return lumetra::platform::InsertHandle(std::make_shared<EventSource>(lumetra::platform::Utf8(sourceName)));
}

BOOL DeregisterEventSource(HANDLE eventLog) {
  if (!lumetra::platform::LookupHandleAs<EventSource>(eventLog)) return FALSE;
  lumetra::platform::RemoveHandle(eventLog);
  return TRUE;
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD, DWORD, PSID, WORD numStrings, DWORD, LPCWSTR* strings, LPVOID) {
  auto source = lumetra::platform::LookupHandleAs<EventSource>(eventLog);
  if (!source) return FALSE;
  if (numStrings > 0 && !strings) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> texts;
  std::string joined;
  for (WORD i = 0; i < numStrings; ++i) {
    texts.push_back(strings[i] ? lumetra::platform::Utf8(strings[i]) : std::string());
    joined += (i ? ": " : "") + texts.back();
  }
  // openlog keeps the ident pointer: the one call with the ident passed along is syslog's own
  ::syslog(LOG_USER | PriorityOf(type), "%s: %s", source->name.c_str(), joined.c_str());
  AppendToFile(source->name, type, texts);
  return TRUE;
}
