// The bandwidth test of the radio client's start-up and the stream format chosen from it; and
// the reply readers (Expat tree, UTF-8 conversion).
#include "testing/RadioFixture.h"

#include "jukebox/radio/RadioUtil.h"
#include "testing/ScopedEnv.h"
#include "testing/TlsFront.h"

#include <cmath>

namespace lumetra::testing::radio {
namespace {

// A rate must exceed a threshold to get the better format, so exactly 200 and exactly 64 fall to
// the lower one. A rate of 0 stands for a failed test and gets the high format, not the low one.
TEST(StreamFormat, ChoiceByRate) {
  struct Row {
    const char* label;
    double kbps;
    const wchar_t* format;
  };
  // Kilobits per second equal bits per millisecond: 65536 bytes are 524288 bits, and 524288 / 2621
  // is 200.03 while 524288 / 2622 is 199.96. A time of 0 ms gives infinity.
  const double inf = lumetra::radio::MeasuredKbps(65536, 0);
  const Row rows[] = {
      {"64 KiB in 2621 ms (200.03)", lumetra::radio::MeasuredKbps(65536, 2621), L"MP3_128"},
      {"64 KiB in 2622 ms (199.96)", lumetra::radio::MeasuredKbps(65536, 2622), L"AACv2_40"},
      {"exactly the high threshold", 200.0, L"AACv2_40"},
      {"just above the medium one", 64.01, L"AACv2_40"},
      {"exactly the medium threshold", 64.0, L"AACv2_30"},
      {"slow", 10.0, L"AACv2_30"},
      {"failed test", 0.0, L"MP3_128"},
      {"measured in 0 ms", inf, L"MP3_128"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(lumetra::radio::ChooseStreamFormat(row.kbps, lumetra::radio::StreamFormats()), row.format);
  }
  EXPECT_TRUE(std::isinf(inf));
  // Thresholds and codes are used as stored.
  lumetra::radio::StreamFormats custom;
  // Values far from the defaults show that the struct passed in decides: 999 would get the high
  // format under the default thresholds but gets the medium one here.
  custom.high = 1000.0;
  custom.medium = 500.0;
  custom.highFormat = L"hi";
  custom.mediumFormat = L"mid";
  custom.lowFormat = L"lo";
  EXPECT_EQ(lumetra::radio::ChooseStreamFormat(999.0, custom), L"mid");
  EXPECT_EQ(lumetra::radio::ChooseStreamFormat(1001.0, custom), L"hi");
  EXPECT_EQ(lumetra::radio::ChooseStreamFormat(500.0, custom), L"lo");
}

// The one timed row: a blob held back 300 ms is far slower than a 1 Gbit/s threshold and far
// faster than 1 kbit/s, however busy the machine; the check's deadline is put far beyond any
// slowness of the machine, so only the rate decides.
TEST_F(RadioTest, BandwidthTestDownloadsTheBlobAndReportsTheChoice) {
  // The destructor calls SetDeadline(0) on the early return of a failed ASSERT too, so the long
  // deadline does not reach later tests.
  struct LongDeadline {
    LongDeadline() { CBandwidthCheck::SetDeadline(600000); }
    ~LongDeadline() { CBandwidthCheck::SetDeadline(0); }
  } longDeadline;
  lumetra::settings::CUserSettings user;
  user.SetReal(L"settings.radio.bandwidth.high", 1e6);
  user.SetReal(L"settings.radio.bandwidth.medium", 1.0);
  user.SetString(L"settings.radio.format.medium", L"MEDIUM_CODE");
  fake_.SetBandwidthDelay(300);
  // The deadline, the settings and the delay are all in place by now, because the client's
  // start-up runs the bandwidth test.
  CRadio& radio = Radio();
  EXPECT_EQ(radio.GetFormat(), L"MEDIUM_CODE");
  auto blobs = fake_.Requests(FakeRadioService::kBandwidth);
  // ASSERT and not EXPECT, since the next line reads the first element.
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_EQ(blobs[0].Arg("h"), "5d0c9e2f71a48b3605fe17c2d94a8b60");
  EXPECT_EQ(app_.CountDiag(L"fmt radio:  MEDIUM_CODE"), 1u);
  auto qos = app_.Qos();
  ASSERT_EQ(qos.size(), 1u);
  EXPECT_NE(qos[0].find(L"<attribute name=\"format\" value=\"MEDIUM_CODE\"/>"), std::wstring::npos);
  const double kbps = lumetra::str::ToDouble(radio.GetBandwidthString());
  EXPECT_GT(kbps, 1.0);
  // The blob is 65536 bytes and takes at least the 300 ms it is held back, so the rate cannot
  // exceed 524288 / 300, about 1748 kbps.
  EXPECT_LE(kbps, 65536 * 8.0 / 300);
  EXPECT_NE(radio.GetBandwidthString().find(L" kbps"), std::wstring::npos);
}

// A host that trickles the blob (one byte every 50 ms: almost an hour for 64 KiB) costs the
// start-up no more than the test's deadline, and counts as a failed test.
TEST_F(RadioTest, BandwidthTestFromATricklingHostEndsAtItsDeadline) {
  // No LongDeadline here: the client's own deadline has to end the download. The rate is then 0,
  // which selects the high format as in the "failed test" row of ChoiceByRate.
  fake_.SetBandwidthTrickle(1, 50);
  CRadio& radio = Radio();
  EXPECT_EQ(radio.GetBandwidthString(), L"0 kbps");
  EXPECT_EQ(radio.GetFormat(), L"MP3_128");
  EXPECT_EQ(app_.CountDiag(L"bw check:   0"), 1u);
}

TEST_F(RadioTest, BandwidthWithoutAnAnswerAndTheOverride) {
  HttpServer closed;
  closed.Start();
  // The server runs just long enough to be given a port. Once it is stopped, nothing listens there
  // and the connection fails.
  std::string host = "127.0.0.1:" + std::to_string(closed.Port());
  closed.Stop();
  lumetra::settings::CGlobalSettings(KEY_WRITE).SetString(L"settings.radio.bandwidth.host", W(host).c_str());
  CRadio& radio = Radio();
  EXPECT_EQ(radio.GetBandwidthString(), L"0 kbps");
  EXPECT_EQ(radio.GetFormat(), L"MP3_128");
  EXPECT_EQ(app_.CountDiag(L"bw check:   0"), 1u);
  EXPECT_EQ(app_.Qos()[0],
            L"<event name=\"Bandwidth\"><attribute name=\"kbps\" value=\"0\"/>"
            L"<attribute name=\"format\" value=\"MP3_128\"/></event>");

  lumetra::settings::CGlobalSettings(KEY_WRITE).SetString(L"settings.radio.format", L"AACv2_30");
  // A new client is built so that its start-up meets the override. The radio reference above is
  // dead from here on.
  radio_.reset();
  CRadio& overridden = Radio();
  EXPECT_EQ(overridden.GetFormat(), L"AACv2_30");
  overridden.SetFormat(L"MP3_128");
  // SetFormat does not win over the machine setting: the format stays AACv2_30.
  EXPECT_EQ(overridden.GetFormat(), L"AACv2_30");
  // The override is what the session sends.
  overridden.SetAccountID(L"1");
  EXPECT_NE(overridden.GetNextTrackUrl(false, false, 0, 0).find(L"format=AACv2_30"), std::wstring::npos);
}

// A test pointed at the service's own host, which speaks only TLS, is made over TLS: plain
// HTTP to that port would measure nothing and always choose the high format.
TEST_F(RadioTest, BandwidthTestAtTheServiceHostSpeaksTheServiceScheme) {
  struct LongDeadline {
    LongDeadline() { CBandwidthCheck::SetDeadline(600000); }
    ~LongDeadline() { CBandwidthCheck::SetDeadline(0); }
  } longDeadline;
  std::string cert = sandbox_.Path("cert.pem"), key = sandbox_.Path("key.pem");
  ASSERT_TRUE(MakeLoopbackCertificate(cert, key)) << "openssl";
  // Set before the client connects, so that it accepts the certificate just made for the loopback
  // address.
  ScopedEnv trust("LUMETRA_NET_CA_FILE", cert.c_str());
  // The front speaks TLS on its own port and passes requests to the fake service's plain port, so
  // a request recorded there can have come through it.
  TlsFront front(cert, key, fake_.Server().Port());
  const std::wstring host = W("127.0.0.1:" + std::to_string(front.Port()));
  {
    lumetra::settings::CGlobalSettings settings(KEY_WRITE);
    settings.SetString(L"DOMAIN", host.c_str());
    settings.SetString(L"PROTOCOL", L"https");
    // The same host and port as DOMAIN: this match, with PROTOCOL set to https, is what should
    // make the bandwidth test use TLS.
    settings.SetString(L"settings.radio.bandwidth.host", host.c_str());
  }
  lumetra::settings::CUserSettings user;
  user.SetReal(L"settings.radio.bandwidth.high", 1e9);
  // A download that ends within the 600000 ms deadline runs at 0.87 kbps or more, well above this
  // threshold. At 1 ms or longer it stays at or below 524288 kbps, far under the high one, so a
  // measured rate picks the medium code.
  user.SetReal(L"settings.radio.bandwidth.medium", 0.001);
  user.SetString(L"settings.radio.format.medium", L"MEDIUM_CODE");
  CRadio& radio = Radio();
  // Collected before the checks so that a failure prints what the client and the network layer
  // logged.
  std::wstring diag;
  for (const std::wstring& line : app_.Diag()) diag += line + L"\n";
  for (const auto& record : LumetraDebugOutputTakeRecords()) diag += record.text;
  // This count matters most: a failed download would also leave the client with a format, so the
  // format alone does not show that the blob arrived.
  EXPECT_EQ(fake_.Requests(FakeRadioService::kBandwidth).size(), 1u)
      << "the blob was not fetched over TLS: " << N(diag);
  EXPECT_GT(lumetra::str::ToDouble(radio.GetBandwidthString()), 0.0);
  EXPECT_EQ(radio.GetFormat(), L"MEDIUM_CODE");
}

TEST_F(RadioTest, AacFormatRewritesTheStreamScheme) {
  struct Row {
    const char* label;
    std::string url;
    std::wstring expected;
  };
  const std::string host = fake_.Host();
  const Row rows[] = {
      {"mp3 argument", "http://" + host + "/m.mp4?format=MP3_128", W("http://" + host + "/m.mp4?format=MP3_128")},
      {"aac argument", "http://" + host + "/m.mp4?format=aacv2_40", W("lumetra://" + host + "/m.mp4?format=aacv2_40")},
      {"no argument", "http://" + host + "/m.mp4", W("lumetra://" + host + "/m.mp4")},
      // the stream scheme over TLS keeps the "s"
      {"https", "https://" + host + "/m.mp4", W("lumetras://" + host + "/m.mp4")},
      {"HTTPS, upper case", "HTTPS://" + host + "/m.mp4", W("lumetraS://" + host + "/m.mp4")},
      {"another scheme", "rtsp://" + host + "/m.mp4", W("rtsp://" + host + "/m.mp4")},
  };
  // Makes AAC the session's format, which decides for an address without a format argument. The
  // first row shows that an argument in the address goes before it.
  lumetra::settings::CGlobalSettings(KEY_WRITE).SetString(L"settings.radio.format", L"AACv2_40");
  CRadio& radio = SignedIn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fake_.Queue(FakeRadioService::kNext, HttpReply::Xml(fake_.TrackReply(1, row.url)));
    // A fresh map for each row, so an address left from the previous row cannot satisfy the check.
    TrackAttributeMap map;
    radio.NextTrack(map, false, false, 0, 0);
    EXPECT_EQ(map[L"lumetra.radio.attribute.url"], row.expected);
  }
}

TEST(RadioUtil, Utf8Conversion) {
  struct Row {
    const char* label;
    std::string bytes;
    std::wstring wide;
  };
  // One bad sequence empties the whole result: "a" followed by a lone C3 gives nothing, not "a".
  // ED A0 80 would decode to U+D800, a surrogate, and C0 AF is a two-byte spelling of "/".
  const Row rows[] = {
      {"two bytes", "\xC3\xA9", L"\u00e9"},
      {"four bytes", "\xF0\x9F\x8E\xB5", L"\U0001F3B5"},
      {"encoded surrogate", "\xED\xA0\x80", L""},
      {"cut short", "a\xC3", L""},
      {"overlong", "\xC0\xAF", L""},
      {"plain", "abc", L"abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Utf8ToWide(row.bytes.c_str()), row.wide);
  }
  const unsigned char pair[] = {0xF0, 0x9F, 0x8E, 0xB5};
  // Exactly the two units a surrogate pair needs, so the first call also covers a target that is
  // filled to its end.
  char16_t out[2];
  const unsigned char* in = pair;
  char16_t* target = out;
  EXPECT_EQ(ConvertUtf8ToUtf16(in, pair + 4, target, out + 2), UTF8_OK);
  EXPECT_EQ(out[0], 0xD83C);
  EXPECT_EQ(out[1], 0xDFB5);
  in = pair;
  target = out;
  // With room for one unit the pair is refused whole, and the source stays at its first byte, from
  // where a caller can go on with a larger target.
  EXPECT_EQ(ConvertUtf8ToUtf16(in, pair + 4, target, out + 1), UTF8_TARGET_EXHAUSTED);
  EXPECT_EQ(in, pair);
}

TEST(RadioUtil, ParseXmlTree) {
  CXmlTreeNode* root = nullptr;
  // A count of 0 returns before root is touched, so it stays null and no empty root node is made.
  ParseXmlTree(root, "x", 0);
  EXPECT_EQ(root, nullptr);

  const std::string text = "<a x=\"1\"><b y=\"\xC3\xA9\"/><c/></a>";
  // The same pointer is used for each parse below; each call deletes the tree before it.
  ParseXmlTree(root, text.data(), text.size());
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->firstChild, nullptr);
  EXPECT_EQ(root->firstChild->name, L"a");
  EXPECT_EQ(root->firstChild->attributes[L"x"], L"1");
  EXPECT_EQ(root->firstChild->firstChild->attributes[L"y"], L"\u00e9");
  EXPECT_EQ(root->firstChild->lastChild->name, L"c");
  EXPECT_EQ(root->firstChild->lastChild->previousSibling->name, L"b");

  // A wide reply as its UTF-16 bytes, cut in the middle: what came before the break stays.
  std::u16string wide = u"<r><s/><t><u";
  // The count is in bytes, two per unit. Without a byte-order mark Expat recognizes UTF-16 by the
  // zero byte beside the "<". The unfinished "<u" is no complete tag, so t stays the last child of
  // r.
  ParseXmlTree(root, wide.data(), wide.size() * 2);
  ASSERT_NE(root->firstChild, nullptr);
  EXPECT_EQ(root->firstChild->name, L"r");
  EXPECT_EQ(root->firstChild->lastChild->name, L"t");

  // Deep nesting is destroyed without recursion.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<d>";
  // None of the elements is closed, so the tree is 200000 levels deep. It is destroyed by the next
  // ParseXmlTree call, where recursion would need a stack frame per level.
  ParseXmlTree(root, deep.data(), deep.size());
  EXPECT_NE(root->firstChild, nullptr);

  // An external entity is never loaded.
  const std::string entity =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;<k/></r>";
  ParseXmlTree(root, entity.data(), entity.size());
  ASSERT_NE(root->firstChild, nullptr);
  // That k is there at all shows that parsing went on past the entity reference, and its place as
  // first child that the reference added no element.
  EXPECT_EQ(root->firstChild->firstChild->name, L"k");
  // The caller owns the last tree; deleting its root frees all of it.
  delete root;
}

TEST(RadioUtil, UrlEncodeAndHost) {
  // é is two bytes in UTF-8 and so becomes two escapes, and a space becomes %20, not "+".
  EXPECT_EQ(lumetra::radio::UrlEncode(L"a b&c=d/e%\u00e9~._-"), L"a%20b%26c%3Dd%2Fe%25%C3%A9~._-");
  // The user name is dropped, the port is kept and the result is lower case; the case of the
  // scheme plays no part.
  EXPECT_EQ(lumetra::radio::GetUrlHost(L"HTTP://User@Host.Example:80/p?q"), L"host.example:80");
  EXPECT_EQ(lumetra::radio::GetUrlHost(L"no address"), L"");
}

}  // namespace
}  // namespace lumetra::testing::radio
