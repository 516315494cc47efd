// The decoder's result codes and its generic error record. Internal codes start at 0x1001;
// the C interface maps them to its API codes (AacDecMapError).
#pragma once

#include <cstdint>

namespace aacdec {

enum : int32_t {
  kOk = 0,
  kErrNoMemory = 0x1001,          // an object could not be made
  kErrEndOfStream = 0x1002,       // the input ended and what is left is not a whole frame
  kErrNeedInput = 0x1003,         // more input needed
  kErrUnsupported = 0x1004,       // a syntax feature the decoder does not support
  kErrCrc = 0x1005,               // CRC mismatch
  kErrReservedCodebook = 0x1007,  // a section of codebook 12
  kErrPredictorReset = 0x1008,    // predictor_reset_group_number outside 1..30
  kErrPulse = 0x1009,             // pulse position outside the window
  kErrSection = 0x100b,           // a section runs past max_sfb
  kErrEscape = 0x100c,            // escape sequence too long or too large
  kErrSamplingIndex = 0x100d,     // bad sampling index in a PCE
  kErrMsReserved = 0x100e,        // ms_mask_present 3
  kErrSyntax = 0x100f,            // syntax or configuration mismatch
  kErrConfigKind = 0x1012,        // unknown configuration kind
  kErrObjectType = 0x1013,        // unsupported object type
  kErrDescriptor = 0x1015,        // bad descriptor tag/type, or SBR rate ratio
  kErrProgramElements = 0x1017,   // program elements missing from the raw data block
  kErrOutputTooSmall = 0x1018,    // the caller's buffer cannot take the frame
  kErrPnsDisabled = 0x101a,       // a noise band while PNS is switched off
};

// The generic error record that creation and table-building functions return on failure
// (and nothing, a null pointer, on success).
struct ErrorRecord {
  const char* source;
  int line;
  const char* name;
  const char* text;
};

inline const ErrorRecord kGenericError = {"..\\dedududiziz\\errorhnd.h", 0, "genericError", "generic Error"};

}  // namespace aacdec
