// Tests of the log upload end to end against the loopback test server: the archive that
// arrives (unpacked again here), its headers and keyed digest (recomputed with md5sum), which
// replies count as accepted, and what stays on disk after a failure.
#include "jukebox/app/LogUpload.h"

#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"
#include "testing/NullApp.h"

#include "testing/HttpServer.h"
#include "testing/Sandbox.h"
#include <gtest/gtest.h>
#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/msxml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using lumetra::logger::CLogger;
using lumetra::logger::CLogStream;
using lumetra::testing::HttpReply;
using lumetra::testing::HttpServer;
using lumetra::testing::ReadFile;
using lumetra::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

// Stores each line whatever its level, exactly as it arrives, so the tests compare whole lines
// including the closing line feed.
class CaptureLogger : public CLogger {
public:
  void Log(const std::wstring& text, eLogLevel) override { lines.push_back(text); }
  std::vector<std::wstring> lines;
};

std::wstring W(const std::string& s) { return lumetra::str::ConvertA2W(s, CP_UTF8); }
std::string U(const std::wstring& s) { return lumetra::str::ConvertW2UTF8(s); }

// An application object with its folders in the sandbox and its upload address on the server.
class UploadApp : public lumetra::testing::NullApp {
public:
  UploadApp(std::string root, std::wstring url) : m_root(std::move(root)), m_url(std::move(url)) {}
  std::wstring GetAppName() override { return L"Lumetra Test"; }
  std::wstring GetAppPath(const std::wstring& key) override {
    // The folder name is not always the key: "diaglogs" leads to "logging", which is why the tests
    // create and list that folder when they upload "diaglogs".
    static const std::map<std::wstring, std::string> folders = {{L"temppath", "temp"},
                                                                {L"playlogs", "playlogs"},
                                                                {L"qoslogs", "qoslogs"},
                                                                {L"crashlogs", "crashlogs"},
                                                                {L"diaglogs", "logging"}};
    auto it = folders.find(key);
    // An unknown key throws instead of returning an empty path;
    // FailuresBeforeThePostReachTheCaller relies on it.
    if (it == folders.end()) LUMETRA_THROW_MSG(L"!\"unknown app path requested\"");
    std::string path = m_root + "/" + it->second;
    fs::create_directories(path);
    return W(path);
  }
  std::wstring GetModuleName() override { return L"lumetra.jukebox.tests"; }
  std::wstring GetCompanyName() override { return L"Lumetra"; }
  std::wstring GetURL(const std::wstring& key) override { return key == L"url.upload.logs" ? m_url : L""; }
  bool IsVerboseLogging() override { return verbose; }
  void SetVerboseLogging(bool v) override { verbose = v; }
  std::wstring GetProductName() override { return L"Test"; }
  // Only the diagnostic log is captured. Streams of other types get no logger, so a message sent
  // to one of them does not show up in diag.lines.
  CLogStream GetLogStream(int type) override { return CLogStream(type == LOGGER_DIAG ? &diag : nullptr); }
  // Passes straight on to the code under test, with this object supplying the folders, the address
  // and the log stream.
  void UploadLogs(const std::wstring& name, const std::vector<std::wstring>& keys, bool keepNewest) override {
    lumetra::app::UploadLogFolders(*this, name, keys, keepNewest);
  }

  // Must stay false by default, because verbose logging keeps the uploaded files and the archive,
  // and most tests check that these are gone.
  bool verbose = false;
  CaptureLogger diag;

private:
  std::string m_root;
  std::wstring m_url;
};

