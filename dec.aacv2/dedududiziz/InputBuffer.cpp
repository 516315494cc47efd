// Input buffer compaction, ADTS/LOAS synchronisation, the ADTS header and the bit-rate ring.
#include "dec.aacv2/dedududiziz/InputBuffer.h"

#include <cstring>

#include "dec.aacv2/dedududiziz/DecoderCore.h"
#include "dec.aacv2/dedududiziz/IcsInfo.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"

namespace aacdec {

// Keeps a window of unread stream bytes behind a shared bit reader and finds transport frames in
// it. Append rebases the reader on each fill, so bit positions, frameEnd_ included, count from the
// first byte kept. FindFrame then searches from the reader's position, records stream parameters
// in the caller's state and leaves the reader where parsing continues. When data runs short, the
// result depends on endOfInput_: either more input is requested or the stream has ended.
InputBuffer::InputBuffer(BitReader* reader) : br_(reader), crc_(0x8005, 0x8000, 0xFFFF, 16) { br_->init(store_, 0, 0); }

// The unread bytes are the valid ones from start_ on; discarding the read ones only moves
// start_. They move to the front of the store only when the offered bytes would not fit behind
// them, which with twice the capacity is once in many fills, not once a fill (a caller that
// keeps the buffer topped up would otherwise move nearly all of it every frame).
int32_t InputBuffer::Append(const uint8_t* bytes, int32_t size) {
  const int64_t pos = br_->position();
  const int64_t frameEndRel = frameEnd_;
  int64_t bit = 0;
  // A position at or past the end means that nothing is unread, so the store restarts empty and
  // the old frame end is dropped.
  if (pos >= static_cast<int64_t>(valid_) * 8) {
    start_ = valid_ = 0;
    frameEnd_ = -1;
  } else {
    // Only whole bytes can go; the bit offset within the first kept byte survives. At position 83
    // of 100 bytes, 10 bytes go, 90 stay, the reader resumes at bit 3 and frameEnd_ drops by 80.
    const int32_t byte = static_cast<int32_t>(pos >> 3);
    bit = pos & 7;
    start_ += byte;
    valid_ -= byte;
    frameEnd_ = frameEndRel >= 0 ? frameEndRel - static_cast<int64_t>(byte) * 8 : -1;
  }
  // The result may be less than size; the caller must offer the rest again later.
  int32_t take = kCapacity - valid_;
  if (size < take) take = size;
  if (take < 0) take = 0;
  if (start_ + valid_ + take > kStoreBytes) {
    std::memmove(store_, store_ + start_, static_cast<size_t>(valid_));
    start_ = 0;
  }
  if (take > 0) std::memcpy(store_ + start_ + valid_, bytes, static_cast<size_t>(take));
  valid_ += take;
  // Needed even when nothing was taken, because start_ may have moved and the reader still holds
  // the old base.
  br_->init(store_ + start_, valid_, bit);
  return take;
}

// transport_ stays, so the next search still looks only for the format already found.
void InputBuffer::Discard() {
  start_ = valid_ = 0;
  br_->init(store_, 0, 0);
  remainingBlocks_ = 0;
  frameEnd_ = -1;
}

int32_t InputBuffer::NeedMore() const { return endOfInput_ ? kErrEndOfStream : kErrNeedInput; }

int32_t InputBuffer::EndOfDataCheck() const {
  if (br_->bitsLeft() > 0) return kOk;
  return NeedMore();
}

bool InputBuffer::LoasUsesSameStreamMux() const {
  BitReader r = *br_;
  r.skip(11);
  r.skip(13);
  return r.read1() == 1;
}

// Expects the reader on the sync word, where FindFrame leaves it for LOAS; the length excludes
// these 3 header bytes.
void InputBuffer::LoasSkip() {
  br_->skip(11);
  const int32_t length = static_cast<int32_t>(br_->read(13));
  br_->skip(static_cast<int64_t>(length) * 8);
}

void InputBuffer::UpdateBitRate(StreamState& state, int32_t frameLength, int32_t fullness, int32_t blocks) {
  int32_t n = state.fullBandwidthChannels;
  if (n == 0) n = state.channelConfiguration == 6 ? 5 : state.channelConfiguration;
  float d = 0.0f;
  // A rise in fullness counts as 32 extra bits per channel; the first frame has no predecessor and
  // adds nothing.
  if (previousFullness_ >= 0) d = static_cast<float>((fullness - previousFullness_) * 32);
  previousFullness_ = fullness;
  const int32_t rate = state.program().coreSampleRate;
  if (rate != 0) {
    // At 44100 Hz, a 400-byte frame with one block and steady fullness gives 44100 * 3200 / 1024 =
    // 137812.5 bit/s.
    ring_[ringIndex_] = static_cast<float>(rate) * (static_cast<float>(frameLength * 8) + d * static_cast<float>(n)) /
                        static_cast<float>((blocks + 1) * 1024);
    ringIndex_ = (ringIndex_ + 1) & 15;
    if (ringCount_ < 16) ++ringCount_;
  }
  // In ADTS, fullness 0x7FF signals variable rate, reported here as 0.
  if (fullness == 0x7FF) {
    state.info.bitRate = 0;
  } else if (ringCount_ > 0) {
    float sum = 0.0f;
    // This sums all 16 slots but divides by the filled ones, so unfilled slots must hold zero.
    for (float v : ring_) sum += v;
    state.info.bitRate = static_cast<int32_t>(sum / static_cast<float>(ringCount_) + 0.5f);
  }
}

int32_t InputBuffer::FindFrame(StreamState& state, int32_t& transport, CrcEngine*& crc) {
  crc = nullptr;
  br_->byteAlign(0);
  // Further raw data blocks of an accepted ADTS frame have no header of their own, so no search is
  // made.
  if (remainingBlocks_ > 0) {
    --remainingBlocks_;
    transport = transport_;
    crc = frameHasCrc_ ? &crc_ : nullptr;
    return kOk;
  }
  // Zero accepts either format; the first accepted frame fixes the choice.
  const bool wantAdts = transport_ == 0 || transport_ == 3;
  const bool wantLoas = transport_ == 0 || transport_ == 5;
  for (;;) {
    // candidate test, then byte-wise search
    if (br_->bitsLeft() < 12) return NeedMore();
    bool adts = wantAdts && br_->peek(12) == 0xFFF;
    bool loas = !adts && wantLoas && br_->peek(11) == 0x2B7;
    if (!adts && !loas) {
      br_->skip(8);
      continue;
    }
    // Parsing runs on a copy, so a request for more data leaves br_ on the candidate and the next
    // call tests it again.
    BitReader r = *br_;
    if (loas) {
      if (r.bitsLeft() < 25) return NeedMore();
      r.skip(11);
      const int32_t length = static_cast<int32_t>(r.read(13));
      // A frame larger than the buffer could never become complete, so waiting for it would stall.
      if (length + 3 > kCapacity) {
        br_->skip(8);
        continue;
      }
      if (r.bitsLeft() < static_cast<int64_t>(length) * 8) return NeedMore();
      r.skip(static_cast<int64_t>(length) * 8);
      if (r.bitsLeft() > 0) {
        if (r.bitsLeft() < 8) return NeedMore();
        // The next frame must begin with the first sync byte; if the data ends exactly here, the
        // frame is accepted unconfirmed.
        if (r.peek(8) != 0x56) {
          br_->skip(8);
          continue;
        }
      }
      transport_ = 5;
      state.info.transport = 5;
      transport = 5;
      frameHasCrc_ = false;
      frameEnd_ = br_->position() + (static_cast<int64_t>(length) + 3) * 8;
      return kOk;
    }
    // ADTS
    if (r.bitsLeft() < 56) return NeedMore();
    const int64_t start = r.position();
    r.skip(12);
    const int32_t id = static_cast<int32_t>(r.read(1));
    const int32_t layer = static_cast<int32_t>(r.read(2));
    const int32_t protectionAbsent = static_cast<int32_t>(r.read(1));
    const int32_t profile = static_cast<int32_t>(r.read(2));
    const int32_t sfIndex = static_cast<int32_t>(r.read(4));
    r.skip(1);  // private_bit
    const int32_t channelConfig = static_cast<int32_t>(r.read(3));
    r.skip(2);  // original_copy, home
    r.skip(2);  // copyright identification bit and start
    const int32_t frameLength = static_cast<int32_t>(r.read(13));
    const int32_t fullness = static_cast<int32_t>(r.read(11));
    const int32_t blocks = static_cast<int32_t>(r.read(2));
    // Seven header bytes plus at least one of payload.
    if (layer != 0 || frameLength < 8 || frameLength > kCapacity) {
      br_->skip(8);
      continue;
    }
    if (r.bitsLeft() < static_cast<int64_t>(frameLength - 7) * 8) return NeedMore();
    const bool hasCrc = protectionAbsent == 0 || adtsCrcAlways_;
    uint16_t crcCheck = 0;
    if (hasCrc) {
      if (r.bitsLeft() < 16) return NeedMore();
      crcCheck = static_cast<uint16_t>(r.read(16));
    }
    BitReader after(r.data(), r.size(), start + static_cast<int64_t>(frameLength) * 8);
    if (after.bitsLeft() > 0) {
      if (after.bitsLeft() < 8) return NeedMore();
      if (after.peek(8) != 0xFF) {
        br_->skip(8);
        continue;
      }
    }
    if (RateOfIndex(sfIndex) == 0) {
      br_->skip(8);
      continue;
    }
    if (id == 1 && profile == 3) {
      br_->skip(8);
      continue;
    }
    // accepted
    if (hasCrc) {
      crc_.Reset();
      crc_.SetExpected(crcCheck);
      BitReader header(r.data(), r.size(), start);
      // The 56 header bits go in as two halves; the 16 check bits after them stay out.
      crc_.FeedBits(header.read(28), 28);
      crc_.FeedBits(header.read(28), 28);
    }
    frameHasCrc_ = hasCrc;
    // 56 header bits, plus 16 when a check word follows.
    br_->setPosition(start + (hasCrc ? 72 : 56));
    frameEnd_ = start + static_cast<int64_t>(frameLength) * 8;
    transport_ = 3;
    state.info.transport = 3;
    // The reader is already past the header, so a later call does not meet it again.
    if (profile != 0 && profile != 1) return kErrObjectType;
    const int32_t rate = RateOfIndex(sfIndex);
    state.coreSampleRate = rate;
    state.samplingIndex = IndexOfRate(rate);
    // Must precede UpdateBitRate, which reads this rate.
    state.program().coreSampleRate = rate;
    UpdateBitRate(state, frameLength, fullness, blocks);
    lastFrameLength_ = frameLength;
    if (id == 1) {
      state.mpegVersion = 1;
      // Profile 0 gives 512 here and 1025 below, the two values isMainProfile tests.
      state.program().objectType = 0x200 + profile;
    } else {
      state.mpegVersion = 2;
      state.program().objectType = 0x401 + profile;
    }
    state.channelConfiguration = channelConfig;
    // Counts blocks beyond the first: a value of 3 lets three more calls return without searching.
    remainingBlocks_ = blocks;
    transport = 3;
    crc = hasCrc ? &crc_ : nullptr;
    return kOk;
  }
}

}  // namespace aacdec
