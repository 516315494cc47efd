// Simple MAPI's mail: "MAPI32.DLL" only where a mail system is; headless runs record each mail
// (the attachments' bytes as they were then) and answer from the test's answers; the checks
// every mail passes; and the desktop's composer, a stand-in xdg-email on the PATH that writes
// the argument vector it got, started without a shell and handed copies of the attachments.
#include "testing/ScopedEnv.h"

#include <win/libloader.h>
#include <win/lumetra_test_hooks.h>
#include <win/mapi.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumetra::testing::ScopedEnv;

// LUMETRA_SYSROOT must be set before the tests run: a std::string can't be built from a null
// pointer.
std::string Root() { return std::getenv("LUMETRA_SYSROOT"); }

// Makes the parent folders first, since ofstream doesn't create them. An existing file is
// replaced, and the temporary stream closes at the end of its statement, so the bytes can be read
// once this returns.
void Write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// One mail as the support mail makes it: one "to" recipient, the attachment (when given) at
// position -1 with the path as its name too.
struct Mail {
  // The MAPI structures hold bare pointers into this object's own strings, which are all built
  // before the body runs. The message may be used only while the Mail lives.
  Mail(std::string address, std::string attachment, ULONG recipClass = MAPI_TO)
      : m_address(std::move(address)), m_path(std::move(attachment)) {
    m_recipient.ulRecipClass = recipClass;
    m_recipient.lpszName = m_address.data();
    m_smtp = "SMTP:" + m_address;
    m_recipient.lpszAddress = m_smtp.data();
    m_file.nPosition = static_cast<ULONG>(-1);
    m_file.lpszPathName = m_path.data();
    m_file.lpszFileName = m_path.data();
    message.lpszSubject = m_subject.data();
    message.lpszNoteText = m_note.data();
    message.nRecipCount = 1;
    message.lpRecips = &m_recipient;
    // An empty path means no attachment at all: the count is 0 and the file pointer null, so
    // m_file is never reached.
    message.nFileCount = m_path.empty() ? 0 : 1;
    message.lpFiles = m_path.empty() ? nullptr : &m_file;
  }
  // A copy's message would still point into the strings and structures of the object it came from.
  // Deleting the copy constructor also leaves no implicit move.
  Mail(const Mail&) = delete;
  MapiMessage message{};

private:
  std::string m_address, m_smtp, m_path;
  // The subject carries shell syntax on purpose: a shell that expanded it would create a file
  // named pwned, which the composer test looks for.
  std::string m_subject = "SUPPORT: $(touch pwned); rm -rf x", m_note = "Trouble with\nit.";
  MapiRecipDesc m_recipient{};
  MapiFileDesc m_file{};
};

// Hands the library back through the reference, and the caller frees it after the last use of the
// function pointer. It is null when there is no mail system. The step through void (*)() keeps
// compilers from warning about the change of function type.
LPMAPISENDMAIL LoadSend(HMODULE& library) {
  library = LoadLibraryA("MAPI32.DLL");
  if (!library) return nullptr;
  return reinterpret_cast<LPMAPISENDMAIL>(reinterpret_cast<void (*)()>(GetProcAddress(library, "MAPISendMail")));
}