// SetUp prepares COM, the settings key and the server before it registers the app, whose upload
// address comes from the running server. A test then sets a reply, creates files with MakeLog,
// calls UploadLogs and checks three things: the recorded request, the folders and the diagnostic
// lines.
class LogUploadTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    setenv("LUMETRA_NET_LOOPBACK_ONLY", "1", 1);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // the machine-wide settings key, which the debugger check reads, exists on an installed system
    { lumetra::settings::CGlobalSettings create(KEY_ALL_ACCESS); }
    server_.Start();
    app_ = std::make_unique<UploadApp>(sandbox_.Path("data"), W(server_.Url("/do/gotlog")));
    SetApp(app_.get());
  }
  void TearDown() override {
    // The app is taken out of global reach before the server stops and COM closes. The object
    // itself lives on until the fixture is destroyed.
    SetApp(nullptr);
    server_.Stop();
    CoUninitialize();
  }

  std::string Folder(const std::string& name) { return sandbox_.Path("data/" + name); }
  // A file with a modification time age seconds in the past, so "newest" is well defined.
  void MakeLog(const std::string& folder, const std::string& name, const std::string& bytes, int age) {
    fs::create_directories(Folder(folder));
    std::string path = Folder(folder) + "/" + name;
    WriteFile(path, bytes);
    // The time is set after the write, since writing would set it to now. A larger age means an
    // older file, and the ages in a test must differ wherever the newest file matters.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }
  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that was never created counts as empty. The names are sorted because a directory is
    // listed in no particular order and the tests compare whole lists.
    if (fs::exists(Folder(folder)))
      for (const auto& entry : fs::directory_iterator(Folder(folder))) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // MD5 by the system's md5sum, not by the code under test.
  std::string Md5Sum(const std::string& bytes) {
    // The work files lie beside the "data" folder and not in it, so they never appear in what
    // Names returns.
    std::string in = sandbox_.Path("md5.in"), out = sandbox_.Path("md5.out");
    WriteFile(in, bytes);
    EXPECT_EQ(std::system(("md5sum '" + in + "' > '" + out + "'").c_str()), 0);
    // md5sum prints 32 hexadecimal digits and then the file name; only the digits are wanted.
    return ReadFile(out).substr(0, 32);
  }
  // The entries of a ZIP archive, by unzip: name to contents.
  std::map<std::string, std::string> Unzip(const std::string& archive) {
    std::string zip = sandbox_.Path("received.zip"), list = sandbox_.Path("list.out");
    WriteFile(zip, archive);
    std::map<std::string, std::string> entries;
    // Lists the entry names one to a line. The time limit keeps a damaged archive from hanging the
    // test run.
    int status = std::system(("timeout 30 unzip -Z1 '" + zip + "' > '" + list + "' 2>/dev/null").c_str());
    if (status != 0) return entries;  // no entries (unzip reports an empty archive as an error)
    std::istringstream names(ReadFile(list));
    for (std::string name; std::getline(names, name);) {
      std::string one = sandbox_.Path("entry.out");
      // The entry is written out raw, so binary contents come back byte for byte. The name goes
      // into a quoted shell command and unzip reads it as a pattern, so test files need plain
      // names without quotes, brackets or asterisks.
      EXPECT_EQ(std::system(("timeout 30 unzip -p '" + zip + "' '" + name + "' > '" + one + "'").c_str()), 0) << name;
      entries[name] = ReadFile(one);
    }
    return entries;
  }
  // Joins the captured lines so that one search covers the whole log, wherever the line breaks
  // fall.
  std::wstring AllDiag() const {
    std::wstring all;
    for (const auto& l : app_->diag.lines) all += l;
    return all;
  }

  HttpServer server_;
  std::unique_ptr<UploadApp> app_;
};

}  // namespace

