// The addresses the web browser control's back ends judge alike: which hosts are this
// machine's loopback, and which paths a host may hand Navigate as the program's own pages.
#include "platform/browser/control_shared.h"
#include "platform/core/places.h"
#include "platform/core/text.h"

#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using lumetra::browser::AsProgramPage;
using lumetra::browser::IsLoopbackUrl;

TEST(LoopbackUrlTest, OnlyTheMachinesOwnHostsAreLoopback) {
  const struct {
    const char* url;
    bool loopback;
  } rows[] = {
      {"http://127.0.0.1/", true},
      {"http://127.0.0.1:8080/page.html", true},
      {"https://127.255.3.4/", true},
      {"http://localhost/", true},
      {"http://LOCALHOST:80/a", true},
      {"http://[::1]/", true},
      {"http://[::1]:8080/a", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://127.0.0.1?q", true},
      {"http://127.0.0.1#f", true},
      {"http://127.0.0.1\\.example.com/", true},  // the parser reads the backslash as a slash
      {"http://127.0.0.1.example.com/", false},
      {"http://127.evil.example/", false},
      {"http://127.0.0.1x/", false},
      {"http://127.1/", false},  // not the four parts: refused rather than guessed
      {"http://0x7f000001/", false},
      {"http://128.0.0.1/", false},
      {"http://10.0.0.1/", false},
      {"http://localhost.example.com/", false},
      {"http://user@127.0.0.1/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"http://evil.example\\@127.0.0.1/", false},
      {"http://127.0.0.1:80x/", false},
      {"http://[::2]/", false},
      {"http://[::1/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"127.0.0.1", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(IsLoopbackUrl(row.url), row.loopback) << row.url;
}

class ProgramPageTest : public lumetra::testing::SandboxTest {};

using lumetra::testing::FileAddress;

// A file of the test's own in the program's folder, gone with the test.
class OwnFile {
public:
  explicit OwnFile(std::string path) : m_path(std::move(path)) { std::ofstream(m_path) << "<html></html>"; }
  ~OwnFile() { std::filesystem::remove(m_path); }
  const std::string& Path() const { return m_path; }

private:
  std::string m_path;
};

// A path of the program's own page becomes the address of the file it resolves to (escaped as
// an address is), however the path reaches it; other paths and addresses are handed on as they
// are, for the back end to refuse or load.
TEST_F(ProgramPageTest, OnlyPathsOfTheProgramsOwnFilesBecomeFileAddresses) {
  const std::string program = lumetra::platform::ProgramFolder();
  ASSERT_FALSE(program.empty());
  const std::string own = program + "/blank.html";
  ASSERT_TRUE(std::filesystem::is_regular_file(own)) << own;
  // a name an address must escape, in the program's folder
  const OwnFile odd(program + "/address test " + std::to_string(getpid()) + " #%?&.html");
  std::filesystem::create_directories(sandbox_.Path("with space"));
  std::ofstream(sandbox_.Path("outside.html")) << "<html></html>";
  ASSERT_EQ(symlink(own.c_str(), sandbox_.Path("with space/a b.html").c_str()), 0);
  ASSERT_EQ(symlink(program.c_str(), sandbox_.Path("program").c_str()), 0);
  ASSERT_EQ(symlink(odd.Path().c_str(), sandbox_.Path("odd.html").c_str()), 0);
  ASSERT_EQ(symlink(sandbox_.Path("outside.html").c_str(), sandbox_.Path("link.html").c_str()), 0);
  const struct {
    std::string asked, handed;
  } rows[] = {
      {own, FileAddress(own)},
      {program + "/./blank.html", FileAddress(own)},
      {sandbox_.Path("with space/a b.html"), FileAddress(own)},
      {sandbox_.Path("program") + "/blank.html", FileAddress(own)},
      {sandbox_.Path("program") + "/../" + std::filesystem::path(program).filename().string() + "/blank.html",
       FileAddress(own)},
      {odd.Path(), FileAddress(odd.Path())},
      {sandbox_.Path("odd.html"), FileAddress(odd.Path())},
      {program + "/no-such-page.html", program + "/no-such-page.html"},
      {program + "/../blank.html", program + "/../blank.html"},
      {sandbox_.Path("outside.html"), sandbox_.Path("outside.html")},
      {sandbox_.Path("link.html"), sandbox_.Path("link.html")},
      {"/etc/hostname", "/etc/hostname"},
      {"blank.html", "blank.html"},
      {"file://" + sandbox_.Path("outside.html"), "file://" + sandbox_.Path("outside.html")},
      {"http://127.0.0.1/page.html", "http://127.0.0.1/page.html"},
      {"", ""},
  };
  // the escaping itself, spelt out
  const std::string name = "/address%20test%20" + std::to_string(getpid()) + "%20%23%25%3F%26.html";
  EXPECT_EQ(FileAddress(odd.Path()).substr(FileAddress(odd.Path()).size() - name.size()), name);
  for (const auto& row : rows) {
    std::wstring asked = lumetra::platform::FromUtf8(row.asked);
    EXPECT_EQ(lumetra::platform::ToUtf8(AsProgramPage(asked)), row.handed) << row.asked;
  }
}

}  // namespace
