// Tests of the image part of GDI+, of icon resources and of memory streams. Every image is made
// here: PNG and JPEG with libpng and libjpeg, BMP byte by byte; they are read from real files
// and from streams.
#include <win/cursor.h>
#include <win/gdi.h>
#include <win/gdiplus.h>
#include <win/resource.h>

#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <png.h>

using namespace Gdiplus;

namespace {

// Three bytes in red, green, blue order, the same order that DecodeJpeg gives and Near compares.
struct Rgb {
  BYTE r, g, b;
};
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
constexpr Rgb kQuads[4] = {kRed, kGreen, kBlue, kWhite};
// Equal channels let the grey writers take a sample from r alone. The steps of 85 are far wider
// than the tolerance of 24 used in CheckImage, so neighbouring greys can't be mistaken for each
// other.
constexpr Rgb kGreys[4] = {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}};
constexpr Rgb kChecker[4] = {kRed, kBlue, kBlue, kRed};  // two colours, for 1-bit images

// The test picture: four quadrants (top-left, top-right, bottom-left, bottom-right) of one
// colour each; 32 x 32 puts each quadrant in a JPEG block of its own, so colours survive.
constexpr int kSide = 32;
// Gives row times two plus column, so the result indexes the four-colour arrays. The halves round
// down, so an odd size gives the extra column or row to the right or bottom: at 5 x 3, x = 2 and y
// = 1 already fall in quadrant 3.
int QuadOf(int x, int y, int w, int h) { return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0); }

// ---- writers ----------------------------------------------------------------------------------
void PngWrite(png_structp png, png_bytep data, size_t size) {
  // The pointer is the address of the string that MakePng gave to png_set_write_fn. libpng hands
  // over the file in pieces, so each call appends and must not replace.
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), size);
}
// A string has nothing to flush, but the callback must exist: given a null one, libpng falls back
// to its own, which treats the I/O pointer as a FILE.
void PngFlush(png_structp) {}

// colourType: PNG_COLOR_TYPE_RGB, _RGBA (bottom-right quadrant fully transparent), _GRAY,
// _PALETTE; depth 8 or 16; interlaced or not.
std::string MakePng(int colourType, int depth, bool interlaced, const Rgb (&quads)[4], int w = kSide, int h = kSide) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "";
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, colourType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[4];
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    // Palette entry i is the colour of quadrant i, so a pixel's index is simply its QuadOf value.
    for (int i = 0; i < 4; ++i) palette[i] = {quads[i].r, quads[i].g, quads[i].b};
    // The palette has to be set before png_write_info, which is the call that writes the chunks
    // ahead of the pixels.
    png_set_PLTE(png, info, palette, 4);
  }
  png_write_info(png, info);
  int channels = colourType == PNG_COLOR_TYPE_RGB ? 3 : colourType == PNG_COLOR_TYPE_RGBA ? 4 : 1;
  // Holds for depths 8 and 16. A smaller depth would give 0 bytes per sample and an empty row.
  int bytesPer = depth / 8;
  std::vector<BYTE> row(static_cast<size_t>(w * channels * bytesPer));
  // Gives 7 passes for Adam7 and 1 otherwise. libpng picks the pixels that belong to a pass by
  // itself, so the whole picture is handed over again in each one.
  int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int q = QuadOf(x, y, w, h);
        // The fourth value is the alpha, which reaches the file just for RGBA, where channels is
        // 4. Grey writes v[0] alone, hence the need for equal channels in its colours.
        BYTE v[4] = {quads[q].r, quads[q].g, quads[q].b, static_cast<BYTE>(q == 3 ? 0 : 255)};
        if (colourType == PNG_COLOR_TYPE_PALETTE) v[0] = static_cast<BYTE>(q);
        // For 16 bits both bytes of a sample get the same value, so 85 (0x55) becomes 0x5555. That
        // is the exact 16-bit equivalent, and the byte order doesn't matter.
        for (int c = 0; c < channels; ++c)
          for (int b = 0; b < bytesPer; ++b) row[static_cast<size_t>((x * channels + c) * bytesPer + b)] = v[c];
      }
      png_write_row(png, row.data());
    }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The manager must stay the first member: libjpeg hands back a pointer to it, and JpegTestFail
// casts that to the whole struct to reach the jump buffer.
struct JpegTestError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
// libjpeg requires that error_exit doesn't return. Its default ends the process; jumping back to
// the setjmp of the caller turns a bad image into an ordinary failure result.
void JpegTestFail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegTestError*>(c->err)->jump, 1); }

// RGB pixels (rows top-down) at libjpeg's defaults; grey when components is 1.
std::string EncodeJpeg(const std::vector<BYTE>& pixels, int w, int h, int components) {
  jpeg_compress_struct cinfo;
  JpegTestError error;
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegTestFail;
  unsigned char* data = nullptr;
  unsigned long size = 0;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(data);
    return "";
  }
  jpeg_create_compress(&cinfo);
  // With a null pointer and size 0, libjpeg allocates the buffer with malloc and enlarges it as
  // needed. It belongs to this function, so it is released with free.
  jpeg_mem_dest(&cinfo, &data, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = components;
  // The colour space must be set before jpeg_set_defaults, which derives the colour space of the
  // file and its sampling from it.
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The cast is there because libjpeg's row type isn't const; the encoder reads the row and
    // doesn't change it. Row 5 of a 32-pixel RGB image starts at byte 5 * 32 * 3 = 480.
    JSAMPROW row = const_cast<BYTE*>(pixels.data()) + size_t{cinfo.next_scanline} * static_cast<size_t>(w * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Writes the end of the file and stores the final address and size in data and size, so the
  // string can't be built before this call.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(data), size);
  std::free(data);
  return out;
}

// Builds the rows top-down without padding, which is the layout EncodeJpeg expects. With one
// component the red value stands for the grey.
std::vector<BYTE> QuadPixels(const Rgb (&quads)[4], int components, int w = kSide, int h = kSide) {
  std::vector<BYTE> pixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb& c = quads[QuadOf(x, y, w, h)];
      if (components == 1) {
        pixels.push_back(c.r);
      } else {
        pixels.insert(pixels.end(), {c.r, c.g, c.b});
      }
    }
  return pixels;
}

std::string MakeJpeg(const Rgb (&quads)[4], int components) {
  return EncodeJpeg(QuadPixels(quads, components), kSide, kSide, components);
}