// Two digests are involved. The MD5 of the archive forms its file name; Content-MD5 is the MD5 of
// that digest, as hexadecimal text, with the key appended, and not of the body. Both are worked
// out again here from the bytes the server received.
TEST_F(LogUploadTest, TheArchiveArrivesWholeWithItsKeyedDigest) {
  server_.Route("POST", "/do/gotlog", HttpReply::Text(200, "success"));
  MakeLog("playlogs", "playlog.1.xml", "<event name=\"kvxplay\"/>\n", 30);
  // The length is given because the contents include a zero byte, at which a plain C string would
  // end: six letters and three bytes make 9. The next file is longer than 65536 bytes, so a 16-bit
  // size would not hold it.
  MakeLog("playlogs", "playlog.2.xml", std::string("binary\x00\x01\x02", 9), 20);
  MakeLog("playlogs", "playlog.3.xml", std::string(70000, 'z'), 10);

  app_->UploadLogs(L"playlogs", {L"playlogs"}, false);

  ASSERT_EQ(server_.RequestCount(), 1u);
  auto request = server_.Requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/do/gotlog");
  const std::string digest = Md5Sum(request.body);
  const std::string fileName = "playlogs." + digest + ".zip";
  EXPECT_EQ(request.Header("Content-Disposition"), "inline; filename=\"" + fileName + "\"");
  EXPECT_EQ(request.Header("Content-Name"), fileName);
  EXPECT_EQ(request.Header("Content-Type"), "application/x-zip-compressed");
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size()));
  EXPECT_EQ(request.Header("Content-MD5"), Md5Sum(digest + U(lumetra::app::kUploadDigestKeyDefault)));
  // Basic authentication joins the user name and password with a colon and encodes the pair in
  // Base64.
  std::string pair = "woaubknazdh:7C3A9E5B";
  EXPECT_EQ(request.Header("Authorization"),
            "Basic " + lumetra::math::Base64Encode(reinterpret_cast<const unsigned char*>(pair.data()),
                                                   static_cast<unsigned>(pair.size())));

  auto entries = Unzip(request.body);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries["playlog.1.xml"], "<event name=\"kvxplay\"/>\n");
  EXPECT_EQ(entries["playlog.2.xml"], std::string("binary\x00\x01\x02", 9));
  EXPECT_EQ(entries["playlog.3.xml"], std::string(70000, 'z'));

  // accepted: the folder is emptied and the archive deleted
  EXPECT_TRUE(Names("playlogs").empty());
  EXPECT_TRUE(Names("temp").empty());
  ASSERT_EQ(app_->diag.lines.size() >= 2, true);
  // The log line must name the archive by its digest, so the file has its final name before the
  // upload is announced.
  const std::wstring zipPath = W(Folder("temp") + "/" + fileName);
  EXPECT_NE(AllDiag().find(L"uploading logfile: " + zipPath + L", to URL: " + W(server_.Url("/do/gotlog")) + L"\n"),
            std::wstring::npos)
      << AllDiag();
  EXPECT_NE(AllDiag().find(L" secs to upload logfile.\n"), std::wstring::npos);
  // Neither the digest key nor the password may turn up in the diagnostic log.
  EXPECT_EQ(AllDiag().find(W(lumetra::str::ConvertW2UTF8(lumetra::app::kUploadDigestKeyDefault))), std::wstring::npos);
  EXPECT_EQ(AllDiag().find(L"7C3A9E5B"), std::wstring::npos);
}

// A reply counts as accepted when its text begins with "success", even if more follows. A reply
// that refuses gives one fixed error line, while a broken connection gives four: the error, its
// type, the address and the archive.
TEST_F(LogUploadTest, OnlySuccessIsAccepted) {
  HttpReply closed;
  closed.closeWithoutReply = true;
  struct Row {
    const char* label;
    HttpReply reply;
    bool accepted;
    std::wstring firstError;  // empty: no error line
    bool comError;
  } rows[] = {
      {"success", HttpReply::Text(200, "success"), true, L"", false},
      {"success with more text", HttpReply::Text(200, "success\nid=4"), true, L"", false},
      {"fail", HttpReply::Text(200, "fail"), false, L"error: unable to upload logs: unable to upload log!\n", false},
      {"empty", HttpReply::Text(200, ""), false, L"error: unable to upload logs: unable to upload log!\n", false},
      {"500", HttpReply::Text(500, "server error"), false, L"error: unable to upload logs: unable to upload log!\n",
       false},
      {"connection closed", closed, false, L"", true},
  };
  int round = 0;
  for (const Row& r : rows) {
    // fresh contents each round, so each archive has a digest name of its own
    MakeLog("qoslogs", "qoslog.xml", "round " + std::to_string(++round), 5);
    // Refused rounds leave their archive behind on purpose. It is removed here so that the later
    // check for exactly one file sees only this round's archive.
    for (const auto& f : Names("temp")) fs::remove(Folder("temp") + "/" + f);
    server_.Route("POST", "/do/gotlog", r.reply);
    server_.ClearRequests();
    app_->diag.lines.clear();

    app_->UploadLogs(L"qoslogs", {L"qoslogs"}, false);

    EXPECT_EQ(server_.RequestCount(), 1u) << r.label;
    std::vector<std::wstring> errors;
    for (const auto& l : app_->diag.lines)
      if (l.rfind(L"error: unable to upload logs", 0) == 0 || l.rfind(L"       ", 0) == 0) errors.push_back(l);
    if (r.accepted) {
      EXPECT_TRUE(errors.empty()) << r.label;
      EXPECT_TRUE(Names("qoslogs").empty()) << r.label;
      EXPECT_TRUE(Names("temp").empty()) << r.label;
      continue;
    }
    // refused: the folder stays as it was and the archive stays under its digest name
    EXPECT_EQ(Names("qoslogs"), std::vector<std::string>{"qoslog.xml"}) << r.label;
    auto temp = Names("temp");
    ASSERT_EQ(temp.size(), 1u) << r.label;
    // The name is checked against a digest of the file's own bytes, which shows that the archive
    // left behind is complete.
    EXPECT_EQ(temp[0], "qoslogs." + Md5Sum(ReadFile(Folder("temp") + "/" + temp[0])) + ".zip") << r.label;
    if (r.comError) {
      ASSERT_EQ(errors.size(), 4u) << r.label << " " << U(AllDiag());
      EXPECT_EQ(errors[0].rfind(L"error: unable to upload logs: ", 0), 0u) << r.label;
      EXPECT_EQ(errors[1], L"       type = COM\n") << r.label;
      EXPECT_EQ(errors[2], L"       url = " + W(server_.Url("/do/gotlog")) + L"\n") << r.label;
      EXPECT_EQ(errors[3], L"       strZipFile = " + W(Folder("temp") + "/" + temp[0]) + L"\n") << r.label;
    } else {
      ASSERT_EQ(errors.size(), 1u) << r.label << " " << U(AllDiag());
      EXPECT_EQ(errors[0], r.firstError) << r.label;
    }
  }
}

