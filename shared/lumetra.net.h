// lumetra::net: the authenticated HTTP post of log archives, the connectivity probe, opening an
// address in the user's web browser, and the reader of one "Set-Cookie" header value.
#pragma once

#include <win/base.h>

#include <string>
#include <utility>
#include <vector>

namespace lumetra::net {

// One parsed "Set-Cookie" value; narrow texts in the ANSI code page.
struct _Cookie {
  std::string name;
  std::string value;
  std::vector<std::pair<std::string, std::string>> subvalues;  // the value's "#" items, two by two
  bool hasSubvalues = false;
  std::string domain;
  std::string path;
  std::string secure;  // the attribute's name as written, when present
};

// Posts the file's bytes to url with Basic credentials from the settings "uploadlogs.username"
// and "uploadlogs.password", applying headers (name, value) in order. Returns only when the
// answer begins with "success"; otherwise throws std::runtime_error "unable to upload log!",
// and passes on _com_error and lumetra::err::CException. The thread must have COM initialised.
// It holds its caller, the user interface's thread at the start and at the user's feedback, so
// it gives up once nothing moved for kPostStallMs (the connection included), and at three times
// that in all.
constexpr DWORD kPostStallMs = 5000;
void HttpPost(const std::wstring& url, const std::wstring& file,
              const std::vector<std::pair<std::wstring, std::wstring>>& headers);

// A shutdown request, from any thread: the posts in flight end at once, and every later one
// throws lumetra::err::CException before it sends anything. It is for the rest of the process.
void StopPosts();
bool ArePostsStopped();

// Whether a GET of url could be sent and answered (any status counts) within deadlineMs; a
// shutdown request (StopPosts) ends it with false. Never throws.
constexpr DWORD kProbeDeadlineMs = 4000;
bool IsConnectedToInternet(const std::wstring& url, DWORD deadlineMs = kProbeDeadlineMs);

// Opens an http or https address in the default browser. Any other address is refused, and so
// is a launch past kLaunchesPerSecond in the last second of the tick count; those and a refusal
// of the shell (which starts one opener at a time) throw lumetra::err::CException.
constexpr size_t kLaunchesPerSecond = 3;
void LaunchBrowser(const std::wstring& url);

// Fills cookie from the text behind "Set-Cookie: "; fields the header does not name are kept.
void ParseCookie(_Cookie& cookie, const std::wstring& header);

}  // namespace lumetra::net
