// Sessions and tokens: the console session from logind's seat and session files, the session
// of a process, the user's shell of a session (the first process the session's user runs in
// it), and tokens that carry a process's user, groups and environment into the processes
// started with them.
#include <win/security.h>
#include <win/wtsapi32.h>

#include "platform/core/kernel.h"
#include "platform/core/places.h"
#include "platform/core/text.h"
#include "platform/system/process_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <sstream>

// Reads logind's files and /proc afresh on each lookup; nothing about sessions is cached. Session
// queries go through ReadSession or AllSessions for the known sessions and SessionOf to place a
// pid in one of them. Token calls take a snapshot: OpenProcessToken copies a process's ids and
// environment into a TokenObject behind a handle, DuplicateTokenEx copies that object, and
// CreateProcessAsUserW and CreateEnvironmentBlock use up the identity and the environment
// separately. Access rights are stored when a token is made and checked by the later calls that
// use it. The impersonated token is the one piece of state kept here, one per thread.
extern char** environ;

namespace {

using lumetra::platform::ProcessIdentity;

// Doubles as the "not found" id. ParseNumber accepts nine digits at most, so no id read from a
// file or a cgroup can equal it.
constexpr DWORD kNoSession = 0xFFFFFFFF;

using lumetra::platform::ReadWholeFile;

// "KEY=value" lines of a logind file.
std::map<std::string, std::string> ReadKeyFile(const std::string& path) {
  // A missing file and an empty one both give an empty map. Lines split at the first '=', so
  // "A=b=c" gives key "A" and value "b=c"; a repeated key keeps its last value.
  std::map<std::string, std::string> values;
  std::istringstream in(ReadWholeFile(path));
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos || line[0] == '#') continue;
    values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Accepts plain digits only: no sign, space or empty text. The nine-digit limit keeps the largest
// value, 999999999, inside 32 bits, so callers can cast to DWORD, uid_t or pid_t without overflow.
// On false, value is left as it was.
bool ParseNumber(const std::string& text, unsigned long& value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::strtoul(text.c_str(), nullptr, 10);
  return true;
}

std::string SessionsFolder() { return lumetra::platform::UnderSysroot("/run/systemd/sessions"); }

struct SessionFact {
  DWORD id = kNoSession;
  uid_t uid = 0;
  bool hasUid = false;
  pid_t leader = 0;
};

// Fails only when the file yields no keys. A missing or malformed UID or LEADER still counts as a
// session, with hasUid false or leader 0, so callers must check hasUid before they trust uid,
// where 0 would mean root.
bool ReadSession(DWORD id, SessionFact& fact) {
  auto values = ReadKeyFile(SessionsFolder() + "/" + std::to_string(id));
  if (values.empty()) return false;
  fact.id = id;
  unsigned long number = 0;
  // operator[] gives an empty string for an absent key, which ParseNumber rejects, so no separate
  // lookup is needed.
  if (ParseNumber(values["UID"], number)) {
    fact.uid = static_cast<uid_t>(number);
    fact.hasUid = true;
  }
  if (ParseNumber(values["LEADER"], number)) fact.leader = static_cast<pid_t>(number);
  return true;
}

std::vector<SessionFact> AllSessions() {
  std::vector<SessionFact> sessions;
  DIR* folder = opendir(SessionsFolder().c_str());
  if (!folder) return sessions;
  while (dirent* entry = readdir(folder)) {
    unsigned long id = 0;
    SessionFact fact;
    // The digits-only test also drops ".", ".." and any file whose name is not a bare number. A
    // session that ends between readdir and the read gives no keys and is left out.
    if (ParseNumber(entry->d_name, id) && ReadSession(static_cast<DWORD>(id), fact)) sessions.push_back(fact);
  }
  closedir(folder);
  return sessions;
}

// The parent and start time of a process from its stat; false when it is gone.
bool ReadStat(pid_t pid, pid_t& parent, unsigned long long& started) {
  std::istringstream in(ReadWholeFile("/proc/" + std::to_string(pid) + "/stat"));
  std::string line;
  if (!std::getline(in, line)) return false;
  // The process name sits in parentheses and may itself hold spaces or ')', so the last ')' is the
  // only reliable end. In "42 (a) b) S 1 ..." the fields then start at "S".
  size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  // Counting from the state as 0, index 1 is the parent pid and index 19 the start time in clock
  // ticks since boot (fields 4 and 22 of stat). parent may already be written when a short line
  // makes this return false.
  for (int i = 0; i < 20 && fields >> field; ++i) {
    if (i == 1) parent = static_cast<pid_t>(std::strtol(field.c_str(), nullptr, 10));
    if (i == 19) {
      started = std::strtoull(field.c_str(), nullptr, 10);
      return true;
    }
  }
  return false;
}

// "Uid:", "Gid:" and "Groups:" of /proc/<pid>/status (real ids).
bool ReadIdentity(pid_t pid, ProcessIdentity& identity) {
  std::istringstream in(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  // Both ids must be found for success; a missing "Groups:" line is no failure. Groups are
  // appended without clearing, so the caller must pass a fresh identity.
  bool uid = false, gid = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "Uid:") {
      // The line lists real, effective, saved and filesystem ids in that order; reading one number
      // takes the real one.
      unsigned long value;
      if (words >> value) identity.uid = static_cast<uid_t>(value), uid = true;
    } else if (key == "Gid:") {
      unsigned long value;
      if (words >> value) identity.gid = static_cast<gid_t>(value), gid = true;
    } else if (key == "Groups:") {
      unsigned long value;
      while (words >> value) identity.groups.push_back(static_cast<gid_t>(value));
    }
  }
  return uid && gid;
}

