// The MTP pass-through of the libmtp back end with a player's data phase: a test player on the
// pipes (the PTP containers of the USB transport) answers the vendor operation 0x9701 with its
// identity in a data container cut over two transfers, then its response; the command the back
// end sent and the reply it hands back are what the player saw and said.
#include <win/mswmdm.h>

#include "platform/device/libmtp/mtp_session.h"
#include "platform/device/libmtp/mtp_vendor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace mtp = lumetra::device::mtp;

std::string U32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string U16(uint16_t v) { return std::string{char(v), char(v >> 8)}; }
uint32_t ReadU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
  return v;
}

const std::string kIdentity = "LUMETRA:PLAYER0042";

// The player's side of the pipes: operation 0x9701 with parameter 1 answers the identity in a
// data phase, with 2 only a response.
// A player out of turn sends, before what it owes the command, the response of a transaction
// long gone.
struct TestPlayer {
  std::vector<std::string> sent;   // what the back end wrote, container by container
  std::deque<std::string> queued;  // what the player sends next, transfer by transfer
  bool outOfTurn = false;
  bool resyncWorks = true;
  int resyncs = 0;
  void Answer(const std::string& command) {
    sent.push_back(command);
    uint32_t transaction = ReadU32(command, 8);
    uint32_t param = command.size() >= 16 ? ReadU32(command, 12) : 0;
    if (outOfTurn) queued.push_back(U32(12) + U16(3) + U16(0x2001) + U32(transaction - 5));
    if (param == 1) {
      std::string data = U32(uint32_t(12 + kIdentity.size())) + U16(2) + U16(0x9701) + U32(transaction) + kIdentity;
      queued.push_back(data.substr(0, 16));  // the container's head and the first bytes
      queued.push_back(data.substr(16));
    }
    queued.push_back(U32(12) + U16(3) + U16(0x2001) + U32(transaction));
  }
};

class TestPipe : public mtp::PtpPipe {
public:
  explicit TestPipe(TestPlayer& player) : m_player(player) {}
  bool Send(const std::string& bytes) override {
    m_player.Answer(bytes);
    return true;
  }
  bool Receive(std::string& bytes, size_t max) override {
    if (m_player.queued.empty()) return false;
    bytes = m_player.queued.front().substr(0, max);
    m_player.queued.pop_front();
    return true;
  }
  // the halts cleared, the player back in step, what it had queued dropped
  bool Resync() override {
    ++m_player.resyncs;
    m_player.queued.clear();
    if (m_player.resyncWorks) m_player.outOfTurn = false;
    return m_player.resyncWorks;
  }

private:
  TestPlayer& m_player;
};

class PipeBus : public mtp::Bus {
public:
  explicit PipeBus(TestPlayer& player) : m_player(player) {}
  bool Detect(std::vector<LIBMTP_raw_device_t>& found) override {
    found.clear();
    return true;
  }
  LIBMTP_mtpdevice_t* Open(LIBMTP_raw_device_t&, std::wstring&) override { return nullptr; }
  void Release(LIBMTP_mtpdevice_t*) override {}
  std::unique_ptr<mtp::PtpPipe> Pipe(const mtp::Session&) override { return std::make_unique<TestPipe>(m_player); }
  void Opened(const mtp::Session&) override {}

private:
  TestPlayer& m_player;
};

