// The file and folder choosers, driven as a person would drive them through the headless
// dialogs: what comes back for Add, Select All, Enter and Cancel, and that the user's places bar
// and shell view settings are as they were once the dialog has closed.
#include "shared/lumetra.dialogs.h"

#include "shared/lumetra.registry.h"
#include "testing/Sandbox.h"

#include <win/lumetra_test_hooks.h>
#include <win/msgbox.h>
#include <win/registry.h>
#include <win/shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumetra::win32::CDirOpenDlg;
using lumetra::win32::CFileOpenDlg;

const wchar_t kPlacesBar[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\ComDlg32\\PlacesBar";
// Names and pattern lists alternate, parted by colons, with semicolons between the patterns of one
// list. The first pair is the one that keeps notes.txt out of the Select All result further down.
const std::wstring kFilter = L"Music files:*.mp3;*.wma:All files:*.*";

class Dialogs : public lumetra::testing::SandboxTest {
protected:
  // Makes the folder with one-byte files in the order given and returns its path widened character
  // by character, so names must stay ASCII.
  std::wstring Folder(const std::string& name, const std::vector<std::string>& files) {
    std::string folder = sandbox_.Path(name);
    fs::create_directories(folder);
    for (const std::string& file : files) lumetra::testing::WriteFile(folder + "/" + file, "x");
    return std::wstring(folder.begin(), folder.end());
  }
  // The answers must be queued before the dialog is constructed, because the constructor runs it
  // to its end: files is read straight afterwards. The vector is taken by value, so the dialog
  // changes this copy and the caller gets it back as the result.
  std::vector<std::wstring> Run(const std::vector<LumetraDialogStep>& steps, std::vector<std::wstring> files = {}) {
    LumetraFileDialogSetAnswers({steps});
    CFileOpenDlg dialog(files, nullptr, L"Add Songs", kFilter);
    return files;
  }
};

std::wstring Lines(const std::vector<std::wstring>& names) {
  std::wstring text;
  for (const std::wstring& name : names) text += (text.empty() ? L"" : L"\n") + name;
  return text;
}

TEST_F(Dialogs, AThousandSelectedFilesComeBackInListOrderOnAdd) {
  std::vector<std::string> files;
  std::vector<std::wstring> names;
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    // Four padded digits make the alphabetical order equal the numeric one, so names[i] is also
    // the expected entry i of the list.
    std::snprintf(name, sizeof name, "track%04d.mp3", i);
    files.push_back(name);
    names.push_back(std::wstring(name, name + std::strlen(name)));
  }
  std::wstring folder = Folder("many", files);
  std::vector<std::wstring> chosen = Run({{L"folder", folder}, {L"select", Lines(names)}, {L"click", L"1"}});
  // The size is asserted first, since the loop below indexes chosen by the positions of names.
  ASSERT_EQ(chosen.size(), 1000u);
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(chosen[i], folder + L"/" + names[i]) << i;
}

