// The DDE server against peers that do not follow the conversation: a refused connect followed
// at once by transactions, a peer that never reads its answers, one that sends a frame a byte
// at a time, frames that cannot be taken. None of them may reach the callback wrongly or hold
// the server's threads, and what is thrown away is said on the debugger output.
#include <win/ddeml.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include "platform/core/local_socket.h"
#include "platform/core/places.h"
#include "platform/core/text.h"

#include "testing/MessagePump.h"
#include "testing/Sandbox.h"
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace lumetra::platform::localsock;
using lumetra::testing::PumpUntil;
using lumetra::testing::SandboxTest;

constexpr uint32_t kConnectFrame = 1;
constexpr uint32_t kTransactionFrame = 2;

std::atomic<bool> gAcceptConnects{true};
std::atomic<int> gExecutes{0};

std::atomic<HSZ> gConnectedService{nullptr};  // the service the last connect was offered for

HDDEDATA CALLBACK Callback(UINT type, UINT, HCONV, HSZ, HSZ service, HDDEDATA, ULONG_PTR, ULONG_PTR) {
  if (type == XTYP_CONNECT) {
    gConnectedService = service;
    return gAcceptConnects ? reinterpret_cast<HDDEDATA>(1) : nullptr;
  }
  if (type == XTYP_EXECUTE) {
    ++gExecutes;
    return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
  }
  return nullptr;
}

std::string ExecuteFrame() {
  std::string payload;
  PutU32(payload, XTYP_EXECUTE);
  PutU32(payload, 1);
  PutU32(payload, 0);  // no item
  payload += "x";
  return payload;
}

// Pumps this thread's messages for ms, whatever comes: the server's callback runs inside them.
void PumpFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  PumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, std::chrono::milliseconds(ms + 1000));
}

class DdePeerTest : public SandboxTest {
protected:
  void SetUp() override {
    gAcceptConnects = true;
    gExecutes = 0;
    gConnectedService = nullptr;
    ASSERT_EQ(DdeInitializeW(&instance_, Callback, 0, 0), static_cast<UINT>(DMLERR_NO_ERROR));
    service_ = DdeCreateStringHandleW(instance_, L"LumetraPeerTest", CP_WINUNICODE);
    ASSERT_NE(DdeNameService(instance_, service_, nullptr, DNS_REGISTER), nullptr);
  }
  void TearDown() override { EXPECT_TRUE(DdeUninitialize(instance_)); }
  // A raw peer on the service's socket.
  int Peer() { return Connect(lumetra::platform::RuntimeFolder() + "/dde.lumetrapeertest.sock"); }

  DWORD instance_ = 0;
  HSZ service_ = nullptr;
};

// One instance serving two services: each conversation's connect names the service that peer
// connected to, whichever of them was registered first.
TEST_F(DdePeerTest, EachConnectNamesItsOwnService) {
  HSZ second = DdeCreateStringHandleW(instance_, L"LumetraPeerTestTwo", CP_WINUNICODE);
  ASSERT_NE(DdeNameService(instance_, second, nullptr, DNS_REGISTER), nullptr);
  const struct {
    const char* socket;
    HSZ service;
  } rows[] = {{"lumetrapeertesttwo", second}, {"lumetrapeertest", service_}, {"lumetrapeertesttwo", second}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.socket);
    gConnectedService = nullptr;
    UniqueFd peer(Connect(lumetra::platform::RuntimeFolder() + "/dde." + row.socket + ".sock"));
    ASSERT_GE(peer.fd, 0);
    ASSERT_TRUE(SendFrame(peer.fd, kConnectFrame, lumetra::platform::ToUtf16LE(L"topic")));
    PumpUntil([] { return gConnectedService != nullptr; }, std::chrono::seconds(30));
    EXPECT_EQ(gConnectedService.load(), row.service);
  }
}

TEST_F(DdePeerTest, TransactionsOfARefusedConversationAreNeverDelivered) {
  gAcceptConnects = false;
  UniqueFd peer(Peer());
  ASSERT_GE(peer.fd, 0);
  ASSERT_TRUE(SendFrame(peer.fd, kConnectFrame, lumetra::platform::ToUtf16LE(L"topic")));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(SendFrame(peer.fd, kTransactionFrame, ExecuteFrame()));
  PumpFor(300);
  EXPECT_EQ(gExecutes, 0);
}