// Only logind's own placing counts: "0::/user.slice/user-<uid>.slice/session-<id>.scope". A
// scope of the same name that a user makes under their own manager (below "user@<uid>.service")
// is no session.
bool SessionOfCgroup(pid_t pid, DWORD& session) {
  std::istringstream in(ReadWholeFile("/proc/" + std::to_string(pid) + "/cgroup"));
  std::string line;
  const std::string slice = "0::/user.slice/user-";
  while (std::getline(in, line)) {
    if (line.rfind(slice, 0) != 0) continue;
    size_t uidEnd = line.find(".slice/session-", slice.size());
    unsigned long uid = 0;
    if (uidEnd == std::string::npos || !ParseNumber(line.substr(slice.size(), uidEnd - slice.size()), uid)) continue;
    // 15 is the length of ".slice/session-". In "0::/user.slice/user-1000.slice/session-3.scope"
    // uidEnd is 24 and idAt 39; the line is 46 long, so 46 - 6 - 39 = 1 character, "3", is the id.
    size_t idAt = uidEnd + 15;
    const std::string scope = ".scope";
    // The length test comes first so that the subtractions here and in the substr below cannot
    // wrap around. Requiring ".scope" at the very end also refuses cgroups nested below the
    // session's scope.
    if (line.size() < idAt + scope.size() || line.compare(line.size() - scope.size(), scope.size(), scope) != 0)
      continue;
    unsigned long id = 0;
    if (ParseNumber(line.substr(idAt, line.size() - scope.size() - idAt), id)) {
      session = static_cast<DWORD>(id);
      return true;
    }
  }
  return false;
}

bool SessionOf(pid_t pid, const std::vector<SessionFact>& sessions, DWORD& session) {
  // With a sysroot set, the cgroup is not consulted and the session leaders alone decide. An id
  // taken from the cgroup need not appear in sessions, so callers that need its SessionFact must
  // look it up and handle a miss.
  if (!lumetra::platform::SysrootSet() && SessionOfCgroup(pid, session)) return true;
  pid_t at = pid;
  // Climbs from the process through its parents until one is a session's leader. Stopping at pid 1
  // or below also keeps a leader of 0, meaning unknown, from ever matching; the depth limit ends
  // the walk even if pids are reused while it runs.
  for (int depth = 0; at > 1 && depth < 128; ++depth) {
    for (const SessionFact& fact : sessions)
      if (fact.leader == at) {
        session = fact.id;
        return true;
      }
    pid_t parent = 0;
    unsigned long long started = 0;
    if (!ReadStat(at, parent, started)) return false;
    at = parent;
  }
  return false;
}

// The environment a process runs with; when it cannot be read, the one a login gives its user.
std::vector<std::string> EnvironmentOf(pid_t pid, uid_t uid) {
  std::string bytes = ReadWholeFile("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> entries;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    // Entries are separated by NUL bytes; empty ones and those without '=' are dropped. When find
    // returns npos it is larger than end, so the comparison covers that case too.
    if (end > at && bytes.find('=', at) < end) entries.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  if (!entries.empty()) return entries;
  entries.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The strings in entry point into buffer, so they are copied into entries before it goes away.
  // Without a passwd record only PATH and XDG_RUNTIME_DIR are supplied.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    entries.push_back(std::string("HOME=") + found->pw_dir);
    entries.push_back(std::string("USER=") + found->pw_name);
    entries.push_back(std::string("LOGNAME=") + found->pw_name);
    entries.push_back(std::string("SHELL=") + found->pw_shell);
  }
  entries.push_back("XDG_RUNTIME_DIR=/run/user/" + std::to_string(uid));
  return entries;
}

