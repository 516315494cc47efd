// The cached-track header reader on files made by the test builder: valid, damaged, truncated
// and oversized headers, and what the reader makes of each.
#include "shared/TrackHdr.h"

#include "shared/lumetra.string.h"
#include "shared/tests/TrackHdrBuilder.h"
#include "testing/Sandbox.h"

#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <functional>

namespace trackhdr_test {

using lumetra::testing::TrackHdrBuilder;
using lumetra::testing::TrackHdrRecord;

std::wstring W(const std::string& s) { return lumetra::str::ConvertUTF82W(s); }
// The art getters return raw bytes. As a string they compare directly with the expected payload,
// and zero bytes still count because the whole range is copied.
std::string Bytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

// A header with every field set and three records: album art at 423, album information at
// 1000, and a record of type 0 at 1200 that only ends the one before.
TrackHdrBuilder Full() {
  TrackHdrBuilder b;
  b.numFrames = 0x1234;
  b.bytesInLastFrame = 0x56;
  b.opCode = 1;
  b.version = 2;
  b.formatFlags = 3;
  b.songId = 0x01020304;
  b.performanceId = 5;
  b.licensorId = 6;
  b.songName = "Song";
  b.artistId = 7;
  b.artistName = "Caf\xC3\xA9";
  b.composerName = "Composer";
  b.albumId = 8;
  b.albumName = "Album";
  b.trackId = 9;
  b.copyright = "(c) 2008";
  b.releaseYear = 1999;
  b.discNumber = 2;
  b.trackNumber = 11;
  b.popularity = 300;
  b.artistRelativePopularity = 301;
  b.artistRelativeAge = 302;
  b.energy = 12;
  b.trackFlags = 13;
  b.bucketDates = {{1, 2}, {0xFFFFFFFFu, 4}};
  // A record is type, header length, offset and payload, and its payload runs up to the next
  // record's offset: 423 + 577 = 1000, then 11 + 189 = 200 bytes up to 1200. The offsets are
  // written by hand, so changing a payload's length means moving the offsets after it.
  b.records = {{10, 6, 423, std::string(577, 'A')},
               {12, 6, 1000, std::string("Liner notes") + std::string(189, 'n')},
               {0, 6, 1200, ""}};
  return b;
}

class TrackHdrTest : public lumetra::testing::SandboxTest {
protected:
  // Returns the wide path because that is what CTrackHdr takes, while the sandbox and the file
  // writer work with the narrow one. Writing the same name again replaces the earlier file's role
  // in the test.
  std::wstring Write(const std::string& name, const std::string& bytes) {
    std::string path = sandbox_.Path(name);
    lumetra::testing::WriteFile(path, bytes);
    return W(path);
  }
};

TEST_F(TrackHdrTest, ReadsEachKindOfHeader) {
  struct Row {
    const char* label;
    std::function<std::string()> file;
    // Gets the real file size for the rows whose results are bounded by it. It returns void, so a
    // failed ASSERT_ leaves just this check and the loop still runs the remaining rows.
    std::function<void(CTrackHdr&, size_t size)> check;
  };
  const Row rows[] = {
      {"valid, every field", [] { return Full().Build(); },
       [](CTrackHdr& h, size_t size) {
         EXPECT_TRUE(h.IsValid());
         EXPECT_EQ(h.GetNumFrames(), 0x1234);
         EXPECT_EQ(h.GetNumBytesInLastFrame(), 0x56);
         EXPECT_EQ(h.GetOpCode(), 1);
         EXPECT_EQ(h.GetVersion(), 2);
         EXPECT_EQ(h.GetFormatFlags(), 3);
         // Each byte of this id differs, so a swapped or shortened read would show.
         EXPECT_EQ(h.GetSongID(), 0x01020304);
         EXPECT_EQ(h.GetPerformanceID(), 5);
         EXPECT_EQ(h.GetLicensorID(), 6);
         EXPECT_EQ(h.GetSongName(), L"Song");
         EXPECT_EQ(h.GetArtistID(), 7);
         EXPECT_EQ(h.GetArtistName(), L"Caf\u00e9");
         EXPECT_EQ(h.GetComposerName(), L"Composer");
         EXPECT_EQ(h.GetAlbumID(), 8);
         EXPECT_EQ(h.GetAlbumName(), L"Album");
         EXPECT_EQ(h.GetTrackID(), 9);
         EXPECT_EQ(h.GetCopyright(), L"(c) 2008");
         EXPECT_EQ(h.GetReleaseYear(), 1999);
         EXPECT_EQ(h.GetDiscNumber(), 2);
         EXPECT_EQ(h.GetTrackNumber(), 11);
         EXPECT_EQ(h.GetPopularity(), 300);
         EXPECT_EQ(h.GetArtistRelativePopularity(), 301);
         EXPECT_EQ(h.GetArtistRelativeAge(), 302);
         EXPECT_EQ(h.GetEnergy(), 12);
         EXPECT_EQ(h.GetTrackFlags(), 13);
         // Comparing lists checks the order as well as the content, and 0xFFFFFFFF shows that a
         // date keeps its full unsigned 32 bits.
         EXPECT_EQ(h.GetBucketDates(), (std::list<std::pair<uint32_t, uint32_t>>{{1, 2}, {0xFFFFFFFFu, 4}}));
         ASSERT_EQ(h.GetMultiPartRecords().size(), 3u);
         EXPECT_EQ(h.GetAlbumArt(L"").size(), 577u) << "bytes 423 to 999";
         EXPECT_EQ(Bytes(h.GetAlbumArt(L"")), std::string(577, 'A'));
         EXPECT_EQ(h.GetAlbumInfo(), L"Liner notes" + std::wstring(189, L'n')) << "bytes 1000 to 1199";
         EXPECT_TRUE(h.GetMultiPartRecords().back().payload.empty()) << "the last record ends the one before";
         EXPECT_TRUE(h.GetArtistArt(L"").empty());
         EXPECT_EQ(h.GetArtistInfo(), L"");
         // The two forms of GetCRC agree on an undamaged header. The reader does not act on a
         // difference, so a caller who cares has to compare them, as the damaged row below does.
         EXPECT_EQ(h.GetCRC(true), h.GetCRC(false));
         EXPECT_EQ(h.GetSignalOffset(), 1200) << "the frames follow the last payload";
         EXPECT_EQ(h.GetTotalSizeInBytes(), static_cast<int>(size));
       }},
      {"valid, every field empty", [] { return TrackHdrBuilder().Build(); },
       [](CTrackHdr& h, size_t) {
         EXPECT_TRUE(h.IsValid());
         EXPECT_EQ(h.GetSongName(), L"");
         EXPECT_TRUE(h.GetBucketDates().empty());
         EXPECT_TRUE(h.GetMultiPartRecords().empty());
         EXPECT_EQ(h.GetCRC(true), h.GetCRC(false));
         // With no records the header ends at 423, the same place where Full() puts its first
         // payload.
         EXPECT_EQ(h.GetSignalOffset(), 423) << "the frames follow the header";
         EXPECT_EQ(h.GetTotalSizeInBytes(), 423);
       }},
      {"wrong magic",
       [] {
         TrackHdrBuilder b = Full();
         b.sof = 0x55AA55AAu;
         return b.Build();
       },
       [](CTrackHdr& h, size_t) {
         EXPECT_FALSE(h.IsValid());
         EXPECT_EQ(static_cast<uint32_t>(h.GetSOF()), 0x55AA55AAu);
         EXPECT_EQ(h.GetSongName(), L"");
         EXPECT_EQ(h.GetNumFrames(), 0);
         EXPECT_TRUE(h.GetMultiPartRecords().empty());
         // After a wrong magic nothing else is read: offset and size stay 0 although the file
         // holds a complete header and its payloads.
         EXPECT_EQ(h.GetSignalOffset(), 0);
         EXPECT_EQ(h.GetTotalSizeInBytes(), 0);
       }},
      {"damaged: CRC does not match",
       [] {
         TrackHdrBuilder b = Full();
         b.badCrc = true;
         return b.Build();
       },
       [](CTrackHdr& h, size_t) {
         EXPECT_TRUE(h.IsValid());
         EXPECT_NE(h.GetCRC(true), h.GetCRC(false));
         // The exclusive-or of 1 means the two values differ in the lowest bit alone, which is how
         // the builder spoils the CRC.
         EXPECT_EQ(h.GetCRC(true) ^ h.GetCRC(false), 1u);
         EXPECT_EQ(h.GetSongName(), L"Song") << "the reader does not judge the CRC";
       }},
      {"damaged: string with a zero byte",
       [] {
         TrackHdrBuilder b;
         // The length 5 is needed: built from the literal alone, the string would stop at the zero
         // byte and hold just "ab".
         b.songName = std::string("ab\0cd", 5);
         b.artistId = 77;
         return b.Build();
       },
       [](CTrackHdr& h, size_t) {
         EXPECT_EQ(h.GetSongName(), L"ab");
         EXPECT_EQ(h.GetArtistID(), 77) << "the reading goes on after all 5 bytes";
       }},
      {"damaged: record header lengths 9 and 3",
       [] {
         TrackHdrBuilder b;
         // A record header normally takes 6 bytes. A length of 9 makes the reader skip 9 - 6 = 3
         // more, while 3 is less than what it has already read and must not move it back. The last
         // offset, 509, comes out right only if both are handled.
         b.records = {{10, 9, 500, "xyz"}, {13, 3, 503, "info\0more"}, {0, 6, 509, ""}};
         return b.Build();
       },
       [](CTrackHdr& h, size_t) {
         ASSERT_EQ(h.GetMultiPartRecords().size(), 3u);
         EXPECT_EQ(h.GetMultiPartRecords().back().offset, 509u) << "3 bytes skipped after the first";
         EXPECT_EQ(Bytes(h.GetAlbumArt(L"")), "xyz");
         EXPECT_EQ(h.GetArtistInfo(), L"info");
       }},
      {"damaged: two album arts, a payload running backwards",
       [] {
         TrackHdrBuilder b;
         // The first art is 430 to 437 (7 bytes) and the second 437 to 443 (6 bytes); the getter
         // returns the first match. The artist art starts at 443 but the next offset is 425, a
         // negative length that has to give an empty result and not wrap to a huge unsigned one.
         b.records = {{10, 6, 430, "first!!"}, {10, 6, 437, "second"}, {11, 6, 443, ""}, {0, 6, 425, ""}};
         return b.Build();
       },
       [](CTrackHdr& h, size_t) {
         EXPECT_EQ(Bytes(h.GetAlbumArt(L"")), "first!!");
         EXPECT_TRUE(h.GetArtistArt(L"").empty()) << "its next offset lies before it";
       }},
      {"truncated inside the song name",
       [] {
         TrackHdrBuilder b = Full();
         // The file ends after 24 bytes, so the magic is intact and the header counts as valid,
         // while the fields beyond the cut come back as zero or empty.
         b.cutAfter = 24;
         return b.Build();
       },
       [](CTrackHdr& h, size_t size) {
         EXPECT_TRUE(h.IsValid());
         EXPECT_EQ(h.GetSongName(), L"") << "what the file had of it ends before a letter";
         EXPECT_EQ(h.GetArtistID(), 0);
         EXPECT_EQ(h.GetReleaseYear(), 0);
         EXPECT_TRUE(h.GetBucketDates().empty());
         EXPECT_TRUE(h.GetMultiPartRecords().empty());
         EXPECT_EQ(h.GetCRC(true), 0u);
         EXPECT_EQ(h.GetTotalSizeInBytes(), static_cast<int>(size));
         EXPECT_EQ(h.GetSignalOffset(), static_cast<int>(size)) << "bounded by the file";
       }},
      {"truncated inside the album art",
       [] {
         TrackHdrBuilder b = Full();
         // The art starts at 423, so 600 - 423 = 177 of its 577 bytes remain. The header itself is
         // complete, which is why the CRC forms still agree, and the album information at 1000 is
         // gone entirely.
         b.cutAfter = 600;
         return b.Build();
       },
       [](CTrackHdr& h, size_t) {
         EXPECT_EQ(h.GetAlbumArt(L"").size(), 177u) << "the bytes the file has, no zeros after them";
         EXPECT_EQ(h.GetAlbumInfo(), L"");
         EXPECT_EQ(h.GetCRC(true), h.GetCRC(false));
         EXPECT_EQ(h.GetSignalOffset(), 600);
       }},
      {"oversized: a string of 65535 bytes",
       [] {
         TrackHdrBuilder b = Full();
         // Overrides the stored length while the name keeps its four bytes, so the reader runs on
         // into the fields behind it. The artist id 7 is stored low byte first, as 07 and then 00,
         // and that zero ends the text.
         b.songNameLength = 65535;
         return b.Build();
       },
       [](CTrackHdr& h, size_t size) {
         EXPECT_TRUE(h.IsValid());
         // what there is, up to its first zero byte: the name and the first byte of the artist id
         EXPECT_EQ(h.GetSongName(), L"Song\u0007");
         EXPECT_EQ(h.GetArtistID(), 0) << "everything after lies past the end";
         EXPECT_TRUE(h.GetMultiPartRecords().empty());
         EXPECT_EQ(h.GetTotalSizeInBytes(), static_cast<int>(size));
       }},
      {"oversized: payloads of 4 GB",
       [] {
         TrackHdrBuilder b;
         // By the offsets the art would run from 423 to 0xFFFFFFF0, almost 4 GB. The file ends at
         // 423 + 4 = 427, and both the payload and the signal offset must be held to that.
         b.records = {{10, 6, 423, "tiny"}, {12, 6, 0xFFFFFFF0u, ""}, {0, 6, 0xFFFFFFFFu, ""}};
         return b.Build();
       },
       [](CTrackHdr& h, size_t) {
         EXPECT_EQ(Bytes(h.GetAlbumArt(L"")), "tiny") << "cut at the end of the file";
         EXPECT_EQ(h.GetAlbumInfo(), L"") << "it starts past the end";
         EXPECT_EQ(h.GetSignalOffset(), 427);
       }},
      {"oversized: 255 records and 255 bucket dates, all past the end",
       [] {
         TrackHdrBuilder b;
         for (int i = 0; i < 255; ++i) b.bucketDates.emplace_back(i, i);
         // The largest offset is 254 * 0x01000000 = 0xFE000000, which still fits in 32 bits.
         // Neighbouring offsets lie 16 MB apart, far more than the file holds.
         for (int i = 0; i < 255; ++i) b.records.push_back({10, 255, static_cast<uint32_t>(i) * 0x01000000u, ""});
         // 255 record headers of 255 bytes need 65025 bytes, so the cut falls among them. The
         // bucket dates survive in full, but the number of records is checked as an upper bound.
         b.cutAfter = 3000;
         return b.Build();
       },
       [](CTrackHdr& h, size_t) {
         EXPECT_EQ(h.GetBucketDates().size(), 255u);
         EXPECT_LE(h.GetMultiPartRecords().size(), 255u);
         EXPECT_LE(h.GetAlbumArt(L"").size(), 3000u);
       }},
      {"shorter than the magic", [] { return std::string("\x55\xAA", 2); },
       [](CTrackHdr& h, size_t) {
         EXPECT_FALSE(h.IsValid());
         // The bytes 55 AA are read low byte first, and the two missing upper bytes count as zero,
         // giving 0x0000AA55.
         EXPECT_EQ(h.GetSOF(), 0xAA55);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string bytes = row.file();
    // The file has to be complete before this line, since the constructor reads it.
    CTrackHdr header(Write("track.aac", bytes));
    row.check(header, bytes.size());
    // Taking the records also empties them, so a message box raised for one row is not blamed on
    // the next. Damaged input must not raise one.
    EXPECT_TRUE(LumetraMessageBoxTakeRecords().empty());
  }
}

TEST_F(TrackHdrTest, ArtToFilesAndReadsOfANewFile) {
  CTrackHdr header(Write("a.aac", Full().Build()));
  const std::wstring art = W(sandbox_.Path("art.jpg"));
  // Given a path, the getter stores the art there and still returns the bytes, so the caller gets
  // them even when the file cannot be written.
  EXPECT_EQ(header.GetAlbumArt(art).size(), 577u);
  EXPECT_EQ(lumetra::testing::ReadFile(sandbox_.Path("art.jpg")), std::string(577, 'A'));
  header.GetArtistArt(W(sandbox_.Path("none.jpg")));  // no such record
  EXPECT_EQ(lumetra::testing::ReadFile(sandbox_.Path("none.jpg")), "");
  EXPECT_TRUE(header.GetArtistArt(L"").empty());
  // A folder that does not exist: nothing written, nothing reported.
  EXPECT_EQ(header.GetAlbumArt(W(sandbox_.Path("missing/art.jpg"))).size(), 577u);

  // A copy is a value of its own.
  CTrackHdr copy = header;
  TrackHdrBuilder other;
  other.songName = "Other";
  other.records = {{11, 6, 423, "zz"}, {0, 6, 425, ""}};
  // Reading into an object already in use must replace its contents. If the old records stayed,
  // there would be 3 + 2 = 5 of them.
  header.ProcessFile(Write("b.aac", other.Build()));
  EXPECT_EQ(header.GetSongName(), L"Other");
  ASSERT_EQ(header.GetMultiPartRecords().size(), 2u) << "the second file's records only";
  EXPECT_EQ(Bytes(header.GetArtistArt(L"")), "zz");
  EXPECT_EQ(copy.GetSongName(), L"Song");
  EXPECT_EQ(copy.GetMultiPartRecords().size(), 3u);

  // A file that cannot be opened changes nothing; nor do the memory forms.
  header.ProcessFile(W(sandbox_.Path("missing.aac")));
  EXPECT_EQ(header.GetSongName(), L"Other");
  unsigned char bytes[4] = {0x55, 0xAA, 0x55, 0xAA};
  CTrackHdr fromMemory(bytes, 4);
  EXPECT_FALSE(fromMemory.IsValid());
  // Stream reports 0 for the same four bytes, and the object made from them is not valid: files
  // are the way to fill a header here.
  EXPECT_EQ(fromMemory.Stream(bytes, 4), 0);
  // An object built on a missing file has no earlier contents to keep, so it starts out invalid,
  // unlike the one above.
  EXPECT_FALSE(CTrackHdr(W(sandbox_.Path("missing.aac"))).IsValid());
  EXPECT_TRUE(LumetraMessageBoxTakeRecords().empty());
}

// 0xCBF43926 is the published check value of CRC-32 for these nine digits. It ties the builder's
// own CRC to the standard, so the rows comparing CRCs do not merely test the builder against
// itself.
TEST(TrackHdrBuilder, CrcOfTheCheckDigits) { EXPECT_EQ(lumetra::testing::Crc32("123456789"), 0xCBF43926u); }

}  // namespace trackhdr_test
