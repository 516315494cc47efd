// The SBR decoder's frame flow (ISO/IEC 14496-3 4.6.18): payload parsing with the CRC and
// header handling, envelope decoding, then per channel QMF analysis, HF generation, HF
// adjustment and QMF synthesis into the element's columns of the frame buffer.
#include "dec.aacv2/dedududiziz/SbrDecoder.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "dec.aacv2/dedududiziz/SbrEnvelope.h"
#include "dec.aacv2/dedududiziz/SbrHfAdjust.h"

namespace aacdec {

namespace {

constexpr int32_t kStatusBadKind = 12;
constexpr int32_t kStatusTablesInvalid = 14;

int32_t Word(const SbrConfig& c, int i) { return static_cast<int32_t>(c.words[i]); }

SbrChannel* SbrChannelCreate(int32_t coreRate, int32_t coreFrameLength, const SbrConfig& config) {
  const int32_t d = Word(config, 14) ? 2 : 1;
  const int32_t outputFrameLength = coreFrameLength * 2 / d;
  // a 960-sample core frame gives no frame length the banks work in
  if (outputFrameLength != 1024 && outputFrameLength != 2048) return nullptr;
  if (Word(config, 10) / 20 != 2) return nullptr;
  SbrChannel* c = new (std::nothrow) SbrChannel();
  if (!c) return nullptr;
  c->coreFrameLength = coreFrameLength;
  c->outputFrameLength = outputFrameLength;
  c->coreRate = coreRate;
  c->d = d;
  c->outputRate = coreRate * 2 / d;
  c->hfAdjust = Word(config, 1) != 0;
  c->invfOverride = Word(config, 3);
  c->generator.sourceFloor = Word(config, 4);
  c->generator.fixedChirp = config.words[12];
  if (QmfAnalysisCreate(&c->analysis, 2, d, coreFrameLength) ||
      QmfSynthesisCreate(&c->synthesis, d, outputFrameLength, config.words[7], config.words[8])) {
    delete c;
    return nullptr;
  }
  c->analysis->lo = 0;
  c->analysis->hi = 32;
  c->synthesis->lo = 32;
  c->synthesis->hi = 64;
  for (int r = 0; r < kSbrQmfRows; ++r) {
    c->rowsRe[r] = c->qmfRe[r];
    c->rowsIm[r] = c->qmfIm[r];
  }
  return c;
}

// Step 1 to 6 of one channel: new core samples in, analysis, and the high band.
void SbrChannelProcess(SbrChannel& c, const float* input, const SbrHeader& header, SbrFrameData& data, bool active) {
  if (!input) return;
  std::memmove(c.input, c.input + c.coreFrameLength, sizeof(float) * kSbrHistorySamples);
  float* fresh = c.input + kSbrHistorySamples;
  std::memcpy(fresh, input, sizeof(float) * static_cast<size_t>(c.coreFrameLength));
  if (c.invfOverride < 4)
    for (int i = 0; i < 5; ++i) data.invfMode[i] = static_cast<uint8_t>(c.invfOverride);
  if (!active) {
    c.analysis->lo = 0;
    c.analysis->hi = 32;
    c.synthesis->lo = 32;
    c.synthesis->hi = c.synthesis->bands;
  }
  QmfRunAnalysis(c.input, c.rowsRe + c.historySlots, c.rowsIm + c.historySlots, *c.analysis);
  if (active) {
    SbrHfGenerate(c.rowsRe + kSbrHfAdjOffset, c.rowsIm + kSbrHfAdjOffset, c.tables.rate, data, c.generator,
                  ChosenBody());
    if (c.hfAdjust)
      SbrHfAdjust(c.tables, header, data, c.rowsRe + kSbrHfAdjOffset, c.rowsIm + kSbrHfAdjOffset, ChosenBody());
    return;
  }
  for (int r = kSbrHfAdjOffset; r < kSbrQmfRows; ++r) {
    std::memset(c.rowsRe[r] + 32, 0, sizeof(float) * 32);
    std::memset(c.rowsIm[r] + 32, 0, sizeof(float) * 32);
  }
}

void SbrChannelSynthesise(SbrChannel& c, float* output) {
  QmfRunSynthesis(c.rowsRe + kSbrHfAdjOffset, c.rowsIm + kSbrHfAdjOffset, output, *c.synthesis);
  float* re[kSbrQmfRows];
  float* im[kSbrQmfRows];
  for (int r = 0; r < kSbrQmfRows; ++r) {
    re[r] = c.rowsRe[(r + c.slots) % kSbrQmfRows];
    im[r] = c.rowsIm[(r + c.slots) % kSbrQmfRows];
  }
  std::memcpy(c.rowsRe, re, sizeof re);
  std::memcpy(c.rowsIm, im, sizeof im);
}

}  // namespace

SbrChannel::~SbrChannel() {
  QmfBankDestroy(&analysis);
  QmfBankDestroy(&synthesis);
}

SbrDecoder::~SbrDecoder() {
  for (Slot& s : slots) delete s.channel;
  PsDecDestroy(&ps);
}

void SbrConfigSetPsUpmix(SbrConfig& config, int32_t value) { config.words[15] = static_cast<float>(value); }

SbrDecoder* SbrDecCreate(int32_t coreRate, int32_t coreFrameLength, const SbrConfig& config) {
  if (coreRate > 48000 || coreRate < 8000) return nullptr;
  SbrDecoder* dec = new (std::nothrow) SbrDecoder();
  if (!dec) return nullptr;
  dec->config = config;
  if (PsDecCreate(&dec->ps, kSbrTimeSlots * 2, 64)) {
    delete dec;
    return nullptr;
  }
  for (SbrDecoder::Slot& s : dec->slots) {
    s.coreRate = coreRate;
    s.coreFrameLength = coreFrameLength;
    s.channel = SbrChannelCreate(coreRate, coreFrameLength, config);
    if (!s.channel) {
      delete dec;
      return nullptr;
    }
  }
  return dec;
}

void SbrDecDestroy(SbrDecoder* decoder) { delete decoder; }

int32_t SbrDecOutputChannels(const SbrDecoder& dec, int32_t elementChannels) {
  return elementChannels == 1 && Word(dec.config, 15) ? 2 : elementChannels;
}

float SbrDecRateRatio(const SbrDecoder& dec) {
  const SbrChannel& c = *dec.slots[0].channel;
  return static_cast<float>(c.upsampling) / static_cast<float>(c.d);
}

int32_t SbrDecPsActive(const SbrDecoder& dec) { return dec.header.extensionStatus == 3 ? 1 : 0; }

namespace {

const ErrorRecord* TryResetTables(SbrChannel& c, SbrHeader& header, SbrFrameData& data) {
  c.tablesValid = false;
  const int32_t oldKx = c.synthesis->lo;
  SbrFreqTables& t = c.tables;
  if (const ErrorRecord* e = SbrDeriveTables(t, header, 64, c.outputRate * c.d)) return e;
  c.synthesis->lo = t.kx;
  c.synthesis->hi = t.k2 < 64 / c.d ? t.k2 : 64 / c.d;
  c.analysis->lo = 0;
  c.analysis->hi = t.kx;
  data.nLow = t.nLow;
  data.nHigh = t.nHigh;
  data.nQ = t.nQ;
  data.nInvf = t.nQ;
  data.resOffset = 2 * t.nLow - t.nHigh;
  if (oldKx < t.kx) {
    // high-band content of the previous frame must not enter the new low band
    auto clear = [&](int row) {
      std::memset(c.rowsRe[row] + oldKx, 0, sizeof(float) * (t.kx - oldKx));
      std::memset(c.rowsIm[row] + oldKx, 0, sizeof(float) * (t.kx - oldKx));
    };
    clear(0);
    clear(1);
    int from = 2 + 2 * (data.prevLastBorder - kSbrTimeSlots);
    if (from < 2) from = 2;
    for (int r = from; r < kSbrQmfRows; ++r) clear(r);
  }
  if (const ErrorRecord* e = SbrBuildPatches(c.generator, t, c.outputRate * c.d, 64)) return e;
  if (const ErrorRecord* e = SbrBuildLimiterTable(t, c.generator, header.limiterBands)) return e;
  c.tablesValid = true;
  return nullptr;
}

// A header that changes only the limiter band count rebuilds the limiter table alone; a
// count the table cannot take leaves the older one in use.
void RebuildLimiterTables(SbrDecoder& dec, int32_t oldLimiterBands) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool failed = false;
    for (SbrDecoder::Slot& slot : dec.slots) {
      SbrChannel& c = *slot.channel;
      if (c.tablesValid && SbrBuildLimiterTable(c.tables, c.generator, dec.header.limiterBands)) failed = true;
    }
    if (!failed) return;
    dec.header.limiterBands = oldLimiterBands;
  }
  for (SbrDecoder::Slot& slot : dec.slots) slot.channel->tablesValid = false;
}

}  // namespace

