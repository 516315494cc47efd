// The layer's one text codec, and that text crosses every facility by its rule: one table, run
// through the codec itself, the registry (REG_SZ stored as UTF-16LE), the socket between
// processes (the framing DDE and the window server use) and a DDE conversation's topic.
#include <win/ddeml.h>
#include <win/registry.h>
#include <win/window.h>

#include "platform/core/local_socket.h"
#include "platform/core/places.h"
#include "platform/core/text.h"

#include "testing/MessagePump.h"
#include "testing/Sandbox.h"
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumetra::platform;
using lumetra::testing::SandboxTest;

std::wstring W(std::initializer_list<uint32_t> units) {
  std::wstring out;
  for (uint32_t u : units) out.push_back(static_cast<wchar_t>(u));
  return out;
}

struct Row {
  const char* label;
  std::wstring in;
  std::wstring out;  // what comes back across any facility
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"plain", L"Lumetra", L"Lumetra"},
      {"lone high surrogate", W({'a', 0xD800, 'b'}), W({'a', 0xFFFD, 'b'})},
      {"lone low surrogate", W({'a', 0xDC00, 'b'}), W({'a', 0xFFFD, 'b'})},
      {"high surrogate at the end", W({'a', 0xDBFF}), W({'a', 0xFFFD})},
      {"valid pair (one scalar above U+FFFF)", W({'a', 0x1F600, 'b'}), W({'a', 0x1F600, 'b'})},
      {"highest scalar", W({0x10FFFF}), W({0x10FFFF})},
      {"surrogate units written as two wide characters", W({0xD83D, 0xDE00}), W({0xFFFD, 0xFFFD})},
      {"above U+10FFFF", W({'a', 0x110000, 'b'}), W({'a', 0xFFFD, 'b'})},
      {"far above U+10FFFF", W({0x7FFFFFFF}), W({0xFFFD})},
      {"embedded NUL", W({'a', 0, 'b'}), W({'a', 0, 'b'})},
  };
  return rows;
}

bool HasNul(const std::wstring& text) { return text.find(L'\0') != std::wstring::npos; }

// ---- the codec ---------------------------------------------------------------------------

TEST(TextCodec, EveryRowByUtf16AndUtf8) {
  for (const Row& r : Rows()) {
    EXPECT_EQ(FromUtf16(ToUtf16LE(r.in)), r.out) << r.label;
    EXPECT_EQ(FromUtf8(ToUtf8(r.in)), r.out) << r.label;
    EXPECT_EQ(ToUtf16LE(r.out), ToUtf16LE(r.in)) << r.label << ": the mended text is what goes out";
  }
}

