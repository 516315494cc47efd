/* The C interface of the AAC decoder core: one instance per stream, fed with bytes and asked
 * for one decoded frame at a time. Usable from C and C++; every field is a signed 32-bit word
 * so the record layouts are the same for every caller. */
#ifndef LUMETRA_DEDUDUDIZIZ_AACDEC_H
#define LUMETRA_DEDUDUDIZIZ_AACDEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque instance; the first word of the record is the magic below. */
typedef struct AacDecInstance* AacDecHandle;

#define AACDEC_MAGIC 0xcaacdc37u

/* API result codes. */
enum AacDecResult {
  AACDEC_OK = 0,
  AACDEC_ERR_DECODE = 0x1100,           /* bad or unsupported syntax, CRC mismatch, ... */
  AACDEC_ERR_HANDLE = 0x1101,           /* bad handle or argument */
  AACDEC_ERR_MEMORY = 0x1102,           /* out of memory */
  AACDEC_ERR_PARAMETER = 0x1103,        /* a parameter outside its range */
  AACDEC_ERR_OUTPUT_TOO_SMALL = 0x1104, /* AacDecOutput.missing holds the shortfall */
  AACDEC_ERR_NEED_INPUT = 0x1105,       /* fill more bytes and call again */
  AACDEC_ERR_END_OF_STREAM = 0x1106,    /* input ended and is exhausted */
  AACDEC_ERR_MODE = 0x1107              /* bad output mode or input flags */
};

/* AacDecOutputMode */
enum AacDecOutputMode {
  AACDEC_OUTPUT_PCM16 = 0, /* interleaved signed 16-bit */
  AACDEC_OUTPUT_FLOAT = 1, /* interleaved 32-bit float, -1.0 .. +1.0 */
  AACDEC_OUTPUT_PCM24 = 2  /* interleaved packed signed 24-bit, least significant byte first */
};

/* AacDecStatus */
enum AacDecStatus {
  AACDEC_STATUS_NONE = 0,
  AACDEC_STATUS_FIRST_FRAME = 1,
  AACDEC_STATUS_DECODING = 2,
  AACDEC_STATUS_FRAME_FAILED = 3,
  AACDEC_STATUS_END_OF_INPUT = 4,
  AACDEC_STATUS_END_OF_STREAM = 5
};

/* AacDecTransport */
enum AacDecTransport {
  AACDEC_TRANSPORT_AUTO = 0,
  AACDEC_TRANSPORT_RAW = 1,
  AACDEC_TRANSPORT_ADIF = 2,
  AACDEC_TRANSPORT_ADTS = 3,
  AACDEC_TRANSPORT_LATM = 4,
  AACDEC_TRANSPORT_LOAS = 5
};

/* AacDecChannelMode */
enum AacDecChannelMode {
  AACDEC_CHANNELS_UNDEFINED = 0,
  AACDEC_CHANNELS_MONO = 1,
  AACDEC_CHANNELS_STEREO = 2,
  AACDEC_CHANNELS_PARAMETRIC_STEREO = 3,
  AACDEC_CHANNELS_DUAL = 4,
  AACDEC_CHANNELS_4_2CPE = 5,
  AACDEC_CHANNELS_4_MPEG = 6,
  AACDEC_CHANNELS_5 = 7,
  AACDEC_CHANNELS_5_1 = 8,
  AACDEC_CHANNELS_6_1 = 9,
  AACDEC_CHANNELS_7_1 = 10
};

/* Kinds of out-of-band configuration for AacDecSetDecoderConfig. */
enum AacDecConfigKind {
  AACDEC_CONFIG_STREAM_MUX = 1,           /* LATM StreamMuxConfig */
  AACDEC_CONFIG_AUDIO_SPECIFIC = 2,       /* AudioSpecificConfig */
  AACDEC_CONFIG_DECODER_CONFIG_DESCR = 3, /* MPEG-4 DecoderConfigDescriptor + DecSpecificInfo */
  AACDEC_CONFIG_DEC_SPECIFIC_INFO = 4     /* DecSpecificInfo */
};

/* Frames of each channel by which the peak limiter delays the output; the end of the stream
   flushes them as a last frame of that many. */
#define AACDEC_LIMITER_DELAY 64

/* The parameter block: 13 words, read by AacDecConfigure. */
typedef struct AacDecParams {
  int32_t concealment;       /* 0: non-zero conceals damaged frames (output one frame behind) */
  int32_t limiter;           /* 1: non-zero runs the peak limiter */
  int32_t sbrLowPower;       /* 2 */
  int32_t implicitSbr;       /* 3: core rates up to 31999 Hz decode with SBR */
  int32_t sbrDownsampleRate; /* 4 */
  int32_t adtsCrcAlways;     /* 5: every ADTS header is read as carrying crc_check */
  int32_t disablePns;        /* 6: a noise band is a decode error */
  int32_t reserved7;         /* 7: not read */
  int32_t reserved8;         /* 8: not read */
  int32_t channelElements;   /* 9: 2..8 */
  int32_t lfeElements;       /* 10: 0..1 */
  int32_t downmix;           /* 11: 0 none, 1 mono, 2 stereo */
  int32_t downmixMatrix;     /* 12: 0..3 */
} AacDecParams;

