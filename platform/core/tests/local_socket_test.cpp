// The sockets between processes at their edges: a path longer than a socket address holds, and
// a server that cannot listen, which says so.
#include "platform/core/local_socket.h"
#include "platform/core/places.h"

#include <win/base.h>
#include <win/lumetra_test_hooks.h>

#include "testing/Sandbox.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

using namespace lumetra::platform::localsock;

// A frame from a client reaches the server listening at the path, which then goes.
bool RoundTrip(const std::string& path) {
  UniqueFd listener;
  ino_t inode = 0;
  if (Listen(path, listener, inode) != ListenResult::kListening) return false;
  UniqueFd client(Connect(path));
  UniqueFd server(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  bool sent = client.fd >= 0 && server.fd >= 0 && SendFrame(client.fd, 7, "hello");
  uint32_t kind = 0;
  std::string payload;
  bool received = sent && RecvFrame(server.fd, kind, payload, 64) && kind == 7 && payload == "hello";
  bool now = false;
  UniqueFd second(ConnectNow(path));
  now = second.fd >= 0;
  RemoveOwnSocket(path, inode);
  return received && now && !std::filesystem::exists(path);
}

class LocalSocketTest : public lumetra::testing::SandboxTest {};

// Wherever the sandbox is, a socket's path is not bound by the 108 bytes of its address.
TEST_F(LocalSocketTest, PathsOfAnyLengthListenAndConnect) {
  const struct {
    const char* label;
    size_t length;  // of the socket's path
  } rows[] = {{"short", 40}, {"the most an address holds", 107}, {"one more", 108}, {"far longer", 1500}};
  const std::string name = "/1234.sock";
  for (const auto& row : rows) {
    std::string folder = sandbox_.Root();
    size_t need = row.length - name.size();
    while (need > folder.size() + 102) folder += "/" + std::string(100, 'f');
    if (need > folder.size()) folder += "/" + std::string(need - folder.size() - 1, 'f');
    std::filesystem::create_directories(folder);
    std::string path = folder + name;
    EXPECT_TRUE(RoundTrip(path)) << row.label << ", " << path.size() << " bytes";
  }
}

// A server that cannot listen says where and why, and leaves the error as the last error.
TEST_F(LocalSocketTest, AServerThatCannotListenSaysSo) {
  std::string missing = sandbox_.Root() + "/" + std::string(150, 'm') + "/1234.sock";
  std::string occupied = sandbox_.Root() + "/occupied.sock";
  lumetra::testing::WriteFile(occupied, "not a socket");
  const struct {
    const char* label;
    std::string path;
  } rows[] = {{"a folder that is not there", missing}, {"a name a file has", occupied}};
  for (const auto& row : rows) {
    LumetraDebugOutputTakeRecords();
    SetLastError(ERROR_SUCCESS);
    UniqueFd listener;
    ino_t inode = 0;
    EXPECT_EQ(Listen(row.path, listener, inode), ListenResult::kFailed) << row.label;
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << row.label;
    bool said = false;
    for (const auto& record : LumetraDebugOutputTakeRecords())
      said |=
          record.text.find(L"The socket " + std::wstring(row.path.begin(), row.path.end()) + L" cannot be made") == 0;
    EXPECT_TRUE(said) << row.label;
  }
}

}  // namespace