// Holds a snapshot taken when the token was made, so later changes in the source process don't
// show. It cannot be waited on, unlike kernel objects that get signalled.
class TokenObject : public lumetra::platform::KernelObject {
public:
  bool TryAcquire(DWORD, bool&) override { return false; }
  bool IsWaitable() const override { return false; }
  // set once before the handle is given out
  ProcessIdentity identity;
  std::vector<std::string> environment;
  DWORD access = 0;
  TOKEN_TYPE type = TokenPrimary;
};

// The token the calling thread acts for, if any.
thread_local std::shared_ptr<TokenObject> t_impersonated;

// Lets a failing call set its error and return in a single statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

namespace lumetra::platform {

// Reads until end of file rather than trusting a size, since /proc files report a size of 0.
// Failure to open gives an empty string, and a read error gives the bytes read so far, so callers
// can't tell these from a short file.
std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; otherwise the text would be cut short.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// The pids that stand for each session's shell: in every session, the process of the session's
// user that started first (the lower pid when two started in the same tick).
std::vector<DWORD> SessionShellProcesses(const std::vector<DWORD>& processes) {
  std::vector<SessionFact> sessions = AllSessions();
  std::vector<DWORD> shells;
  if (sessions.empty()) return shells;
  struct Best {
    DWORD pid = 0;
    unsigned long long started = 0;
  };
  // Keyed by session id, so the result comes out in ascending session order. A session with no
  // process of its user gets no entry, and the result does not say which session a pid belongs to.
  std::map<DWORD, Best> best;
  for (DWORD pid : processes) {
    DWORD session = kNoSession;
    if (!SessionOf(static_cast<pid_t>(pid), sessions, session)) continue;
    const SessionFact* fact = nullptr;
    for (const SessionFact& s : sessions)
      if (s.id == session) fact = &s;
    if (!fact || !fact->hasUid) continue;
    ProcessIdentity identity;
    pid_t parent = 0;
    unsigned long long started = 0;
    // A process that exits during the scan fails one of these reads and is passed over.
    if (!ReadIdentity(static_cast<pid_t>(pid), identity) || identity.uid != fact->uid ||
        !ReadStat(static_cast<pid_t>(pid), parent, started))
      continue;
    Best& b = best[session];
    // A pid of 0 marks a slot not yet filled. If pid 900 and then pid 850 both started at tick
    // 5000, 850 replaces 900, so the order of processes doesn't affect the result.
    if (b.pid == 0 || started < b.started || (started == b.started && pid < b.pid)) b = Best{pid, started};
  }
  for (const auto& [session, b] : best) shells.push_back(b.pid);
  return shells;
}

}  // namespace lumetra::platform

DWORD WTSGetActiveConsoleSessionId() {
  auto seat = ReadKeyFile(lumetra::platform::UnderSysroot("/run/systemd/seats/seat0"));
  unsigned long id = 0;
  if (!ParseNumber(seat["ACTIVE"], id)) return kNoSession;
  SessionFact fact;
  // The seat may name a session whose file is gone or empty; that counts as no active session.
  if (!ReadSession(static_cast<DWORD>(id), fact)) return kNoSession;
  return static_cast<DWORD>(id);
}

BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
  if (!sessionId) return Fail(ERROR_INVALID_PARAMETER);
  DWORD session = kNoSession;
  // Pid 0 is refused before any lookup, and *sessionId stays untouched on failure.
  if (processId == 0 || !SessionOf(static_cast<pid_t>(processId), AllSessions(), session))
    return Fail(ERROR_INVALID_PARAMETER);
  *sessionId = session;
  return TRUE;
}

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
  if (!token) return Fail(ERROR_INVALID_PARAMETER);
  DWORD pid = lumetra::platform::OpenedProcessId(process);
  // No error is set here, so the one left by OpenedProcessId, if any, is what the caller sees.
  if (pid == 0) return FALSE;
  auto object = std::make_shared<TokenObject>();
  if (!ReadIdentity(static_cast<pid_t>(pid), object->identity)) return Fail(ERROR_ACCESS_DENIED);
  object->environment = EnvironmentOf(static_cast<pid_t>(pid), object->identity.uid);
  // The requested rights are stored as given, and MAXIMUM_ALLOWED stays as a bit of its own, which
  // is why later checks accept it in place of the specific right.
  object->access = desiredAccess;
  *token = lumetra::platform::InsertHandle(object);
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID, DWORD, LPDWORD returnLength) {
  auto object = lumetra::platform::LookupHandleAs<TokenObject>(token);
  if (!object) return FALSE;
  // Access is checked before the class, so a token without query rights gets ERROR_ACCESS_DENIED
  // whatever was asked.
  if ((object->access & (TOKEN_QUERY | MAXIMUM_ALLOWED)) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (returnLength) *returnLength = 0;
  // no token is linked to another here: nothing is elevated behind the user's back
  if (infoClass == TokenLinkedToken) return Fail(ERROR_NO_SUCH_LOGON_SESSION);
  return Fail(ERROR_INVALID_PARAMETER);
}

BOOL DuplicateTokenEx(HANDLE token, DWORD desiredAccess, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL,
                      TOKEN_TYPE type, PHANDLE newToken) {
  auto object = lumetra::platform::LookupHandleAs<TokenObject>(token);
  if (!object) return FALSE;
  if (!newToken || (type != TokenPrimary && type != TokenImpersonation)) return Fail(ERROR_INVALID_PARAMETER);
  if ((object->access & (TOKEN_DUPLICATE | MAXIMUM_ALLOWED)) == 0) return Fail(ERROR_ACCESS_DENIED);
  auto copy = std::make_shared<TokenObject>();
  copy->identity = object->identity;
  copy->environment = object->environment;
  // A request of exactly MAXIMUM_ALLOWED becomes the source's rights plus TOKEN_ALL_ACCESS; any
  // other request is stored unchanged. The copy is a separate object and doesn't depend on the
  // source handle staying open.
  copy->access = desiredAccess == MAXIMUM_ALLOWED ? object->access | TOKEN_ALL_ACCESS : desiredAccess;
  copy->type = type;
  *newToken = lumetra::platform::InsertHandle(copy);
  return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE token) {
  auto object = lumetra::platform::LookupHandleAs<TokenObject>(token);
  if (!object) return FALSE;
  // Shares ownership, so the token lives on after its handle is closed, until RevertToSelf,
  // another impersonation or the end of the thread.
  t_impersonated = object;
  return TRUE;
}

BOOL RevertToSelf() {
  t_impersonated.reset();
  return TRUE;
}

BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                          LPSECURITY_ATTRIBUTES, BOOL, DWORD creationFlags, LPVOID environment,
                          LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                          LPPROCESS_INFORMATION processInformation) {
  auto object = lumetra::platform::LookupHandleAs<TokenObject>(token);
  if (!object) return FALSE;
  // A token duplicated as TokenImpersonation can't start a process; it must first be duplicated as
  // TokenPrimary.
  if (object->type != TokenPrimary) return Fail(ERROR_BAD_TOKEN_TYPE);
  if ((object->access & (TOKEN_ASSIGN_PRIMARY | MAXIMUM_ALLOWED)) == 0) return Fail(ERROR_ACCESS_DENIED);
  // Only the identity is taken from the token. To pass on its stored environment, the caller
  // builds a block with CreateEnvironmentBlock and hands it in as environment. The local shared
  // pointer keeps the identity alive during the call.
  return lumetra::platform::CreateProcessAs(&object->identity, nullptr, applicationName, commandLine, creationFlags,
                                            environment, currentDirectory, startupInfo, processInformation);
}

BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL) {
  if (!environment) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::string> entries;
  if (token) {
    auto object = lumetra::platform::LookupHandleAs<TokenObject>(token);
    if (!object) return FALSE;
    entries = object->environment;
  } else {
    // A null token means the environment of the calling process itself.
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  }
  std::wstring block;
  for (const std::string& entry : entries) {
    block += lumetra::platform::Wide(entry);
    block += L'\0';
  }
  // An extra terminator ends the block: "A=1" and "B=2" take 4 + 4 + 1 = 9 characters. With no
  // entries the block is this single terminator.
  block += L'\0';
  auto* copy = new wchar_t[block.size()];
  // Copies by count, because a string copy would stop at the first terminator inside the block.
  // The caller owns the result and must release it with DestroyEnvironmentBlock.
  std::wmemcpy(copy, block.data(), block.size());
  *environment = copy;
  return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID environment) {
  // The cast must name the type used in the new[] of CreateEnvironmentBlock; blocks from other
  // allocators must not be passed in. Null is accepted and does nothing.
  delete[] static_cast<wchar_t*>(environment);
  return TRUE;
}