typedef struct AacDecProgramInfo {
  int32_t valid;
  int32_t sampleRate;
  int32_t frameSize;
  int32_t decodedChannels;
  int32_t outputChannels;
  int32_t sbrPresent;
  int32_t coreSampleRate;
  int32_t programChannels;
  int32_t channelMode; /* AacDecChannelMode */
  int32_t frontChannels;
  int32_t sideChannels;
  int32_t backChannels;
  int32_t lfeChannels;
  int32_t objectType; /* 0x200 + profile (MPEG-2), 0x400 + object type (MPEG-4), -1, 0 */
} AacDecProgramInfo;

#define AACDEC_MAX_PROGRAMS 16

typedef struct AacDecStreamInfo {
  int32_t status;    /* AacDecStatus */
  int32_t transport; /* AacDecTransport; may be written before the first decode */
  int32_t bitRate;
  int32_t programCount;
  int32_t currentProgram;
  AacDecProgramInfo programs[AACDEC_MAX_PROGRAMS];
} AacDecStreamInfo;

typedef struct AacDecInput {
  int32_t size;   /* in: bytes offered */
  int32_t offset; /* in: 0 for AacDecFill; bits to skip for AacDecSetDecoderConfig */
  int32_t used;   /* out: bytes taken */
} AacDecInput;

typedef struct AacDecOutput {
  int32_t capacity; /* in: bytes the output buffer holds */
  int32_t written;  /* out: bytes of samples written */
  int32_t missing;  /* out: shortfall when the buffer was too small, else 0 */
} AacDecOutput;

typedef struct AacDecAncillarySegment {
  int32_t tag;    /* element_instance_tag of the data stream element */
  int32_t offset; /* offset of the segment in the caller's buffer */
  int32_t length; /* bytes */
} AacDecAncillarySegment;

#define AACDEC_MAX_ANCILLARY_SEGMENTS 16

typedef struct AacDecAncillary {
  int32_t capacity;     /* in: bytes of the buffer */
  int32_t written;      /* out: bytes stored */
  int32_t dropped;      /* out: bytes that did not fit */
  int32_t segmentCount; /* out */
  AacDecAncillarySegment segments[AACDEC_MAX_ANCILLARY_SEGMENTS];
} AacDecAncillary;

/* Opens an instance with default parameters; maxChannels above 8 gives 0x1103. */
int32_t AacDecOpen(AacDecHandle* handle, int32_t mode, int32_t maxChannels);
/* Opens an instance with the given 13 parameter words. */
int32_t AacDecOpenEx(AacDecHandle* handle, int32_t mode, AacDecParams params);
/* Applies the parameter block (AacDecGetParams) to the instance. */
int32_t AacDecConfigure(AacDecHandle handle);
/* Frees the instance and sets the caller's variable to null. */
void AacDecClose(AacDecHandle* handle);
AacDecStreamInfo* AacDecGetStreamInfo(AacDecHandle handle);
AacDecParams* AacDecGetParams(AacDecHandle handle);
/* Out-of-band configuration (kind: AacDecConfigKind); a non-zero transport becomes the stream's. */
int32_t AacDecSetDecoderConfig(AacDecHandle handle, const uint8_t* bytes, AacDecInput* input, int32_t kind,
                               int32_t latmInBand, int32_t transport);
/* The version text "2.1.0 sbr: 1.3 / Jan 14 2008"; constant, shared by all instances. */
const char* AacDecGetVersion(void);
/* Offers input bytes (input->used says how many were taken); size 0 signals the end of input.
   RAW and LATM input carries no frame boundaries of its own: offer exactly one access unit per
   call (as an MP4 sample or an AudioMuxElement arrives). After a damaged unit the decoder drops
   what it holds, so the next call's unit decodes; pieces of other sizes decode while the data
   are sound but may lose the rest of the stream after damage. */
int32_t AacDecFill(AacDecHandle handle, const uint8_t* bytes, AacDecInput* input);
/* Decodes one frame into output (may be null); data stream elements go to ancBuffer/ancillary. */
int32_t AacDecDecodeFrame(AacDecHandle handle, void* output, AacDecOutput* outInfo, uint8_t* ancBuffer,
                          AacDecAncillary* ancillary);
/* Maps an internal result code to an API code. */
int32_t AacDecMapError(int32_t internalCode);

#ifdef __cplusplus
}
#endif

#endif
