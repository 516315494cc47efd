// The byte sources over files made in the test run and the loopback server: where an MP4 track
// stands as it is read and after a seek, seeks before the start and past the end, and what an
// http or https open does with statuses, a missing length and redirects.
#include "dec.aacv2/HttpFile.h"
#include "dec.aacv2/ISOFile.h"
#include "dec.aacv2/Mp4Reader.h"
#include "dec.aacv2/tests/CachedTrack.h"

#include "shared/lumetra.string.h"
#include "testing/AudioFiles.h"
#include "testing/HttpServer.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"
#include "testing/TlsFront.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// Tests over local files: each makes its input under sandbox_ and opens it by path, with no server
// involved.
class ByteSourceTest : public lumetra::testing::SandboxTest {};

// The same file is opened twice: through CISOFile, which is under test, and through Mp4Open, whose
// sample table says where each read should have ended. Positions and lengths are byte offsets,
// while Seek takes its target in the unit of GetDuration.
TEST_F(ByteSourceTest, AnMp4TrackStandsWhereItsReadsAndSeeksLeftIt) {
  std::string path = sandbox_.Path("tone.m4a");
  ASSERT_TRUE(lumetra::testing::MakeTone(path, "aac -b:a 96k", 4.0, 440)) << "ffmpeg";
  CISOFile file;
  ASSERT_EQ(file.Open(lumetra::str::ConvertUTF82W(path).c_str()), S_OK);
  ASSERT_EQ(file.IsTrackSource(), S_OK);
  int64_t length = 0, duration = 0, position = -1;
  ASSERT_EQ(file.GetLength(&length), S_OK);
  ASSERT_EQ(file.GetDuration(&duration), S_OK);
  ASSERT_GT(duration, 0);
  ASSERT_EQ(file.GetPosition(&position), S_OK);
  EXPECT_EQ(position, 0) << "nothing read yet";
  // where the box reader puts the first samples of the same file
  Mp4Track* track = nullptr;
  Mp4TrackInfo info{};
  ASSERT_EQ(Mp4Open(lumetra::str::ConvertUTF82W(path).c_str(), &track, &info), 0);
  std::vector<BYTE> unit(8192);
  int64_t last = 0;
  // Mp4SampleLocation is asked for samples from 1, not 0, and each pass makes exactly one Read, so
  // n stays in step with the sample just read.
  for (uint64_t n = 1; n <= 5; ++n) {
    DWORD read = 0;
    ASSERT_EQ(file.Read(unit.data(), static_cast<DWORD>(unit.size()), &read), S_OK);
    ASSERT_EQ(file.GetPosition(&position), S_OK);
    uint32_t size = 0;
    int64_t at = Mp4SampleLocation(track, n, &size);
    // Byte 0 belongs to the file's first box header, so no sample can start there and a result of
    // 0 or less means the lookup failed.
    ASSERT_GT(at, 0);
    EXPECT_EQ(read, size) << "sample " << n;
    // A sample of 200 bytes at offset 1000 has to leave the position at 1200.
    EXPECT_EQ(position, at + size) << "after sample " << n << ": just past it";
    last = position;
  }
  EXPECT_EQ(Mp4Close(track), 0);
  int64_t target = duration / 2;
  ASSERT_EQ(file.Seek(&target), S_OK);
  ASSERT_EQ(file.GetPosition(&position), S_OK);
  // Until a read finds the real sample, the position is an estimate by proportion: with a length
  // of 50000 and a duration of 4001, the target is 2000 and the position 2000 * 50000 / 4001 =
  // 24993. The product comes first, because target / duration alone would be 0 in integers, and
  // the test for equality needs the same rounding down.
  EXPECT_EQ(position, target * length / duration) << "a seek not yet read stands at its share of the file";
  DWORD read = 0;
  ASSERT_EQ(file.Read(unit.data(), static_cast<DWORD>(unit.size()), &read), S_OK);
  ASSERT_EQ(file.GetPosition(&position), S_OK);
  // The read replaces the estimate with the end of a real sample. This relies on the tone's
  // length: in a very short track the middle could fall within the first five samples.
  EXPECT_GT(position, last) << "the sample at half the track lies past the first five";
  EXPECT_LE(position, length);
}