const ErrorRecord* SbrResetTables(SbrChannel& c, SbrHeader& header, SbrFrameData& data) {
  // a refused header leaves the tables as they were, so the older header's retry starts from
  // them (the sinusoid flags are realigned from the band count in use, not the refused one)
  const SbrFreqTables before = c.tables;
  const ErrorRecord* e = TryResetTables(c, header, data);
  if (e) c.tables = before;
  return e;
}

int32_t SbrDecParse(SbrDecoder& dec, const SbrPayload& payload) {
  SbrHeader& h = dec.header;
  SbrBitReader br;
  const int32_t bits = payload.byteCount * 8;
  br.Start(payload.bytes, bits);
  br.Skip(4);  // the first byte holds only the four bits after extension_type
  if (payload.type == 14 || Word(dec.config, 6)) {
    const int32_t count = bits - 4 < 11 ? 0 : bits - 14;
    if (!SbrCheckCrc(br, count)) {
      h.frameError = 1;
      return 0;
    }
  }
  if (br.Read(1)) {  // bs_header_flag
    const bool hadHeader = dec.state == 1;
    const SbrHeader saved = h;
    if (SbrReadHeader(h, br, hadHeader)) {
      bool failed = false;
      for (SbrDecoder::Slot& slot : dec.slots)
        failed = SbrResetTables(*slot.channel, h, slot.data) != nullptr || failed;
      if (failed && hadHeader) {
        // the older header stays in use; a master table the refused one overwrote is rebuilt
        const int32_t masterReset = h.masterReset;
        h = saved;
        h.masterReset = masterReset;
        failed = false;
        for (SbrDecoder::Slot& slot : dec.slots)
          failed = SbrResetTables(*slot.channel, h, slot.data) != nullptr || failed;
      }
      if (failed) dec.state = 0;
    } else if (h.limiterBands != saved.limiterBands) {
      RebuildLimiterTables(dec, saved.limiterBands);
    }
    if (!dec.slots[0].channel->tablesValid || !dec.slots[1].channel->tablesValid) return kStatusTablesInvalid;
    dec.state = 1;
  }
  if (dec.state != 1) return 0;
  int ok;
  if (payload.kind == 0)
    ok = SbrReadSingle(h, dec.slots[0].data, br, dec.ps);
  else if (payload.kind == 2)
    ok = SbrReadPair(h, dec.slots[0].data, dec.slots[1].data, br);
  else
    return kStatusBadKind;
  if (!ok) {
    h.frameError = 1;
    return 0;
  }
  const int32_t used = (br.consumed() + 7) / 8 * 8;
  if (used != bits) h.frameError = 1;
  return 0;
}

