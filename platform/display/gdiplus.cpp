// The image part of GDI+: counted start-up tokens, images decoded into RGB pixels (PNG with
// libpng, JPEG with libjpeg, BMP here), and the one encoder, JPEG at libjpeg's defaults.
//
// Images live in one table guarded by one lock; the decoders and the encoder run outside it, so
// no caller's stream is ever called while the lock is held. The decoders take untrusted bytes:
// every size is checked against the data before it is used, and an image larger than
// kMaxPixels is refused before its pixels are allocated.
#include "platform/core/text.h"

#include <win/cursor.h>
#include <win/gdi.h>
#include <win/gdiplus.h>
#include <win/resource.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace Gdiplus {
// Set up by Allocate, which keeps rgb at width * height * 3 bytes. Rows have no padding, so row y
// starts at y * width * 3; the decoders and the encoder all count on that.
class GpImage {
public:
  UINT width = 0;
  UINT height = 0;
  std::vector<BYTE> rgb;  // rows top-down, 3 bytes a pixel
};
}  // namespace Gdiplus

namespace {

using namespace Gdiplus;

constexpr size_t kMaxPixels = size_t{1} << 26;     // 64 Mpixel, 192 MB of RGB
constexpr size_t kMaxFileBytes = size_t{1} << 28;  // what one image file may weigh
// Applied to each side before the sides are multiplied, so the product in Allocate stays at or
// below 2^40 and cannot wrap a 64-bit size_t.
constexpr UINT kMaxSide = 1u << 20;

// ---- start-up state and the live images ---------------------------------------------------------
struct State {
  std::shared_mutex lock;
  std::set<ULONG_PTR> tokens;
  ULONG_PTR nextToken = 1;
  std::set<GpImage*> images;
};

State& Gdip() {
  static auto* state = new State();  // never destroyed: images may be disposed late in exit
  return *state;
}

// Given out by GdiplusStartup when the caller suppresses the background thread. No such thread
// exists here, so there is nothing to hook and the token is 0.
Status HookNothing(ULONG_PTR* token) {
  if (token) *token = 0;
  return Ok;
}
void UnhookNothing(ULONG_PTR) {}

// ---- the one encoder ----------------------------------------------------------------------------
constexpr CLSID kJpegEncoder = lumetra::com_detail::ParseGuid("557CF401-1A04-11D3-9A73-0000F81EF32E");
constexpr GUID kJpegFormat = lumetra::com_detail::ParseGuid("B96B3CAE-0728-11D3-9D7B-0000F81EF32E");

struct CodecTexts {
  const wchar_t* name;
  const wchar_t* description;
  const wchar_t* extensions;
  const wchar_t* mime;
};
constexpr CodecTexts kJpegTexts{L"Built-in JPEG Codec", L"JPEG", L"*.JPG;*.JPEG;*.JPE;*.JFIF", L"image/jpeg"};

// Counts the terminator: "JPEG" takes 5 characters, that is 5 * sizeof(WCHAR) bytes.
UINT TextBytes(const wchar_t* text) { return static_cast<UINT>((std::wcslen(text) + 1) * sizeof(WCHAR)); }

// The struct and its four strings, packed in one block. GdipGetImageEncoders writes exactly this
// layout, so a string added there must be counted here as well.
UINT EncodersSize() {
  return static_cast<UINT>(sizeof(ImageCodecInfo)) + TextBytes(kJpegTexts.name) + TextBytes(kJpegTexts.description) +
         TextBytes(kJpegTexts.extensions) + TextBytes(kJpegTexts.mime);
}

// Takes no lock itself; the caller must hold Gdip().lock, shared or exclusive.
bool Started() { return !Gdip().tokens.empty(); }

// ---- decoded image ------------------------------------------------------------------------------
struct Decoded {
  Status status = Ok;
  std::unique_ptr<GpImage> image;
};

// The one place where decoded pixels are allocated, so the size limits hold for all three formats.
// The sides are stored after the allocation succeeds, which leaves a refused image at 0 x 0.
Status Allocate(GpImage& image, size_t width, size_t height) {
  if (width == 0 || height == 0) return InvalidParameter;
  // Both tests are needed: 20000 x 4000 passes the side limit but has 80 million pixels, above the
  // 67108864 allowed.
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) return OutOfMemory;
  try {
    // Zero fill means rows a decoder does not reach come out black instead of undefined.
    image.rgb.assign(width * height * 3, 0);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  image.width = static_cast<UINT>(width);
  image.height = static_cast<UINT>(height);
  return Ok;
}

// ---- PNG ----------------------------------------------------------------------------------------
struct PngInput {
  const BYTE* data;
  size_t size;
  size_t at;
};

void PngRead(png_structp png, png_bytep out, size_t count) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  // Written as a subtraction because at + count could overflow; at does not pass size, so size -
  // at cannot wrap. png_error does not return, so the copy below is not reached for short data.
  if (count > in->size - in->at) png_error(png, "truncated");
  std::memcpy(out, in->data + in->at, count);
  in->at += count;
}
// libpng requires an error handler that does not return, so this jumps to the setjmp in
// DecodePngFrame.
void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarn(png_structp, png_const_charp) {}