// A time before the start is the start: an MP4 track reads its first sample again, a plain
// stream its first byte after a cached track's header (never the header itself).
TEST_F(ByteSourceTest, ASeekBeforeTheStartIsASeekToTheStart) {
  std::string m4a = sandbox_.Path("tone.m4a"), adts = sandbox_.Path("tone.aac"), cached = sandbox_.Path("cached.aac");
  ASSERT_TRUE(lumetra::testing::MakeTone(m4a, "aac -b:a 96k", 2.0, 440)) << "ffmpeg";
  ASSERT_TRUE(lumetra::testing::MakeTone(adts, "aac -b:a 96k", 2.0, 440)) << "ffmpeg";
  // The picture of 5000 bytes is larger than one read of 4096, so a read from byte 0 of this file
  // would return header and picture bytes only, and no frame.
  lumetra::testing::WriteFile(cached, lumetra::filtertest::WithHeader(lumetra::testing::ReadFile(adts), 5000));
  struct Row {
    const char* label;
    std::string path;
  } rows[] = {{"an MP4 track", m4a}, {"a plain stream", adts}, {"a plain stream after a cached-track header", cached}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CISOFile file;
    ASSERT_EQ(file.Open(lumetra::str::ConvertUTF82W(row.path).c_str()), S_OK);
    std::vector<BYTE> first(4096), again(4096), skip(4096);
    DWORD firstRead = 0, againRead = 0, skipped = 0;
    ASSERT_EQ(file.Read(first.data(), 4096, &firstRead), S_OK);
    // This second read moves the source off its start; without it, a Seek that did nothing could
    // go unnoticed.
    ASSERT_EQ(file.Read(skip.data(), 4096, &skipped), S_OK);
    // Both times are tried on the same open file. The second pass begins one read past the start,
    // where the first pass left it, so it too has to move back.
    for (int64_t before : {int64_t{-1}, int64_t{-5000}}) {
      ASSERT_EQ(file.Seek(&before), S_OK) << before;
      int64_t seekTime = -1;
      ASSERT_EQ(file.GetSeekTime(&seekTime), S_OK);
      EXPECT_EQ(seekTime, 0) << before;
      ASSERT_EQ(file.Read(again.data(), 4096, &againRead), S_OK);
      // The lengths are compared first because the buffer is reused: bytes beyond againRead may be
      // left from an earlier pass.
      ASSERT_EQ(againRead, firstRead) << before;
      EXPECT_TRUE(std::equal(first.begin(), first.begin() + firstRead, again.begin()))
          << before << ": the first bytes again";
    }
  }
}

// A time past the end (however far: the pin passes what the graph asked for) ends the stream;
// it neither wraps around into the track nor fails.
TEST_F(ByteSourceTest, ASeekPastTheEndEndsTheStream) {
  std::string m4a = sandbox_.Path("tone.m4a"), adts = sandbox_.Path("tone.aac"), cached = sandbox_.Path("cached.aac");
  ASSERT_TRUE(lumetra::testing::MakeTone(m4a, "aac -b:a 96k", 2.0, 440)) << "ffmpeg";
  ASSERT_TRUE(lumetra::testing::MakeTone(adts, "aac -b:a 96k", 2.0, 440)) << "ffmpeg";
  lumetra::testing::WriteFile(cached, lumetra::filtertest::WithHeader(lumetra::testing::ReadFile(adts), 5000));
  struct Row {
    const char* label;
    std::string path;
  } rows[] = {{"an MP4 track", m4a}, {"a plain stream", adts}, {"a plain stream after a cached-track header", cached}};
  // Each target catches a different slip in the arithmetic. INT64_MAX overflows when scaled up,
  // and INT64_MAX / 10000 is the largest value that still fits after the scaling by 10000. Cut to
  // 32 bits, 0xFFFFFFFF becomes -1 if signed, and 1 << 40 becomes 0, the start of the track.
  // 3600000 is a plain hour in milliseconds against a tone of two seconds.
  const int64_t targets[] = {INT64_MAX, INT64_MAX / 10000, int64_t{0xFFFFFFFF}, int64_t{1} << 40, 3600000};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CISOFile file;
    ASSERT_EQ(file.Open(lumetra::str::ConvertUTF82W(row.path).c_str()), S_OK);
    int64_t duration = 0;
    ASSERT_EQ(file.GetDuration(&duration), S_OK);
    ASSERT_GT(duration, 0);
    std::vector<BYTE> unit(8192);
    for (int64_t target : targets) {
      SCOPED_TRACE(target);
      ASSERT_EQ(file.Seek(&target), S_OK);
      // Starts at 1 so that the 0 expected below has to be written by Read itself.
      DWORD read = 1;
      EXPECT_EQ(file.Read(unit.data(), static_cast<DWORD>(unit.size()), &read), S_FALSE);
      EXPECT_EQ(read, 0u);
      EXPECT_EQ(file.IsEndOfStream(), S_OK);
      if (file.IsTrackSource() != S_OK) {
        int64_t time = 0;
        ASSERT_EQ(file.GetSeekTime(&time), S_OK);
        // The time is held at the duration whatever was asked for. The factor turns milliseconds
        // into units of 100 ns: 2000 becomes 20000000.
        EXPECT_EQ(time, duration * 10000) << "media times go on from the end";
      }
    }
    // The end must not stick: after five seeks past it, a seek to 0 has to make the same open file
    // readable again.
    int64_t start = 0;
    ASSERT_EQ(file.Seek(&start), S_OK);
    DWORD read = 0;
    EXPECT_EQ(file.Read(unit.data(), static_cast<DWORD>(unit.size()), &read), S_OK) << "and back again";
    EXPECT_GT(read, 0u);
  }
}

