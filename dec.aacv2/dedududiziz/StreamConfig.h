// Stream configuration: AudioSpecificConfig, the LATM mux configuration, the ADIF header and
// program_config_element(), and the program records derived from them.
#pragma once

#include <cstdint>

#include "dec.aacv2/dedududiziz/BitReader.h"
#include "dec.aacv2/dedududiziz/Crc.h"

namespace aacdec {

// Holds the records that the configuration readers fill and the functions that read, check and
// apply them. The records nest by value: a mux store contains streams, each with an
// AudioSpecificConfig that contains a GASpecificConfig and its program element, so assigning a
// store copies the whole configuration. A reader fills a store first; DeriveProgramInfo and
// ApplyProgram then carry it into the stream state and the decoder.
struct StreamState;
struct DecoderCore;

struct ProgramConfigRecord {
  int32_t element_instance_tag = 0;
  int32_t object_type = 0;
  int32_t sampling_frequency_index = 0;
  // Entries up to count are in use. channels counts a pair as two, so it can exceed count.
  struct List {
    int32_t count = 0;
    int32_t is_cpe[16] = {};
    int32_t tag[16] = {};
    int32_t channels = 0;
  } front, side, back;
  int32_t num_lfe = 0;
  int32_t lfe_tag[4] = {};
  int32_t num_assoc_data = 0;
  int32_t assoc_data_tag[8] = {};
  int32_t num_valid_cc = 0;
  int32_t cc_is_ind_sw[16] = {};
  int32_t cc_tag[16] = {};
  int32_t mono_mixdown_present = 0, mono_mixdown_element = 0;
  int32_t stereo_mixdown_present = 0, stereo_mixdown_element = 0;
  int32_t matrix_mixdown_idx_present = 0, matrix_mixdown_idx = 0, pseudo_surround_enable = 0;
  uint8_t comment[64] = {};
  // Length given in the stream, up to 255, which can be more than the 64 bytes stored.
  int32_t comment_length = 0;
  // Set by a complete read and cleared by an overrun or by a failed CheckProgramElements.
  int32_t valid = 0;

  // Includes LFE channels but not coupling channels.
  int32_t channelTotal() const { return front.channels + side.channels + back.channels + num_lfe; }
};

struct GaSpecificConfig {
  int32_t frameLengthFlag = 0;
  int32_t dependsOnCoreCoder = 0;
  int32_t coreCoderDelay = 0;
  int32_t extensionFlag = 0;
  ProgramConfigRecord pce;
};

struct AscRecord {
  int32_t objectType = 0;
  int32_t samplingIndex = 0;
  int32_t samplingRate = 0;
  int32_t extensionObjectType = 0;
  int32_t extensionSamplingIndex = 0;
  int32_t extensionSamplingRate = 0;
  // For both flags -1 means not signalled, which differs from 0, ruled out.
  int32_t sbrPresent = -1;
  int32_t psPresent = -1;
  int32_t channelConfiguration = 0;
  int32_t frameLength = 1024;
  GaSpecificConfig ga;
};

struct StreamConfigRecord {
  int32_t frameLengthType = 0;
  int32_t latmBufferFullness = 0;
  int32_t streamIndex = 0;
  // Payload size of the current frame, rewritten by each ReadAudioMuxElement.
  int32_t payloadLengthBits = 0;
  AscRecord asc;
};

struct MuxConfigStore {
  // Non-zero when each AudioMuxElement starts with a useSameStreamMux bit and may carry its own
  // configuration.
  uint8_t inBand = 1;
  uint8_t configRead = 0;
  int32_t useSameStreamMux = 0;
  int32_t audioMuxVersion = 0;
  int32_t allStreamsSameTimeFraming = 0;
  // The actual count, not the count minus one that the bitstream holds.
  int32_t numSubFrames = 1;
  int32_t numPrograms = 1;
  int32_t numLayers[16] = {1};
  int32_t useSameConfig = 0;
  int32_t otherDataPresent = 0;
  int32_t otherDataLenBits = 0;
  int32_t crcCheckPresent = 0;
  int32_t crcCheckSum = 0;
  int32_t averageBitRate = 0;
  // Sixteen programs of eight layers: program p, layer l is at 8 * p + l.
  StreamConfigRecord streams[128];
};

struct AdifHeaderRecord {
  int32_t idPresent = 0;
  int32_t originalCopy = 0;
  int32_t home = 0;
  int32_t bitstreamType = 0;
  int32_t bitrate = 0;
  // As coded in the header, one less than the number of elements.
  int32_t numPce = 0;
  // Tag of the first element, which becomes the current program.
  int32_t firstTag = 0;
};

int32_t ReadAudioSpecificConfig(AscRecord& asc, BitReader& br, int64_t bitsAvailable);
int32_t ReadGaSpecificConfig(GaSpecificConfig& ga, BitReader& br, int32_t channelConfiguration, int32_t objectType);
int32_t ReadProgramConfigElement(ProgramConfigRecord& pce, BitReader& br, CrcEngine* crc, int64_t startPosition);

// kind takes the values of AacDecConfigKind; others return kErrConfigKind.
int32_t ReadDecoderConfig(MuxConfigStore& store, BitReader& br, int32_t kind);
int32_t ReadStreamMuxConfig(MuxConfigStore& store, BitReader& br);
// scratch (may be null) takes a new StreamMuxConfig first, so a frame cut short cannot replace
// a good configuration with a half-read one.
int32_t ReadAudioMuxElement(MuxConfigStore& store, BitReader& br, bool& configRead, MuxConfigStore* scratch);
// Call it behind the payload, where the other data lies.
int32_t SkipOtherData(const MuxConfigStore& store, BitReader& br);
bool ReadAdifHeader(DecoderCore& core, StreamState& state, BitReader& br);
void FillProgramFromPce(const ProgramConfigRecord& pce, StreamState& state, int index, int32_t mpegVersion,
                        int32_t& rc);

int32_t CheckProgramElements(ProgramConfigRecord& pce, const int32_t (*found)[2], int foundCount);
bool ProgramHasSingle(const ProgramConfigRecord& pce, int32_t tag);
bool ProgramHasPair(const ProgramConfigRecord& pce, int32_t tag);
bool ProgramHasLfe(const ProgramConfigRecord& pce, int32_t tag);
bool ProgramConfigDiffers(const ProgramConfigRecord& a, const ProgramConfigRecord& b);

void DeriveProgramInfo(const MuxConfigStore& store, StreamState& state, bool implicitSbr, int32_t sbrDownsampleRate,
                       int32_t downmix);
void ApplyProgram(DecoderCore& core, const MuxConfigStore& store, int program);

}  // namespace aacdec