// The frame that owns the jump point keeps no state of its own that changes after setjmp: the
// image and the row pointers live in the caller's objects.
Status DecodePngFrame(png_structp png, png_infop info, PngInput* in, GpImage* image, std::vector<png_bytep>* rows) {
  // An error inside libpng comes back here as a second, non-zero return. A longjmp does not run
  // destructors, which is why the vector and the libpng structs are held by DecodePng.
  if (setjmp(png_jmpbuf(png))) return InvalidParameter;
  png_set_read_fn(png, in, PngRead);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  // The header alone gives the size, so an oversized image is refused before any pixel data is
  // unpacked.
  Status allocated = Allocate(*image, width, height);
  if (allocated != Ok) return allocated;
  png_set_expand(png);  // palettes, low-depth grey and tRNS become 8-bit RGB(A)
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // After the conversions a row must be 3 bytes a pixel. If it were wider, libpng would write past
  // the image's rows through the pointers set below.
  if (png_get_rowbytes(png, info) != size_t{width} * 3) return InvalidParameter;
  rows->resize(height);
  // Each pointer aims straight into the image, so libpng writes the final pixels with no copy in
  // between.
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = image->rgb.data() + size_t{y} * width * 3;
  png_read_image(png, rows->data());
  return Ok;
}

Status DecodePng(const BYTE* data, size_t size, GpImage* image) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngWarn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    // Covers both failures: with no read struct at all a null is passed, and with just the info
    // struct missing the read struct is freed.
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    return OutOfMemory;
  }
  PngInput in{data, size, 0};
  std::vector<png_bytep> rows;
  Status status;
  try {
    rows.reserve(1);
    status = DecodePngFrame(png, info, &in, image, &rows);
  } catch (const std::bad_alloc&) {
    status = OutOfMemory;
  }
  // Reached on success, on a libpng error and on a failed allocation alike, since the frame
  // function returns in each case. A half-filled image is dropped later by Decode.
  png_destroy_read_struct(&png, &info, nullptr);
  return status;
}

// ---- JPEG ---------------------------------------------------------------------------------------
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
// libjpeg's own error_exit ends the process; this one jumps back to the frame function that called
// setjmp.
void JpegFail(j_common_ptr common) { std::longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1); }
void JpegQuiet(j_common_ptr, int) {}  // damaged data is read as far as it goes
void JpegNoOutput(j_common_ptr) {}

// jpeg_std_error fills in the whole table, so it has to run before the three handlers are
// replaced. The returned pointer is the argument, for use in one expression.
JpegError* QuietErrors(JpegError* error) {
  jpeg_std_error(&error->manager);
  error->manager.error_exit = JpegFail;
  error->manager.emit_message = JpegQuiet;
  error->manager.output_message = JpegNoOutput;
  return error;
}

