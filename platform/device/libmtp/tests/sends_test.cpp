// The record of sends under way on a real player, and what the next connect deletes from it: the
// object a send cut short left, whatever size the player gives it, and never the file of that
// name that was there before (an overwrite's old file sits beside the new one while it is sent).
#include "platform/device/libmtp/mtp_session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace mtp = lumetra::device::mtp;

TEST(MtpSendRecord, ALineReadsBackAsItWasWritten) {
  const std::vector<mtp::PendingSend> sends = {
      {65537, 12, {}, "01 Song.mp3"},
      {65537, 0xFFFFFFFFu, {7, 4294967295u}, "3 Doors Down - Kryptonite.mp3"},
      {2, 9, {41}, "  spaced  name  "},
  };
  for (const mtp::PendingSend& send : sends) {
    std::optional<mtp::PendingSend> read = mtp::ParseSendLine(mtp::SendLine(send));
    ASSERT_TRUE(read) << mtp::SendLine(send);
    EXPECT_EQ(read->storage, send.storage);
    EXPECT_EQ(read->parent, send.parent);
    EXPECT_EQ(read->spared, send.spared);
    EXPECT_EQ(read->name, send.name);
  }
}

TEST(MtpSendRecord, ALineItCannotReadIsSkipped) {
  for (const char* line : {"", "1 2", "1 2 0 ", "1 2 3 4 name", "1 x 0 name", "4294967296 1 0 name", "1 2 1 7"})
    EXPECT_FALSE(mtp::ParseSendLine(line)) << '"' << line << '"';
}

TEST(MtpSendRecord, TheObjectCutShortGoesAndTheOldFileOfItsNameStays) {
  // An overwrite of song.mp3 (object 10) cut short: the new object 20 has the size announced.
  mtp::PendingSend send = *mtp::ParseSendLine(mtp::SendLine({1, 5, {10}, "song.mp3"}));
  const std::vector<mtp::PlayerObject> objects = {
      {10, "song.mp3", false}, {20, "song.mp3", false}, {30, "other.mp3", false}, {40, "song.mp3", true}};
  EXPECT_EQ(mtp::PartialsOf(send, objects), std::vector<uint32_t>{20});

  // The old one alone (the send never made an object): nothing goes.
  EXPECT_TRUE(mtp::PartialsOf(send, {{10, "song.mp3", false}}).empty());

  // A new name: the object of that name goes, whatever its size.
  mtp::PendingSend fresh = *mtp::ParseSendLine(mtp::SendLine({1, 5, {}, "new.mp3"}));
  EXPECT_EQ(mtp::PartialsOf(fresh, {{20, "new.mp3", false}, {30, "song.mp3", false}}), std::vector<uint32_t>{20});
}

}  // namespace
