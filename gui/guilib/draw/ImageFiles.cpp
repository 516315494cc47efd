// The image readers of skin bitmaps: PNG (after its pre-decoded ".raw" file), JPEG and BMP.
// All give plain BGRA rows, not premultiplied. A file is read whole (GuiReadFileIn: a file of
// the skin stays inside its folder) and decoded from memory. A file can declare an image far
// larger than itself (a few hundred bytes of JPEG claiming 23000 x 23000, a PNG of zeros that
// inflates to gigabytes), so the size each declares is checked against the pixel budget
// before any of it is decoded. A small file can also make work far beyond its size (a
// progressive JPEG of tens of thousands of scans, each a pass over every pixel): the PNG and
// JPEG decoders charge their work as they go (CImageDecodeWork) and stop at the skin load's
// limits or the program's end. What the libraries say goes to the debugger output.
#include "gui/guilib/draw/Bitmap.h"

#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/base/W32Platform.h"
#include "gui/guilib/draw/SkinLoadBudget.h"

#include <win/base.h>

#include <png.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
// after the library header, which it needs
#include <jerror.h>

namespace GuiLib {

int64_t ImagePixelBudget() {
  int32_t width = 0, height = 0;
  GetScreenSize(width, height);
  return int64_t(std::max(width, kMinBudgetScreenWidth)) * std::max(height, kMinBudgetScreenHeight) * kImagePixelMargin;
}

bool WithinPixelBudget(int64_t width, int64_t height, const std::wstring& path) {
  int64_t budget = ImagePixelBudget();
  if (width > 0 && height > 0 && width <= budget / height) return true;
  GuiReportSkinProblem(L"Skin image refused (" + std::to_wstring(width) + L" x " + std::to_wstring(height) +
                       L" pixels, more than the " + std::to_wstring(budget) + L" an image may have): " + path);
  return false;
}

namespace {

// The bytes of the images decoded from files still held. Skins decode on the GUI thread, but an
// image may be freed wherever its last holder lets go.
std::atomic<int64_t> g_skinImageBytes{0};

}  // namespace

int64_t SkinImageByteBudget() { return ImagePixelBudget() * 4 * kSkinImageBudgets; }

bool WithinImageBudgets(int64_t width, int64_t height, const std::wstring& path) {
  if (!WithinPixelBudget(width, height, path)) return false;
  const int64_t bytes = width * height * 4, budget = SkinImageByteBudget();
  if (bytes <= budget - g_skinImageBytes) return true;
  GuiReportSkinProblem(L"Skin image refused (" + std::to_wstring(width) + L" x " + std::to_wstring(height) +
                       L" pixels: the skin's images together would hold more than " + std::to_wstring(budget) +
                       L" bytes): " + path);
  return false;
}

bool CBitmap::CountAsSkinImage() {
  g_skinImageBytes -= m_skinImageBytes;
  m_skinImageBytes = int64_t(m_width) * m_height * 4;
  g_skinImageBytes += m_skinImageBytes;
  return true;
}

void CBitmap::ForgetSkinImage() {
  g_skinImageBytes -= m_skinImageBytes;
  m_skinImageBytes = 0;
}

bool CBitmap::LoadPng(const std::wstring& path, bool native, bool useRaw) {
  return LoadPngFrom(std::wstring(), path, native, useRaw);
}

bool CBitmap::LoadPngFrom(const std::wstring& dir, const std::wstring& file, bool native, bool useRaw) {
  if (useRaw && ReadRaw(dir, file + L".raw", native)) return CountAsSkinImage();
  std::string bytes;
  return GuiReadFileIn(dir, file, bytes) == GuiFileRead::kDone && DecodePng(bytes, GuiJoinPath(dir, file), native) &&
         CountAsSkinImage();
}

bool CBitmap::LoadImageFrom(const std::wstring& dir, const std::wstring& file, ImageKind preferred) {
  std::string bytes;
  bool read = GuiReadFileIn(dir, file, bytes) == GuiFileRead::kDone;
  std::wstring path = GuiJoinPath(dir, file);
  auto decode = [&](ImageKind kind) {
    switch (kind) {
      case ImageKind::kPng:
        return ReadRaw(dir, file + L".raw", false) || (read && DecodePng(bytes, path, false));
      case ImageKind::kJpeg:
        return read && DecodeJpeg(bytes, path, false);
      case ImageKind::kBmp:
        return read && DecodeBmp(bytes, path, false);
      case ImageKind::kUnknown:
        break;
    }
    return false;
  };
  m_refused = false;
  if (preferred != ImageKind::kUnknown && decode(preferred)) return CountAsSkinImage();
  for (ImageKind kind : {ImageKind::kPng, ImageKind::kJpeg, ImageKind::kBmp}) {
    if (m_refused) return false;  // what the skin may spend is spent, or the program ends
    if (kind != preferred && decode(kind)) return CountAsSkinImage();
  }
  return false;
}

namespace {

struct PngSource {
  const std::string* bytes;
  size_t at;
};

void ReadPngBytes(png_structp png, png_bytep out, png_size_t count) {
  PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->bytes->size() - source->at) png_error(png, "unexpected end of file");
  std::memcpy(out, source->bytes->data() + source->at, count);
  source->at += count;
}

// The error routine's data: the file's name for what libpng says, and the decode's work.
struct PngDecode {
  const std::wstring* path;
  CImageDecodeWork* work;
  uint32_t width = 0;
};

void SayPng(png_structp png, const char* kind, png_const_charp message) {
  const PngDecode* decode = static_cast<const PngDecode*>(png_get_error_ptr(png));
  OutputDebugStringW((L"PNG " + Utf8ToWide(kind) + L": " + Utf8ToWide(message ? message : "") + L": " +
                      (decode ? *decode->path : std::wstring()) + L"\n")
                         .c_str());
}

void OnPngError(png_structp png, png_const_charp message) {
  const PngDecode* decode = static_cast<const PngDecode*>(png_get_error_ptr(png));
  // a stop the decode's work asked for has been reported already
  if (!decode || !decode->work->Stopped()) SayPng(png, "error", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp png, png_const_charp message) { SayPng(png, "warning", message); }

// After each row of each pass.
void OnPngRow(png_structp png, png_uint_32, int) {
  PngDecode* decode = static_cast<PngDecode*>(png_get_error_ptr(png));
  if (!decode->work->Charge(decode->width)) png_error(png, "the decode was stopped");
}

}  // namespace

bool CBitmap::DecodePng(const std::string& bytes, const std::wstring& path, bool native) {
  CImageDecodeWork work(path);
  PngDecode decode{&path, &work};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decode, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    return false;
  }
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    m_refused = work.Stopped();
    return false;
  }
  PngSource source{&bytes, 0};
  png_set_read_fn(png, &source, ReadPngBytes);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (!WithinImageBudgets(width, height, path)) {
    png_destroy_read_struct(&png, &info, nullptr);
    m_refused = true;
    return false;
  }
  decode.width = width;
  png_set_read_status_fn(png, OnPngRow);
  int depth = png_get_bit_depth(png, info);
  int type = png_get_color_type(png, info);

  if (depth < 8) png_set_packing(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY) {
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  // 16-bit channels and grey with alpha would not fit rows of width * 4 bytes: reduce them.
  if (depth == 16) png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  double gamma = 0;
  if (png_get_valid(png, info, PNG_INFO_sRGB) || !png_get_gAMA(png, info, &gamma))
    png_set_gamma(png, 2.2, 0.45455);
  else
    png_set_gamma(png, 2.2, gamma);
  if (type & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Interlaced files are read in their passes into the same rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * 4 || width > INT32_MAX || height > INT32_MAX ||
      !Create(static_cast<int32_t>(width), static_cast<int32_t>(height), native)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = PixelAt(0, static_cast<int32_t>(y));
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  m_premultiplied = false;
  return true;
}

namespace {

// The error manager first: the library knows only it, and the routines below find the rest
// from it.
struct JpegDecode {
  jpeg_error_mgr manager;
  jmp_buf jump;
  jpeg_progress_mgr progress;
  const std::wstring* path;
  CImageDecodeWork* work;
  int scan = 0;  // the input scan last charged
  int64_t pixels = 0;
  bool noMemory = false;  // refused for the memory it would need
};

JpegDecode* DecodeOf(j_common_ptr info) { return reinterpret_cast<JpegDecode*>(info->err); }

void OnJpegMessage(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX] = {};
  (*info->err->format_message)(info, text);
  OutputDebugStringW((L"JPEG: " + Utf8ToWide(text) + L": " + *DecodeOf(info)->path + L"\n").c_str());
}

void OnJpegError(j_common_ptr info) {
  JpegDecode* decode = DecodeOf(info);
  decode->noMemory = info->err->msg_code == JERR_NO_BACKING_STORE;
  if (decode->noMemory)
    GuiReportSkinProblem(L"Skin image refused (decoding it needs more memory than the skin's images have left): " +
                         *decode->path);
  else
    (*info->err->output_message)(info);
  longjmp(decode->jump, 1);
}

// Called as the library goes, for every row of MCUs of every scan it reads ahead and for every
// call that reads output rows: each new scan is one more pass over the pixels.
void OnJpegProgress(j_common_ptr info) {
  JpegDecode* decode = DecodeOf(info);
  const int scan = reinterpret_cast<j_decompress_ptr>(info)->input_scan_number;
  bool goOn = true;
  if (scan != decode->scan) {
    decode->scan = scan;
    goOn = decode->work->Scan(scan) && decode->work->Charge(decode->pixels);
  } else {
    goOn = decode->work->Charge(0);
  }
  if (!goOn) longjmp(decode->jump, 1);
}

}  // namespace