// Rows go through one scanline buffer in the caller's object, converted into the image.
Status DecodeJpegFrame(jpeg_decompress_struct* cinfo, JpegError* error, GpImage* image, std::vector<BYTE>* line) {
  if (setjmp(error->jump)) return InvalidParameter;
  jpeg_read_header(cinfo, TRUE);
  // libjpeg can turn YCCK into CMYK but not CMYK into RGB, so four-channel files are taken as CMYK
  // and reduced to RGB in the loop below.
  bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  Status allocated = Allocate(*image, cinfo->image_width, cinfo->image_height);
  if (allocated != Ok) return allocated;
  jpeg_start_decompress(cinfo);
  int components = cinfo->output_components;
  // The copy loop trusts these three numbers: the size must match what Allocate reserved, and the
  // component count sets how line is stepped through.
  if (cinfo->output_width != image->width || cinfo->output_height != image->height || components != (cmyk ? 4 : 3))
    return InvalidParameter;
  line->resize(size_t{image->width} * static_cast<size_t>(components));
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = line->data();
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    size_t y = cinfo->output_scanline;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return InvalidParameter;
    BYTE* out = image->rgb.data() + y * image->width * 3;
    if (!cmyk) {
      std::memcpy(out, line->data(), line->size());
      continue;
    }
    // Adobe's CMYK JPEGs store the inks inverted, so each channel is already "1 - ink".
    for (size_t x = 0; x < image->width; ++x) {
      const BYTE* p = line->data() + x * 4;
      // With inverted inks, each colour is scaled by the inverted black: a channel of 200 with
      // black at 128 gives 200 * 128 / 255 = 100.
      for (int c = 0; c < 3; ++c) out[x * 3 + static_cast<size_t>(c)] = static_cast<BYTE>(p[c] * p[3] / 255);
    }
  }
  jpeg_finish_decompress(cinfo);
  return Ok;
}

Status DecodeJpeg(const BYTE* data, size_t size, GpImage* image) {
  jpeg_decompress_struct cinfo;
  JpegError error;
  // The error manager must be in place before jpeg_create_decompress, which may already report
  // errors through it.
  cinfo.err = &QuietErrors(&error)->manager;
  jpeg_create_decompress(&cinfo);
  // libjpeg reads from the caller's buffer directly, so data has to stay valid until the struct is
  // destroyed.
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  std::vector<BYTE> line;
  Status status;
  try {
    line.reserve(1);
    status = DecodeJpegFrame(&cinfo, &error, image, &line);
  } catch (const std::bad_alloc&) {
    status = OutOfMemory;
  }
  jpeg_destroy_decompress(&cinfo);
  return status;
}

