// MAPISendMail of the shell facility: the mail goes to the desktop's mail composer, xdg-email,
// started with posix_spawnp and an argument vector (never a shell), with copies of its
// attachments in the user's runtime folder; headless runs record it instead and answer it from
// the test hook's answers (win/lumetra_test_hooks.h).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <win/lumetra_test_hooks.h>
#include <win/mapi.h>

#include "platform/core/mail_seam.h"
#include "platform/core/places.h"
#include "platform/core/test_hooks.h"
#include "platform/core/text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

using Hooks = lumetra::platform::Hooks<LumetraMailRecord, ULONG>;

std::atomic<bool> g_installed{true};

// How long the composer's starter is given to fail before the mail counts as taken: xdg-email
// ends once the mail program has the mail, or runs on as that program when it starts it anew.
constexpr auto kStarterWait = std::chrono::seconds(5);
// Copies handed to earlier mails that are this old have long been read.
constexpr auto kCopiesKept = std::chrono::hours(24);

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + program;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

// ANSI texts (the layer's code page) as wide text; null is empty.
std::wstring FromAnsi(LPCSTR text) {
  if (!text || !*text) return L"";
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 1) return L"";
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

// A plain mail address, nothing the composer could take as an option or a URI's part.
bool PlainAddress(const std::wstring& address) {
  if (address.empty() || address[0] == L'-' || address.find(L'@') == std::wstring::npos) return false;
  for (wchar_t c : address) {
    if (c <= L' ' || c == 0x7F) return false;
    if (std::wstring_view(L"\"(),:;<>?&%[]\\").find(c) != std::wstring_view::npos) return false;
  }
  return true;
}

// The address of a recipient: its address without the "SMTP:" of the address type, else its
// name.
std::wstring AddressOf(const MapiRecipDesc& recipient) {
  std::wstring address = FromAnsi(recipient.lpszAddress);
  if (address.size() >= 5 && lumetra::platform::AsciiEqualNoCase(address.substr(0, 5), L"SMTP:"))
    address = address.substr(5);
  return address.empty() ? FromAnsi(recipient.lpszName) : address;
}

bool Readable(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  if (bytes) {
    std::ostringstream all;
    all << in.rdbuf();
    *bytes = all.str();
  }
  return !in.bad();
}

// What the checks of every mail find wrong: an unknown class, an address that is not plain, an
// attachment that cannot be read; SUCCESS_SUCCESS when none (no recipient is no fault: the
// user fills them in in the compose window).
ULONG Check(const MapiMessage& message) {
  if (message.nRecipCount > 0 && !message.lpRecips) return MAPI_E_INVALID_MESSAGE;
  if (message.nFileCount > 0 && !message.lpFiles) return MAPI_E_INVALID_MESSAGE;
  for (ULONG i = 0; i < message.nRecipCount; ++i) {
    const MapiRecipDesc& r = message.lpRecips[i];
    if (r.ulRecipClass != MAPI_TO && r.ulRecipClass != MAPI_CC && r.ulRecipClass != MAPI_BCC)
      return MAPI_E_BAD_RECIPTYPE;
    if (!PlainAddress(AddressOf(r))) return MAPI_E_INVALID_RECIPS;
  }
  for (ULONG i = 0; i < message.nFileCount; ++i) {
    const MapiFileDesc& f = message.lpFiles[i];
    if (!f.lpszPathName || !Readable(lumetra::platform::Utf8(FromAnsi(f.lpszPathName)), nullptr))
      return MAPI_E_ATTACHMENT_NOT_FOUND;
  }
  return SUCCESS_SUCCESS;
}

ULONG Record(const MapiMessage& message, FLAGS flags, ULONG checked) {
  ULONG result = checked;
  if (result == SUCCESS_SUCCESS && !Hooks::Get().answers.Next(result)) result = SUCCESS_SUCCESS;
  LumetraMailRecord record;
  record.subject = FromAnsi(message.lpszSubject);
  record.note = FromAnsi(message.lpszNoteText);
  for (ULONG i = 0; message.lpRecips && i < message.nRecipCount; ++i)
    record.recipients.push_back({message.lpRecips[i].ulRecipClass, FromAnsi(message.lpRecips[i].lpszName),
                                 FromAnsi(message.lpRecips[i].lpszAddress)});
  for (ULONG i = 0; message.lpFiles && i < message.nFileCount; ++i) {
    const MapiFileDesc& f = message.lpFiles[i];
    LumetraMailAttachment attachment;
    attachment.pathName = FromAnsi(f.lpszPathName);
    attachment.fileName = FromAnsi(f.lpszFileName);
    attachment.position = f.nPosition;
    attachment.read = Readable(lumetra::platform::Utf8(attachment.pathName), &attachment.bytes);
    record.attachments.push_back(std::move(attachment));
  }
  record.flags = flags;
  record.result = result;
  Hooks::Get().records.Add(std::move(record));
  return result;
}

