// Reading skins: the reader of skin files, includes, the include limits, the compiled cache and
// its bad forms.
#include "gui/guilib/skin/SkinReader.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/tests/TestSkin.h"
#include "testing/Sandbox.h"

#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace GuiLib {
namespace skinreader_test {

class SkinReaderTest : public lumetra::testing::SandboxTest {
protected:
  void Write(const std::string& name, const std::string& text) {
    lumetra::testing::WriteFile(sandbox_.Path(name), text);
  }
  std::wstring Dir() { return Utf8ToWide(sandbox_.Root()); }
  // Writes the tree below n as text, each tag followed by its children in brackets: A holding B
  // gives "A(B())". The tag of n itself and all properties are left out, and n must not be null.
  std::wstring Tags(CGuiNode* n) {
    std::wstring out;
    for (CGuiNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) out += c->GetTag() + L"(" + Tags(c) + L")";
    return out;
  }
};

const char kSkinWithInclude[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE APPGUI [<!ENTITY buttons SYSTEM \"buttons.xml\">]>\n"
    "<APPGUI name=\"App\"><WINDOW name=\"W\">text<A/>&buttons;<Z/></WINDOW></APPGUI>";

TEST_F(SkinReaderTest, IncludesLandWhereTheyAreReferenced) {
  Write("main.xml", kSkinWithInclude);
  // An include may have several elements side by side, which a document may not; both become
  // children of WINDOW, between A and Z.
  Write("buttons.xml", "<B1 x=\"1\"/><B2/>");
  CGuiNode* root = nullptr;
  ASSERT_TRUE(LoadXmlFile(L"main.xml", root, Dir()));
  EXPECT_EQ(Tags(root), L"APPGUI(WINDOW(A()B1()B2()Z()))");
  // The reader hands back an unnamed root that holds the document element as its first child, so
  // tests reach APPGUI through GetFirstChild().
  EXPECT_TRUE(root->GetTag().empty());
  // Character data is not kept.
  EXPECT_EQ(root->GetFirstChild()->GetFirstChild()->Props().size(), 1u);
  delete root;
}

TEST_F(SkinReaderTest, MissingIncludeIsDroppedMalformedOneFails) {
  Write("main.xml", kSkinWithInclude);
  CGuiNode* root = nullptr;
  ASSERT_TRUE(LoadXmlFile(L"main.xml", root, Dir()));
  EXPECT_EQ(Tags(root), L"APPGUI(WINDOW(A()Z()))");
  // The end tag does not match, and unlike an absent include this fails the whole skin.
  Write("buttons.xml", "<B1><B2></B1>");
  EXPECT_FALSE(LoadXmlFile(L"main.xml", root, Dir()));
  delete root;
}

// The debugger output written since the last call.
std::wstring DebugOutput() {
  std::wstring all;
  for (const auto& r : LumetraDebugOutputTakeRecords()) all += r.text;
  return all;
}

TEST_F(SkinReaderTest, ASkinThatIncludesItselfFailsWithAClearError) {
  Write("main.xml",
        "<!DOCTYPE APPGUI [<!ENTITY part SYSTEM \"part.xml\">]>\n"
        "<APPGUI>&part;</APPGUI>");
  Write("part.xml", "<P>&part;</P>");
  // Called for its side effect: it takes away what earlier loads logged, so the search below sees
  // the output of this load alone.
  DebugOutput();
  CGuiNode* root = nullptr;
  EXPECT_FALSE(LoadXmlFile(L"main.xml", root, Dir()));
  std::wstring output = DebugOutput();
  EXPECT_NE(output.find(L"recursive entity reference"), std::wstring::npos) << WideToUtf8(output);
  // A failed load may leave a tree in root, and deleting a null pointer does nothing, so the
  // caller deletes it either way.
  delete root;
  // A chain of distinct includes deeper than the limit.
  std::string doctype = "<!DOCTYPE APPGUI [";
  // Each file includes the next under a different entity name, so the parser's own check for
  // recursion does not apply and the reader's depth limit has to stop the chain. The last file
  // names an entity that is not declared, but the limit is reached before it.
  for (int i = 0; i <= kMaxIncludeDepth + 2; ++i) {
    doctype += "<!ENTITY e" + std::to_string(i) + " SYSTEM \"e" + std::to_string(i) + ".xml\">";
    Write("e" + std::to_string(i) + ".xml", "<L>&e" + std::to_string(i + 1) + ";</L>");
  }
  Write("chain.xml", doctype + "]><APPGUI>&e0;</APPGUI>");
  root = nullptr;
  EXPECT_FALSE(LoadXmlFile(L"chain.xml", root, Dir()));
  output = DebugOutput();
  EXPECT_NE(output.find(L"does it include itself?"), std::wstring::npos) << WideToUtf8(output);
  delete root;
  // Nesting up to the limit is fine.
  Write("part.xml", "<P/>");
  root = nullptr;
  // The same main.xml that failed above loads now, because part.xml no longer refers to itself.
  EXPECT_TRUE(LoadXmlFile(L"main.xml", root, Dir()));
  delete root;
}

TEST_F(SkinReaderTest, DeeplyNestedDocumentsFailInsteadOfOverflowing) {
  std::string deep;
  for (int i = 0; i < kMaxNodeDepth + 1; ++i) deep += "<a>";
  // The elements are closed properly, so the one level past the limit is the sole reason for the
  // parse to fail.
  for (int i = 0; i < kMaxNodeDepth + 1; ++i) deep += "</a>";
  CGuiNode* root = nullptr;
  EXPECT_FALSE(ParseXml(L"", root, deep.data(), deep.size()));
  delete root;
  root = nullptr;
  std::string ok = "<a><b/></a>";
  EXPECT_TRUE(ParseXml(L"", root, ok.data(), ok.size()));
  EXPECT_FALSE(ParseXml(L"", root, nullptr, 0));
  // The refused empty input has not cleared root, which still has to be deleted.
  EXPECT_NE(root, nullptr);
  delete root;
}

TEST_F(SkinReaderTest, CompiledCacheRoundTrips) {
  CGuiNode root;
  CGuiNode* app = new CGuiNode(L"APPGUI");
  app->Props().SetString(L"name", L"App");
  // Names and values stand on lines of their own in the cache, so "=" and quotes need no escaping;
  // the accented letters check the way through UTF-8.
  app->Props().SetString(L"z\u00e9", L"v\u00e9 with = and \"quotes\"");
  CGuiNode* window = new CGuiNode(L"WINDOW");
  window->AppendChild(new CGuiNode(L"IMAGE"));
  app->AppendChild(window);
  app->AppendChild(new CGuiNode(L"ACTION"));
  root.AppendChild(app);
  std::wstring file = Utf8ToWide(sandbox_.Path("skin.xml.ate"));
  ASSERT_TRUE(SaveAteFile(&root, file));
  std::string raw = lumetra::testing::ReadFile(sandbox_.Path("skin.xml.ate"));
  EXPECT_NE(raw.substr(0, 4), "@ATE");  // scrambled
  // The loader returns the tree, which the caller deletes, or null on failure.
  CGuiNode* back = LoadAteTree(L"skin.xml.ate", Dir());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Tags(back), Tags(&root));
  EXPECT_EQ(back->GetFirstChild()->Props(), app->Props());
  delete back;
}

// The cache text of lines, scrambled the way the reader expects.
std::string Scrambled(std::string text) {
  // Scrambles in place, which is fine because text is this function's own copy and the row keeps
  // its readable form.
  ScrambleAte(text.data(), text.size());
  return text;
}

// In these lines "[" opens a node, "." gives a property name, "-" its value and "]" closes the
// node; a lone "@" ends the text. The closing "@" is required, so a cache that was cut off is
// refused.
TEST_F(SkinReaderTest, CompiledCacheFormsAndFaults) {
  struct Row {
    const char* label;
    std::string text;
    bool ok;
    // Null in the rows that fail, and so compared only when ok is set.
    const wchar_t* tags;
  } rows[] = {
      {"LF lines", "@ATE\n[A\n.k\n-v\n[B\n]\n]\n@\n", true, L"A(B())"},
      {"CR LF lines", "@ATE\r\n[A\r\n.k\r\n-v\r\n[B\r\n]\r\n]\r\n@\r\n", true, L"A(B())"},
      {"bad header", "@ATX\n[A\n]\n@\n", false, nullptr},
      {"no end line", "@ATE\n[A\n]\n", false, nullptr},
      {"first line not a node", "@ATE\n.k\n@\n", false, nullptr},
      {"unknown line kind", "@ATE\n[A\n?x\n]\n@\n", false, nullptr},
      {"closing at the root", "@ATE\n[A\n]\n]\n@\n", false, nullptr},
      {"line too long", "@ATE\n[A\n.k\n-" + std::string(kMaxAteLine + 1, 'x') + "\n]\n@\n", false, nullptr},
      {"longest line", "@ATE\n[A\n.k\n-" + std::string(kMaxAteLine, 'x') + "\n]\n@\n", true, L"A()"},
      {"header only", "@A", false, nullptr},
  };
  for (Row& r : rows) {
    std::string data = Scrambled(r.text);
    CGuiNode* root = nullptr;
    // The size comes first here, while ParseXml takes it last.
    EXPECT_EQ(ParseAte(data.size(), data.data(), root), r.ok) << r.label;
    if (r.ok) {
      EXPECT_EQ(Tags(root), r.tags) << r.label;
    }
    delete root;
  }
  CGuiNode* root = nullptr;
  EXPECT_FALSE(ParseAte(0, nullptr, root));
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(LoadAteTree(L"missing.ate", Dir()), nullptr);
}

// sanitize: what the writer writes, the reader reads; a tree with a line the reader would
// refuse is not written at all (the skin then comes from its XML), and the file stays as it was.
TEST_F(SkinReaderTest, TheCacheWriterWritesOnlyWhatTheReaderTakes) {
  // The two strings show that the limit counts UTF-8 bytes, not characters: 1000 letters make 2000
  // bytes and pass, 1100 make 2200 and are refused.
  std::string e1000, e1100;  // two UTF-8 bytes each
  for (int i = 0; i < 1000; ++i) e1000 += "\xc3\xa9";
  for (int i = 0; i < 1100; ++i) e1100 += "\xc3\xa9";
  struct Row {
    const char* label;
    std::string xml;
    bool written;
  } rows[] = {
      {"a value at the limit", "<APPGUI a=\"" + std::string(kMaxAteLine, 'x') + "\"/>", true},
      {"a value of 3000 bytes", "<APPGUI a=\"" + std::string(3000, 'x') + "\"/>", false},
      {"a name of 3000 bytes", "<APPGUI " + std::string(3000, 'n') + "=\"v\"/>", false},
      {"a tag of 3000 bytes", "<APPGUI><" + std::string(3000, 'T') + "/></APPGUI>", false},
      {"2000 bytes of two-byte characters", "<APPGUI a=\"" + e1000 + "\"/>", true},
      {"2200 bytes of two-byte characters", "<APPGUI a=\"" + e1100 + "\"/>", false},
  };
  for (const Row& r : rows) {
    CGuiNode* root = nullptr;
    ASSERT_TRUE(ParseXml(L"", root, r.xml.data(), r.xml.size())) << r.label;
    // An empty result is how FormatAte reports a tree it refuses, so it must be tested before the
    // text is used.
    std::string compiled = FormatAte(root);
    EXPECT_EQ(!compiled.empty(), r.written) << r.label;
    if (!compiled.empty()) {
      CGuiNode* back = nullptr;
      // The text goes to ParseAte as it is, without Scrambled(), since FormatAte has already
      // scrambled it.
      EXPECT_TRUE(ParseAte(compiled.size(), compiled.data(), back)) << r.label;
      if (back) {
        EXPECT_EQ(Tags(back), Tags(root)) << r.label;
      }
      delete back;
    }
    // The old content is put back for each row, so a refused save that had already opened or
    // emptied the file would show.
    lumetra::testing::WriteFile(sandbox_.Path("old.ate"), "before");
    EXPECT_EQ(SaveAteFile(root, Utf8ToWide(sandbox_.Path("old.ate"))), r.written) << r.label;
    if (!r.written) {
      EXPECT_EQ(lumetra::testing::ReadFile(sandbox_.Path("old.ate")), "before") << r.label;
    }
    delete root;
  }
  // Nodes deeper than a reader takes are refused too.
  CGuiNode tree;
  CGuiNode* node = &tree;
  // Builds a single chain one level deeper than the limit; node ends on the deepest element.
  for (int i = 0; i < kMaxNodeDepth + 1; ++i) {
    CGuiNode* child = new CGuiNode(L"a");
    node->AppendChild(child);
    node = child;
  }
  EXPECT_EQ(FormatAte(&tree), "");
  // Removes the deepest element, which leaves exactly kMaxNodeDepth levels. From here on node
  // points to a deleted object and must not be used.
  node->GetParent()->DeleteChildren();
  std::string atLimit = FormatAte(&tree);
  CGuiNode* back = nullptr;
  EXPECT_TRUE(ParseAte(atLimit.size(), atLimit.data(), back));
  delete back;
}

TEST_F(SkinReaderTest, CacheValuesKeepTheLastValueAndLoseLineBreaks) {
  // The same name twice in one node is no error; the later value replaces the earlier one.
  std::string data = Scrambled("@ATE\n[A\n.k\n-one\n.k\n-two\n]\n@\n");
  CGuiNode* root = nullptr;
  ASSERT_TRUE(ParseAte(data.size(), data.data(), root));
  EXPECT_EQ(*root->GetFirstChild()->Props().GetStringPtr(L"k"), L"two");
  delete root;
  CGuiNode tree;
  CGuiNode* a = new CGuiNode(L"A");
  a->Props().SetString(L"k", L"line\nbreak");
  tree.AppendChild(a);
  std::wstring file = Utf8ToWide(sandbox_.Path("x.ate"));
  ASSERT_TRUE(SaveAteFile(&tree, file));
  CGuiNode* back = LoadAteTree(L"x.ate", Dir());
  ASSERT_NE(back, nullptr);
  // A line is the unit of the cache format, so the writer puts a blank in place of the line break,
  // and the value differs from the one that was saved.
  EXPECT_EQ(*back->GetFirstChild()->Props().GetStringPtr(L"k"), L"line break");
  delete back;
}

// A file of the skin is a regular file inside its folder once every link and ".." is
// resolved, and not too large; a device or FIFO is refused before it is read (a FIFO with a
// writer that stays would block a read for ever), a missing file says nothing.
TEST_F(SkinReaderTest, SkinFilesStayInsideTheirFolderAndAreFiles) {
  std::string skin = sandbox_.Path("skin"), outside = sandbox_.Path("outside");
  std::filesystem::create_directories(skin + "/sub");
  std::filesystem::create_directories(outside);
  Write("skin/a.xml", "inside");
  Write("outside/secret.xml", "secret");
  std::filesystem::create_symlink(skin + "/a.xml", skin + "/sub/link.xml");
  std::filesystem::create_symlink(outside + "/secret.xml", skin + "/leaves.xml");
  std::filesystem::create_symlink(outside, skin + "/away");
  std::filesystem::create_symlink("/dev/zero", skin + "/zero.xml");
  ASSERT_EQ(mkfifo((skin + "/pipe.xml").c_str(), 0600), 0);
  // Opening for both reading and writing succeeds at once on Linux though nobody else has the FIFO
  // open. It also keeps a writer alive, so a read of the pipe would wait instead of seeing its
  // end.
  int writer = open((skin + "/pipe.xml").c_str(), O_RDWR | O_NONBLOCK);
  // These four bytes are the marker that the last check of the test counts.
  ASSERT_EQ(write(writer, "fifo", 4), 4);
  Write("skin/big.xml", std::string(1000, 'x'));
  std::wstring dir = Utf8ToWide(skin);
  struct Row {
    const char* label;
    // With an empty folder the file's path is taken as given and the folder check does not apply,
    // but a device is still refused.
    std::wstring dir;
    std::wstring file;
    // The limit is inclusive: the file of 1000 bytes is read with a limit of 1000 and refused with
    // 999.
    size_t limit;
    // A missing file and a folder both give kMissing and log nothing; kRefused comes with a logged
    // reason.
    GuiFileRead result;
    std::string bytes;
    const wchar_t* logged;
  } rows[] = {
      {"a file of the folder", dir, L"a.xml", kMaxSkinFileBytes, GuiFileRead::kDone, "inside", nullptr},
      {"a link that stays inside", dir, L"sub/link.xml", kMaxSkinFileBytes, GuiFileRead::kDone, "inside", nullptr},
      {"a .. that comes back", dir, L"sub/../a.xml", kMaxSkinFileBytes, GuiFileRead::kDone, "inside", nullptr},
      {"a .. that leaves", dir, L"../outside/secret.xml", kMaxSkinFileBytes, GuiFileRead::kRefused, "",
       L"(outside the skin folder)"},
      {"a link that leaves", dir, L"leaves.xml", kMaxSkinFileBytes, GuiFileRead::kRefused, "",
       L"(outside the skin folder)"},
      {"a folder link that leaves", dir, L"away/secret.xml", kMaxSkinFileBytes, GuiFileRead::kRefused, "",
       L"(outside the skin folder)"},
      {"a device", dir, L"zero.xml", kMaxSkinFileBytes, GuiFileRead::kRefused, "", L"(not a file)"},
      {"a FIFO", dir, L"pipe.xml", kMaxSkinFileBytes, GuiFileRead::kRefused, "", L"(not a file)"},
      {"a file over the limit", dir, L"big.xml", 999, GuiFileRead::kRefused, "", L"(larger than 999 bytes)"},
      {"a file at the limit", dir, L"big.xml", 1000, GuiFileRead::kDone, std::string(1000, 'x'), nullptr},
      {"a missing file", dir, L"none.xml", kMaxSkinFileBytes, GuiFileRead::kMissing, "", nullptr},
      {"a folder", dir, L"sub", kMaxSkinFileBytes, GuiFileRead::kMissing, "", nullptr},
      {"a path as given", L"", Utf8ToWide(outside + "/secret.xml"), kMaxSkinFileBytes, GuiFileRead::kDone, "secret",
       nullptr},
      {"a device as given", L"", L"/dev/zero", kMaxSkinFileBytes, GuiFileRead::kRefused, "", L"(not a file)"},
  };
  for (const Row& r : rows) {
    DebugOutput();
    // The old content must be gone after the call in each case, so a caller that ignores the
    // result does not go on with stale bytes.
    std::string bytes = "old";
    EXPECT_EQ(GuiReadFileIn(r.dir, r.file, bytes, r.limit), r.result) << r.label;
    EXPECT_EQ(bytes, r.bytes) << r.label;
    std::wstring output = DebugOutput();
    if (r.logged) {
      EXPECT_NE(output.find(r.logged), std::wstring::npos) << r.label << ": " << WideToUtf8(output);
    } else {
      EXPECT_TRUE(output.empty()) << r.label << ": " << WideToUtf8(output);
    }
  }
  char back[8] = {};
  // Getting all four bytes back shows that GuiReadFileIn took none from the pipe.
  EXPECT_EQ(read(writer, back, sizeof(back)), 4) << "the FIFO was read";
  close(writer);
}

// A refused include fails the skin with the reason; the bytes all includes of one parse read,
// each counted every time it is referenced, are bounded.
TEST_F(SkinReaderTest, IncludesOutsideTheFolderOrPastTheirBudgetFailTheSkin) {
  std::filesystem::create_directories(sandbox_.Path("skin"));
  Write("secret.xml", "<LEAKED/>");
  // Each reference costs four bytes more than a quarter of the budget, so two fit and the fourth
  // already goes past it, though the file itself is small.
  Write("skin/big.xml", "<B/>" + std::string(kMaxIncludeBytes / 4, ' '));
  std::string many = "<!DOCTYPE APPGUI [<!ENTITY big SYSTEM \"big.xml\">]><APPGUI>";
  // The text stays open here; the row that uses it adds the closing tag.
  for (int i = 0; i < 5; ++i) many += "&big;";
  struct Row {
    const char* label;
    std::string skin;
    bool ok;
    const wchar_t* logged;
  } rows[] = {
      {"an include outside", "<!DOCTYPE APPGUI [<!ENTITY s SYSTEM \"../secret.xml\">]><APPGUI>&s;</APPGUI>", false,
       L"Skin include refused: "},
      {"an include read past the budget", many + "</APPGUI>", false, L"(larger than "},
      {"an include read within it", "<!DOCTYPE APPGUI [<!ENTITY big SYSTEM \"big.xml\">]><APPGUI>&big;&big;</APPGUI>",
       true, nullptr},
  };
  // Expat takes includes for amplification past a hundred times the document's bytes read
  // before them: the document starts with padding, so that the budget here is what counts.
  std::string padding = "<!--" + std::string(kMaxIncludeBytes / 50, ' ') + "-->";
  for (const Row& r : rows) {
    // The padding is a fiftieth of the budget, so a hundred times that allows twice the budget.
    // The five references need about one and a quarter, which leaves the reader's own limit to
    // stop them.
    Write("skin/main.xml", padding + r.skin);
    DebugOutput();
    CGuiNode* root = nullptr;
    EXPECT_EQ(LoadXmlFile(L"main.xml", root, Utf8ToWide(sandbox_.Path("skin"))), r.ok) << r.label;
    std::wstring output = DebugOutput();
    if (r.logged) {
      EXPECT_NE(output.find(r.logged), std::wstring::npos) << r.label << ": " << WideToUtf8(output);
    }
    // Checked for failed loads too, so that no part of the outside file is left in the tree.
    // Tags() follows root at once, so these loads must leave a root even when they fail.
    EXPECT_EQ(Tags(root).find(L"LEAKED"), std::wstring::npos) << r.label;
    delete root;
  }
}

// A few bytes can stand for any number of elements: one include referenced over and over, or
// entities nested in entities. The references, the elements kept and the bytes entities give
// have a bound for the whole skin, and the skin past one fails with the reason.
TEST_F(SkinReaderTest, IncludesAndEntitiesHaveABoundForTheWholeSkin) {
  Write("x.xml", "<N a=\"1\"/>");
  // Repeats one include n times, so n counts references and not files.
  auto references = [](int n) {
    std::string text = "<!DOCTYPE APPGUI [<!ENTITY x SYSTEM \"x.xml\">]><APPGUI>";
    for (int i = 0; i < n; ++i) text += "&x;";
    return text + "</APPGUI>";
  };
  // e1 holds ten elements, each next one ten of the one before.
  auto nested = [](const std::string& first, int levels, const std::string& use) {
    std::string text = "<!DOCTYPE APPGUI [<!ENTITY e1 \"" + first + "\">";
    // Each level multiplies by ten: ten elements in e1 make 10 * 10^3 = 10000 with four levels and
    // 100000 with five. A first text of 1000 letters and six levels makes 100000000 bytes.
    for (int level = 2; level <= levels; ++level) {
      text += "<!ENTITY e" + std::to_string(level) + " \"";
      for (int i = 0; i < 10; ++i) text += "&e" + std::to_string(level - 1) + ";";
      text += "\">";
    }
    return text + "]>" + use;
  };
  std::string tenElements;
  for (int i = 0; i < 10; ++i) tenElements += "<N/>";
  struct Row {
    const char* label;
    std::string skin;
    const wchar_t* refused;  // null: it reads
  } rows[] = {
      {"an include referenced as often as a skin may", references(kMaxIncludes), nullptr},
      {"once more", references(kMaxIncludes + 1),
       L"Skin refers to includes more than 1000 times (each reference counts): x.xml"},
      {"entities making ten thousand elements", nested(tenElements, 4, "<APPGUI>&e4;</APPGUI>"), nullptr},
      {"entities making a hundred thousand elements", nested(tenElements, 5, "<APPGUI>&e5;</APPGUI>"),
       L"Skin has more than 50000 elements"},
      {"entities making a hundred megabytes of an attribute", nested(std::string(1000, 'a'), 6, "<APPGUI v=\"&e6;\"/>"),
       L"amplification"},
  };
  for (const Row& r : rows) {
    Write("main.xml", r.skin);
    // Taking the problem also clears it, so a reason left by an earlier load cannot pass for this
    // row's.
    GuiTakeSkinProblem();
    CGuiNode* root = nullptr;
    EXPECT_EQ(LoadXmlFile(L"main.xml", root, Dir()), r.refused == nullptr) << r.label;
    const std::wstring problem = GuiTakeSkinProblem();
    if (r.refused) {
      EXPECT_NE(problem.find(r.refused), std::wstring::npos) << r.label << ": " << WideToUtf8(problem);
    } else {
      EXPECT_EQ(problem, L"") << r.label;
    }
    delete root;
  }
}

// The program's end stops a read under way, in the document or in an include, with the reason.
TEST_F(SkinReaderTest, TheProgramsEndStopsTheReadInTheDocumentOrAnInclude) {
  Write("x.xml", "<I/><I/><I/><I/><I/>");
  std::string skin = "<!DOCTYPE APPGUI [<!ENTITY x SYSTEM \"x.xml\">]><APPGUI>";
  for (int i = 0; i < 20; ++i) skin += "<D/>";
  skin += "&x;&x;</APPGUI>";
  Write("main.xml", skin);
  struct Row {
    const char* label;
    int endAt;
    bool read;
  } rows[] = {
      {"at the document's first element", 1, false},
      {"in the document", 10, false},
      {"at an include", 22, false},
      {"inside an include", 25, false},
      {"after the read", 1000, true},
  };
  for (const Row& r : rows) {
    // Made anew for each row, so the count starts again and ends with the row.
    testskin::CProgramEndsAt ends(r.endAt);
    GuiTakeSkinProblem();
    CGuiNode* root = nullptr;
    EXPECT_EQ(LoadXmlFile(L"main.xml", root, Dir()), r.read) << r.label;
    const std::wstring problem = GuiTakeSkinProblem();
    if (r.read) {
      EXPECT_EQ(Tags(root).size(), std::wstring(L"APPGUI()").size() + 20 * 3 + 10 * 3) << r.label;
    } else {
      EXPECT_EQ(problem, L"Skin load stopped: the program is ending") << r.label;
      // A reader that noted the stop but went on to the next element would have asked again, and
      // the count would be higher than endAt.
      EXPECT_EQ(ends.Asked(), r.endAt) << r.label << ": nothing was read after the stop";
    }
    delete root;
  }
}

}  // namespace skinreader_test
}  // namespace GuiLib