// ---- BMP ----------------------------------------------------------------------------------------
uint32_t Le(const BYTE* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A channel of a bit-field pixel, scaled to 8 bits.
struct Field {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Field(uint32_t m = 0) : mask(m) {
    // Without this return the first loop below would look for a set bit for ever. For a mask of
    // 0x07E0 the loops find shift 5 and bits 6.
    if (!m) return;
    while (!(m & 1)) m >>= 1, ++shift;
    while (m & 1) m >>= 1, ++bits;
  }
  BYTE Of(uint32_t pixel) const {
    if (!bits) return 0;
    uint32_t v = (pixel & mask) >> shift;
    // Wide channels keep their top 8 bits; a 10-bit value is shifted right by 2.
    if (bits >= 8) return static_cast<BYTE>(v >> (bits - 8));
    uint32_t max = (1u << bits) - 1;
    // Rounds to the nearest and maps the largest value to 255. For 5 bits, 16 gives (16 * 255 +
    // 15) / 31 = 132 and 31 gives 255.
    return static_cast<BYTE>((v * 255 + max / 2) / max);
  }
};

Status DecodeBmp(const BYTE* data, size_t size, GpImage* image) {
  constexpr uint32_t kRgb = 0, kBitFields = 3;
  // 14 bytes of file header and the smallest info header, 12 bytes; this also covers the reads of
  // pixelsAt and headerSize below.
  if (size < 14 + 12) return InvalidParameter;
  uint32_t pixelsAt = Le(data + 10, 4);
  uint32_t headerSize = Le(data + 14, 4);
  const BYTE* h = data + 14;
  // From here on, any field that lies within headerSize also lies within the data, so the reads
  // through h need no further test against size.
  if (headerSize < 12 || headerSize > size - 14) return InvalidParameter;
  long long width, height;
  uint32_t bpp, compression = kRgb, colours = 0;
  size_t paletteAt, entryBytes;
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};  // 16-bit pixels without fields: 5-5-5
  // The short 12-byte header has unsigned 16-bit sides and palette entries of 3 bytes; the longer
  // ones use 32-bit sides and 4-byte entries.
  if (headerSize == 12) {
    width = Le(h + 4, 2);
    height = Le(h + 6, 2);
    bpp = Le(h + 10, 2);
    paletteAt = 14 + 12;
    entryBytes = 3;
  } else {
    // The fields read below reach byte 36 of the header, so sizes between 13 and 39 cannot be
    // served.
    if (headerSize < 40) return InvalidParameter;
    width = static_cast<int32_t>(Le(h + 4, 4));
    height = static_cast<int32_t>(Le(h + 8, 4));
    bpp = Le(h + 14, 2);
    compression = Le(h + 16, 4);
    colours = Le(h + 32, 4);
    paletteAt = 14 + headerSize;
    entryBytes = 4;
    if (compression == kBitFields) {
      const BYTE* m = h + 40;
      if (headerSize == 40) {  // the masks follow the header
        if (size < paletteAt + 12) return InvalidParameter;
        // After a 40-byte header the three masks take 12 bytes of their own, and whatever follows
        // moves back by as much. Headers of 52 bytes or more hold the masks at offset 40 inside
        // themselves.
        m = data + paletteAt;
        paletteAt += 12;
      } else if (headerSize < 52) {
        return InvalidParameter;  // a header too short to hold its masks
      }
      for (int i = 0; i < 3; ++i) masks[i] = Le(m + 4 * i, 4);
    }
  }
  const size_t headerEnd = paletteAt;  // the header and its masks; a palette may follow
  if (compression != kRgb && !(compression == kBitFields && (bpp == 16 || bpp == 32)))
    return UnknownImageFormat;  // run-length and embedded JPEG/PNG bitmaps are not read here
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return InvalidParameter;
  // A negative height marks rows stored from the top down. The value is held in a long long, so
  // even the lowest 32-bit number can be negated.
  bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) return InvalidParameter;
  size_t w = static_cast<size_t>(width), rowsCount = static_cast<size_t>(height);
  if (w > kMaxSide || rowsCount > kMaxSide) return OutOfMemory;
  // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, giving (72 + 31) /
  // 32 * 4 = 12 bytes, not 9.
  size_t stride = (w * bpp + 31) / 32 * 4;
  // Proves that all rows lie inside the data, so the pixel loop needs no bounds test. Dividing
  // avoids an overflow of stride * rowsCount, and rowsCount is above 0 by the check before.
  if (pixelsAt < headerEnd || pixelsAt > size || stride > (size - pixelsAt) / rowsCount) return InvalidParameter;
  Status allocated = Allocate(*image, w, rowsCount);
  if (allocated != Ok) return allocated;

  std::vector<BYTE> palette;  // RGB triples
  if (bpp <= 8) {
    // A colour count of 0, or one too large for the depth, means a full table: 16 entries at 4
    // bits.
    size_t count = colours && colours < (1u << bpp) ? colours : (1u << bpp);
    size_t present = paletteAt < size ? (size - paletteAt) / entryBytes : 0;
    if (present < count) count = present;
    // The palette must also end before the pixels start. With 40 bytes between them and 4-byte
    // entries, 10 are read.
    if (paletteAt + count * entryBytes > pixelsAt)
      count = pixelsAt > paletteAt ? (pixelsAt - paletteAt) / entryBytes : 0;
    // Sized for the depth and not for count, so an index taken from a pixel is in range whatever
    // the file holds.
    palette.assign((size_t{1} << bpp) * 3, 0);  // missing entries are black
    for (size_t i = 0; i < count; ++i) {
      const BYTE* e = data + paletteAt + i * entryBytes;
      // Entries are stored as blue, green, red and turned round here, as are the 24-bit and 32-bit
      // pixels below.
      palette[i * 3] = e[2];
      palette[i * 3 + 1] = e[1];
      palette[i * 3 + 2] = e[0];
    }
  }
  Field fields[3] = {Field(masks[0]), Field(masks[1]), Field(masks[2])};

  for (size_t y = 0; y < rowsCount; ++y) {
    // In a bottom-up file the first output row is the last one stored: y = 0 reads row rowsCount -
    // 1.
    const BYTE* row = data + pixelsAt + (topDown ? y : rowsCount - 1 - y) * stride;
    BYTE* out = image->rgb.data() + y * w * 3;
    for (size_t x = 0; x < w; ++x, out += 3) {
      if (bpp <= 8) {
        size_t bit = x * bpp;
        // Pixels fill a byte from its high bits down. At 4 bits, x = 2 is bit 8, so byte 1 shifted
        // by 4, and x = 3 is bit 12, the same byte shifted by 0.
        unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        std::memcpy(out, &palette[index * 3], 3);
      } else if (bpp == 24) {
        const BYTE* p = row + x * 3;
        out[0] = p[2], out[1] = p[1], out[2] = p[0];
      } else if (bpp == 32 && compression == kRgb) {
        const BYTE* p = row + x * 4;  // the fourth byte is unused
        out[0] = p[2], out[1] = p[1], out[2] = p[0];
      } else {
        // What remains is 16-bit pixels, with the file's masks or the 5-5-5 ones, and 32-bit
        // pixels with masks.
        uint32_t pixel = Le(row + x * (bpp / 8), static_cast<int>(bpp / 8));
        for (int c = 0; c < 3; ++c) out[c] = fields[c].Of(pixel);
      }
    }
  }
  return Ok;
}

