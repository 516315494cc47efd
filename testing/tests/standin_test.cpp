// lumetra.standin, the stand-in radio service's program, as the run command's --standin-service
// starts it: in the background of a shell that then becomes the main program. It refuses to run
// without a folder of its own; in the sandbox it points the program's settings at itself, writes
// its host into the ready file the shell waits for, serves the web player page and the tracks
// on 127.0.0.1, and ends when the program it was started beside ends.
#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include "testing/StandInService.h"

#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace lumetra::testing {
namespace {

namespace fs = std::filesystem;

// The bound of every wait: only a hang on a loaded machine gets near it.
constexpr int kWatchdogMs = 120000;

std::string Standin() { return ProgramFolder() + "/lumetra.standin"; }

// A pipe whose two ends close on exec; the child gets the ones it is handed as its own.
struct Pipe {
  Pipe() { ok = pipe2(fd, O_CLOEXEC) == 0; }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (fd[0] >= 0) close(fd[0]);
    fd[0] = -1;
  }
  void CloseWrite() {
    if (fd[1] >= 0) close(fd[1]);
    fd[1] = -1;
  }
  int fd[2] = {-1, -1};
  bool ok = false;
};

// Starts the program with the environment given, its standard input, output and error on the
// fds (-1: /dev/null); the pid, or -1.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int in, int out,
            int err) {
  std::vector<std::string> args = arguments, env = environment;
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0)
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (err >= 0)
    posix_spawn_file_actions_adddup2(&actions, err, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  return env;
}

// What comes through the pipe's read end: up to the line holding the text (found set), or to
// the end, when every writer has let go of it (ended set).
struct Heard {
  std::string text;
  bool found = false, ended = false;
};
Heard ReadUntil(int fd, const std::string& wanted) {
  Heard heard;
  for (;;) {
    if (!wanted.empty()) {
      size_t at = heard.text.find(wanted);
      if (at != std::string::npos && heard.text.find('\n', at) != std::string::npos) {
        heard.found = true;
        return heard;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kWatchdogMs) <= 0) return heard;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      heard.ended = n == 0;
      return heard;
    }
    heard.text.append(buffer, static_cast<size_t>(n));
  }
}

// A GET of path at host ("127.0.0.1:<port>"): the status and the body; status 0 when nothing
// answered (nothing listens there, say).
struct Answer {
  int status = 0;
  std::string body;
};
Answer Get(const std::string& host, const std::string& path) {
  Answer answer;
  int port = std::atoi(host.substr(host.find(':') + 1).c_str());
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return answer;
  timeval limit{kWatchdogMs / 1000, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    return answer;
  }
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  if (send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(s);
    return answer;
  }
  std::string reply;
  char buffer[65536];
  for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  close(s);
  size_t headEnd = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos) return answer;
  answer.status = std::atoi(reply.c_str() + reply.find(' ') + 1);
  answer.body = reply.substr(headEnd + 4);
  return answer;
}

std::wstring Machine(const wchar_t* name) {
  return lumetra::settings::CGlobalSettings().FindString(name, L"", nullptr, false);
}

class StandInProgramTest : public SandboxTest {};

TEST_F(StandInProgramTest, WithoutAFolderOfItsOwnItRefusesAndTouchesNothing) {
  // A person's own places, as far as any slip could reach: all in the sandbox.
  const std::string home = sandbox_.Path("home");
  fs::create_directories(home);
  std::vector<std::string> env;
  for (const std::string& e : Environment())
    if (e.rfind("LUMETRA_SYSROOT=", 0) != 0 && e.rfind("HOME=", 0) != 0 && e.rfind("XDG_", 0) != 0) env.push_back(e);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
    env.push_back(std::string(name) + "=" + home + (std::string(name) == "HOME" ? "" : "/" + std::string(name)));
  const std::string ready = sandbox_.Path("standin.host");
  Pipe err;
  ASSERT_TRUE(err.ok);
  pid_t pid = Spawn({Standin(), "--ready", ready}, env, -1, -1, err.fd[1]);
  ASSERT_GT(pid, 0);
  err.CloseWrite();
  EXPECT_EQ(WaitForExit(pid, kWatchdogMs), 2);
  Heard said = ReadUntil(err.fd[0], "");
  EXPECT_NE(said.text.find("LUMETRA_SYSROOT"), std::string::npos) << said.text;
  EXPECT_FALSE(fs::exists(ready));
  EXPECT_TRUE(fs::is_empty(home)) << "it wrote into the person's own folders";
}

