// A toolkit opened at first use: its functions are found in the library named or in what that
// library loads; a library or a function that is missing leaves it unavailable, and says which.
#include "platform/core/late_library.h"

#include <win/base.h>
#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Runs OpenLateLibraries against real system libraries and checks its result, the addresses it
// fills in and the debug output it leaves. The table test drains that output through TakeOutput
// before and after each call, while the last test calls a found address to prove it is the right
// function.
std::wstring TakeOutput() {
  std::wstring text;
  for (const LumetraDebugOutputRecord& r : LumetraDebugOutputTakeRecords()) text += r.text;
  return text;
}

TEST(LateLibraryTest, FindsEachNameOrSaysWhatIsMissing) {
  struct Row {
    const char* label;
    std::vector<const char*> sonames;
    std::vector<const char*> names;
    bool opens;
    std::wstring said;  // in the debug output when it does not
  };
  // In the missing library row cos could be found in libm.so.6, yet the call must fail: one
  // library that cannot be opened is enough.
  const Row rows[] = {
      {"one library", {"libm.so.6"}, {"cos", "sqrt"}, true, L""},
      {"a name of a library it loads", {"libm.so.6"}, {"cos", "malloc"}, true, L""},
      {"the later library has it", {"libm.so.6", "libdl.so.2"}, {"cos", "dlopen"}, true, L""},
      {"no names", {"libm.so.6"}, {}, true, L""},
      {"missing library",
       {"libm.so.6", "liblumetra-missing.so.0"},
       {"cos"},
       false,
       L"the toolkit is not available: liblumetra-missing.so.0 cannot be opened"},
      {"missing name",
       {"libm.so.6"},
       {"cos", "lumetra_no_such_function"},
       false,
       L"the toolkit is not available: its libraries lack lumetra_no_such_function"},
  };
  for (const Row& row : rows) {
    // Discards what was recorded earlier, so that said holds this row's output alone.
    TakeOutput();
    // One slot per name; with no names the address loop below checks nothing, leaving only the
    // result and the silence to test.
    std::vector<void*> addresses(row.names.size(), nullptr);
    bool opened = lumetra::platform::OpenLateLibraries("the toolkit", row.sonames, row.names, addresses);
    std::wstring said = TakeOutput();
    EXPECT_EQ(opened, row.opens) << row.label;
    if (row.opens) {
      EXPECT_EQ(said, L"") << row.label;
      for (void* address : addresses) EXPECT_NE(address, nullptr) << row.label;
    } else {
      EXPECT_NE(said.find(row.said), std::wstring::npos) << row.label << ": " << std::string(said.begin(), said.end());
    }
  }
}

TEST(LateLibraryTest, TheAddressIsTheFunction) {
  const char* const sonames[] = {"libm.so.6"};
  const char* const names[] = {"cos"};
  void* address = nullptr;
  // Asserted, not expected, because the null address left by a failure would be called below.
  ASSERT_TRUE(lumetra::platform::OpenLateLibraries("libm", sonames, names, std::span<void*>(&address, 1)));
  auto cosine = reinterpret_cast<double (*)(double)>(address);
  EXPECT_EQ(cosine(0.0), 1.0);
  // M_PI is a rounded pi, so this comparison allows a few units in the last place.
  EXPECT_DOUBLE_EQ(cosine(M_PI), -1.0);
}

}  // namespace