// ---- by signature -------------------------------------------------------------------------------
bool Starts(const std::vector<BYTE>& bytes, const char* magic, size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

// The leading bytes choose the decoder; a file name or extension plays no part. On failure the
// image is dropped, so a partly decoded one does not leave this function.
Decoded Decode(const std::vector<BYTE>& bytes) {
  Decoded result;
  result.image.reset(new (std::nothrow) GpImage());
  if (!result.image) {
    result.status = OutOfMemory;
    return result;
  }
  if (Starts(bytes, "\x89PNG\r\n\x1a\n", 8))
    result.status = DecodePng(bytes.data(), bytes.size(), result.image.get());
  else if (Starts(bytes, "\xFF\xD8\xFF", 3))
    result.status = DecodeJpeg(bytes.data(), bytes.size(), result.image.get());
  else if (Starts(bytes, "BM", 2))
    result.status = DecodeBmp(bytes.data(), bytes.size(), result.image.get());
  else
    result.status = UnknownImageFormat;  // GIF, TIFF, icons, metafiles and the rest
  if (result.status != Ok) result.image.reset();
  return result;
}

// Puts a finished image into the table and hands its pointer to the caller. Decoded comes in by
// value, so on each early return its unique_ptr frees the image.
Status Adopt(Decoded decoded, GpImage** image) {
  if (decoded.status != Ok) return decoded.status;
  State& state = Gdip();
  std::unique_lock<std::shared_mutex> hold(state.lock);
  if (!Started()) return GdiplusNotInitialized;  // shut down while the image was read
  try {
    // Insert before release: if the insertion throws, the unique_ptr still owns the image and
    // nothing leaks.
    state.images.insert(decoded.image.get());
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  *image = decoded.image.release();
  return Ok;
}

// An early check that spares the loaders useless reading; Adopt asks again under the lock. It
// locks for itself, so do not call it while holding the lock.
Status StartedStatus() {
  std::shared_lock<std::shared_mutex> hold(Gdip().lock);
  return Started() ? Ok : GdiplusNotInitialized;
}

// ---- JPEG writing -------------------------------------------------------------------------------
struct Encoded {
  unsigned char* data = nullptr;  // libjpeg's, freed with free()
  unsigned long size = 0;
  ~Encoded() { std::free(data); }
};

Status EncodeJpegFrame(jpeg_compress_struct* cinfo, JpegError* error, const GpImage* image, Encoded* out) {
  if (setjmp(error->jump)) return GenericError;
  // Starting from a null buffer makes libjpeg allocate one and grow it as needed, storing pointer
  // and size through these addresses.
  jpeg_mem_dest(cinfo, &out->data, &out->size);
  cinfo->image_width = image->width;
  cinfo->image_height = image->height;
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so in_color_space must be set before this call.
  jpeg_set_defaults(cinfo);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    // libjpeg's row type is not const, though it just reads the row here. jpeg_write_scanlines
    // advances next_scanline, which moves the loop on.
    JSAMPROW row = const_cast<BYTE*>(image->rgb.data()) + size_t{cinfo->next_scanline} * image->width * 3;
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return Ok;
}

Status EncodeJpeg(const GpImage* image, Encoded* out) {
  // A decoded side may be as long as kMaxSide, which is more than libjpeg can write, so the limit
  // is tested before any compression starts.
  if (image->width > JPEG_MAX_DIMENSION || image->height > JPEG_MAX_DIMENSION) return ValueOverflow;
  jpeg_compress_struct cinfo;
  JpegError error;
  cinfo.err = &QuietErrors(&error)->manager;
  jpeg_create_compress(&cinfo);
  Status status = EncodeJpegFrame(&cinfo, &error, image, out);
  jpeg_destroy_compress(&cinfo);
  return status;
}

}  // namespace

namespace Gdiplus {

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input) return InvalidParameter;
  *token = 0;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  if (input->SuppressBackgroundThread) {
    // The two hooks have to be returned somewhere, so suppressing the background thread requires
    // an output struct.
    if (!output) return InvalidParameter;
    output->NotificationHook = HookNothing;
    output->NotificationUnhook = UnhookNothing;
  }
  State& state = Gdip();
  std::unique_lock<std::shared_mutex> hold(state.lock);
  ULONG_PTR opened = state.nextToken++;
  // If the counter wraps it skips 0, keeping that value free to mean no token.
  if (state.nextToken == 0) state.nextToken = 1;
  try {
    state.tokens.insert(opened);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  *token = opened;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  State& state = Gdip();
  std::unique_lock<std::shared_mutex> hold(state.lock);
  // An unknown token changes nothing, and while other tokens remain the images stay. After two
  // start-ups, the first shutdown just removes its token and the second clears the table.
  if (!state.tokens.erase(token) || !state.tokens.empty()) return;
  // Images the callers did not dispose of go with the last token. Their pointers are dead from
  // here on, and the image calls answer GdiplusNotInitialized until a new start-up.
  for (GpImage* image : state.images) delete image;
  state.images.clear();
}

inline namespace DllExports {

GpStatus GdipGetImageEncodersSize(UINT* numEncoders, UINT* size) {
  if (!numEncoders || !size) return InvalidParameter;
  if (Status s = StartedStatus(); s != Ok) return s;
  *numEncoders = 1;
  *size = EncodersSize();
  return Ok;
}

// Fills a buffer the caller has sized with GdipGetImageEncodersSize: the struct first, then its
// strings. The string pointers lead into that same buffer, so they last as long as it does.
GpStatus GdipGetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders) {
  if (!encoders) return InvalidParameter;
  if (Status s = StartedStatus(); s != Ok) return s;
  // The size must match exactly, because the strings are written behind the struct with no further
  // bounds test.
  if (numEncoders != 1 || size != EncodersSize()) return InvalidParameter;
  auto* texts = reinterpret_cast<BYTE*>(encoders + 1);
  // Copies one string with its terminator to the current end of the block, moves the end on, and
  // returns where the string now lies.
  auto place = [&texts](const wchar_t* text) {
    UINT bytes = TextBytes(text);
    std::memcpy(texts, text, bytes);
    const WCHAR* placed = reinterpret_cast<const WCHAR*>(texts);
    texts += bytes;
    return placed;
  };
  ImageCodecInfo& jpeg = encoders[0];
  // Fields not set below, such as the signature ones, stay zero.
  std::memset(&jpeg, 0, sizeof jpeg);
  jpeg.Clsid = kJpegEncoder;
  jpeg.FormatID = kJpegFormat;
  jpeg.CodecName = place(kJpegTexts.name);
  jpeg.DllName = nullptr;  // built in
  jpeg.FormatDescription = place(kJpegTexts.description);
  jpeg.FilenameExtension = place(kJpegTexts.extensions);
  jpeg.MimeType = place(kJpegTexts.mime);
  jpeg.Flags = ImageCodecFlagsEncoder | ImageCodecFlagsSupportBitmap | ImageCodecFlagsBuiltin;
  jpeg.Version = 1;
  return Ok;
}

GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image) {
  if (!filename || !image) return InvalidParameter;
  *image = nullptr;
  if (Status s = StartedStatus(); s != Ok) return s;
  int fd = ::open(lumetra::platform::Utf8(filename).c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file or a path through something that is not a directory gets its own status; other
  // failures to open share Win32Error.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileNotFound : Win32Error;
  struct stat st {};
  std::vector<BYTE> bytes;
  Status status = Ok;
  // Directories, devices and pipes are refused, since their st_size does not say how much there is
  // to read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    status = Win32Error;
  } else if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) {
    status = OutOfMemory;
  } else {
    try {
      bytes.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
      status = OutOfMemory;
    }
    size_t done = 0;
    // read may return less than asked, so it is repeated until the buffer is full, and an
    // interruption by a signal is simply retried.
    while (status == Ok && done < bytes.size()) {
      ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        bytes.resize(done);  // shrank while being read: decode what is there
        break;
      }
      done += static_cast<size_t>(got);
    }
  }
  ::close(fd);
  if (status != Ok) return status;
  return Adopt(Decode(bytes), image);
}

