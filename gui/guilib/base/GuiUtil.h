// The conversions at every narrow/wide edge of the skin engine, three small string helpers and
// the one reader of skin files.
// Wide strings hold UTF-32 here; the converters follow the lenient rules of the standard's
// reference conversion: illegal UTF-8 stops a conversion (illegal source), a sequence cut off
// by the end stops it (source exhausted), and the whole-string forms then give an empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace GuiLib {

enum class ConversionResult { Done, SourceExhausted, TargetExhausted, SourceIllegal };

// Each advances the pointers past what it converted. A code point above U+10FFFF becomes
// U+FFFD and makes the result SourceIllegal while the conversion goes on.
ConversionResult ConvertUtf32ToUtf8(const char32_t*& src, const char32_t* srcEnd, char*& dst, char* dstEnd);
ConversionResult ConvertUtf8ToUtf32(const char*& src, const char* srcEnd, char32_t*& dst, char32_t* dstEnd);
// A surrogate pair becomes one code point; an unpaired low surrogate is carried through; a
// high surrogate as the last unit is SourceExhausted.
ConversionResult ConvertUtf16ToUtf32(const char16_t*& src, const char16_t* srcEnd, char32_t*& dst, char32_t* dstEnd);
ConversionResult ConvertUtf32ToUtf16(const char32_t*& src, const char32_t* srcEnd, char16_t*& dst, char16_t* dstEnd);

// Whole strings: the converted text when the conversion is done, else an empty string.
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
std::wstring Utf8ToWide(const char* text, size_t length);

// Decimal text in a buffer that the next call overwrites.
const wchar_t* GuiIntToString(int32_t n);
const wchar_t* GuiUintToString(uint32_t n);

// value held to low..high. A skin attribute outside its bounds would make work or sizes without
// end (a frame count of two billion, a font two billion pixels high); one held is written to the
// debugger output under its name.
int32_t GuiHoldTo(const wchar_t* name, int32_t value, int32_t low, int32_t high);

// dir + "/" + file, or file alone when dir is empty.
std::wstring GuiJoinPath(const std::wstring& dir, const std::wstring& file);

// fopen of a wide path (converted to UTF-8); null when it cannot be opened.
FILE* GuiOpenFile(const std::wstring& path, const char* mode);

// The most bytes one file of a skin may hold (fonts are the largest).
constexpr size_t kMaxSkinFileBytes = size_t(32) << 20;

enum class GuiFileRead { kDone, kMissing, kRefused };
// Reads a whole file, in binary. With a folder, file is named relative to it (dir + "/" + file)
// and must lie inside it once every link and ".." is resolved; without one, file is a path as
// given. Only a regular file of at most limit bytes is read: a device, FIFO or socket is refused
// before any read, so none can block or run on. A refusal is written to the debugger output; a
// file that cannot be opened is kMissing, and says nothing.
GuiFileRead GuiReadFileIn(const std::wstring& dir, const std::wstring& file, std::string& bytes,
                          size_t limit = kMaxSkinFileBytes);
// GuiReadFileIn of a path as given; false unless it was read.
bool GuiReadFile(const std::wstring& path, std::string& bytes);

// Why a skin, or a part of one, was refused: written to the debugger output and kept as this
// thread's latest problem, so that the one who loads the skin can tell the user why it failed.
void GuiReportSkinProblem(const std::wstring& problem);
// The latest problem reported on this thread since the last take, or empty; forgets it.
std::wstring GuiTakeSkinProblem();

// The host's check that the program was asked to end; null, the default, never ends. Set from
// any thread.
void SetSkinLoadEndCheck(bool (*ended)());
// Whether a skin's load must stop now: each of its steps (reading, includes, macros, the build,
// every image's decode) asks as it goes, and gives up with kSkinLoadStopReason as the problem.
bool SkinLoadEnded();
extern const wchar_t kSkinLoadStopReason[];

}  // namespace GuiLib