TEST(MailTest, WithoutAMailSystemThereIsNoMapiLibrary) {
  LumetraMailSetInstalled(FALSE);
  // Cleared first, so the code checked below can only come from the failed load.
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("MAPI32.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // MAPISendMail is called directly here, without the library: it answers for itself that mail
  // isn't supported, and leaves no record.
  Mail mail("support@example.test", "");
  EXPECT_EQ(MAPISendMail(0, 0, &mail.message, MAPI_LOGON_UI | MAPI_DIALOG, 0),
            static_cast<ULONG>(MAPI_E_NOT_SUPPORTED));
  EXPECT_TRUE(LumetraMailTakeRecords().empty());
  // Switched on again for this load and for the tests that come after.
  LumetraMailSetInstalled(TRUE);
  HMODULE library = nullptr;
  EXPECT_NE(LoadSend(library), nullptr);
  EXPECT_TRUE(FreeLibrary(library));
}

TEST(MailTest, HeadlessMailsAreRecordedWithTheirAttachmentsAndAnsweredAsSet) {
  HMODULE library = nullptr;
  LPMAPISENDMAIL send = LoadSend(library);
  ASSERT_NE(send, nullptr);
  std::string archive = Root() + "/temp/support.zip";
  // The 7 bytes are P, K, two control bytes and zip; the escape \x04 ends at z, which is no hex
  // digit.
  Write(archive, std::string("PK\x03\x04zip", 7));
  // Throws away what earlier tests left, so that records[0] is the first mail sent below and the
  // count of 4 holds.
  LumetraMailTakeRecords();
  {
    Mail mail("support@example.test", archive);
    EXPECT_EQ(send(0, 0, &mail.message, MAPI_LOGON_UI | MAPI_DIALOG, 0), static_cast<ULONG>(SUCCESS_SUCCESS));
    // Answers are used up in order, one for each send. The mail before them and the bare one after
    // them find none set and succeed.
    LumetraMailSetAnswers({MAPI_E_USER_ABORT, MAPI_E_FAILURE});
    EXPECT_EQ(send(0, 0, &mail.message, MAPI_LOGON_UI, 0), static_cast<ULONG>(MAPI_E_USER_ABORT));
    EXPECT_EQ(send(0, 0, &mail.message, MAPI_LOGON_UI, 0), static_cast<ULONG>(MAPI_E_FAILURE));
  }
  {
    Mail bare("support@example.test", "");
    EXPECT_EQ(send(0, 0, &bare.message, MAPI_LOGON_UI | MAPI_DIALOG, 0), static_cast<ULONG>(SUCCESS_SUCCESS));
  }
  // Both Mail objects are gone by now, so the records have to hold their own copies of the strings
  // and the attachment bytes.
  auto records = LumetraMailTakeRecords();
  ASSERT_EQ(records.size(), 4u);
  const LumetraMailRecord& first = records[0];
  EXPECT_EQ(first.subject, L"SUPPORT: $(touch pwned); rm -rf x");
  EXPECT_EQ(first.note, L"Trouble with\nit.");
  ASSERT_EQ(first.recipients.size(), 1u);
  EXPECT_EQ(first.recipients[0].recipClass, static_cast<ULONG>(MAPI_TO));
  EXPECT_EQ(first.recipients[0].name, L"support@example.test");
  EXPECT_EQ(first.recipients[0].address, L"SMTP:support@example.test");
  ASSERT_EQ(first.attachments.size(), 1u);
  EXPECT_EQ(first.attachments[0].position, static_cast<ULONG>(-1));
  EXPECT_TRUE(first.attachments[0].read);
  EXPECT_EQ(first.attachments[0].bytes, std::string("PK\x03\x04zip", 7));
  EXPECT_EQ(first.flags, static_cast<FLAGS>(MAPI_LOGON_UI | MAPI_DIALOG));
  EXPECT_EQ(records[1].result, static_cast<ULONG>(MAPI_E_USER_ABORT));
  EXPECT_EQ(records[1].flags, static_cast<FLAGS>(MAPI_LOGON_UI));
  EXPECT_EQ(records[2].result, static_cast<ULONG>(MAPI_E_FAILURE));
  EXPECT_TRUE(records[3].attachments.empty()) << "no path, no file";
  EXPECT_EQ(records[3].result, static_cast<ULONG>(SUCCESS_SUCCESS));
  EXPECT_TRUE(FreeLibrary(library));
}

TEST(MailTest, AddressesThatAreNoPlainMailAddressAndMissingFilesAreRefused) {
  std::string archive = Root() + "/temp/a.zip";
  Write(archive, "zip");
  struct Row {
    const char* label;
    std::string address, attachment;
    ULONG recipClass;
    // SUCCESS_SUCCESS here means only that the mail passes the checks; the other codes are the
    // refusals themselves.
    ULONG result;
  } rows[] = {
      {"a plain address", "help.desk+ics@example.test", archive, MAPI_TO, SUCCESS_SUCCESS},
      {"an option", "--attach=/etc/passwd@x", archive, MAPI_TO, MAPI_E_INVALID_RECIPS},
      {"a mailto URI", "mailto:a@b?attach=/etc/passwd", archive, MAPI_TO, MAPI_E_INVALID_RECIPS},
      {"a blank", "a b@example.test", archive, MAPI_TO, MAPI_E_INVALID_RECIPS},
      {"a list", "a@example.test,b@example.test", archive, MAPI_TO, MAPI_E_INVALID_RECIPS},
      {"no at sign", "support", archive, MAPI_TO, MAPI_E_INVALID_RECIPS},
      {"an originator", "a@example.test", archive, MAPI_ORIG, MAPI_E_BAD_RECIPTYPE},
      {"a missing file", "a@example.test", Root() + "/temp/none.zip", MAPI_TO, MAPI_E_ATTACHMENT_NOT_FOUND},
  };
  LumetraMailSetAnswers({MAPI_E_FAILURE});  // used by the plain one only
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Mail mail(r.address, r.attachment, r.recipClass);
    // The mail that passes gets the answer set above, so MAPI_E_FAILURE shows that it came as far
    // as the answers. A refused mail keeps the code of the check that stopped it.
    EXPECT_EQ(MAPISendMail(0, 0, &mail.message, MAPI_LOGON_UI | MAPI_DIALOG, 0),
              r.result == SUCCESS_SUCCESS ? static_cast<ULONG>(MAPI_E_FAILURE) : r.result);
  }
  // Leaves no answer behind for a later test.
  LumetraMailSetAnswers({});
  // Refused mails are recorded as well: eight rows, eight records. The count relies on earlier
  // tests having taken theirs, and the null message is sent only after it.
  EXPECT_EQ(LumetraMailTakeRecords().size(), std::size(rows));
  EXPECT_EQ(MAPISendMail(0, 0, nullptr, MAPI_LOGON_UI, 0), static_cast<ULONG>(MAPI_E_INVALID_MESSAGE));
}