int32_t SbrDecApply(SbrDecoder& dec, const SbrPayload& payload, float* const* planes) {
  SbrHeader& h = dec.header;
  const int n = payload.kind == 2 ? 2 : 1;
  int32_t status = 0;
  if (payload.byteCount == 0) {
    if (dec.state == 1) h.frameError = 1;
  } else if (payload.storedCount < 1) {
    dec.state = 0;
  } else {
    status = SbrDecParse(dec, payload);
    if (status != 0) {
      dec.state = 0;
      if (status != kStatusTablesInvalid) h.frameError = 1;
    }
  }
  const bool active = dec.state == 1;
  const bool psOn = h.extensionStatus == 3 && n == 1;
  if (active) {
    if (n == 2)
      SbrDecodeFrameData(h, dec.slots[0].data, dec.slots[0].prev, &dec.slots[1].data, &dec.slots[1].prev);
    else
      SbrDecodeFrameData(h, dec.slots[0].data, dec.slots[0].prev, nullptr, nullptr);
  }
  // without usable ps_data() (SBR inactive too) the held indices make one envelope over the
  // frame; the last frame's envelopes must not be replayed
  if (psOn) {
    if (!active || h.frameError) dec.ps->dataAvailable = 0;
    PsDecDecodeIndices(*dec.ps);
  }
  if (planes) {
    for (int c = 0; c < n; ++c) SbrChannelProcess(*dec.slots[c].channel, planes[c], h, dec.slots[c].data, active);
  }
  const int m = SbrDecOutputChannels(dec, n);
  SbrChannel& left = *dec.slots[0].channel;
  SbrChannel& right = *dec.slots[1].channel;
  // bands below kx of the rows that start the next frame, as HF generation must see them
  float keptRe[2][64], keptIm[2][64];
  const int kx = left.synthesis->lo < 64 ? left.synthesis->lo : 64;
  if (planes && psOn) {
    for (int r = 0; r < 2; ++r) {
      std::memcpy(keptRe[r], left.rowsRe[left.slots + r], sizeof(float) * kx);
      std::memcpy(keptIm[r], left.rowsIm[left.slots + r], sizeof(float) * kx);
    }
    PsDecApply(*dec.ps, left.rowsRe + kSbrHfAdjOffset, left.rowsIm + kSbrHfAdjOffset, right.rowsRe + kSbrHfAdjOffset,
               right.rowsIm + kSbrHfAdjOffset, ChosenBody());
    right.synthesis->lo = left.synthesis->lo;
    right.synthesis->hi = left.synthesis->hi;
  } else if (planes && n == 1 && m == 2) {
    // what a hybrid analysis of this frame would leave, so PS can start in a later frame
    HybridFilterbank& hybrid = *dec.ps->hybrid;
    for (int b = 0; b < hybrid.bands; ++b)
      for (int j = 0; j < kHybridHistory; ++j) {
        const int row = kSbrHfAdjOffset + left.slots - 6 + j;
        hybrid.historyRe[b][j] = left.rowsRe[row][b];
        hybrid.historyIm[b][j] = left.rowsIm[row][b];
      }
  }
  // each output channel's bank straight into its plane (the core samples there are taken)
  if (planes) {
    for (int i = 0; i < m; ++i) {
      const bool own = i < n || psOn;
      SbrChannel& src = *dec.slots[own ? i : 0].channel;
      if (own) {
        SbrChannelSynthesise(src, planes[i]);
      } else {
        // a mono element upmixed without parametric stereo puts out channel 0 again; channel
        // 1's bank follows channel 0's so that PS starting later continues without a step
        *right.synthesis = *left.synthesis;
        std::memcpy(planes[i], planes[0], sizeof(float) * static_cast<size_t>(src.outputFrameLength));
      }
    }
  }
  if (planes && psOn) {
    for (int r = 0; r < 2; ++r) {
      std::memcpy(left.rowsRe[r], keptRe[r], sizeof(float) * kx);
      std::memcpy(left.rowsIm[r], keptIm[r], sizeof(float) * kx);
    }
  }
  return status;
}

}  // namespace aacdec