// The folder of this mail's copies (a new one under the runtime folder's "mail"); the copies
// of earlier mails old enough are removed on the way.
std::string CopiesFolder() {
  std::string runtime = lumetra::platform::RuntimeFolder();
  if (runtime.empty()) return "";
  std::string root = runtime + "/mail";
  if (lumetra::platform::MakeFolders(root, 0700) != 0) return "";
  std::error_code error;
  auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(root, error)) {
    auto written = fs::last_write_time(entry.path(), error);
    if (!error && now - written > kCopiesKept) fs::remove_all(entry.path(), error);
  }
  std::string folder = root + "/XXXXXX";
  if (!mkdtemp(folder.data())) return "";
  return folder;
}

// The starter's exit, shared with the thread that reaps it.
struct Starter {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  int status = 0;
};

ULONG RunComposer(const MapiMessage& message) {
  std::vector<std::string> args = {"xdg-email", "--utf8"};
  std::string subject = lumetra::platform::Utf8(FromAnsi(message.lpszSubject));
  std::string note = lumetra::platform::Utf8(FromAnsi(message.lpszNoteText));
  if (!subject.empty()) args.insert(args.end(), {"--subject", subject});
  if (!note.empty()) args.insert(args.end(), {"--body", note});
  std::string copies;
  for (ULONG i = 0; i < message.nFileCount; ++i) {
    const MapiFileDesc& f = message.lpFiles[i];
    std::string path = lumetra::platform::Utf8(FromAnsi(f.lpszPathName));
    std::string name = lumetra::platform::Utf8(FromAnsi(f.lpszFileName));
    name = fs::path(name.empty() ? path : name).filename().string();
    if (name.empty() || name == "." || name == "..") name = "attachment";
    if (copies.empty() && (copies = CopiesFolder()).empty()) return MAPI_E_ATTACHMENT_OPEN_FAILURE;
    std::string folder = copies + "/" + std::to_string(i);
    std::error_code error;
    fs::create_directory(folder, error);
    std::string copy = folder + "/" + name;
    if (error || !fs::copy_file(path, copy, fs::copy_options::overwrite_existing, error))
      return MAPI_E_ATTACHMENT_OPEN_FAILURE;
    args.insert(args.end(), {"--attach", copy});
  }
  for (ULONG i = 0; i < message.nRecipCount; ++i) {
    const MapiRecipDesc& r = message.lpRecips[i];
    std::string address = lumetra::platform::Utf8(AddressOf(r));
    if (r.ulRecipClass == MAPI_CC)
      args.insert(args.end(), {"--cc", address});
    else if (r.ulRecipClass == MAPI_BCC)
      args.insert(args.end(), {"--bcc", address});
  }
  for (ULONG i = 0; i < message.nRecipCount; ++i)
    if (message.lpRecips[i].ulRecipClass == MAPI_TO)
      args.push_back(lumetra::platform::Utf8(AddressOf(message.lpRecips[i])));

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return MAPI_E_FAILURE;
  auto starter = std::make_shared<Starter>();
  std::thread([pid, starter] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    std::lock_guard<std::mutex> hold(starter->lock);
    starter->done = true;
    starter->status = status;
    starter->ended.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(starter->lock);
  if (!starter->ended.wait_for(hold, kStarterWait, [&] { return starter->done; })) return SUCCESS_SUCCESS;
  return WIFEXITED(starter->status) && WEXITSTATUS(starter->status) == 0 ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
}

}  // namespace

namespace lumetra::platform {

bool MailSystemPresent() { return g_installed.load() && (Headless() || OnPath("xdg-email")); }

}  // namespace lumetra::platform

ULONG MAPISendMail(LHANDLE, ULONG_PTR, lpMapiMessage message, FLAGS flags, ULONG) {
  if (!lumetra::platform::MailSystemPresent()) return MAPI_E_NOT_SUPPORTED;
  if (!message) return MAPI_E_INVALID_MESSAGE;
  ULONG checked = Check(*message);
  if (lumetra::platform::Headless()) return Record(*message, flags, checked);
  if (checked != SUCCESS_SUCCESS) return checked;
  return RunComposer(*message);
}

std::vector<LumetraMailRecord> LumetraMailTakeRecords() { return Hooks::Get().records.Take(); }

void LumetraMailSetAnswers(const std::vector<ULONG>& results) { Hooks::Get().answers.Set(results); }

void LumetraMailSetInstalled(BOOL installed) { g_installed = installed != FALSE; }