// A composer that writes its arguments, each ended by a NUL, and the first attached file's
// bytes, then ends with the exit code asked.
void InstallComposer(const std::string& bin, int exitCode) {
  // COMPOSER_OUT is the prefix of both output files. The arguments file is emptied first, so a
  // second run doesn't add to the first, and a NUL ends each argument because the note itself
  // contains a line break. The arguments are written before the loop shifts them away.
  std::string script =
      "#!/bin/sh\n"
      "out=\"$COMPOSER_OUT\"\n"
      ": > \"$out.args\"\n"
      "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$out.args\"; done\n"
      "while [ $# -gt 0 ]; do\n"
      "  if [ \"$1\" = --attach ]; then cat \"$2\" > \"$out.attached\"; break; fi\n"
      "  shift\n"
      "done\n"
      "exit " +
      std::to_string(exitCode) + "\n";
  Write(bin + "/xdg-email", script);
  // Without the execute bit the script couldn't be started as a program from the PATH.
  chmod((bin + "/xdg-email").c_str(), 0755);
}

// Splits the composer's output at its NULs, which no argument can contain. An empty argument comes
// back as an empty string, and bytes after the last NUL are dropped.
std::vector<std::string> Arguments(const std::string& file) {
  std::vector<std::string> args;
  std::string all = Read(file), one;
  for (char c : all) {
    if (c) {
      one += c;
    } else {
      args.push_back(one);
      one.clear();
    }
  }
  return args;
}