TEST_F(DdePeerTest, APeerThatNeverReadsItsAnswersDoesNotHoldTheServersThread) {
  UniqueFd greedy(Peer());
  ASSERT_GE(greedy.fd, 0);
  ASSERT_TRUE(SendFrame(greedy.fd, kConnectFrame, lumetra::platform::ToUtf16LE(L"topic")));
  // far more answers than a socket buffer holds, none of them read
  std::string frame;
  PutU32(frame, kTransactionFrame);
  std::string payload = ExecuteFrame();
  PutU32(frame, static_cast<uint32_t>(payload.size()));
  frame += payload;
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += frame;
  std::thread writer([&] { SendAll(greedy.fd, flood); });
  PumpFor(1500);
  int delivered = gExecutes;
  EXPECT_GT(delivered, 0);
  // the thread still pumps: a well-behaved conversation is served meanwhile
  auto client = std::async(std::launch::async, [&] {
    DWORD other = 0;
    if (DdeInitializeW(&other, Callback, 0, 0) != DMLERR_NO_ERROR) return false;
    HSZ s = DdeCreateStringHandleW(other, L"LumetraPeerTest", CP_WINUNICODE);
    HSZ t = DdeCreateStringHandleW(other, L"topic", CP_WINUNICODE);
    HCONV conv = DdeConnect(other, s, t, nullptr);
    std::string text = "y";
    bool ok = conv && DdeClientTransaction(reinterpret_cast<LPBYTE>(text.data()), 1, conv, nullptr, 1, XTYP_EXECUTE,
                                           5000, nullptr) != nullptr;
    if (conv) DdeDisconnect(conv);
    DdeUninitialize(other);
    return ok;
  });
  bool served = PumpUntil([&] { return client.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                          std::chrono::seconds(10));
  ASSERT_TRUE(served) << "the server's thread was held by the greedy peer";
  EXPECT_TRUE(client.get());
  ::shutdown(greedy.fd, SHUT_RDWR);
  writer.join();
}

TEST_F(DdePeerTest, APeerThatTricklesAFrameIsDropped) {
  UniqueFd slow(Peer());
  ASSERT_GE(slow.fd, 0);
  std::string frame;
  PutU32(frame, kConnectFrame);
  PutU32(frame, 1000);
  frame += std::string(1000, 'a');
  std::atomic<bool> stop{false};
  // a byte every 200 ms: each single read is answered in time, the frame never is
  std::thread trickle([&] {
    for (size_t i = 0; i < frame.size() && !stop; ++i) {
      if (::send(slow.fd, &frame[i], 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  bool dropped = PumpUntil(
      [&] {
        char probe;
        return ::recv(slow.fd, &probe, 1, MSG_DONTWAIT) == 0;  // the server closed its end
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(dropped) << "the trickling peer was still being read after 10 s";
  stop = true;
  trickle.join();
}

TEST_F(DdePeerTest, WhatCannotBeTakenIsSaidOnTheDebuggerOutput) {
  std::string connect = lumetra::platform::ToUtf16LE(L"topic");
  std::string whole;
  PutU32(whole, kTransactionFrame);
  PutU32(whole, 1000);
  struct Row {
    const char* label;
    std::vector<std::pair<uint32_t, std::string>> frames;  // sent whole
    std::string tail;                                      // raw bytes after them, then the peer goes
    const wchar_t* said;
  } rows[] = {
      {"a frame larger than the limit",
       {{kConnectFrame, connect}},
       whole.substr(0, 4) + std::string("\xff\xff\xff\x7f", 4),
       L"a frame larger than"},
      {"a frame cut off when the peer went",
       {{kConnectFrame, connect}},
       whole + std::string(300, 'x'),
       L"a frame cut off after 308 bytes was dropped (the peer went)"},
      {"a transaction before the connect", {{kTransactionFrame, ExecuteFrame()}}, "", L"out of order was dropped"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    LumetraDebugOutputTakeRecords();
    {
      UniqueFd peer(Peer());
      ASSERT_GE(peer.fd, 0);
      for (auto& [kind, payload] : row.frames) ASSERT_TRUE(SendFrame(peer.fd, kind, payload));
      ASSERT_TRUE(row.tail.empty() || SendAll(peer.fd, row.tail));
      PumpFor(200);
    }
    bool said = PumpUntil(
        [&] {
          bool found = false;
          for (auto& record : LumetraDebugOutputTakeRecords())
            found = found || record.text.find(row.said) != std::wstring::npos;
          return found;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(said) << "nothing said on the debugger output";
    EXPECT_EQ(gExecutes, 0);
  }
}

}  // namespace