// Decodes JPEG bytes into RGB; false when libjpeg refuses them.
bool DecodeJpeg(const std::string& bytes, int* w, int* h, std::vector<BYTE>* rgb) {
  jpeg_decompress_struct cinfo;
  JpegTestError error;
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegTestFail;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Must come after jpeg_read_header, which sets a default, and before the decoder starts. It
  // makes grey files come out as three equal channels, so CheckImage can use one pixel layout for
  // both kinds.
  cinfo.out_color_space = JCS_RGB;
  // The output size is settled here, so the buffer is sized from it afterwards.
  jpeg_start_decompress(&cinfo);
  *w = static_cast<int>(cinfo.output_width);
  *h = static_cast<int>(cinfo.output_height);
  rgb->assign(static_cast<size_t>(*w * *h * 3), 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects the next
    // row of the buffer.
    JSAMPROW row = rgb->data() + size_t{cinfo.output_scanline} * static_cast<size_t>(*w * 3);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// PNG chunk CRC (ISO 3309 polynomial), for a header the test edits.
uint32_t Crc32(const char* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<BYTE>(data[i]);
    // Works on one bit at a time, lowest first. The subtraction turns the low bit into a mask: 1
    // becomes all ones and applies the polynomial, 0 becomes zero and leaves a plain shift.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
// The chunk whose type starts at `at` (its data length sits in the 4 bytes before).
void FixChunkCrc(std::string& png, size_t at) {
  // PNG lengths are big-endian. For IHDR the four bytes are 0, 0, 0, 13. The position must be at
  // least 4, as the length is read from before it.
  size_t length = static_cast<size_t>(static_cast<BYTE>(png[at - 4]) << 24 | static_cast<BYTE>(png[at - 3]) << 16 |
                                      static_cast<BYTE>(png[at - 2]) << 8 | static_cast<BYTE>(png[at - 1]));
  // The checksum covers the four type bytes and the data, not the length. For IHDR at 12 that is
  // 17 bytes, and the checksum itself goes to 12 + 4 + 13 = 29, highest byte first.
  uint32_t crc = Crc32(png.data() + at, 4 + length);
  for (int i = 0; i < 4; ++i) png[at + 4 + length + static_cast<size_t>(i)] = static_cast<char>(crc >> (24 - 8 * i));
}

// Appends the low bytes of v in little-endian order, as BMP headers need: 1078 (0x436) in 4 bytes
// gives 36 04 00 00. At most 4 bytes make sense, since v has 32 bits.
void Put(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The defaults describe a plain 24-bit, bottom-up picture, so a table row names just what differs
// from that.
struct BmpSpec {
  int bpp = 24;
  bool topDown = false;
  // MakeBmp puts this value in the header and adds masks for 3, but lays the pixels out plainly
  // whatever it is. The run-length row therefore tests refusal by the header, not decoding.
  uint32_t compression = 0;  // 0 plain, 1 run-length, 3 bit fields
  bool coreHeader = false;   // the 12-byte header of the oldest files
  int w = kSide, h = kSide;
};

// Pixels: palette indices 0..3 for 4 and 8 bits (0 and 1 as a checker for 1 bit), else the colour; 16-bit bit fields
// are 5-6-5.
std::string MakeBmp(const BmpSpec& spec, const Rgb (&quads)[4]) {
  // A full palette for the depth: 2, 16 or 256 entries. Deeper images have none.
  int paletteCount = spec.bpp <= 8 ? (1 << spec.bpp) : 0;
  // The 12-byte header goes with palette entries of 3 bytes, the 40-byte one with entries of 4,
  // the last of which is unused.
  int entry = spec.coreHeader ? 3 : 4;
  int header = spec.coreHeader ? 12 : 40;
  // Three masks of 4 bytes each follow the 40-byte header, ahead of the pixels.
  int masks = spec.compression == 3 ? 12 : 0;
  // Rounds a row up to whole groups of 32 bits. Seven 24-bit pixels are 168 bits, which makes 6
  // groups or 24 bytes: 21 of pixels and 3 of padding.
  size_t stride = (static_cast<size_t>(spec.w * spec.bpp) + 31) / 32 * 4;
  // Offset of the pixels from the start of the file, counting the 14-byte file header. An 8-bit
  // image has them at 14 + 40 + 1024 = 1078, or at 14 + 12 + 768 = 794 with the core header.
  uint32_t pixelsAt = static_cast<uint32_t>(14 + header + masks + paletteCount * entry);
  std::string s = "BM";
  Put(s, pixelsAt + static_cast<uint32_t>(stride * static_cast<size_t>(spec.h)), 4);
  Put(s, 0, 4);
  Put(s, pixelsAt, 4);
  Put(s, static_cast<uint32_t>(header), 4);
  if (spec.coreHeader) {
    // The core header has 16-bit sizes and no fields for compression, and this branch ignores
    // topDown.
    Put(s, static_cast<uint32_t>(spec.w), 2);
    Put(s, static_cast<uint32_t>(spec.h), 2);
    Put(s, 1, 2);
    Put(s, static_cast<uint32_t>(spec.bpp), 2);
  } else {
    Put(s, static_cast<uint32_t>(spec.w), 4);
    // A negative height marks rows stored top-down. For 32 the conversion to unsigned wraps to
    // 0xFFFFFFE0, the two's complement form that the file needs.
    Put(s, static_cast<uint32_t>(spec.topDown ? -spec.h : spec.h), 4);
    Put(s, 1, 2);
    Put(s, static_cast<uint32_t>(spec.bpp), 2);
    Put(s, spec.compression, 4);
    Put(s, 0, 4);
    Put(s, 2835, 4);
    Put(s, 2835, 4);
    // Zero colours used means the full palette for the depth, which matches paletteCount.
    Put(s, 0, 4);
    Put(s, 0, 4);
  }
  if (masks) {
    // The masks must agree with how the pixels are packed below: 5-6-5 for 16 bits, and blue,
    // green, red in rising byte order for 32.
    Put(s, spec.bpp == 16 ? 0xF800 : 0x00FF0000, 4);
    Put(s, spec.bpp == 16 ? 0x07E0 : 0x0000FF00, 4);
    Put(s, spec.bpp == 16 ? 0x001F : 0x000000FF, 4);
  }
  for (int i = 0; i < paletteCount; ++i) {
    // Repeats the four colours to fill the palette. With 1 bit just the first two get in, which is
    // why that case needs kChecker, whose first two colours are the two it uses.
    const Rgb& c = quads[i % 4];
    s.push_back(static_cast<char>(c.b));
    s.push_back(static_cast<char>(c.g));
    s.push_back(static_cast<char>(c.r));
    if (entry == 4) s.push_back(0);
  }
  for (int r = 0; r < spec.h; ++r) {
    // r counts rows in file order and y rows of the picture. In a bottom-up file of 32 rows the
    // first one stored is y = 31.
    int y = spec.topDown ? r : spec.h - 1 - r;
    // Starting from zeros leaves the padding at the end of the row, and the fourth byte of 32-bit
    // pixels, at 0.
    std::string row(stride, '\0');
    for (int x = 0; x < spec.w; ++x) {
      int q = QuadOf(x, y, spec.w, spec.h);
      const Rgb& c = quads[q];
      if (spec.bpp <= 8) {
        size_t bit = static_cast<size_t>(x * spec.bpp);
        // Quadrants 1 and 2 take entry 1 and quadrants 0 and 3 entry 0, which for kChecker means
        // blue and red.
        int index = spec.bpp == 1 ? (q == 1 || q == 2) : q;  // 1 bit: the checker's two colours
        // The leftmost pixel takes the highest bits of a byte. With 4 bits, x = 0 shifts by 4 and
        // x = 1 by 0, so two pixels share a byte; with 8 bits the shift is 0.
        row[bit / 8] = static_cast<char>(row[bit / 8] | (index << (8 - spec.bpp - static_cast<int>(bit % 8))));
      } else if (spec.bpp == 16) {
        // Keeps the top 5, 6 and 5 bits of the channels: green becomes 0x07E0 and white 0xFFFF.
        // The low byte is stored first.
        uint32_t v = static_cast<uint32_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
        row[static_cast<size_t>(x * 2)] = static_cast<char>(v & 0xFF);
        row[static_cast<size_t>(x * 2 + 1)] = static_cast<char>(v >> 8);
      } else {
        size_t at = static_cast<size_t>(x * spec.bpp / 8);
        row[at] = static_cast<char>(c.b);
        row[at + 1] = static_cast<char>(c.g);
        row[at + 2] = static_cast<char>(c.r);
      }
    }
    s += row;
  }
  return s;
}

// ---- GDI+ scaffolding -------------------------------------------------------------------------
class Started {
public:
  // The result is kept and not checked here, so a test asserts status() itself before it goes on.
  Started() {
    GdiplusStartupInput input;
    status_ = GdiplusStartup(&token_, &input, nullptr);
  }
  ~Started() {
    // Skips the shutdown when start-up gave no token or Close has already used it, so a token is
    // handed back once.
    if (token_) GdiplusShutdown(token_);
  }
  Status status() const { return status_; }
  ULONG_PTR token() const { return token_; }
  // Ends this start early. Clearing the token keeps the destructor from closing it again, and
  // token() gives 0 from then on.
  void Close() {
    GdiplusShutdown(token_);
    token_ = 0;
  }

private:
  ULONG_PTR token_ = 0;
  Status status_;
};

// Finds the encoder by its MIME type in two calls, the first for the size of the list and the
// second for the list itself. Any failure gives GUID_NULL, which the save then refuses with
// InvalidParameter.
CLSID JpegEncoderId() {
  UINT count = 0, size = 0;
  if (GdipGetImageEncodersSize(&count, &size) != Ok || size == 0) return GUID_NULL;
  // The block holds the texts as well as the structs, so it must live as long as MimeType is read.
  // The class id is returned by value and outlasts it.
  std::vector<BYTE> block(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(block.data());
  if (GdipGetImageEncoders(count, size, codecs) != Ok) return GUID_NULL;
  for (UINT i = 0; i < count; ++i)
    if (std::wstring(codecs[i].MimeType) == L"image/jpeg") return codecs[i].Clsid;
  return GUID_NULL;
}

// Gives the caller a new stream holding the bytes, to be ended with Release; TRUE makes the stream
// free its memory block with it.
IStream* StreamOf(const std::string& bytes) {
  IStream* stream = nullptr;
  if (CreateStreamOnHGlobal(nullptr, TRUE, &stream) != S_OK) return nullptr;
  ULONG written = 0;
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER zero{};
  // Writing left the position at the end, so without this a reader would find no bytes.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

// Reads the whole stream whatever its position was, and leaves the position after the last byte
// read.
std::string StreamBytes(IStream* stream) {
  STATSTG stat{};
  // STATFLAG_NONAME asks for no name, so there is no string to free afterwards.
  stream->Stat(&stat, STATFLAG_NONAME);
  std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  bytes.resize(read);
  return bytes;
}

// Saves an image as JPEG into a memory stream and gives the bytes ("" on failure).
std::string SaveJpeg(GpImage* image, Status* status = nullptr) {
  IStream* stream = nullptr;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  CLSID jpeg = JpegEncoderId();
  // Null parameters leave the encoder at its defaults, which JpegIsWrittenAtLibjpegDefaults relies
  // on. The image stays the caller's.
  Status s = GdipSaveImageToStream(image, stream, &jpeg, nullptr);
  if (status) *status = s;
  std::string bytes = s == Ok ? StreamBytes(stream) : "";
  stream->Release();
  return bytes;
}

// Checks each channel by itself. Some slack is needed because the pixels have been through lossy
// JPEG compression.
bool Near(const BYTE* p, const Rgb& c, int tolerance) {
  return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}

// ---- the format table -------------------------------------------------------------------------
struct FormatRow {
  const char* label;
  // Runs when the test reaches the row, so each row builds its own bytes.
  std::function<std::string()> make;
  Status expected;
  // Null also for small images that load, because CheckImage samples at places that fit 32 x 32.
  const Rgb* quads;  // the colours expected at the quadrant centres, when expected is Ok
  UINT width = kSide, height = kSide;
};

std::vector<FormatRow> FormatRows() {
  // The statuses tell two kinds of refusal apart. UnknownImageFormat is for bytes of no supported
  // kind, run-length BMP included; InvalidParameter is for a known format whose content is damaged
  // or contradictory. The GIF and TIFF headers give their length explicitly because they contain
  // zero bytes, where a plain string literal would end.
  std::vector<FormatRow> rows = {
      {"PNG RGB", [] { return MakePng(PNG_COLOR_TYPE_RGB, 8, false, kQuads); }, Ok, kQuads},
      {"PNG RGB 16-bit interlaced", [] { return MakePng(PNG_COLOR_TYPE_RGB, 16, true, kQuads); }, Ok, kQuads},
      // The transparent quadrant keeps the colour under it.
      {"PNG RGBA", [] { return MakePng(PNG_COLOR_TYPE_RGBA, 8, false, kQuads); }, Ok, kQuads},
      {"PNG grey", [] { return MakePng(PNG_COLOR_TYPE_GRAY, 8, false, kGreys); }, Ok, kGreys},
      {"PNG palette", [] { return MakePng(PNG_COLOR_TYPE_PALETTE, 8, false, kQuads); }, Ok, kQuads},
      {"PNG 5 x 3", [] { return MakePng(PNG_COLOR_TYPE_RGB, 8, false, kQuads, 5, 3); }, Ok, nullptr, 5, 3},
      {"JPEG RGB", [] { return MakeJpeg(kQuads, 3); }, Ok, kQuads},
      {"JPEG grey", [] { return MakeJpeg(kGreys, 1); }, Ok, kGreys},
      {"BMP 24-bit bottom-up", [] { return MakeBmp({}, kQuads); }, Ok, kQuads},
      {"BMP 24-bit top-down", [] { return MakeBmp({.topDown = true}, kQuads); }, Ok, kQuads},
      {"BMP 32-bit", [] { return MakeBmp({.bpp = 32}, kQuads); }, Ok, kQuads},
      {"BMP 32-bit bit fields", [] { return MakeBmp({.bpp = 32, .compression = 3}, kQuads); }, Ok, kQuads},
      {"BMP 16-bit 5-6-5", [] { return MakeBmp({.bpp = 16, .compression = 3}, kQuads); }, Ok, kQuads},
      {"BMP 8-bit palette", [] { return MakeBmp({.bpp = 8}, kQuads); }, Ok, kQuads},
      {"BMP 4-bit palette", [] { return MakeBmp({.bpp = 4}, kQuads); }, Ok, kQuads},
      {"BMP 1-bit", [] { return MakeBmp({.bpp = 1}, kChecker); }, Ok, kChecker},
      {"BMP core header", [] { return MakeBmp({.bpp = 8, .coreHeader = true}, kQuads); }, Ok, kQuads},
      {"BMP 7 x 5 (row padding)", [] { return MakeBmp({.w = 7, .h = 5}, kQuads); }, Ok, nullptr, 7, 5},
      {"GIF", [] { return std::string("GIF89a\x02\x00\x02\x00\x80\x00\x00", 13) + std::string(20, '\0'); },
       UnknownImageFormat, nullptr},
      {"TIFF little-endian", [] { return std::string("II*\0\x08\0\0\0", 8) + std::string(20, '\0'); },
       UnknownImageFormat, nullptr},
      {"TIFF big-endian", [] { return std::string("MM\0*\0\0\0\x08", 8) + std::string(20, '\0'); }, UnknownImageFormat,
       nullptr},
      {"run-length BMP", [] { return MakeBmp({.bpp = 8, .compression = 1}, kQuads); }, UnknownImageFormat, nullptr},
      {"empty", [] { return std::string(); }, UnknownImageFormat, nullptr},
      {"text", [] { return std::string("not an image at all"); }, UnknownImageFormat, nullptr},
      {"PNG cut short",
       [] {
         // Half the file keeps the signature and the IHDR chunk, so it is recognised as PNG and
         // fails later on.
         std::string p = MakePng(PNG_COLOR_TYPE_RGB, 8, false, kQuads);
         return p.substr(0, p.size() / 2);
       },
       InvalidParameter, nullptr},
      {"BMP cut short",
       [] {
         // The last stored row takes 96 bytes, so dropping 10 cuts into pixels and leaves the
         // headers whole.
         std::string b = MakeBmp({}, kQuads);
         return b.substr(0, b.size() - 10);
       },
       InvalidParameter, nullptr},
      {"BMP 0 wide", [] { return MakeBmp({.w = 0}, kQuads); }, InvalidParameter, nullptr},
      {"BMP bit fields, header too short for its masks",
       [] {
         std::string b = MakeBmp({.bpp = 16, .compression = 3}, kQuads);
         // Byte 14 starts the header size. With 44 in place of 40 the declared header has room for
         // 4 of the 12 mask bytes.
         b[14] = 44;
         return b;
       },
       InvalidParameter, nullptr},
      // The header promises far more rows than the file holds: refused, nothing allocated.
      {"BMP taller than its data",
       [] {
         std::string b = MakeBmp({}, kQuads);
         // The height sits at byte 22, lowest byte first. These bytes make it 0x00010000, or 65536
         // rows of 96 bytes, where the file holds 32.
         b[22] = 0, b[23] = 0, b[24] = 0x01;
         return b;
       },
       InvalidParameter, nullptr},
      {"JPEG header only", [] { return MakeJpeg(kQuads, 3).substr(0, 20); }, InvalidParameter, nullptr},
  };
  // A header that promises 100000 x 100000 pixels is refused before any pixel is allocated.
  rows.push_back({"PNG too large",
                  [] {
                    // A 4 x 4 image will do, as just its header counts here.
                    std::string p = MakePng(PNG_COLOR_TYPE_RGB, 8, false, kQuads, 4, 4);
                    for (int at : {16, 20}) {  // width and height in the IHDR chunk, big-endian
                      // The four bytes 00 01 86 A0 are 100000.
                      p[static_cast<size_t>(at)] = 0, p[static_cast<size_t>(at) + 1] = 0x01;
                      p[static_cast<size_t>(at) + 2] = static_cast<char>(0x86),
                                                  p[static_cast<size_t>(at) + 3] = static_cast<char>(0xA0);
                    }
                    // IHDR's type starts at 12, after the 8-byte signature and the 4-byte length.
                    // With the old checksum the file would be refused as damaged, and the size
                    // limit would go untested.
                    FixChunkCrc(p, 12);
                    return p;
                  },
                  OutOfMemory, nullptr});
  return rows;
}

// Checks size and colours of a loaded image, which stays the caller's to dispose of. A failed
// ASSERT here ends this function and not the test that called it.
void CheckImage(GpImage* image, const FormatRow& row) {
  UINT w = 0, h = 0;
  ASSERT_EQ(GdipGetImageWidth(image, &w), Ok) << row.label;
  ASSERT_EQ(GdipGetImageHeight(image, &h), Ok) << row.label;
  EXPECT_EQ(w, row.width) << row.label;
  EXPECT_EQ(h, row.height) << row.label;
  // The pixels are seen by saving the image and decoding the result with libjpeg. A failed save
  // gives an empty string, which DecodeJpeg refuses, so it shows up in the assertion below.
  std::string jpeg = SaveJpeg(image);
  int jw = 0, jh = 0;
  std::vector<BYTE> rgb;
  ASSERT_TRUE(DecodeJpeg(jpeg, &jw, &jh, &rgb)) << row.label;
  EXPECT_EQ(jw, static_cast<int>(w)) << row.label;
  EXPECT_EQ(jh, static_cast<int>(h)) << row.label;
  if (!row.quads) return;
  // With 16-pixel quadrants the centres lie at 8 and 24, well away from the edges where JPEG blurs
  // colours together.
  const int centres[4][2] = {{8, 8}, {24, 8}, {8, 24}, {24, 24}};
  for (int q = 0; q < 4; ++q) {
    // Three bytes per pixel, rows top-down: quadrant 2 at (8, 24) starts at (24 * 32 + 8) * 3 =
    // 2328.
    const BYTE* p = rgb.data() + static_cast<size_t>((centres[q][1] * jw + centres[q][0]) * 3);
    // The tolerance allows for JPEG loss, which rows that start as JPEG go through twice.
    EXPECT_TRUE(Near(p, row.quads[q], 24))
        << row.label << " quadrant " << q << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
  }
}

class GdiplusTest : public lumetra::testing::SandboxTest {
protected:
  // Puts the bytes in the sandbox and gives the path in the wide form that GDI+ takes. Each char
  // is widened by itself, which is right for ASCII paths.
  std::wstring WriteImage(const std::string& name, const std::string& bytes) {
    std::string path = sandbox_.Path(name);
    lumetra::testing::WriteFile(path, bytes);
    return std::wstring(path.begin(), path.end());
  }
  // GoogleTest makes a new fixture for each test, so GDI+ is started before the body runs and
  // closed after it, while the base class with the sandbox still exists.
  Started gdiplus_;
};

TEST_F(GdiplusTest, ReadsFormatsFromFilesAndStreams) {
  ASSERT_EQ(gdiplus_.status(), Ok);
  int n = 0;
  for (const FormatRow& row : FormatRows()) {
    std::string bytes = row.make();
    // The names differ by number and have no extension, so the format has to be found from the
    // bytes.
    std::wstring path = WriteImage("image" + std::to_string(n++), bytes);
    GpImage* fromFile = nullptr;
    EXPECT_EQ(GdipLoadImageFromFile(path.c_str(), &fromFile), row.expected) << row.label << " (file)";
    IStream* stream = StreamOf(bytes);
    GpImage* fromStream = nullptr;
    EXPECT_EQ(GdipLoadImageFromStream(stream, &fromStream), row.expected) << row.label << " (stream)";
    // Released before the image is used, so the image must not depend on the caller's reference to
    // the stream.
    stream->Release();
    if (row.expected != Ok) {
      // A refused load must leave no image behind in the out-parameter.
      EXPECT_EQ(fromFile, nullptr) << row.label;
      EXPECT_EQ(fromStream, nullptr) << row.label;
      continue;
    }
    ASSERT_NE(fromFile, nullptr) << row.label;
    ASSERT_NE(fromStream, nullptr) << row.label;
    CheckImage(fromFile, row);
    CheckImage(fromStream, row);
    EXPECT_EQ(GdipDisposeImage(fromFile), Ok) << row.label;
    EXPECT_EQ(GdipDisposeImage(fromStream), Ok) << row.label;
  }
}

// Every prefix of a valid image reads as the image or fails with a status: no read goes past
// the bytes there are (the sanitizer build checks that).
TEST_F(GdiplusTest, EveryPrefixOfAnImageFailsCleanly) {
  struct Row {
    const char* label;
    std::string bytes;
  } rows[] = {
      {"PNG", MakePng(PNG_COLOR_TYPE_PALETTE, 8, true, kQuads)},
      {"JPEG", MakeJpeg(kQuads, 3)},
      {"BMP 8-bit", MakeBmp({.bpp = 8}, kQuads)},
      {"BMP bit fields", MakeBmp({.bpp = 16, .compression = 3}, kQuads)},
      {"BMP core header", MakeBmp({.bpp = 4, .coreHeader = true}, kQuads)},
  };
  for (const Row& row : rows) {
    // Tries each length up to 256, where the headers are, then goes on in steps of 61 (256, 317,
    // 378) to keep the number of loads down.
    for (size_t length = 0; length <= row.bytes.size(); length += length < 256 ? 1 : 61) {
      IStream* stream = StreamOf(row.bytes.substr(0, length));
      GpImage* image = nullptr;
      Status status = GdipLoadImageFromStream(stream, &image);
      stream->Release();
      EXPECT_TRUE(status == Ok || status == InvalidParameter || status == UnknownImageFormat)
          << row.label << " cut at " << length << ": " << status;
      // A failed load gives no image to measure or dispose of.
      if (status != Ok) continue;
      UINT w = 0, h = 0;
      EXPECT_EQ(GdipGetImageWidth(image, &w), Ok);
      EXPECT_EQ(GdipGetImageHeight(image, &h), Ok);
      // A cut image that still loads must report the full size from its header, not the part that
      // arrived.
      EXPECT_EQ(w, static_cast<UINT>(kSide)) << row.label << " cut at " << length;
      EXPECT_EQ(h, static_cast<UINT>(kSide)) << row.label << " cut at " << length;
      GdipDisposeImage(image);
    }
  }
}

// Separates a path that isn't there from one that exists but can't be read as a file. The missing
// file is a neighbour of one really written, so its folder exists.
TEST_F(GdiplusTest, FileFailures) {
  struct Row {
    const char* label;
    std::wstring path;
    Status expected;
  } rows[] = {
      {"missing file", WriteImage("present.png", "x") + L".missing", FileNotFound},
      {"missing folder", std::wstring(L"/nonexistent-folder-of-the-test/a.png"), FileNotFound},
      {"a folder",
       [this] {
         std::string folder = sandbox_.Path("folder.png");
         mkdir(folder.c_str(), 0700);
         return std::wstring(folder.begin(), folder.end());
       }(),
       Win32Error},
  };
  for (const Row& row : rows) {
    // Starts from a value that isn't null, so the check below proves that a failed load clears the
    // out-parameter.
    GpImage* image = reinterpret_cast<GpImage*>(1);
    EXPECT_EQ(GdipLoadImageFromFile(row.path.c_str(), &image), row.expected) << row.label;
    EXPECT_EQ(image, nullptr) << row.label;
  }
}

// The cover bytes are what libjpeg makes of the same pixels at its default settings.
TEST_F(GdiplusTest, JpegIsWrittenAtLibjpegDefaults) {
  // PNG is lossless, so the encoder inside GDI+ gets exactly the pixels that QuadPixels builds for
  // the comparison.
  std::wstring path = WriteImage("quads.png", MakePng(PNG_COLOR_TYPE_RGB, 8, false, kQuads));
  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromFile(path.c_str(), &image), Ok);
  std::string written = SaveJpeg(image);
  // Compares byte for byte, so another quality, sampling or set of tables would fail even if the
  // picture looked the same.
  EXPECT_EQ(written, EncodeJpeg(QuadPixels(kQuads, 3), kSide, kSide, 3));
  // Keeps the two substr checks apart and in range. They look for the markers that start and end a
  // JPEG file.
  ASSERT_GE(written.size(), 4u);
  EXPECT_EQ(written.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(written.substr(written.size() - 2), "\xFF\xD9");
  EXPECT_EQ(GdipDisposeImage(image), Ok);
}

// A stream whose every data operation fails. It lives on the stack of a test, so the reference
// count is a constant and Release deletes nothing. It also serves as an IStream that
// CreateStreamOnHGlobal didn't make.
struct FailingStream final : IStream {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void*, ULONG, ULONG* read) override {
    if (read) *read = 0;
    return E_FAIL;
  }
  HRESULT Write(const void*, ULONG, ULONG* written) override {
    if (written) *written = 0;
    return STG_E_MEDIUMFULL;
  }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_FAIL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_FAIL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_FAIL; }
  HRESULT Commit(DWORD) override { return E_FAIL; }
  HRESULT Revert() override { return E_FAIL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_FAIL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_FAIL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_FAIL; }
  HRESULT Clone(IStream**) override { return E_FAIL; }
};

TEST_F(GdiplusTest, SaveFailures) {
  std::wstring path = WriteImage("quads.bmp", MakeBmp({}, kQuads));
  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromFile(path.c_str(), &image), Ok);
  CLSID jpeg = JpegEncoderId();
  CLSID none = GUID_NULL;
  EncoderParameters quality{};
  // A count of 1 is enough to make the parameters count as given; the entry itself stays zero.
  quality.Count = 1;
  FailingStream failing;
  IStream* memory = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &memory), S_OK);
  // Each row spoils one argument and keeps the others valid, so the status can be put down to that
  // argument. The last one passes the address of a live object that no load returned.
  struct Row {
    const char* label;
    GpImage* image;
    IStream* stream;
    const CLSID* encoder;
    const EncoderParameters* parameters;
    Status expected;
  } rows[] = {
      {"null encoder id", image, memory, &none, nullptr, InvalidParameter},
      {"no encoder id", image, memory, nullptr, nullptr, InvalidParameter},
      {"encoder parameters", image, memory, &jpeg, &quality, NotImplemented},
      {"failing stream", image, &failing, &jpeg, nullptr, Win32Error},
      {"no stream", image, nullptr, &jpeg, nullptr, InvalidParameter},
      {"not an image", reinterpret_cast<GpImage*>(&failing), memory, &jpeg, nullptr, InvalidParameter},
  };
  for (const Row& row : rows)
    EXPECT_EQ(GdipSaveImageToStream(row.image, row.stream, row.encoder, row.parameters), row.expected) << row.label;
  // The rows share one memory stream, so this one look covers those that were given it.
  EXPECT_EQ(StreamBytes(memory), "");  // nothing was written by the failed saves
  GpImage* fromFailing = nullptr;
  EXPECT_EQ(GdipLoadImageFromStream(&failing, &fromFailing), Win32Error);
  memory->Release();
  EXPECT_EQ(GdipDisposeImage(image), Ok);
  EXPECT_EQ(GdipDisposeImage(image), InvalidParameter);  // already gone
}

TEST_F(GdiplusTest, EncoderList) {
  UINT count = 0, size = 0;
  ASSERT_EQ(GdipGetImageEncodersSize(&count, &size), Ok);
  ASSERT_EQ(count, 1u);
  // The size asked for is more than the structs need, because the texts follow them in the same
  // block.
  std::vector<BYTE> block(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(block.data());
  // The count and size must be the ones GdipGetImageEncodersSize gave; a smaller block or a
  // different count is refused.
  EXPECT_EQ(GdipGetImageEncoders(count, size - 1, codecs), InvalidParameter);
  EXPECT_EQ(GdipGetImageEncoders(count + 1, size, codecs), InvalidParameter);
  ASSERT_EQ(GdipGetImageEncoders(count, size, codecs), Ok);
  EXPECT_EQ(std::wstring(codecs[0].MimeType), L"image/jpeg");
  EXPECT_TRUE(codecs[0].Flags & ImageCodecFlagsEncoder);
  EXPECT_NE(codecs[0].Clsid, GUID_NULL);
  // The texts sit inside the block the caller gave.
  for (const WCHAR* text :
       {codecs[0].CodecName, codecs[0].FormatDescription, codecs[0].FilenameExtension, codecs[0].MimeType}) {
    auto* at = reinterpret_cast<const BYTE*>(text);
    // With one codec the texts can start right after a single struct. This checks where each text
    // begins.
    EXPECT_TRUE(at >= block.data() + sizeof(ImageCodecInfo) && at < block.data() + size);
  }
}

// Start-up is counted; once the last token is closed every call fails and the images kept
// across it are gone.
TEST(Gdiplus, StartupTokens) {
  // Uses plain TEST with its own sandbox, because the fixture would start GDI+ before the body,
  // and the first checks need it stopped.
  lumetra::testing::Sandbox sandbox;
  std::string file = sandbox.Path("cover.jpg");
  lumetra::testing::WriteFile(file, MakeJpeg(kQuads, 3));
  std::wstring path(file.begin(), file.end());

  GpImage* image = nullptr;
  EXPECT_EQ(GdipLoadImageFromFile(path.c_str(), &image), GdiplusNotInitialized);
  UINT count = 0, size = 0;
  EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), GdiplusNotInitialized);

  Started first, second;
  ASSERT_EQ(first.status(), Ok);
  ASSERT_EQ(second.status(), Ok);
  EXPECT_NE(first.token(), 0u);
  EXPECT_NE(first.token(), second.token());
  ASSERT_EQ(GdipLoadImageFromFile(path.c_str(), &image), Ok);
  // Closes one of two starts, which must leave the image loaded above usable.
  first.Close();
  UINT w = 0;
  EXPECT_EQ(GdipGetImageWidth(image, &w), Ok);  // one token is still open
  EXPECT_EQ(w, static_cast<UINT>(kSide));
  // Close has set the token to 0, so the value passed is 1000.
  GdiplusShutdown(first.token() + 1000);  // not a token: ignored
  EXPECT_EQ(GdipGetImageWidth(image, &w), Ok);
  second.Close();

  // The calls capture by reference and run in the loop below, after the last token is closed.
  struct Row {
    const char* label;
    std::function<Status()> call;
  } after[] = {
      {"load",
       [&] {
         GpImage* other = nullptr;
         return GdipLoadImageFromFile(path.c_str(), &other);
       }},
      {"width", [&] { return GdipGetImageWidth(image, &w); }},
      {"save",
       [&] {
         IStream* stream = nullptr;
         CreateStreamOnHGlobal(nullptr, TRUE, &stream);
         // While GDI+ runs, this null id gives InvalidParameter, as SaveFailures shows. Expecting
         // GdiplusNotInitialized here means that the start-up check comes before the arguments are
         // looked at.
         CLSID any = GUID_NULL;
         Status s = GdipSaveImageToStream(image, stream, &any, nullptr);
         stream->Release();
         return s;
       }},
      {"encoders", [&] { return GdipGetImageEncodersSize(&count, &size); }},
      {"dispose", [&] { return GdipDisposeImage(image); }},
  };
  for (const Row& row : after) EXPECT_EQ(row.call(), GdiplusNotInitialized) << row.label;

  // Started again, the old image stays dead.
  Started again;
  ASSERT_EQ(again.status(), Ok);
  // The status changes from GdiplusNotInitialized to InvalidParameter: GDI+ runs again, but the
  // old handle no longer names an image.
  EXPECT_EQ(GdipGetImageWidth(image, &w), InvalidParameter);
  EXPECT_EQ(GdipDisposeImage(image), InvalidParameter);
}