TEST(MailTest, TheDesktopsComposerGetsAnArgumentVectorAndCopiesOfTheAttachments) {
  std::string bin = Root() + "/bin", out = Root() + "/composer";
  std::string archive = Root() + "/temp/support.0123.zip";
  Write(archive, "the archive");
  // With the variable taken away, the sends below go to the desktop's composer instead of the
  // headless records, as the check at the end confirms.
  ScopedEnv headless("LUMETRA_HEADLESS", nullptr);
  ScopedEnv composerOut("COMPOSER_OUT", out.c_str());
  {
    // no composer on the PATH: no mail system
    ScopedEnv path("PATH", (Root() + "/nothing:/usr/bin/none").c_str());
    EXPECT_EQ(LoadLibraryA("MAPI32.DLL"), nullptr);
    Mail mail("support@example.test", archive);
    EXPECT_EQ(MAPISendMail(0, 0, &mail.message, MAPI_LOGON_UI | MAPI_DIALOG, 0),
              static_cast<ULONG>(MAPI_E_NOT_SUPPORTED));
  }
  // The test's folder comes first so that its xdg-email is found before an installed one; the
  // system folders stay because the script needs cat.
  ScopedEnv path("PATH", (bin + ":/usr/bin:/bin").c_str());
  InstallComposer(bin, 0);
  HMODULE library = nullptr;
  LPMAPISENDMAIL send = LoadSend(library);
  ASSERT_NE(send, nullptr);
  {
    Mail mail("support@example.test", archive);
    ASSERT_EQ(send(0, 0, &mail.message, MAPI_LOGON_UI | MAPI_DIALOG, 0), static_cast<ULONG>(SUCCESS_SUCCESS));
  }
  std::vector<std::string> args = Arguments(out + ".args");
  // Eight arguments: --utf8, --subject and --body with their values, --attach with its path, and
  // the address last.
  ASSERT_EQ(args.size(), 8u) << ::testing::PrintToString(args);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{"--utf8", "--subject", "SUPPORT: $(touch pwned); rm -rf x", "--body",
                                      "Trouble with\nit."}));
  EXPECT_EQ(args[5], "--attach");
  EXPECT_EQ(fs::path(args[6]).filename(), "support.0123.zip") << "the name the recipient sees";
  EXPECT_NE(args[6], archive) << "a copy of its own";
  // rfind with position 0 tries only the start of the string, so a result of 0 means the path
  // begins with the root.
  EXPECT_EQ(args[6].rfind(Root(), 0), 0u) << "in the sandbox's runtime folder: " << args[6];
  EXPECT_EQ(args[7], "support@example.test") << "the address without its type";
  EXPECT_EQ(Read(out + ".attached"), "the archive");
  // the caller deletes its file; the composer's copy stays for it
  fs::remove(archive);
  // Reading through args[6] after the removal shows that the copy outlives both the send and the
  // caller's file.
  EXPECT_EQ(Read(args[6]), "the archive");
  // The relative name is looked up in the current folder, where a shell started from this process
  // would by default have run the touch.
  EXPECT_FALSE(fs::exists("pwned")) << "no shell saw the subject";
  EXPECT_FALSE(fs::exists(bin + "/pwned"));

  // a composer that fails: the failure is told
  InstallComposer(bin, 3);
  // The archive was removed above; without it the send would stop at the missing attachment and
  // never reach the composer's exit code 3.
  Write(archive, "again");
  {
    Mail mail("support@example.test", archive);
    EXPECT_EQ(send(0, 0, &mail.message, MAPI_LOGON_UI | MAPI_DIALOG, 0), static_cast<ULONG>(MAPI_E_FAILURE));
  }
  EXPECT_TRUE(LumetraMailTakeRecords().empty()) << "only headless runs record";
  EXPECT_TRUE(FreeLibrary(library));
}

}  // namespace