TEST_F(Dialogs, WhatEachWayOfEndingGives) {
  // b.mp3 is created before a.mp3, and one row selects c.wma before a.mp3, so the expected results
  // show list order rather than the order of creation or selection. In the steps, 1008 is the
  // Select All button, 1 is Add and 2 is Cancel.
  std::wstring folder = Folder("music", {"b.mp3", "a.mp3", "c.wma", "notes.txt"});
  struct Row {
    const char* label;
    std::vector<LumetraDialogStep> steps;
    std::vector<std::wstring> expected;
  } rows[] = {
      {"select all, add: every file the filter shows",
       {{L"folder", folder}, {L"click", L"1008"}, {L"click", L"1"}},
       {folder + L"/a.mp3", folder + L"/b.mp3", folder + L"/c.wma"}},
      {"one file and Enter", {{L"folder", folder}, {L"select", L"b.mp3"}, {L"enter", L""}}, {folder + L"/b.mp3"}},
      {"two files and Enter",
       {{L"folder", folder}, {L"select", L"c.wma"}, {L"select", L"a.mp3"}, {L"enter", L""}},
       {folder + L"/a.mp3", folder + L"/c.wma"}},
      {"cancel after selecting", {{L"folder", folder}, {L"select", L"a.mp3"}, {L"click", L"2"}}, {}},
      {"nothing done", {}, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(Run(row.steps), row.expected) << row.label;
  // Cancel also empties what the caller's vector held
  EXPECT_EQ(Run({{L"folder", folder}, {L"select", L"a.mp3"}, {L"click", L"2"}}, {L"/earlier"}),
            std::vector<std::wstring>{});
}

// The dialog shows file name extensions and protected files and sets its places bar while it is
// open; afterwards the user has what they had before.
TEST_F(Dialogs, LeavesThePlacesBarAndShellSettingsAsTheyWere) {
  std::wstring folder = Folder("music", {"a.mp3"});
  struct Row {
    const char* label;
    bool placesBefore;
    BOOL extensionsBefore;
  } rows[] = {{"no places bar, extensions hidden", false, FALSE}, {"own places bar, extensions shown", true, TRUE}};
  for (const Row& row : rows) {
    // Each row starts without the key, so values left by the row before cannot pass for the user's
    // own.
    SHDeleteKeyW(HKEY_CURRENT_USER, kPlacesBar);
    if (row.placesBefore) {
      lumetra::win32::CRegistry key;
      key.Create(HKEY_CURRENT_USER, kPlacesBar);
      key.SetString(L"Place0", L"/home/me/Music");
      // One place is a text and the other a number, so the check covers both kinds of value being
      // put back.
      key.SetDword(L"Place1", 5);
    }
    // The final TRUE in the call below stores these settings; the later call with FALSE reads them
    // back into the structure.
    SHELLSTATEW before{row.extensionsBefore, FALSE};
    SHGetSetSettings(&before, SSF_SHOWEXTENSIONS | SSF_SHOWSUPERHIDDEN, TRUE);

    EXPECT_EQ(Run({{L"folder", folder}, {L"select", L"a.mp3"}, {L"enter", L""}}).size(), 1u) << row.label;

    HKEY key = nullptr;
    bool exists = RegOpenKeyExW(HKEY_CURRENT_USER, kPlacesBar, 0, KEY_READ, &key) == ERROR_SUCCESS;
    EXPECT_EQ(exists, row.placesBefore) << row.label;
    if (exists) {
      lumetra::win32::CRegistry reader;
      reader.Open(HKEY_CURRENT_USER, kPlacesBar, KEY_READ, false);
      std::wstring place0;
      DWORD place1 = 0;
      reader.GetString(L"Place0", place0);
      reader.GetDword(L"Place1", place1);
      EXPECT_EQ(place0, L"/home/me/Music") << row.label;
      EXPECT_EQ(place1, 5u) << row.label;
      // Starts as true so that FindDword itself has to clear it. The test planted Place0 and
      // Place1 alone, so a Place2 could have come from nowhere but the dialog.
      bool found = true;
      DWORD place2 = 0;
      reader.FindDword(L"Place2", place2, found);
      EXPECT_FALSE(found) << row.label << ": the dialog's own places are gone";
      RegCloseKey(key);
    }
    // Filled with the opposite of what is expected, so a read that left the structure untouched
    // would fail both checks below.
    SHELLSTATEW after{!row.extensionsBefore, TRUE};
    SHGetSetSettings(&after, SSF_SHOWEXTENSIONS | SSF_SHOWSUPERHIDDEN, FALSE);
    EXPECT_EQ(after.fShowExtensions, row.extensionsBefore) << row.label;
    EXPECT_FALSE(after.fShowSuperHidden) << row.label;
  }
  EXPECT_TRUE(LumetraMessageBoxTakeRecords().empty()) << "no error box";
}

TEST_F(Dialogs, FolderChooserGivesTheFolderOrTheShortcutsTarget) {
  std::wstring music = Folder("Music", {});
  std::wstring real = Folder("elsewhere/albums", {});
  // A directory symlink plays the part of the shortcut. The chooser is given the link's path and
  // must return the path of the folder it points to.
  fs::create_directory_symlink(sandbox_.Path("elsewhere/albums"), sandbox_.Path("Music/Albums link"));
  struct Row {
    const char* label;
    std::wstring answer;
    std::wstring expected;
  } rows[] = {
      {"a folder", music, music},
      {"a shortcut to a folder", music + L"/Albums link", real},
      {"cancel", L"", L"unchanged"},
  };
  for (const Row& row : rows) {
    LumetraFolderDialogSetAnswers({row.answer});
    // Set afresh for each row. An empty answer means Cancel, and the text surviving shows that
    // Cancel leaves the caller's string alone, unlike the file chooser, which empties the vector.
    std::wstring folder = L"unchanged";
    CDirOpenDlg dialog(folder, nullptr, L"Add a folder");
    EXPECT_EQ(folder, row.expected) << row.label;
  }
}

}  // namespace