// The newest file is chosen for each folder, not over all of them. The only crash dump is the
// newest of its folder, so it is neither sent nor deleted, although new.log is younger; of the two
// log files the older one goes.
TEST_F(LogUploadTest, KeepNewestLeavesTheNewestFileOfEachFolder) {
  server_.Route("POST", "/do/gotlog", HttpReply::Text(200, "success"));
  MakeLog("crashlogs", "only.dmp", "crash", 10);
  MakeLog("logging", "old.log", "old lines", 30);
  MakeLog("logging", "new.log", "new lines", 5);

  app_->UploadLogs(L"crashlogs", {L"crashlogs", L"diaglogs"}, true);

  ASSERT_EQ(server_.RequestCount(), 1u);
  auto entries = Unzip(server_.Requests()[0].body);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries["old.log"], "old lines");
  EXPECT_EQ(Names("crashlogs"), std::vector<std::string>{"only.dmp"});
  EXPECT_EQ(Names("logging"), std::vector<std::string>{"new.log"});
  EXPECT_TRUE(Names("temp").empty());
}

TEST_F(LogUploadTest, ALogFileStillOpenSurvivesTheCleanUp) {
  server_.Route("POST", "/do/gotlog", HttpReply::Text(200, "success"));
  MakeLog("logging", "closed.log", "closed lines", 30);
  MakeLog("logging", "diag.log", "open lines", 10);
  // Append mode keeps the existing text and holds the file open during the upload, as a running
  // program does with its own log.
  std::FILE* writer = std::fopen(Folder("logging/diag.log").c_str(), "ab");
  ASSERT_NE(writer, nullptr);

  app_->UploadLogs(L"crashlogs", {L"crashlogs", L"diaglogs"}, false);

  ASSERT_EQ(server_.RequestCount(), 1u);
  auto entries = Unzip(server_.Requests()[0].body);
  EXPECT_EQ(entries["closed.log"], "closed lines");
  EXPECT_EQ(entries["diag.log"], "open lines");
  EXPECT_EQ(Names("logging"), std::vector<std::string>{"diag.log"});
  // what the program logs after the upload still reaches the file
  std::fputs(" and more", writer);
  std::fclose(writer);
  // On a POSIX system an open file can be deleted, and later writes would then vanish without an
  // error. Finding both texts under the name shows that the file was neither removed, emptied nor
  // replaced.
  EXPECT_EQ(ReadFile(Folder("logging/diag.log")), "open lines and more");
  EXPECT_TRUE(Names("temp").empty());
}

