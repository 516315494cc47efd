// Small digest and encoding functions of the foundation library: Base64, three CRC-32 forms,
// byte-order swaps and MD5 as hexadecimal text. Free functions without state.
#pragma once

#include <cstdint>
#include <string>

namespace lumetra::math {

// Decodes the standard Base64 alphabet; stops at the first "=" or other non-alphabet character
// (white space included). Never throws.
std::string Base64Decode(const std::string& text);
// Standard Base64 with "=" padding.
std::string Base64Encode(const unsigned char* bytes, unsigned count);

// One raw update step of the reflected CRC-32 (no initial value, no final inversion); the
// result is also stored through crc.
uint32_t crc32(const unsigned char* bytes, int length, uint32_t& crc);
// crc32 from 0 over the whole file, without inversion; 0 when the file cannot be opened.
uint32_t crc32_file(const std::wstring& path);
// The bit-serial Ethernet CRC: the standard CRC-32 of the data with its four bytes reversed.
uint32_t crc32_ethernet(const unsigned char* bytes, int length);

// Swap the bytes of the variable in place and return the swapped value.
int16_t endian2(int16_t& value);
int32_t endian4(int32_t& value);
uint32_t endian4(uint32_t& value);
double endian8(double& value);
int64_t endian8(int64_t& value);

// MD5 as 32 lower-case hexadecimal digits.
std::string md5(const std::string& bytes);
std::string md5(const unsigned char* bytes, int length);
// MD5 of a whole file; throws lumetra::err::CException when the file is missing.
std::string md5(const std::wstring& path);

}  // namespace lumetra::math