// The stream's length is not known beforehand, so the bytes are gathered in 64 KB chunks and then
// decoded in one go.
GpStatus GdipLoadImageFromStream(IStream* stream, GpImage** image) {
  if (!stream || !image) return InvalidParameter;
  *image = nullptr;
  if (Status s = StartedStatus(); s != Ok) return s;
  std::vector<BYTE> bytes;
  constexpr ULONG kChunk = 64 * 1024;
  try {
    for (;;) {
      size_t at = bytes.size();
      // Tested before each chunk, so a stream that does not end stops after 4096 full chunks, the
      // 256 MB limit.
      if (at >= kMaxFileBytes) return OutOfMemory;
      bytes.resize(at + kChunk);
      ULONG got = 0;
      HRESULT hr = stream->Read(bytes.data() + at, kChunk, &got);
      if (FAILED(hr)) return Win32Error;
      // Trims the buffer to what arrived. A count above the chunk is cut to the chunk, so no more
      // than the space offered is kept.
      bytes.resize(at + (got < kChunk ? got : kChunk));
      // S_FALSE or a short chunk both mean the end of the stream.
      if (hr != S_OK || got < kChunk) break;
    }
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  return Adopt(Decode(bytes), image);
}

GpStatus GdipDisposeImage(GpImage* image) {
  State& state = Gdip();
  std::unique_lock<std::shared_mutex> hold(state.lock);
  if (!Started()) return GdiplusNotInitialized;
  // erase both tests and removes: a pointer not in the table is refused before anything is read
  // through it.
  if (!image || !state.images.erase(image)) return InvalidParameter;
  delete image;
  return Ok;
}

GpStatus GdipGetImageWidth(GpImage* image, UINT* width) {
  State& state = Gdip();
  // The shared lock lets readers run side by side while keeping GdipDisposeImage and
  // GdiplusShutdown from deleting the image in between.
  std::shared_lock<std::shared_mutex> hold(state.lock);
  if (!Started()) return GdiplusNotInitialized;
  if (!image || !width || !state.images.count(image)) return InvalidParameter;
  *width = image->width;
  return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height) {
  State& state = Gdip();
  std::shared_lock<std::shared_mutex> hold(state.lock);
  if (!Started()) return GdiplusNotInitialized;
  if (!image || !height || !state.images.count(image)) return InvalidParameter;
  *height = image->height;
  return Ok;
}

GpStatus GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* clsidEncoder,
                               const EncoderParameters* encoderParams) {
  // Declared outside the locked block so that the compressed bytes outlive the lock; the image is
  // not needed once they exist.
  Encoded encoded;
  {
    State& state = Gdip();
    std::shared_lock<std::shared_mutex> hold(state.lock);
    if (!Started()) return GdiplusNotInitialized;
    if (!image || !stream || !clsidEncoder || !state.images.count(image)) return InvalidParameter;
    if (*clsidEncoder != kJpegEncoder) return InvalidParameter;
    // Encoder parameters such as a quality setting are not supported; an empty list is treated
    // like none.
    if (encoderParams && encoderParams->Count != 0) return NotImplemented;
    if (Status s = EncodeJpeg(image, &encoded); s != Ok) return s;
  }
  const BYTE* at = encoded.data;
  unsigned long left = encoded.size;
  while (left) {
    // unsigned long can be wider than the ULONG that Write takes, so larger results go out in
    // pieces of at most 1 GB.
    ULONG chunk = left > 0x40000000ul ? 0x40000000u : static_cast<ULONG>(left);
    ULONG written = 0;
    // A partial write is continued from where it stopped. Writing nothing counts as an error, or
    // the loop would not end, and a count above chunk would wrap left.
    if (FAILED(stream->Write(at, chunk, &written)) || written == 0 || written > chunk) return Win32Error;
    at += written;
    left -= written;
  }
  return Ok;
}

}  // namespace DllExports
}  // namespace Gdiplus

