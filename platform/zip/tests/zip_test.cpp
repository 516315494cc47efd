// Contract of the ZIP writer: archives that unzip accepts, repeated names, entries that fail
// without harming the archive.
#include <win/zip.h>

#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using lumetra::testing::ReadFile;
using lumetra::testing::SandboxTest;
using lumetra::testing::WriteFile;

// Drives the ZIP writer through create, add and close on real files in a sandbox, then judges the
// result by return codes and by what the external unzip program makes of it. W widens each byte by
// itself, which is right for ASCII paths only. Unzip goes through the shell and hands back both
// the status and the captured text, so listings and extracted bytes can be compared. An archive
// has to be closed before unzip sees it, because the central directory is written only then.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class ZipWriter : public SandboxTest {
protected:
  // Runs unzip (bounded in time) and returns its exit status; its output lands in out.
  int Unzip(const std::string& args, std::string& out) {
    std::string log = sandbox_.Path("unzip.out");
    // 2>&1 stands after the file redirection so that error text lands in the same log.
    std::string command = "timeout 30 unzip " + args + " > '" + log + "' 2>&1";
    int status = std::system(command.c_str());
    out = ReadFile(log);
    return status;
  }
};

TEST_F(ZipWriter, ArchivePassesUnzipAndKeepsRepeatedNames) {
  std::string big;
  // 7919 % 26 is 15, so the letters run a, p, e and so on and repeat every 26 characters: easy to
  // compress, yet long enough for several 64 KiB reads.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + (i * 7919) % 26);
  WriteFile(sandbox_.Path("a/log.txt"), big);
  WriteFile(sandbox_.Path("b/log.txt"), "second");
  WriteFile(sandbox_.Path("b/empty"), "");
  std::string archive = sandbox_.Path("out.zip");
  HZIPARCHIVE zip = nullptr;
  ASSERT_EQ(LumetraZipCreate(W(archive).c_str(), &zip), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(LumetraZipAddFile(zip, W(sandbox_.Path("a/log.txt")).c_str(), L"log.txt"),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(LumetraZipAddFile(zip, W(sandbox_.Path("b/log.txt")).c_str(), L"log.txt"),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(LumetraZipAddFile(zip, W(sandbox_.Path("b/missing")).c_str(), L"missing"),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A directory can be opened for reading, so this refusal comes from the regular-file check and
  // not from open.
  EXPECT_EQ(LumetraZipAddFile(zip, W(sandbox_.Path("b")).c_str(), L"b"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(LumetraZipAddFile(zip, W(sandbox_.Path("b/empty")).c_str(), L"\u00e9mpty"),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(LumetraZipClose(zip), static_cast<DWORD>(ERROR_SUCCESS));

  std::string out;
  EXPECT_EQ(Unzip("-t '" + archive + "'", out), 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  EXPECT_EQ(Unzip("-Z1 '" + archive + "'", out), 0) << out;
  EXPECT_EQ(out, "log.txt\nlog.txt\n\xc3\xa9mpty\n");
  EXPECT_LT(ReadFile(archive).size(), big.size());  // deflated, not stored
  EXPECT_EQ(Unzip("-p '" + archive + "' log.txt", out), 0);
  // unzip -p writes every entry of the name, in archive order.
  EXPECT_TRUE(out == big + "second") << "extracted " << out.size() << " bytes";
}

TEST_F(ZipWriter, EmptyArchiveAndUncreatableOne) {
  std::string archive = sandbox_.Path("empty.zip");
  HZIPARCHIVE zip = nullptr;
  ASSERT_EQ(LumetraZipCreate(W(archive).c_str(), &zip), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(LumetraZipClose(zip), static_cast<DWORD>(ERROR_SUCCESS));
  // No entries means no directory bytes, which leaves 4 + 4*2 + 2*4 + 2 = 22.
  EXPECT_EQ(ReadFile(archive).size(), 22u);  // the end record alone
  // A non-null start value proves that a failed create clears the handle.
  zip = reinterpret_cast<HZIPARCHIVE>(1);
  EXPECT_EQ(LumetraZipCreate(W(sandbox_.Path("no/such/dir.zip")).c_str(), &zip),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(zip, nullptr);
}

}  // namespace
