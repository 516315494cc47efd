// Configuration readers: AudioSpecificConfig and GASpecificConfig, program_config_element(),
// the LATM StreamMuxConfig and AudioMuxElement head, MP4 descriptors, the ADIF header, and the
// program records derived from them.
#include "dec.aacv2/dedududiziz/StreamConfig.h"

#include <cstring>

#include "dec.aacv2/dedududiziz/ChannelMapping.h"
#include "dec.aacv2/dedududiziz/DecoderCore.h"
#include "dec.aacv2/dedududiziz/IcsInfo.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"

namespace aacdec {

namespace {

// Reads AAC configuration syntax bit by bit into plain records, then turns those records into the
// program information held in the stream state. The readers nest: a descriptor or a
// StreamMuxConfig leads to an AudioSpecificConfig, that to a GASpecificConfig, and that to a
// program_config_element when the channel configuration is 0. Nested readers share one BitReader,
// so a field read too many or too few shifts everything behind it. DeriveProgramInfo and
// ApplyProgram expect a store that has been filled beforehand.
int32_t AscRate(int32_t index, BitReader& br) {
  // Index 15 is an escape: the rate itself follows in 24 bits. Other indexes take nothing from the
  // reader.
  if (index == 15) return static_cast<int32_t>(br.read(24));
  static const int32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
  // Indexes 13 and 14 have no table entry and give -1.
  return index < 13 ? kRates[index] : -1;
}

// list.count must be set beforehand, because the element carries its counts ahead of its lists. A
// pair counts as two channels: one single and two pairs give 1 + 2 + 2 = 5.
void ReadList(ProgramConfigRecord::List& list, BitReader& br) {
  list.channels = 0;
  for (int i = 0; i < list.count; ++i) {
    list.is_cpe[i] = static_cast<int32_t>(br.read1());
    list.tag[i] = static_cast<int32_t>(br.read(4));
    list.channels += list.is_cpe[i] ? 2 : 1;
  }
}

// A single and a pair may carry the same tag, so kind and tag must both agree.
bool ListHas(const ProgramConfigRecord::List& list, int32_t isCpe, int32_t tag) {
  for (int i = 0; i < list.count; ++i)
    if (list.is_cpe[i] == isCpe && list.tag[i] == tag) return true;
  return false;
}

}  // namespace

// Returns kErrNeedInput with pce.valid at 0 if the reader ran out anywhere in the element.
// startPosition is the bit position from which the alignment before the comment is measured, so an
// enclosing structure passes its own start. crc may be null.
int32_t ReadProgramConfigElement(ProgramConfigRecord& pce, BitReader& br, CrcEngine* crc, int64_t startPosition) {
  const int64_t begin = br.position();
  pce.element_instance_tag = static_cast<int32_t>(br.read(4));
  pce.object_type = static_cast<int32_t>(br.read(2));
  pce.sampling_frequency_index = static_cast<int32_t>(br.read(4));
  // The counts drive the loops below, and their widths keep them inside the arrays: 4 bits give at
  // most 15 of 16 entries, 2 bits at most 3 of 4 LFE tags, 3 bits at most 7 of 8 data tags.
  pce.front.count = static_cast<int32_t>(br.read(4));
  pce.side.count = static_cast<int32_t>(br.read(4));
  pce.back.count = static_cast<int32_t>(br.read(4));
  pce.num_lfe = static_cast<int32_t>(br.read(2));
  pce.num_assoc_data = static_cast<int32_t>(br.read(3));
  pce.num_valid_cc = static_cast<int32_t>(br.read(4));
  pce.mono_mixdown_present = static_cast<int32_t>(br.read1());
  if (pce.mono_mixdown_present) pce.mono_mixdown_element = static_cast<int32_t>(br.read(4));
  pce.stereo_mixdown_present = static_cast<int32_t>(br.read1());
  if (pce.stereo_mixdown_present) pce.stereo_mixdown_element = static_cast<int32_t>(br.read(4));
  pce.matrix_mixdown_idx_present = static_cast<int32_t>(br.read1());
  if (pce.matrix_mixdown_idx_present) {
    pce.matrix_mixdown_idx = static_cast<int32_t>(br.read(2));
    pce.pseudo_surround_enable = static_cast<int32_t>(br.read1());
  }
  ReadList(pce.front, br);
  ReadList(pce.side, br);
  ReadList(pce.back, br);
  for (int i = 0; i < pce.num_lfe; ++i) pce.lfe_tag[i] = static_cast<int32_t>(br.read(4));
  for (int i = 0; i < pce.num_assoc_data; ++i) pce.assoc_data_tag[i] = static_cast<int32_t>(br.read(4));
  for (int i = 0; i < pce.num_valid_cc; ++i) {
    pce.cc_is_ind_sw[i] = static_cast<int32_t>(br.read1());
    pce.cc_tag[i] = static_cast<int32_t>(br.read(4));
  }
  br.byteAlign(startPosition);
  const int32_t commentBytes = static_cast<int32_t>(br.read(8));
  pce.comment_length = commentBytes;
  for (int i = 0; i < commentBytes; ++i) {
    uint8_t b = static_cast<uint8_t>(br.read(8));
    // Only 64 bytes are kept, but all are read so that the reader ends up behind the comment. A
    // 100-byte comment leaves comment_length at 100 with 64 bytes stored.
    if (i < 64) pce.comment[i] = b;
  }
  if (crc) {
    // The region runs from the instance tag through the last comment byte, so its length is known
    // only here.
    CrcRegion region{begin, br.position() - begin, 0};
    crc->Feed(br, region);
  }
  if (br.overrun()) {
    pce.valid = 0;
    return kErrNeedInput;
  }
  pce.valid = 1;
  return kOk;
}

int32_t ReadGaSpecificConfig(GaSpecificConfig& ga, BitReader& br, int32_t channelConfiguration, int32_t objectType,
                             int64_t startPosition) {
  (void)objectType;
  // The reset also clears pce.valid, so a program from an earlier configuration cannot pass for
  // part of this one when no element follows.
  ga = GaSpecificConfig{};
  ga.frameLengthFlag = static_cast<int32_t>(br.read1());
  ga.dependsOnCoreCoder = static_cast<int32_t>(br.read1());
  if (ga.dependsOnCoreCoder) ga.coreCoderDelay = static_cast<int32_t>(br.read(14));
  ga.extensionFlag = static_cast<int32_t>(br.read1());
  // Channel configuration 0 names no fixed layout; the element that follows spells it out.
  if (channelConfiguration == 0) {
    int32_t rc = ReadProgramConfigElement(ga.pce, br, nullptr, startPosition);
    if (rc) return rc;
  }
  // The further bit is in the stream only after a set extensionFlag, and the short circuit leaves
  // it unread otherwise.
  if (ga.extensionFlag && br.read1()) return kErrUnsupported;
  return kOk;
}

// For a GASpecificConfig that stands alone: its own first bit becomes the alignment reference.
int32_t ReadGaSpecificConfig(GaSpecificConfig& ga, BitReader& br, int32_t channelConfiguration, int32_t objectType) {
  return ReadGaSpecificConfig(ga, br, channelConfiguration, objectType, br.position());
}

// bitsAvailable is the length of the configuration in bits from the current position. It only
// decides whether trailing extension fields are looked for, and 0 turns that search off. The SBR
// and PS flags end as 1 (signalled), 0 (ruled out) or -1 (not signalled).
int32_t ReadAudioSpecificConfig(AscRecord& asc, BitReader& br, int64_t bitsAvailable) {
  const int64_t start = br.position();
  asc.extensionObjectType = 0;
  asc.sbrPresent = -1;
  asc.psPresent = -1;
  asc.objectType = static_cast<int32_t>(br.read(5));
  asc.samplingIndex = static_cast<int32_t>(br.read(4));
  asc.samplingRate = AscRate(asc.samplingIndex, br);
  asc.channelConfiguration = static_cast<int32_t>(br.read(4));
  // Types 5 and 29 announce SBR ahead of the core: the extension rate follows, then a second
  // object type that replaces the first. Type 29 also announces PS, while 5 leaves it open at -1.
  if (asc.objectType == 5 || asc.objectType == 29) {
    asc.extensionObjectType = 5;
    asc.sbrPresent = 1;
    asc.psPresent = asc.objectType == 29 ? 1 : -1;
    asc.extensionSamplingIndex = static_cast<int32_t>(br.read(4));
    asc.extensionSamplingRate = AscRate(asc.extensionSamplingIndex, br);
    asc.objectType = static_cast<int32_t>(br.read(5));
  }
  if (asc.objectType != 1 && asc.objectType != 2) return kErrObjectType;
  int32_t rc = ReadGaSpecificConfig(asc.ga, br, asc.channelConfiguration, asc.objectType, start);
  if (rc) return rc;
  asc.frameLength = asc.ga.frameLengthFlag ? 960 : 1024;
  // The filterbank, the channel streams and SBR work in 1024-sample frames only: a stream of
  // 960-sample frames would lose 64 samples of every frame, so it is refused.
  if (asc.frameLength != 1024) return kErrUnsupported;
  auto left = [&]() { return bitsAvailable - (br.position() - start); };
  // A sync word of 11 bits and an object type of 5 need 16 bits. SBR announced up front makes the
  // search unnecessary.
  if (left() >= 16 && asc.extensionObjectType != 5) {
    if (br.read(11) == 0x2B7) {
      asc.extensionObjectType = static_cast<int32_t>(br.read(5));
      if (asc.extensionObjectType == 5) {
        asc.sbrPresent = static_cast<int32_t>(br.read1());
        if (asc.sbrPresent == 1) {
          asc.extensionSamplingIndex = static_cast<int32_t>(br.read(4));
          asc.extensionSamplingRate = AscRate(asc.extensionSamplingIndex, br);
          // PS has its own 11-bit sync word and one flag, hence 12 bits. Without them psPresent
          // stays -1, which leaves PS open.
          if (left() >= 12 && br.read(11) == 0x548) asc.psPresent = static_cast<int32_t>(br.read1());
        } else {
          // With SBR ruled out the extension rate is the core rate, and PS, which is carried in
          // SBR data, is ruled out too.
          asc.extensionSamplingIndex = asc.samplingIndex;
          asc.extensionSamplingRate = asc.samplingRate;
          asc.psPresent = 0;
        }
      }
    }
  }
  // The extension rate must be the core rate or twice it: a 24000 Hz core goes with 24000 or
  // 48000, while 44100 is refused.
  if (asc.sbrPresent == 1 && asc.extensionSamplingRate != 2 * asc.samplingRate &&
      asc.extensionSamplingRate != asc.samplingRate)
    return kErrDescriptor;
  if (br.overrun()) return kErrSyntax;
  return kOk;
}

// Fills the store in place, so an error leaves it partly overwritten. Callers that must keep the
// old configuration pass a separate store.
int32_t ReadStreamMuxConfig(MuxConfigStore& store, BitReader& br) {
  store.audioMuxVersion = static_cast<int32_t>(br.read1());
  if (store.audioMuxVersion != 0) return kErrUnsupported;
  store.allStreamsSameTimeFraming = static_cast<int32_t>(br.read1());
  // The field holds the number of subframes minus one, so 0 is the single subframe accepted here.
  const int32_t numSubFrames = static_cast<int32_t>(br.read(6));
  if (numSubFrames != 0) return kErrUnsupported;
  store.numSubFrames = 1;
  store.numPrograms = static_cast<int32_t>(br.read(4)) + 1;
  int32_t streamIndex = 0;
  const StreamConfigRecord* previous = nullptr;
  for (int p = 0; p < store.numPrograms; ++p) {
    store.numLayers[p] = static_cast<int32_t>(br.read(3)) + 1;
    for (int l = 0; l < store.numLayers[p]; ++l) {
      // Each program owns eight slots. With at most 16 programs of 8 layers the last index is 8 *
      // 15 + 7 = 127, the end of the array.
      StreamConfigRecord& rec = store.streams[8 * p + l];
      rec.streamIndex = streamIndex++;
      rec.payloadLengthBits = 0;
      bool useSame = false;
      // The first stream has nothing to copy from, so the bitstream carries no useSameConfig bit
      // for it.
      if (previous) {
        store.useSameConfig = static_cast<int32_t>(br.read1());
        useSame = store.useSameConfig != 0;
      }
      if (useSame) {
        rec.asc = previous->asc;
      } else {
        // audioMuxVersion 0 gives the configuration no length: no sync-extension probing,
        // which would otherwise eat the fields that follow
        int32_t rc = ReadAudioSpecificConfig(rec.asc, br, 0);
        if (rc) return rc;
      }
      if (rec.asc.objectType != 2) return kErrObjectType;
      rec.frameLengthType = static_cast<int32_t>(br.read(3));
      if (rec.frameLengthType != 0) return kErrUnsupported;
      rec.latmBufferFullness = static_cast<int32_t>(br.read(8));
      // Later layers copy from the stream read just before them, even across a program boundary.
      previous = &rec;
    }
  }
  store.otherDataPresent = static_cast<int32_t>(br.read1());
  store.otherDataLenBits = 0;
  if (store.otherDataPresent) {
    uint32_t esc;
    int guard = 0;
    do {
      // The length is built from up to four bytes, most significant first, each preceded by a bit
      // that says whether another follows. Bytes 1 and 44 give 1 * 256 + 44 = 300 bits.
      esc = br.read1();
      store.otherDataLenBits = static_cast<int32_t>((static_cast<uint32_t>(store.otherDataLenBits) << 8) + br.read(8));
    } while (esc && ++guard < 4);
    // A fourth byte can set the sign bit, and a negative length could not be skipped.
    if (store.otherDataLenBits < 0) return kErrSyntax;
  }
  store.crcCheckPresent = static_cast<int32_t>(br.read1());
  if (store.crcCheckPresent) store.crcCheckSum = static_cast<int32_t>(br.read(8));
  return br.overrun() ? kErrNeedInput : kOk;
}

// Reads the head of one AudioMuxElement, up to the payload lengths. configRead tells the caller
// whether a new StreamMuxConfig was taken over; store.configRead instead records that this head
// has been read at least once.
int32_t ReadAudioMuxElement(MuxConfigStore& store, BitReader& br, bool& configRead, MuxConfigStore* scratch) {
  configRead = false;
  if (store.inBand) {
    const int32_t useSame = static_cast<int32_t>(br.read1());
    if (!useSame) {
      MuxConfigStore& target = scratch ? *scratch : store;
      // Scratch starts as a copy so that fields the new configuration does not carry, such as
      // inBand and averageBitRate, survive the copy back.
      if (scratch) target = store;
      int32_t rc = ReadStreamMuxConfig(target, br);
      if (rc == kOk && br.overrun()) rc = kErrNeedInput;
      if (rc) return rc;
      if (scratch) store = target;
      configRead = true;
    }
    store.useSameStreamMux = useSame;
  }
  if (store.allStreamsSameTimeFraming != 1) return kErrUnsupported;
  for (int p = 0; p < store.numPrograms; ++p)
    for (int l = 0; l < store.numLayers[p]; ++l) {
      StreamConfigRecord& rec = store.streams[8 * p + l];
      if (rec.frameLengthType != 0) return kErrUnsupported;
      int32_t sum = 0;
      uint32_t b;
      // A length is a sum of bytes that goes on while they are 255: 255, 255, 10 means 520 bytes,
      // or 4160 bits. An exact multiple of 255 ends with a 0 byte. The overrun test ends the loop
      // when input runs out.
      do {
        b = br.read(8);
        sum += static_cast<int32_t>(b);
      } while (b == 255 && !br.overrun());
      rec.payloadLengthBits = sum * 8;
    }
  store.configRead = 1;
  return br.overrun() ? kErrNeedInput : kOk;
}

int32_t SkipOtherData(const MuxConfigStore& store, BitReader& br) {
  if (store.audioMuxVersion == 1) return kErrUnsupported;
  if (store.otherDataPresent) {
    // Tested before skipping, so the reader has not moved when more input is asked for.
    if (br.bitsLeft() < store.otherDataLenBits) return kErrNeedInput;
    br.skip(store.otherDataLenBits);
  }
  return kOk;
}

// Kinds follow AacDecConfigKind. Kind 3 is a DecoderConfigDescriptor wrapped around the
// DecSpecificInfo of kind 4, so it checks its own fields and falls through.
int32_t ReadDecoderConfig(MuxConfigStore& store, BitReader& br, int32_t kind) {
  // These kinds describe a single stream without LATM framing, so the mux fields that the other
  // functions loop over are set by hand.
  auto oneProgram = [&]() {
    store.numPrograms = 1;
    store.numLayers[0] = 1;
    store.allStreamsSameTimeFraming = 1;
    store.streams[0].frameLengthType = 0;
    store.streams[0].streamIndex = 0;
  };
  switch (kind) {
    case 1:
      return ReadStreamMuxConfig(store, br);
    case 2:
      oneProgram();
      return ReadAudioSpecificConfig(store.streams[0].asc, br, br.bitsLeft());
    case 3: {
      if (br.read(8) != 0x04) return kErrDescriptor;
      int guard = 0;
      // Steps over the descriptor size, at most four bytes, each with its top bit set while
      // another follows. The value is not needed because the fields behind it have fixed widths.
      while ((br.read(8) & 0x80) && ++guard < 4) {}
      if (br.read(8) != 0x40) return kErrDescriptor;
      // Object type indication 0x40 is MPEG-4 audio and stream type 5 is an audio stream; other
      // descriptors are refused.
      if (br.read(6) != 5) return kErrDescriptor;
      // Passes the upstream flag, a reserved bit, the 24-bit buffer size and the 32-bit maximum
      // bit rate.
      br.skip(1 + 1 + 24 + 32);
      store.averageBitRate = static_cast<int32_t>(br.read(32) & 0x7fffffff);
      [[fallthrough]];
    }
    case 4: {
      if (br.read(8) != 0x05) return kErrDescriptor;
      int64_t size = 0;
      uint32_t b;
      int guard = 0;
      do {
        b = br.read(8);
        // Each byte adds seven bits: 0x81 0x00 gives 1 * 128 + 0 = 128. Unlike the outer size this
        // one is kept, since it bounds the search for extension fields.
        size = size * 128 + (b & 0x7f);
      } while ((b & 0x80) && ++guard < 4);
      oneProgram();
      return ReadAudioSpecificConfig(store.streams[0].asc, br, size * 8);
    }
    default:
      return kErrConfigKind;
  }
}

// Writes rc only on failure, so the caller must set it beforehand. The sampling index is checked
// before the program record is touched, and a bad one leaves the record as it was.
void FillProgramFromPce(const ProgramConfigRecord& pce, StreamState& state, int index, int32_t mpegVersion,
                        int32_t& rc) {
  AacDecProgramInfo& p = state.info.programs[index & 15];
  const int32_t rate = RateOfIndex(pce.sampling_frequency_index);
  if (pce.sampling_frequency_index >= 16 || rate == 0) {
    rc = kErrSamplingIndex;
    return;
  }
  (void)mpegVersion;
  p.coreSampleRate = rate;
  p.sampleRate = rate;
  // The base 0x200 marks MPEG-2 profiles: 0 gives 0x200 and 1 gives 0x201. Other profiles give -1.
  p.objectType = pce.object_type == 0 ? 0x200 : pce.object_type == 1 ? 0x201 : -1;
  p.frontChannels = pce.front.channels;
  p.sideChannels = pce.side.channels;
  p.backChannels = pce.back.channels;
  p.lfeChannels = pce.num_lfe;
  p.decodedChannels = pce.channelTotal();
  p.programChannels = pce.channelTotal();
  // Counted only when the record first becomes valid, so a repeated element does not raise
  // programCount again.
  if (!p.valid) {
    p.valid = 1;
    state.info.programCount += 1;
  }
}

// False has two meanings, told apart by the reader: it is unmoved when the signature is absent or
// fewer than 32 bits are left, and set past its end when the header is incomplete.
bool ReadAdifHeader(DecoderCore& core, StreamState& state, BitReader& br) {
  // Parsing runs on a copy, so br moves only once the outcome is known.
  BitReader r = br;
  if (r.bitsLeft() < 32 || r.read(8) != 0x41 || r.read(8) != 0x44 || r.read(8) != 0x49 || r.read(8) != 0x46)
    return false;
  const int64_t start = br.position();
  AdifHeaderRecord& h = core.adif;
  h.idPresent = static_cast<int32_t>(r.read1());
  if (h.idPresent) r.skip(72);
  h.originalCopy = static_cast<int32_t>(r.read1());
  h.home = static_cast<int32_t>(r.read1());
  h.bitstreamType = static_cast<int32_t>(r.read1());
  h.bitrate = static_cast<int32_t>(r.read(23));
  h.numPce = static_cast<int32_t>(r.read(4));
  // numPce holds the count minus one, so the loop includes its upper bound and at least one
  // element is read.
  for (int i = 0; i <= h.numPce; ++i) {
    // A constant-rate stream, type 0, carries a 20-bit buffer fullness before each element.
    if (h.bitstreamType == 0) r.skip(20);
    // The tag chooses the slot but also belongs to the element, so it is peeked and left for the
    // element reader.
    const int32_t tag = static_cast<int32_t>(r.peek(4));
    ReadProgramConfigElement(core.pces[tag], r, nullptr, start);
    if (i == 0) h.firstTag = tag;
  }
  if (r.overrun()) {
    // the header is not all there yet: report it through the reader, read nothing
    br.setPosition(static_cast<int64_t>(br.size()) * 8 + 8);
    return false;
  }
  br.setPosition(r.position());
  core.currentProgram = h.firstTag;
  state.info.transport = AACDEC_TRANSPORT_ADIF;
  return true;
}

// found holds pairs of element id and tag seen in a raw data block. Every single, pair and LFE the
// program lists must be among them; their order does not matter and extra ones are ignored. A
// missing one also clears pce.valid, after which the ProgramHas functions accept any tag.
int32_t CheckProgramElements(ProgramConfigRecord& pce, const int32_t (*found)[2], int foundCount) {
  auto has = [&](int32_t id, int32_t tag) {
    for (int i = 0; i < foundCount; ++i)
      if (found[i][0] == id && found[i][1] == tag) return true;
    return false;
  };
  const ProgramConfigRecord::List* lists[3] = {&pce.front, &pce.side, &pce.back};
  for (const auto* list : lists)
    for (int i = 0; i < list->count; ++i)
      if (!has(list->is_cpe[i] ? ID_CPE : ID_SCE, list->tag[i])) {
        pce.valid = 0;
        return kErrProgramElements;
      }
  for (int i = 0; i < pce.num_lfe; ++i)
    if (!has(ID_LFE, pce.lfe_tag[i])) {
      pce.valid = 0;
      return kErrProgramElements;
    }
  return kOk;
}

// Without a valid program nothing restricts the elements, so any tag is accepted.
bool ProgramHasSingle(const ProgramConfigRecord& pce, int32_t tag) {
  if (!pce.valid) return true;
  return ListHas(pce.front, 0, tag) || ListHas(pce.side, 0, tag) || ListHas(pce.back, 0, tag);
}

bool ProgramHasPair(const ProgramConfigRecord& pce, int32_t tag) {
  if (!pce.valid) return true;
  return ListHas(pce.front, 1, tag) || ListHas(pce.side, 1, tag) || ListHas(pce.back, 1, tag);
}

bool ProgramHasLfe(const ProgramConfigRecord& pce, int32_t tag) {
  if (!pce.valid) return true;
  for (int i = 0; i < pce.num_lfe; ++i)
    if (pce.lfe_tag[i] == tag) return true;
  return false;
}

// Compares the profile, the rate index and the counts, not the tags or mixdown fields. Without two
// valid records there is nothing to compare, which counts as no difference.
bool ProgramConfigDiffers(const ProgramConfigRecord& a, const ProgramConfigRecord& b) {
  if (!a.valid || !b.valid) return false;
  return a.object_type != b.object_type || a.sampling_frequency_index != b.sampling_frequency_index ||
         a.num_lfe != b.num_lfe || a.num_assoc_data != b.num_assoc_data || a.num_valid_cc != b.num_valid_cc ||
         a.front.count != b.front.count || a.side.count != b.side.count || a.back.count != b.back.count;
}

// Describes each program by its first layer. The core fields in state are overwritten per program,
// so the last one with a known rate stays in them.
void DeriveProgramInfo(const MuxConfigStore& store, StreamState& state, bool implicitSbr, int32_t sbrDownsampleRate,
                       int32_t downmix) {
  const int32_t core0 = store.streams[0].asc.samplingRate;
  for (int pi = 0; pi < store.numPrograms && pi < 16; ++pi) {
    const AscRecord& asc = store.streams[8 * pi].asc;
    AacDecProgramInfo& p = state.info.programs[pi];
    state.programIndex = pi;
    const int32_t index = IndexOfRate(asc.samplingRate);
    if (index > 14) continue;
    state.coreSampleRate = asc.samplingRate;
    state.samplingIndex = index;
    state.coreFrameLength = asc.frameLength;
    p.coreSampleRate = asc.samplingRate;
    state.mpegVersion = 2;
    p.objectType = asc.objectType == 1 ? 1025 : asc.objectType == 2 ? 1026 : asc.objectType == 5 ? 1029 : -1;
    const bool downsample = sbrDownsampleRate >= 1 && core0 >= sbrDownsampleRate;
    bool implicitAssumed = false;
    // An undecided sbrPresent of -1 matches neither branch, and rate and size then keep their
    // values unless the implicit step below sets them.
    if (asc.sbrPresent == 1) {
      p.sampleRate = asc.extensionSamplingRate;
      p.frameSize =
          (asc.extensionSamplingRate == asc.samplingRate || downsample) ? asc.frameLength : asc.frameLength * 2;
      p.sbrPresent = 1;
    } else if (asc.sbrPresent == 0) {
      p.sampleRate = asc.samplingRate;
      p.frameSize = asc.frameLength;
      p.sbrPresent = 0;
    }
    // Assumes SBR for low core rates unless it was signalled, overriding even an explicit 0. A
    // 22050 Hz core becomes 44100 Hz with 2048 samples a frame, or stays at 22050 with 1024 when
    // downsampled.
    if (implicitSbr && core0 < 32000 && asc.sbrPresent != 1) {
      p.sampleRate = downsample ? asc.samplingRate : asc.samplingRate * 2;
      p.frameSize = downsample ? asc.frameLength : asc.frameLength * 2;
      implicitAssumed = true;
    }
    // Columns are front, side, back, LFE, total and AacDecChannelMode. Row 6 is 3 + 0 + 2 + 1 = 6
    // channels in mode 8. Rows 3 and 7 have mode 0, undefined.
    static const int32_t kLayout[8][6] = {
        {0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 1}, {2, 0, 0, 0, 2, 2}, {3, 0, 0, 0, 3, 0},
        {3, 0, 1, 0, 4, 6}, {3, 0, 2, 0, 5, 7}, {3, 0, 2, 1, 6, 8}, {3, 2, 2, 1, 8, 0},
    };
    int32_t cfg = asc.channelConfiguration;
    const ProgramConfigRecord& pce = asc.ga.pce;
    // A program with one front channel and nothing else is plain mono, and going through
    // configuration 1 lets it take part in the PS decision.
    if (cfg == 0 && pce.valid && pce.front.channels == 1 && pce.channelTotal() == 1) cfg = 1;
    if (cfg == 0 && pce.valid) {
      p.frontChannels = pce.front.channels;
      p.sideChannels = pce.side.channels;
      p.backChannels = pce.back.channels;
      p.lfeChannels = pce.num_lfe;
      p.decodedChannels = p.programChannels = pce.channelTotal();
      p.channelMode = 0;
    } else if (cfg == 1) {
      int32_t n, mode;
      // Signalled PS makes two channels out of one; SBR or PS ruled out leaves one.
      if (asc.psPresent == 1) {
        n = 2;
        mode = 3;
      } else if (asc.sbrPresent == 0 || asc.psPresent == 0) {
        n = 1;
        mode = 1;
      } else {
        // PS is still undecided. With SBR it may yet appear, so two channels are reported with an
        // undefined mode; otherwise 0 marks the count as unknown.
        n = (asc.sbrPresent == 1 || implicitAssumed) ? 2 : 0;
        mode = 0;
      }
      p.frontChannels = p.decodedChannels = n;
      p.sideChannels = p.backChannels = p.lfeChannels = 0;
      p.programChannels = 1;
      p.channelMode = mode;
    } else if (cfg >= 2 && cfg <= 7) {
      p.frontChannels = kLayout[cfg][0];
      p.sideChannels = kLayout[cfg][1];
      p.backChannels = kLayout[cfg][2];
      p.lfeChannels = kLayout[cfg][3];
      p.decodedChannels = p.programChannels = kLayout[cfg][4];
      p.channelMode = kLayout[cfg][5];
    }
    // A count still at 0 postpones the downmix choice. Once chosen it is kept, so the first
    // program with known channels decides.
    if (p.decodedChannels > 0 && state.downmixSelection == 0) state.downmixSelection = ChooseDownmix(downmix, p);
    if (!p.valid) {
      p.valid = 1;
      state.info.programCount += 1;
    }
  }
  state.info.currentProgram = state.info.currentProgram & 15;
  if (store.averageBitRate) state.info.bitRate = store.averageBitRate;
}

// Makes store the active mux configuration. The SBR and PS modes are taken over only before the
// first decoded frame, so a later configuration does not change them in mid-stream.
void ApplyProgram(DecoderCore& core, const MuxConfigStore& store, int program) {
  // store may be core.mux itself, and the record with its 128 streams is large enough to make a
  // needless copy costly.
  if (&core.mux != &store) core.mux = store;
  if (core.framesDecoded == 0) {
    const AscRecord& asc = store.streams[8 * (program & 15)].asc;
    core.sbrMode = asc.sbrPresent;
    core.psMode = asc.psPresent;
    if (asc.sbrPresent == 1 && asc.extensionSamplingRate != 0 && asc.extensionSamplingRate == asc.samplingRate)
      core.sbrConfig.words[14] = 1.0f;
  }
}

}  // namespace aacdec