// ---- icons from resources -------------------------------------------------------------------------
namespace {

// A view into the resource bytes, not a copy, so it holds only as long as they do.
struct IconFile {
  const BYTE* png;
  size_t size;
  int width, height;  // as its header says
};

// PNG stores its numbers with the high byte first: 00 00 01 00 is 256.
size_t BigEndian(const BYTE* p) { return size_t{p[0]} << 24 | size_t{p[1]} << 16 | size_t{p[2]} << 8 | p[3]; }

// The PNG files of an icon resource, one after another, each up to its IEND chunk.
std::vector<IconFile> IconFiles(const BYTE* bytes, size_t size) {
  static const BYTE kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<IconFile> files;
  size_t at = 0;
  // 33 bytes are the 8-byte signature and a full IHDR chunk: 4 for length, 4 for type, 13 of data
  // and 4 of checksum. The type therefore sits at offset 12.
  while (size - at >= 33 && std::memcmp(bytes + at, kSignature, 8) == 0 &&
         std::memcmp(bytes + at + 12, "IHDR", 4) == 0) {
    size_t end = at + 8;
    bool ended = false;
    while (!ended && size - end >= 12) {
      size_t length = BigEndian(bytes + end);
      // Each chunk has 12 bytes around its data. Checking the length against what is left keeps
      // end within size, so the subtractions in both loops cannot wrap.
      if (length > size - end - 12) break;
      ended = std::memcmp(bytes + end + 4, "IEND", 4) == 0;
      end += 12 + length;
    }
    if (!ended) break;  // a damaged file: the ones before it stand
    size_t width = BigEndian(bytes + at + 16), height = BigEndian(bytes + at + 20);
    // The bound also keeps width * height in ChooseIconFile within an int: 4096 * 4096 is
    // 16777216.
    if (width == 0 || height == 0 || width > 4096 || height > 4096) break;
    files.push_back(IconFile{bytes + at, end - at, static_cast<int>(width), static_cast<int>(height)});
    at = end;
  }
  return files;
}

// The file to draw an icon of width x height from (0: its own size): the smallest one at least
// that large, else the largest.
const IconFile* ChooseIconFile(const std::vector<IconFile>& files, int width, int height) {
  const IconFile *fits = nullptr, *largest = nullptr;
  for (const IconFile& file : files) {
    if (!largest || file.width * file.height > largest->width * largest->height) largest = &file;
    if (width > 0 && file.width >= width && file.height >= height && (!fits || file.width < fits->width)) fits = &file;
  }
  return fits ? fits : largest;
}

}  // namespace