TEST_F(StandInProgramTest, StartedAsTheRunCommandStartsItItServesTheProgramAndEndsWithIt) {
  const std::string ready = sandbox_.Path("trial/standin.host");
  fs::create_directories(sandbox_.Path("trial"));
  // As scripts/run.sh does: the stand-in in the background, then the shell becomes the
  // program, which here runs until the test closes its input. The shell tells the stand-in's
  // pid, for the test to end it should it outlive the program.
  Pipe in, out, err;
  ASSERT_TRUE(in.ok && out.ok && err.ok);
  pid_t shell = Spawn({"/bin/bash", "-c", "\"$0\" --ready \"$1\" & echo $!; exec cat", Standin(), ready}, Environment(),
                      in.fd[0], out.fd[1], err.fd[1]);
  ASSERT_GT(shell, 0);
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();
  Heard told = ReadUntil(out.fd[0], "\n");
  const pid_t standin = static_cast<pid_t>(std::atoi(told.text.c_str()));
  ASSERT_GT(standin, 0) << told.text;
  struct EndedAnyway {
    pid_t pid;
    bool ended = false;
    ~EndedAnyway() {
      if (!ended) kill(pid, SIGKILL);
    }
  } anyway{standin};

  // It says where it listens once the settings point at it and the ready file is there.
  Heard said = ReadUntil(err.fd[0], "stand-in radio service: listening at ");
  ASSERT_TRUE(said.found) << said.text;
  const std::string written = ReadFile(ready);
  ASSERT_TRUE(std::regex_match(written, std::regex("127\\.0\\.0\\.1:[0-9]+\n"))) << written;
  EXPECT_FALSE(fs::exists(ready + ".part"));
  const std::string host = written.substr(0, written.size() - 1);
  EXPECT_NE(said.text.find("listening at http://" + host + "/webplayer/webui.vm"), std::string::npos) << said.text;

  // The sandbox's settings point the program's radio client at it, on plain HTTP, with the
  // stream format that its tracks come in.
  const std::wstring wide = lumetra::str::ConvertUTF82W(host);
  EXPECT_EQ(Machine(L"DOMAIN"), wide);
  EXPECT_EQ(Machine(L"IMAGES"), wide);
  EXPECT_EQ(Machine(L"settings.radio.bandwidth.host"), wide);
  EXPECT_EQ(Machine(L"PROTOCOL"), L"http");
  EXPECT_EQ(Machine(L"PROTOSEC"), L"http");
  EXPECT_EQ(Machine(L"settings.radio.format"), L"AACv2_40");

  // There: the web player page that signs in through the page bridge, and the tracks.
  Answer page = Get(host, "/webplayer/webui.vm");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("window.external.OnWebPageEvent"), std::string::npos);
  EXPECT_NE(page.body.find("call('OnWebUIReady'"), std::string::npos);
  for (const StandInTrack& track : StandInService::Tracks()) {
    SCOPED_TRACE(track.label);
    Answer stream = Get(host, std::string("/media/") + track.label + ".aac");
    EXPECT_EQ(stream.status, 200);
    const std::string made = ReadFile(StandInService::DefaultTrackFolder() + "/" + track.label + ".aac");
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(stream.body == made) << stream.body.size() << " bytes, not the " << made.size() << " made";
  }

  // The program ends: so does the stand-in, and nothing listens there any more.
  in.CloseWrite();
  EXPECT_EQ(WaitForExit(shell, kWatchdogMs), 0);
  Heard rest = ReadUntil(err.fd[0], "");
  anyway.ended = rest.ended;
  EXPECT_TRUE(rest.ended) << "the stand-in still runs: " << rest.text;
  EXPECT_EQ(Get(host, "/webplayer/webui.vm").status, 0);
}

}  // namespace
}  // namespace lumetra::testing
