// The default skin's library grids against the real library: each grid hands its view's levels
// and sort order to its feeder, and those run through the library's query builder on a library
// file of generated tracks, the top level and the level below its first node.
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/guilib/widgets/tests/RecordingFeeder.h"
#include "library/tests/GeneratedLibrary.h"
#include "library/tests/LibraryFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace GuiLib::widgettest {
namespace {

class SlateLibraryTest : public lumetra::testing::LibraryTest {
protected:
  void SetUp() override {
    LibraryTest::SetUp();
    library = MakeLocal();
    ASSERT_EQ(lumetra::testing::WriteTracks(dbPath, lumetra::testing::GenerateTracks(3000)), "");
    std::string skin =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Skins" / "Slate" / "playertest.xml").string();
    gui = std::make_unique<CW32AppGui>();
    ASSERT_TRUE(gui->LoadSkin(Utf8ToWide(skin)));
  }
  void TearDown() override {
    gui.reset();
    library.reset();
    LibraryTest::TearDown();
  }

  lumetra::testing::LibraryPtr library;
  std::unique_ptr<CW32AppGui> gui;
};

TEST_F(SlateLibraryTest, EachLibraryGridsViewRunsThroughTheQueryBuilder) {
  const int kAll[2] = {0, 0};
  struct Row {
    const wchar_t* grid;
    int kind;
  } rows[] = {
      {L"LibraryGrid", lumetra::kLibraryView},
      {L"PlaylistsGrid", lumetra::kPlaylistView},
      {L"DeviceLibraryGrid", lumetra::kPortableView},
      {L"DevicePlaylistsGrid", lumetra::kPlaylistView},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(WideToUtf8(r.grid));
    auto* grid = dynamic_cast<CDbGridGuiObj*>(gui->GetApp()->FindByName(r.grid));
    ASSERT_NE(grid, nullptr);
    RecordingFeeder feeder(0);
    grid->SetFeeder(&feeder);
    const DbGridSchema schema = feeder.schema;
    grid->DetachFeeder();
    ASSERT_GE(schema.size(), 2u) << "a tree of at least two levels";
    lumetra::QueryParams params;
    params.levels = schema;
    for (const auto& level : feeder.sortOrder) {
      params.sorts.emplace_back();
      for (const DbGridSortKey& key : level) params.sorts.back().emplace_back(key.ascending, key.name);
    }
    library->SetQueryParams(r.kind, params);
    // The top level: as many rows as the count says, each with the level's columns.
    int count = library->GetTableCount(r.kind, schema[0][0]);
    ASSERT_GT(count, 0);
    lumetra::QueryResult top;
    lumetra::QueryParams first{{schema[0]}, {}};
    library->Query(top, 0, kAll, {}, r.kind, first, L"");
    ASSERT_EQ(static_cast<int>(top.rows.size()), count);
    for (const auto& row : top.rows) ASSERT_EQ(row.size(), schema[0].size() - 1);
    // The level below the first node.
    std::vector<std::wstring> ids;
    const int place[2] = {0, 1};
    library->QueryTableIDs(r.kind, ids, 0, place, {});
    ASSERT_EQ(ids.size(), 1u);
    lumetra::QueryResult children;
    library->QueryMetadataForParent(r.kind, children, 1, kAll, {ids[0]});
    ASSERT_FALSE(children.rows.empty());
    for (const auto& row : children.rows) ASSERT_EQ(row.size(), schema[1].size() - 1);
  }
}

}  // namespace
}  // namespace GuiLib::widgettest