bool CBitmap::LoadJpeg(const std::wstring& path, bool native) { return LoadJpegFrom(std::wstring(), path, native); }

bool CBitmap::LoadJpegFrom(const std::wstring& dir, const std::wstring& file, bool native) {
  std::string bytes;
  return GuiReadFileIn(dir, file, bytes) == GuiFileRead::kDone && DecodeJpeg(bytes, GuiJoinPath(dir, file), native) &&
         CountAsSkinImage();
}

bool CBitmap::DecodeJpeg(const std::string& bytes, const std::wstring& path, bool native) {
  if (bytes.empty()) return false;
  CImageDecodeWork work(path);
  jpeg_decompress_struct info;
  JpegDecode decode;
  info.err = jpeg_std_error(&decode.manager);
  decode.manager.error_exit = OnJpegError;
  decode.manager.output_message = OnJpegMessage;
  decode.progress.progress_monitor = OnJpegProgress;
  decode.path = &path;
  decode.work = &work;
  std::vector<JSAMPLE> row;
  // Nothing with a destructor is made below: the error and progress routines jump back here.
  if (setjmp(decode.jump)) {
    jpeg_destroy_decompress(&info);
    m_refused = work.Stopped() || decode.noMemory;
    return false;
  }
  jpeg_create_decompress(&info);
  info.progress = &decode.progress;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (!WithinImageBudgets(info.image_width, info.image_height, path)) {
    jpeg_destroy_decompress(&info);
    m_refused = true;
    return false;
  }
  decode.pixels = int64_t(info.image_width) * info.image_height;
  // A progressive file is decoded into a buffer of all its coefficients before any row comes
  // out: that buffer, like the pixels, comes out of what the skin's images have left (0 would
  // mean no limit).
  info.mem->max_memory_to_use =
      static_cast<long>(std::max<int64_t>(SkinImageByteBudget() - g_skinImageBytes - decode.pixels * 4, 1));
  jpeg_start_decompress(&info);
  int32_t w = static_cast<int32_t>(info.output_width), h = static_cast<int32_t>(info.output_height);
  int components = info.output_components;
  if (!Create(w, h, native)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  row.resize(size_t(w) * components);
  while (info.output_scanline < info.output_height) {
    int32_t y = static_cast<int32_t>(info.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    uint8_t* d = PixelAt(0, y);
    for (int32_t x = 0; x < w; ++x, d += 4) {
      const JSAMPLE* s = &row[size_t(x) * components];
      if (components == 1) {
        // A white shape whose transparency is the grey value.
        d[0] = d[1] = d[2] = 255;
        d[3] = s[0];
      } else if (components == 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 255;
      } else {
        d[0] = 0;
        d[1] = 0;
        d[2] = 255;
        d[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  m_premultiplied = false;
  return true;
}

bool CBitmap::LoadBmp(const std::wstring& path, bool native) { return LoadBmpFrom(std::wstring(), path, native); }

bool CBitmap::LoadBmpFrom(const std::wstring& dir, const std::wstring& file, bool native) {
  std::string bytes;
  return GuiReadFileIn(dir, file, bytes) == GuiFileRead::kDone && DecodeBmp(bytes, GuiJoinPath(dir, file), native) &&
         CountAsSkinImage();
}

bool CBitmap::DecodeBmp(const std::string& bytes, const std::wstring& path, bool native) {
  auto le32 = [](const unsigned char* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  };
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* file = data;
  const unsigned char* header = data + 14;
  if (bytes.size() < 54 || file[0] != 'B' || file[1] != 'M' || le32(header) != 40 || le32(header + 16) != 0)
    return false;
  int32_t width = le32(header + 4), height = le32(header + 8);
  int bits = header[14] | header[15] << 8;
  uint32_t offset = static_cast<uint32_t>(le32(file + 10));
  bool topDown = height < 0;
  if (topDown) height = height == INT32_MIN ? 0 : -height;
  if (bits != 24 && bits != 32) return false;
  if (!WithinImageBudgets(width, height, path)) {
    m_refused = true;
    return false;
  }
  int bytesPerPixel = bits / 8;
  size_t stride = bits == 24 ? (size_t(width) * 3 + 3) & ~size_t(3) : size_t(width) * 4;
  // Rows past the end of the file are the end of the image: the file is too short.
  if (offset > bytes.size() || (bytes.size() - offset) / stride < size_t(height) || !Create(width, height, native))
    return false;
  for (int32_t i = 0; i < height; ++i) {
    const unsigned char* row = data + offset + size_t(i) * stride;
    uint8_t* d = PixelAt(0, topDown ? i : height - 1 - i);
    for (int32_t x = 0; x < width; ++x, d += 4) {
      const unsigned char* s = &row[size_t(x) * bytesPerPixel];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
  }
  m_premultiplied = false;
  return true;
}

}  // namespace GuiLib