TEST(VendorCommandTest, TheIdentityComesInTheDataPhaseAndTheReplyHoldsWhatFits) {
  TestPlayer player;
  PipeBus bus(player);
  mtp::SetBus(&bus);
  char token = 0;
  auto session = std::make_shared<mtp::Session>();
  session->device = reinterpret_cast<LIBMTP_mtpdevice_t*>(&token);  // never handed to libmtp here
  IWMDMDevice* device = mtp::MakeDevice(session);
  IWMDMDevice3* device3 = nullptr;
  ASSERT_EQ(S_OK, device->QueryInterface(IID_IWMDMDevice3, reinterpret_cast<void**>(&device3)));

  struct Case {
    const char* name;
    DWORD param;
    DWORD room;        // bytes offered after the reply's head
    size_t dataSize;   // the size the reply reports
    std::string data;  // the bytes it holds
  } cases[] = {
      {"identity", 1, 512, kIdentity.size(), kIdentity},
      {"identity in a smaller room", 1, 7, kIdentity.size(), kIdentity.substr(0, 7)},
      {"network mode: no data phase", 2, 512, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player.sent.clear();
    MTP_COMMAND_DATA_IN command = {};
    command.OpCode = 0x9701;
    command.NumParams = 2;
    command.Params[0] = c.param;
    command.Params[1] = 512;
    command.NextPhase = MTP_NEXTPHASE_NO_DATA;
    std::vector<BYTE> out(SIZEOF_REQUIRED_COMMAND_DATA_OUT + c.room, 0xEE);
    DWORD outSize = static_cast<DWORD>(out.size());
    ASSERT_EQ(S_OK, device3->DeviceIoControl(IOCTL_MTP_CUSTOM_COMMAND, reinterpret_cast<BYTE*>(&command),
                                             SIZEOF_REQUIRED_COMMAND_DATA_IN, out.data(), &outSize));
    // the command container: length, type 1, the code, a transaction id, the two parameters
    ASSERT_EQ(1u, player.sent.size());
    const std::string& sent = player.sent[0];
    ASSERT_EQ(20u, sent.size());
    EXPECT_EQ(20u, ReadU32(sent, 0));
    EXPECT_EQ(U16(1) + U16(0x9701), sent.substr(4, 4));
    EXPECT_EQ(c.param, ReadU32(sent, 12));
    EXPECT_EQ(512u, ReadU32(sent, 16));
    EXPECT_TRUE(player.queued.empty()) << "the data phase and the response were read";

    MTP_COMMAND_DATA_OUT reply;
    std::memcpy(&reply, out.data(), SIZEOF_REQUIRED_COMMAND_DATA_OUT);
    EXPECT_EQ(0x2001, reply.ResponseCode);
    EXPECT_EQ(c.dataSize, reply.CommandReadDataSize);
    EXPECT_EQ(SIZEOF_REQUIRED_COMMAND_DATA_OUT + c.data.size(), outSize);
    EXPECT_EQ(c.data, std::string(reinterpret_cast<const char*>(out.data()) + SIZEOF_REQUIRED_COMMAND_DATA_OUT,
                                  outSize - SIZEOF_REQUIRED_COMMAND_DATA_OUT));
  }
  device3->Release();
  device->Release();
  session->device = nullptr;
  mtp::SetBus(nullptr);
}

// A player that answers another transaction, or a response cut short, fails the call: nothing is
// taken as its reply.
TEST(VendorCommandTest, AnAnswerOutOfTurnFailsTheTransaction) {
  struct Case {
    const char* name;
    std::deque<std::string> answers;
  } cases[] = {
      {"another transaction", {U32(12) + U16(3) + U16(0x2001) + U32(99)}},
      {"a head cut short", {U32(12) + U16(3)}},
      {"data without a response", {U32(14) + U16(2) + U16(0x9701) + U32(7) + "ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Replay : mtp::PtpPipe {
      std::deque<std::string> answers;
      bool Send(const std::string&) override { return true; }
      bool Receive(std::string& bytes, size_t) override {
        if (answers.empty()) return false;
        bytes = answers.front();
        answers.pop_front();
        return true;
      }
      bool Resync() override {
        ++resyncs;
        return true;
      }
      int resyncs = 0;
    } pipe;
    pipe.answers = c.answers;
    mtp::PtpReply reply;
    EXPECT_EQ(E_FAIL, mtp::RunTransaction(pipe, 7, 0x9701, {1, 512}, 512, reply));
    EXPECT_EQ(1, pipe.resyncs) << "the pipes are put back in step";
  }
}

// 0x9701 asked for the identity on the device's pass-through.
HRESULT AskIdentity(IWMDMDevice3* device, std::string* identity) {
  MTP_COMMAND_DATA_IN command = {};
  command.OpCode = 0x9701;
  command.NumParams = 2;
  command.Params[0] = 1;
  command.Params[1] = 512;
  command.NextPhase = MTP_NEXTPHASE_NO_DATA;
  std::vector<BYTE> out(SIZEOF_REQUIRED_COMMAND_DATA_OUT + 512);
  DWORD outSize = static_cast<DWORD>(out.size());
  HRESULT hr = device->DeviceIoControl(IOCTL_MTP_CUSTOM_COMMAND, reinterpret_cast<BYTE*>(&command),
                                       SIZEOF_REQUIRED_COMMAND_DATA_IN, out.data(), &outSize);
  if (hr == S_OK)
    identity->assign(reinterpret_cast<const char*>(out.data()) + SIZEOF_REQUIRED_COMMAND_DATA_OUT,
                     outSize - SIZEOF_REQUIRED_COMMAND_DATA_OUT);
  return hr;
}

// A transaction the player answered out of turn leaves nothing of it on the pipes for the next
// one; pipes that cannot be put back in step close the player.
TEST(VendorCommandTest, AfterAnAnswerOutOfTurnTheNextOperationIsInStep) {
  for (bool resyncWorks : {true, false}) {
    SCOPED_TRACE(resyncWorks ? "put back in step" : "out of step for good");
    TestPlayer player;
    player.outOfTurn = true;
    player.resyncWorks = resyncWorks;
    PipeBus bus(player);
    mtp::SetBus(&bus);
    char token = 0;
    auto session = std::make_shared<mtp::Session>();
    session->device = reinterpret_cast<LIBMTP_mtpdevice_t*>(&token);  // never handed to libmtp here
    IWMDMDevice* device = mtp::MakeDevice(session);
    IWMDMDevice3* device3 = nullptr;
    ASSERT_EQ(S_OK, device->QueryInterface(IID_IWMDMDevice3, reinterpret_cast<void**>(&device3)));

    std::string identity;
    EXPECT_EQ(resyncWorks ? E_FAIL : WMDM_E_INTERFACEDEAD, AskIdentity(device3, &identity));
    EXPECT_EQ(1, player.resyncs);
    if (resyncWorks) {
      EXPECT_EQ(S_OK, AskIdentity(device3, &identity));
      EXPECT_EQ(kIdentity, identity);
      EXPECT_TRUE(player.queued.empty());
    } else {
      EXPECT_FALSE(session->Alive()) << "the player is closed";
      EXPECT_EQ(WMDM_E_INTERFACEDEAD, AskIdentity(device3, &identity));
    }
    device3->Release();
    device->Release();
    session->device = nullptr;
    mtp::SetBus(nullptr);
  }
}

}  // namespace