// The clean-up must follow the list of files that were packed, not list the folder again.
// Otherwise it would delete huge.log, which was never packed, and arrived.log, which came too
// late.
TEST_F(LogUploadTest, OnlyWhatWasSentIsDeleted) {
  struct Row {
    const char* label;
    bool keepNewest;
    std::vector<std::string> sent;
    std::vector<std::string> left;
  } rows[] = {
      {"every file", false, {"old.log", "recent.log"}, {"arrived.log", "huge.log"}},
      {"newest left out", true, {"old.log"}, {"arrived.log", "huge.log", "recent.log"}},
  };
  for (const Row& row : rows) {
    fs::remove_all(Folder("playlogs"));
    MakeLog("playlogs", "old.log", "old", 30);
    MakeLog("playlogs", "recent.log", "recent", 5);
    // a file the archive cannot take (4 GiB, no ZIP64 here): sparse, so it costs no space
    MakeLog("playlogs", "huge.log", "", 60);
    // The cast is needed because shifting a plain int this far would overflow. 4 << 30 is
    // 4294967296, one more than the largest size a 32-bit ZIP field can hold.
    fs::resize_file(Folder("playlogs/huge.log"), uint64_t(4) << 30);
    // Resizing changes the modification time, so the age is set again; otherwise huge.log would be
    // the newest file and take the place of recent.log in the second row.
    fs::last_write_time(Folder("playlogs/huge.log"), fs::file_time_type::clock::now() - std::chrono::seconds(60));
    // a file that arrives while the archive is on its way, newer than all the others
    server_.Handle("POST", "/do/gotlog", [this](const lumetra::testing::HttpRequestRecord&) {
      WriteFile(Folder("playlogs/arrived.log"), "arrived");
      return HttpReply::Text(200, "success");
    });
    server_.ClearRequests();

    app_->UploadLogs(L"playlogs", {L"playlogs"}, row.keepNewest);

    ASSERT_EQ(server_.RequestCount(), 1u) << row.label;
    std::vector<std::string> sent;
    // The entries come out of a map and are therefore in name order, so the expected lists have to
    // be sorted as well.
    for (const auto& entry : Unzip(server_.Requests()[0].body)) sent.push_back(entry.first);
    EXPECT_EQ(sent, row.sent) << row.label;
    EXPECT_EQ(Names("playlogs"), row.left) << row.label;
    EXPECT_TRUE(Names("temp").empty()) << row.label;
  }
}

// The server accepts the upload, so it is the verbose setting alone that keeps the log file and
// the archive in place.
TEST_F(LogUploadTest, VerboseLoggingKeepsFoldersAndArchive) {
  server_.Route("POST", "/do/gotlog", HttpReply::Text(200, "success"));
  MakeLog("playlogs", "playlog.xml", "kept", 5);
  app_->SetVerboseLogging(true);
  app_->UploadLogs(L"playlogs", {L"playlogs"}, false);
  EXPECT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(Names("playlogs"), std::vector<std::string>{"playlog.xml"});
  EXPECT_EQ(Names("temp").size(), 1u);
}

// The first upload is refused and leaves its archive under the digest name. The log file is not
// touched in between, so the second archive has the same bytes and the same digest, and its name
// is already taken.
TEST_F(LogUploadTest, AnOldArchiveOfTheSameDigestIsTheOnePosted) {
  MakeLog("qoslogs", "qoslog.xml", "same contents", 50);
  server_.Route("POST", "/do/gotlog", HttpReply::Text(200, "fail"));
  app_->UploadLogs(L"qoslogs", {L"qoslogs"}, false);
  auto left = Names("temp");
  ASSERT_EQ(left.size(), 1u);
  // The bytes are read now because the accepted upload deletes this file.
  const std::string old = ReadFile(Folder("temp") + "/" + left[0]);

  server_.Route("POST", "/do/gotlog", HttpReply::Text(200, "success"));
  server_.ClearRequests();
  app_->UploadLogs(L"qoslogs", {L"qoslogs"}, false);
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].body, old);
  EXPECT_EQ(server_.Requests()[0].Header("Content-Name"), left[0]);
  // the digest-named file is gone; the new archive stays under its epoch name
  auto now = Names("temp");
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], left[0]);
  // The archive left over holds the same bytes as the one posted, so nothing is lost by sending
  // the older file.
  EXPECT_EQ(ReadFile(Folder("temp") + "/" + now[0]), old);
}