TEST(Gdiplus, StartupInput) {
  GdiplusStartupInput plain;
  GdiplusStartupInput version2;
  version2.GdiplusVersion = 2;
  // The second argument suppresses the background thread. The caller then gets hook functions
  // through the output struct, so the output is required in that case and optional otherwise.
  GdiplusStartupInput quiet(nullptr, TRUE);
  GdiplusStartupOutput output{};
  struct Row {
    const char* label;
    const GdiplusStartupInput* input;
    GdiplusStartupOutput* output;
    // Whether to pass the address of a token or null.
    bool token;
    Status expected;
  } rows[] = {
      {"defaults", &plain, nullptr, true, Ok},
      {"no token", &plain, nullptr, false, InvalidParameter},
      {"no input", nullptr, nullptr, true, InvalidParameter},
      {"version 2", &version2, nullptr, true, UnsupportedGdiplusVersion},
      {"no background thread, no output", &quiet, nullptr, true, InvalidParameter},
      {"no background thread", &quiet, &output, true, Ok},
  };
  for (const Row& row : rows) {
    ULONG_PTR token = 0;
    EXPECT_EQ(GdiplusStartup(row.token ? &token : nullptr, row.input, row.output), row.expected) << row.label;
    // The token is set exactly when start-up succeeds, which is what the destructor of Started
    // relies on too.
    EXPECT_EQ(token != 0, row.expected == Ok) << row.label;
    if (token) GdiplusShutdown(token);
  }
  // Filled in by the last row, whose token the loop has already closed, so the hooks must still be
  // callable after the shutdown.
  ASSERT_NE(output.NotificationHook, nullptr);
  ULONG_PTR hook = 7;
  EXPECT_EQ(output.NotificationHook(&hook), Ok);
  output.NotificationUnhook(hook);
}