// An icon resource is one picture as PNG files of several sizes: the one chosen for the size
// asked for is scaled to it, its alpha kept.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT) {
  if (type != IMAGE_ICON) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HRSRC found = FindResourceW(instance, name, RT_GROUP_ICON);
  if (!found) return nullptr;
  const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(instance, found)));
  std::vector<IconFile> files = IconFiles(bytes, SizeofResource(instance, found));
  const IconFile* chosen = ChooseIconFile(files, cx, cy > 0 ? cy : cx);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<BYTE> pixels;
  if (chosen && png_image_begin_read_from_memory(&image, chosen->png, chosen->size)) {
    image.format = PNG_FORMAT_BGRA;  // straight alpha
    pixels.assign(PNG_IMAGE_SIZE(image), 0);
    // Clearing the pixels folds all failures into one test below: no file found, an unreadable
    // header and damaged data each leave the vector empty.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
  }
  if (pixels.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  const size_t fromWidth = image.width, fromHeight = image.height;
  int width = cx > 0 ? cx : static_cast<int>(fromWidth), height = cy > 0 ? cy : static_cast<int>(fromHeight);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!color) return nullptr;
  auto* out = static_cast<BYTE*>(bits);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Nearest-pixel scaling: going from 48 to 32 wide, x = 10 reads column 10 * 48 / 32 = 15. As
      // x is below width, sx stays below fromWidth.
      size_t sx = static_cast<size_t>(x) * fromWidth / static_cast<size_t>(width);
      size_t sy = static_cast<size_t>(y) * fromHeight / static_cast<size_t>(height);
      std::memcpy(out + (static_cast<size_t>(y) * width + x) * 4, &pixels[(sy * fromWidth + sx) * 4], 4);
    }
  ICONINFO icon{};
  icon.fIcon = TRUE;
  icon.hbmColor = color;
  HICON made = CreateIconIndirect(&icon);
  // The bitmap just carries the pixels to CreateIconIndirect, so it is deleted here whether or not
  // an icon was made.
  DeleteObject(color);
  return made;
}