// The rows change one thing at a time: first the contents, then the key. The row with a key comes
// last because the stored setting stays in force for the rows after it.
TEST_F(LogUploadTest, TheKeyedDigestFollowsTheArchiveAndTheKeySetting) {
  server_.Route("POST", "/do/gotlog", HttpReply::Text(200, "success"));
  struct Row {
    const char* label;
    std::string contents;
    const wchar_t* key;  // null: the default
  } rows[] = {
      {"default key", "contents A", nullptr},
      {"one byte changed", "contents B", nullptr},
      {"key from the settings", "contents B", L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
  };
  std::vector<std::string> seen;
  for (const Row& r : rows) {
    if (r.key)
      lumetra::settings::CGlobalSettings(KEY_ALL_ACCESS).SetString(lumetra::app::kUploadDigestKeySetting, r.key);
    MakeLog("playlogs", "p.xml", r.contents, 40);
    server_.ClearRequests();
    app_->diag.lines.clear();
    app_->UploadLogs(L"playlogs", {L"playlogs"}, false);
    ASSERT_EQ(server_.RequestCount(), 1u) << r.label;
    auto request = server_.Requests()[0];
    std::string keyed = request.Header("Content-MD5");
    EXPECT_EQ(keyed.size(), 32u) << r.label;
    EXPECT_EQ(keyed.find_first_not_of("0123456789abcdef"), std::string::npos) << r.label;
    std::string key = U(r.key ? r.key : lumetra::app::kUploadDigestKeyDefault);
    // The inner digest covers the archive as received and the outer one covers its 32 hexadecimal
    // digits followed by the key, the same two steps as with the default key.
    EXPECT_EQ(keyed, Md5Sum(Md5Sum(request.body) + key)) << r.label;
    EXPECT_EQ(AllDiag().find(W(key)), std::wstring::npos) << r.label;
    // Each keyed digest must differ from those of the earlier rows, so neither the contents nor
    // the key can be left out of it.
    EXPECT_EQ(std::find(seen.begin(), seen.end(), keyed), seen.end()) << r.label;
    seen.push_back(keyed);
  }
}

TEST_F(LogUploadTest, FailuresBeforeThePostReachTheCaller) {
  // The first key is valid and the second makes GetAppPath throw. Unlike a failure of the upload
  // itself, which is only logged, this exception must come through to the caller, and nothing may
  // have been sent.
  EXPECT_THROW(app_->UploadLogs(L"playlogs", {L"playlogs", L"no such folder"}, false), lumetra::err::CException);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(LogUploadTest, AFailureReportedAsCExceptionLogsFourLines) {
  MakeLog("qoslogs", "qoslog.xml", "q", 5);
  // Makes the creation of the HTTP object fail, so the error comes up as a CException and not as
  // the COM error of a broken connection. The class is enabled again right after the call, ahead
  // of the assertions that could end the test early.
  LumetraComDisableClass(CLSID_XMLHTTP, TRUE);
  app_->UploadLogs(L"qoslogs", {L"qoslogs"}, false);
  LumetraComDisableClass(CLSID_XMLHTTP, FALSE);
  EXPECT_EQ(server_.RequestCount(), 0u);
  std::vector<std::wstring> errors;
  for (const auto& l : app_->diag.lines)
    if (l.rfind(L"error: unable to upload logs", 0) == 0 || l.rfind(L"       ", 0) == 0) errors.push_back(l);
  auto temp = Names("temp");
  // The archive was built and named before the HTTP object was asked for, so it stays behind, and
  // the fourth error line gives its path.
  ASSERT_EQ(temp.size(), 1u);
  ASSERT_EQ(errors.size(), 4u) << U(AllDiag());
  EXPECT_NE(errors[0].find(L"unable to create http request object"), std::wstring::npos) << U(errors[0]);
  EXPECT_EQ(errors[1], L"       type = CException\n");
  EXPECT_EQ(errors[2], L"       url = " + W(server_.Url("/do/gotlog")) + L"\n");
  EXPECT_EQ(errors[3], L"       strZipFile = " + W(Folder("temp") + "/" + temp[0]) + L"\n");
  EXPECT_EQ(Names("qoslogs"), std::vector<std::string>{"qoslog.xml"});
}