// Threads load, measure, save and dispose at once while others start and stop GDI+ around them.
TEST(Gdiplus, ImagesAcrossThreads) {
  // Keeps one start open for the whole test. Otherwise a thread closing its own could be closing
  // the last one, and the images of the other threads would be gone.
  Started held;
  ASSERT_EQ(held.status(), Ok);
  std::string png = MakePng(PNG_COLOR_TYPE_RGB, 8, false, kQuads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        // Closed at the end of each pass, after the image is disposed of, so starts and stops
        // overlap with the work of the other threads.
        Started extra;
        IStream* stream = StreamOf(png);
        GpImage* image = nullptr;
        UINT w = 0;
        // The steps run left to right and stop at the first failure, so an image that didn't load
        // is never measured or saved. Failures are counted and checked on the main thread.
        if (GdipLoadImageFromStream(stream, &image) != Ok || GdipGetImageWidth(image, &w) != Ok ||
            w != static_cast<UINT>(kSide) || SaveJpeg(image).empty() || GdipDisposeImage(image) != Ok)
          ++failures;
        stream->Release();
      }
    });
  // All threads must have ended before the counter is read and before held is closed.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- memory streams ----------------------------------------------------------------------------
TEST(MemoryStream, ReadWriteSeekStat) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG done = 0;
  EXPECT_EQ(stream->Write("abcdef", 6, &done), S_OK);
  EXPECT_EQ(done, 6u);
  LARGE_INTEGER move{};
  ULARGE_INTEGER at{};
  // The rows run in order on one stream of 6 bytes, and each starts where the last one ended. The
  // first reads 4 bytes from 1 and stops at 5; the second goes back 2 to 3 and reads the 3 bytes
  // left.
  struct Row {
    const char* label;
    LONGLONG move;
    DWORD origin;
    HRESULT expected;
    ULONGLONG position;  // after the seek, when it succeeds
    const char* read;    // the next (up to) 4 bytes
  } rows[] = {
      {"from the start", 1, STREAM_SEEK_SET, S_OK, 1, "bcde"},
      {"back from here", -2, STREAM_SEEK_CUR, S_OK, 3, "def"},
      {"from the end", -1, STREAM_SEEK_END, S_OK, 5, "f"},
      {"past the end", 4, STREAM_SEEK_END, S_OK, 10, ""},
      {"before the start", -1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 0, ""},
      {"unknown origin", 0, 7, STG_E_INVALIDFUNCTION, 0, ""},
  };
  for (const Row& row : rows) {
    move.QuadPart = row.move;
    // Seeking past the end is allowed and doesn't enlarge the stream: 4 past the end of 6 bytes is
    // 10, where a read finds nothing.
    EXPECT_EQ(stream->Seek(move, row.origin, &at), row.expected) << row.label;
    if (row.expected != S_OK) continue;
    EXPECT_EQ(at.QuadPart, row.position) << row.label;
    char buffer[4] = {};
    // S_OK means that all 4 bytes came; fewer, or none, give S_FALSE with the count in done.
    EXPECT_EQ(stream->Read(buffer, 4, &done), std::strlen(row.read) == 4 ? S_OK : S_FALSE) << row.label;
    EXPECT_EQ(std::string(buffer, done), row.read) << row.label;
  }
  // A write past the end fills the gap with zeros.
  move.QuadPart = 8;
  stream->Seek(move, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(stream->Write("XY", 2, &done), S_OK);
  // The stream had 6 bytes and the write began at 8, so bytes 6 and 7 are the gap. The length is
  // given because the expected text contains zeros.
  EXPECT_EQ(StreamBytes(stream), std::string("abcdef\0\0XY", 10));
  ULARGE_INTEGER size{};
  size.QuadPart = 3;
  // Cuts the stream short while its position, left at 10 by StreamBytes, lies beyond the new end.
  EXPECT_EQ(stream->SetSize(size), S_OK);
  EXPECT_EQ(StreamBytes(stream), "abc");
  IStream* clone = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(stream->Clone(&clone), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(clone, nullptr);
  // A count of 0 shows that the test held the last reference.
  EXPECT_EQ(stream->Release(), 0u);
}

TEST(MemoryStream, StartsWithTheBlock) {
  // A movable block is a handle and not an address, so it has to be locked to be filled. The
  // stream takes its length from the block: 5 bytes, with no closing zero.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 5);
  std::memcpy(GlobalLock(block), "hello", 5);
  GlobalUnlock(block);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  EXPECT_EQ(StreamBytes(stream), "hello");
  stream->Release();
  // Locking a handle that no longer names a block gives null, which makes it a way to see whether
  // the block was freed.
  EXPECT_EQ(GlobalLock(block), nullptr);  // freed with the stream

  HGLOBAL kept = GlobalAlloc(GMEM_MOVEABLE, 2);
  // With FALSE the block stays the caller's after the last Release, and the test frees it itself.
  ASSERT_EQ(CreateStreamOnHGlobal(kept, FALSE, &stream), S_OK);
  stream->Release();
  EXPECT_NE(GlobalLock(kept), nullptr);
  GlobalUnlock(kept);
  GlobalFree(kept);

  EXPECT_EQ(CreateStreamOnHGlobal(kept, TRUE, &stream), E_INVALIDARG);  // no longer a block
  // The variable still held the released stream from above, so this shows that a failed call
  // clears it.
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
}

// The block of a stream holds its bytes as they were at the call; unchanged bytes give the same
// block, and a stream made without deleteOnRelease leaves the last block to its caller.
TEST(MemoryStream, BlockOfTheBytes) {
  // Copies the bytes while the block is locked, so the result doesn't depend on the block
  // afterwards.
  auto bytesOf = [](HGLOBAL block) {
    std::string bytes(static_cast<const char*>(GlobalLock(block)), GlobalSize(block));
    GlobalUnlock(block);
    return bytes;
  };
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG done = 0;
  stream->Write("cover", 5, &done);
  HGLOBAL first = nullptr, again = nullptr, later = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream, &first), S_OK);
  EXPECT_EQ(bytesOf(first), "cover");
  ASSERT_EQ(GetHGlobalFromStream(stream, &again), S_OK);
  EXPECT_EQ(again, first);
  stream->Write("s", 1, &done);
  ASSERT_EQ(GetHGlobalFromStream(stream, &later), S_OK);
  EXPECT_EQ(bytesOf(later), "covers");
  EXPECT_EQ(bytesOf(first), "cover");  // an earlier block keeps what it had
  stream->Release();
  EXPECT_EQ(GlobalLock(later), nullptr);  // went with the stream

  // Now without deleteOnRelease: the block asked for must outlive the stream, and the test has to
  // free it. GlobalFree gives null on success.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, FALSE, &stream), S_OK);
  stream->Write("kept", 4, &done);
  HGLOBAL kept = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream, &kept), S_OK);
  stream->Release();
  EXPECT_EQ(bytesOf(kept), "kept");
  EXPECT_EQ(GlobalFree(kept), nullptr);

  FailingStream foreign;
  struct Row {
    const char* label;
    IStream* stream;
    bool out;
  } rows[] = {
      {"no stream", nullptr, true}, {"no out-parameter", nullptr, false}, {"another kind of stream", &foreign, true}};
  for (const Row& row : rows) {
    // Not null at first, so the check below shows that a refused call clears the out-parameter.
    HGLOBAL block = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(GetHGlobalFromStream(row.stream, row.out ? &block : nullptr), E_INVALIDARG) << row.label;
    if (row.out) {
      EXPECT_EQ(block, nullptr) << row.label;
    }
  }
}