TEST(TextCodec, IllFormedInputReadsAsReplacement) {
  struct Bytes {
    const char* label;
    std::string utf8;
    std::wstring text;
  } utf8Rows[] = {
      {"overlong slash", "\xC0\xAF", W({0xFFFD, 0xFFFD})},
      {"encoded surrogate", "\xED\xA0\x80", W({0xFFFD, 0xFFFD, 0xFFFD})},
      {"above U+10FFFF", "\xF4\x90\x80\x80", W({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
      {"cut short", "a\xE2\x82", W({'a', 0xFFFD})},
      {"stray continuation", "\x80z", W({0xFFFD, 'z'})},
  };
  for (const Bytes& r : utf8Rows) EXPECT_EQ(FromUtf8(r.utf8), r.text) << r.label;
  EXPECT_EQ(FromUtf16(std::string("a\0\x00\xD8", 4)), W({'a', 0xFFFD})) << "lone high at the end";
  EXPECT_EQ(FromUtf16(std::string("\x00\xDC\x61\x00", 4)), W({0xFFFD, 'a'})) << "lone low first";
  EXPECT_EQ(FromUtf16(std::string("a\0b", 3)), L"a") << "an odd byte is dropped";
  EXPECT_EQ(FromUtf16(std::string("\xD8\x3D\xDE\x00", 4), true), W({0x1F600})) << "big-endian pair";
}

// A file name comes back to the system byte for byte, whatever its bytes; each ill-formed byte
// is one U+DC80..U+DCFF in between, and text elsewhere writes that as U+FFFD.
TEST(TextCodec, FileNamesKeepEveryByte) {
  struct Name {
    const char* label;
    std::string bytes;
    std::wstring text;
  } rows[] = {
      {"ASCII", "a/b.mp3", L"a/b.mp3"},
      {"UTF-8", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5.mp3", L"\u00e9t\u00e9 \u65e5.mp3"},
      {"two bytes that are no UTF-8", "x\xFF\xFEy.mp3", W({'x', 0xDCFF, 0xDCFE, 'y', '.', 'm', 'p', '3'})},
      {"Latin-1", "caf\xE9", W({'c', 'a', 'f', 0xDCE9})},
      {"a sequence cut short", "a\xE2\x82", W({'a', 0xDCE2, 0xDC82})},
      {"an encoded surrogate", "\xED\xA0\x80", W({0xDCED, 0xDCA0, 0xDC80})},
      {"an overlong slash", "\xC0\xAF", W({0xDCC0, 0xDCAF})},
      {"valid and not side by side", "\xC3\xA9\xE9\xC3\xA9", W({0xE9, 0xDCE9, 0xE9})},
  };
  for (const Name& r : rows) {
    EXPECT_EQ(FileNameText(r.bytes), r.text) << r.label;
    EXPECT_EQ(FileNameBytes(r.text), r.bytes) << r.label;
    std::wstring mended = r.text;
    for (wchar_t& c : mended)
      if (IsFileNameByte(static_cast<uint32_t>(c))) c = static_cast<wchar_t>(kReplacementCharacter);
    EXPECT_EQ(FromUtf8(ToUtf8(FileNameText(r.bytes))), mended) << r.label << ": as text, each kept byte is U+FFFD";
  }
  // every byte string, through the name's text and back
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b == 0 ? 1 : b);
  for (size_t start = 0; start < all.size(); start += 7)
    EXPECT_EQ(FileNameBytes(FileNameText(all.substr(start) + all.substr(0, start))),
              all.substr(start) + all.substr(0, start));
  EXPECT_EQ(FileNameBytes(W({0xD800, 0xDC7F, 0x110000})), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")
      << "other surrogates and non-characters are no bytes of a name";
}

TEST(TextCodec, FoldAndObjectNames) {
  EXPECT_EQ(AsciiLowered(std::wstring(L"Global\\Lumetra\u00C9")), L"global\\lumetra\u00C9") << "only A-Z fold";
  EXPECT_TRUE(AsciiEqualNoCase(L"OPEN", L"open"));
  EXPECT_FALSE(AsciiEqualNoCase(L"\u00C9", L"\u00E9"));
  EXPECT_EQ(EncodeObjectName(L"a.B-c_d e/\u00E9"), "a.B-c_d%20e%2F%C3%A9");
  EXPECT_NE(EncodeObjectName(L"a b"), EncodeObjectName(L"a%20b"));
}

// The generated table is one the lookup can search, and folding is done in one step: what a
// character folds to folds to itself.
TEST(TextCodec, CaseFoldTableIsSortedAndFoldsOnce) {
  ASSERT_GT(kCaseFoldingSize, 1000u);
  for (size_t i = 0; i < kCaseFoldingSize; ++i) {
    const CaseFoldPair& p = kCaseFolding[i];
    SCOPED_TRACE(static_cast<uint32_t>(p.from));
    if (i > 0) {
      EXPECT_LT(kCaseFolding[i - 1].from, p.from);
    }
    EXPECT_NE(p.from, p.to);
    EXPECT_EQ(FoldCase(p.from), p.to);
    EXPECT_EQ(FoldCase(p.to), p.to);
  }
}

// ---- across the facilities ---------------------------------------------------------------

class TextAcrossFacilities : public SandboxTest {};

// REG_SZ data with its terminator, as callers store it; what comes back is read up to a mark
// that no decoded text can hold, since the byte count the registry reports is UTF-16's.
std::wstring ThroughRegistry(const std::wstring& text) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Lumetra\\Text", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  std::wstring stored = text + L'\0';
  EXPECT_EQ(RegSetValueExW(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.data()),
                           static_cast<DWORD>(stored.size() * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const wchar_t kMark = static_cast<wchar_t>(0x7FFFFFFE);
  std::wstring out(stored.size() * 2, kMark);
  DWORD type = 0, room = static_cast<DWORD>(out.size() * sizeof(wchar_t));
  EXPECT_EQ(RegQueryValueExW(key, L"v", nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &room), ERROR_SUCCESS);
  RegCloseKey(key);
  out.resize(out.find(kMark));
  EXPECT_EQ(out.back(), L'\0');
  out.pop_back();
  return out;
}

std::wstring ThroughSocket(const std::wstring& text) {
  using namespace lumetra::platform::localsock;
  std::string path = RuntimeFolder() + "/text.sock";
  UniqueFd listener;
  ino_t inode = 0;
  EXPECT_EQ(Listen(path, listener, inode), ListenResult::kListening);
  UniqueFd client(Connect(path));
  UniqueFd server(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  std::string payload;
  PutText(payload, text);
  EXPECT_TRUE(SendFrame(client.fd, 7, payload));
  uint32_t kind = 0;
  std::string received;
  EXPECT_TRUE(RecvFrame(server.fd, kind, received, 1 << 20));
  RemoveOwnSocket(path, inode);
  size_t offset = 0;
  bool present = false;
  std::wstring out;
  EXPECT_TRUE(GetText(received, offset, present, out));
  EXPECT_TRUE(present);
  EXPECT_EQ(offset, received.size());
  return out;
}

TEST_F(TextAcrossFacilities, RegistryAndSocketGiveTheCodecsResult) {
  for (const Row& r : Rows()) {
    EXPECT_EQ(ThroughRegistry(r.in), r.out) << r.label;
    EXPECT_EQ(ThroughSocket(r.in), r.out) << r.label;
  }
}

// A DDE conversation's topic crosses the service's socket; the server's string handles show
// which text arrived (equal texts give the same handle). A C string carries no NUL, so that row
// is left to the framing above.
std::atomic<HSZ> gTopic{nullptr};

HDDEDATA CALLBACK RecordTopic(UINT type, UINT, HCONV, HSZ topic, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
  if (type == XTYP_CONNECT) gTopic = topic;
  return type == XTYP_CONNECT ? reinterpret_cast<HDDEDATA>(1) : nullptr;
}

TEST_F(TextAcrossFacilities, DdeTopicsGiveTheCodecsResult) {
  DWORD server = 0;
  ASSERT_EQ(DdeInitializeW(&server, RecordTopic, 0, 0), static_cast<UINT>(DMLERR_NO_ERROR));
  HSZ service = DdeCreateStringHandleW(server, L"LumetraText", CP_WINUNICODE);
  ASSERT_NE(DdeNameService(server, service, nullptr, DNS_REGISTER), nullptr);
  for (const Row& r : Rows()) {
    if (HasNul(r.in)) continue;
    HSZ expected = DdeCreateStringHandleW(server, r.out.c_str(), CP_WINUNICODE);
    HSZ unchanged = DdeCreateStringHandleW(server, r.in.c_str(), CP_WINUNICODE);
    gTopic = nullptr;
    std::atomic<bool> done{false};
    bool connected = false;
    std::thread client([&] {
      DWORD instance = 0;
      if (DdeInitializeW(&instance, RecordTopic, 0, 0) == DMLERR_NO_ERROR) {
        HSZ name = DdeCreateStringHandleW(instance, L"LumetraText", CP_WINUNICODE);
        HSZ topic = DdeCreateStringHandleW(instance, r.in.c_str(), CP_WINUNICODE);
        HCONV conversation = DdeConnect(instance, name, topic, nullptr);
        connected = conversation != nullptr;
        if (conversation) DdeDisconnect(conversation);
        DdeUninitialize(instance);
      }
      done = true;
    });
    // the server's callback runs inside this thread's message dispatching
    EXPECT_TRUE(lumetra::testing::PumpUntil([&] { return done.load(); })) << r.label;
    client.join();
    EXPECT_TRUE(connected) << r.label;
    EXPECT_EQ(gTopic.load(), expected) << r.label;
    if (r.in != r.out) {
      EXPECT_NE(gTopic.load(), unchanged) << r.label;
    }
  }
  EXPECT_TRUE(DdeUninitialize(server));
}

}  // namespace
