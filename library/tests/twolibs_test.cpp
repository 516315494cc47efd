// The local and the portable-mirror library open at once, each driven by a thread of its own:
// their transactions, counts, pending changes and files never mix.
#include "library/tests/LibraryFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using lumetra::kLibraryView;
using lumetra::kPortableView;
using lumetra::testing::RawDb;

// Uses the fixture's two database paths: dbPath behind MakeLocal and deviceDbPath behind
// MakePortable, which is why the test can reopen each file on its own afterwards.
class TwoLibrariesTest : public lumetra::testing::LibraryTest {};

TEST_F(TwoLibrariesTest, TwoThreadsTwoLibrariesNoInterference) {
  auto local = MakeLocal();
  auto portable = MakePortable();
  const int kBatches = 20, kPerBatch = 50;
  // Both threads add to this count, so it is atomic; it is compared with 0 only after both have
  // been joined.
  std::atomic<int> failures{0};
  auto drive = [&](lumetra::ILibrary* library, int view, const std::wstring& prefix, int pending) {
    for (int b = 0; b < kBatches; ++b) {
      std::vector<std::wstring> urls;
      for (int i = 0; i < kPerBatch; ++i)
        urls.push_back(prefix + std::to_wstring(b) + L"/" + std::to_wstring(i) + L".mp3");
      library->GetTransaction(L"Add Job");
      library->Add(view, urls, pending);
      // Its own uncommitted rows are seen by its own queries, whatever the other library does.
      if (library->GetTableCount(view, L"MEDIA") != (b + 1) * kPerBatch) ++failures;
      library->ReleaseTransaction();
      // Relies on each file numbering its rows from 1 without gaps: batch 0 asks for ids 1 and 50,
      // the last batch for 1 and 1000. An id with no row would leave fewer than two addresses.
      if (static_cast<int>(library->TranslateMediaIdToUrl({1, (b + 1) * kPerBatch}).size()) != 2) ++failures;
    }
  };
  // The joins sit inside the watched call, so two libraries blocking each other fall under the
  // limit too.
  lumetra::testing::RunWithWatchdog(240, [&] {
    std::thread a([&] { drive(local.get(), kLibraryView, L"/local/", 0); });
    std::thread b([&] { drive(portable.get(), kPortableView, L"/device/", 1); });
    a.join();
    b.join();
  });
  EXPECT_EQ(failures.load(), 0);
  RawDb localDb(dbPath), portableDb(deviceDbPath);
  EXPECT_EQ(localDb.Count("select count(*) from MEDIA where URL like '/local/%' and LIBRARY_VIEW = 1"),
            kBatches * kPerBatch);
  // The count above would not notice extra rows; this one finds any that strayed in from the other
  // library.
  EXPECT_EQ(localDb.Count("select count(*) from MEDIA where URL not like '/local/%'"), 0);
  EXPECT_EQ(portableDb.Count("select count(*) from MEDIA where URL like '/device/%' and PENDING = '1'"),
            kBatches * kPerBatch);
  EXPECT_EQ(portableDb.Count("select count(*) from MEDIA where URL not like '/device/%'"), 0);
  EXPECT_EQ(localDb.Value("pragma integrity_check"), "ok");
  EXPECT_EQ(portableDb.Value("pragma integrity_check"), "ok");
  std::map<int, std::wstring> pendingLocal, pendingPortable;
  // The local rows were added with pending 0 and must not be listed; the 1000 device rows were
  // added with 1 and all must be.
  local->GetPendingAdds(pendingLocal);
  portable->GetPendingAdds(pendingPortable);
  EXPECT_TRUE(pendingLocal.empty());
  EXPECT_EQ(static_cast<int>(pendingPortable.size()), kBatches * kPerBatch);
}

}  // namespace