// An icon resource is one picture as PNG files of several sizes back to back: an icon of a size
// is drawn from the smallest file at least that large (else the largest), with the file's alpha;
// size 0 is the largest file's own. A damaged file ends the list; the ones before it stand.
TEST(IconResourceTest, AnIconIsDrawnFromTheSmallestFileAtLeastItsSizeWithItsAlpha) {
  // The two files differ in colours as well as size, so the colours of an icon tell which file it
  // was drawn from. Static storage keeps the bytes in place, as the resource table just points
  // into them.
  static const std::string small = MakePng(PNG_COLOR_TYPE_RGBA, 8, false, kQuads, 8, 8);
  static const std::string large = MakePng(PNG_COLOR_TYPE_RGBA, 8, false, kGreys, 16, 16);
  // Cutting 4 bytes off the large file removes the checksum of its closing IEND chunk; the small
  // file before it is whole.
  static const std::string both = small + large, damaged = small + large.substr(0, large.size() - 4);
  static const LumetraResource table[] = {
      {RT_GROUP_ICON, 1, both.data(), static_cast<DWORD>(both.size())},
      {RT_GROUP_ICON, 2, damaged.data(), static_cast<DWORD>(damaged.size())},
  };
  ASSERT_TRUE(LumetraRegisterResources(table, table, std::size(table)));
  // The address of the table serves as the module handle, the same one it was registered under.
  HINSTANCE self = reinterpret_cast<HINSTANCE>(const_cast<LumetraResource*>(table));
  struct Row {
    const char* label;
    UINT id;
    int asked;
    int side;            // of the icon made
    const Rgb* colours;  // of the file drawn from
  } rows[] = {
      {"the small file's size", 1, 8, 8, kQuads},
      {"smaller than both", 1, 4, 4, kQuads},
      {"between the two", 1, 12, 12, kGreys},
      {"larger than both: the largest", 1, 32, 32, kGreys},
      {"its own size: the largest", 1, 0, 16, kGreys},
      {"the large file damaged: the small one stands", 2, 12, 12, kQuads},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    HICON icon = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(row.id), IMAGE_ICON, row.asked, row.asked, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bits{};
    bits.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // Without a buffer, and with a bit count of 0, GetDIBits fills in the header alone, which
    // gives the size of the bitmap.
    ASSERT_GT(GetDIBits(dc, info.hbmColor, 0, 0, nullptr, &bits, DIB_RGB_COLORS), 0);
    const int width = bits.bmiHeader.biWidth, height = std::abs(bits.bmiHeader.biHeight);
    EXPECT_EQ(width, row.side);
    EXPECT_EQ(height, row.side);
    // A negative height asks for the rows top-down, so row 0 of the buffer is the top of the icon.
    bits.bmiHeader.biHeight = -height;
    // The size, and the offsets below, count on 4 bytes per pixel.
    std::vector<BYTE> pixels(size_t(width) * height * 4);
    ASSERT_EQ(GetDIBits(dc, info.hbmColor, 0, UINT(height), pixels.data(), &bits, DIB_RGB_COLORS), height);
    DeleteDC(dc);
    // GetIconInfo gives the caller bitmaps of its own, so they are deleted here apart from the
    // icon.
    DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    // each quadrant's colour, BGRA; the bottom right one clear
    for (int q = 0; q < 4; ++q) {
      // The centre of quadrant q. At a width of 12 the columns are 3 and 9, at 16 they are 4 and
      // 12.
      const int x = (q % 2) * width / 2 + width / 4, y = (q / 2) * height / 2 + height / 4;
      const BYTE* p = &pixels[(size_t(y) * width + x) * 4];
      SCOPED_TRACE(q);
      // Alpha must be exactly 0 or 255 at the centres, even when the file was scaled to another
      // size.
      EXPECT_EQ(p[3], q == 3 ? 0 : 255);
      if (q == 3) continue;
      // No tolerance here, since no JPEG is involved: flat colours must come through scaling
      // unchanged.
      EXPECT_EQ(p[2], row.colours[q].r);
      EXPECT_EQ(p[1], row.colours[q].g);
      EXPECT_EQ(p[0], row.colours[q].b);
    }
  }
}

}  // namespace
