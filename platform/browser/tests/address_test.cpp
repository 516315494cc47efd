// The addresses the web browser control's back ends judge alike: which hosts are this
// machine's loopback.
#include "platform/browser/control_shared.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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

}  // namespace