class HttpByteSourceTest : public lumetra::testing::SandboxTest {};

// A response that is not a success, or has no length, is never read as audio; a redirect is
// followed unless it would take a secure open into the clear.
TEST_F(HttpByteSourceTest, OpensOnlyWhatIsAudioAndKeepsASecureOpenSecure) {
  std::string cert = sandbox_.Path("cert.pem"), key = sandbox_.Path("key.pem");
  ASSERT_TRUE(lumetra::testing::MakeLoopbackCertificate(cert, key)) << "openssl";
  lumetra::testing::ScopedEnv trust("LUMETRA_NET_CA_FILE", cert.c_str());
  const std::string body(5000, 'a');
  lumetra::testing::HttpServer server;
  // The server starts before the TLS front is made, since the front is given its port.
  server.Start();
  lumetra::testing::TlsFront front(cert, key, server.Port());
  // The status, type and body match those of /t.aac, so only the missing length can be the reason
  // for refusing it.
  lumetra::testing::HttpReply chunked = lumetra::testing::HttpReply::Text(200, body, "audio/aac");
  chunked.chunked = true;
  server.Route("GET", "/t.aac", lumetra::testing::HttpReply::Text(200, body, "audio/aac"));
  // A path of its own, reached only through the redirect to http, so that any request for it shows
  // a secure open continued in the clear.
  server.Route("GET", "/clear.aac", lumetra::testing::HttpReply::Text(200, body, "audio/aac"));
  server.Route("GET", "/404.aac", lumetra::testing::HttpReply::Text(404, "<html>no such track</html>", "text/html"));
  server.Route("GET", "/500.aac", lumetra::testing::HttpReply::Text(500, "<html>broken</html>", "text/html"));
  server.Route("GET", "/chunked.aac", chunked);
  server.Route("GET", "/up.aac", lumetra::testing::HttpReply::Redirect(302, front.Url("/t.aac")));
  server.Route("GET", "/across.aac", lumetra::testing::HttpReply::Redirect(301, front.Url("/t.aac")));
  server.Route("GET", "/down.aac", lumetra::testing::HttpReply::Redirect(302, server.Url("/clear.aac")));
  // The first hop stays on https and only the second leaves it, so the rule has to hold at every
  // hop, not just the first.
  server.Route("GET", "/down2.aac", lumetra::testing::HttpReply::Redirect(302, front.Url("/down.aac")));
  struct Row {
    const char* label;
    std::string address;
    HRESULT expected;
  } rows[] = {
      {"http", server.Url("/t.aac"), S_OK},
      {"https", front.Url("/t.aac"), S_OK},
      {"a 404 with a body", server.Url("/404.aac"), E_FAIL},
      {"a 500 over https", front.Url("/500.aac"), E_FAIL},
      {"no Content-Length", server.Url("/chunked.aac"), HRESULT_FROM_WIN32(ERROR_HTTP_HEADER_NOT_FOUND)},
      {"http redirected to https", server.Url("/up.aac"), S_OK},
      {"https redirected to https", front.Url("/across.aac"), S_OK},
      {"https redirected to http", front.Url("/down.aac"), E_FAIL},
      {"https redirected twice, the second time to http", front.Url("/down2.aac"), E_FAIL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CHttpFile file;
    EXPECT_EQ(file.Open(lumetra::str::ConvertUTF82W(row.address).c_str()), row.expected);
    EXPECT_EQ(file.IsOpen(), row.expected == S_OK ? S_OK : S_FALSE);
    if (row.expected != S_OK) continue;
    int64_t length = 0;
    ASSERT_EQ(file.GetLength(&length), S_OK);
    EXPECT_EQ(length, static_cast<int64_t>(body.size()));
    std::string got;
    std::vector<BYTE> unit(4096);
    DWORD read = 0;
    HRESULT hr = S_OK;
    // The body of 5000 bytes cannot fit one buffer of 4096, so at least two reads are joined. The
    // loop also stops on an error, which the check for S_FALSE tells apart from the normal end.
    while ((hr = file.Read(unit.data(), static_cast<DWORD>(unit.size()), &read)) == S_OK)
      got.append(unit.begin(), unit.begin() + read);
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(got, body);
    EXPECT_EQ(file.Close(), S_OK);
  }
  // E_FAIL alone would not show whether the request had already gone out over http, so the
  // server's own record is searched. Each comparison adds 1 or 0.
  size_t clear = 0;
  for (const auto& request : server.Requests()) clear += request.path == "/clear.aac";
  EXPECT_EQ(clear, 0u) << "no secure open went on over http";
}

}  // namespace
