// The image readers of skin bitmaps: PNG (after its pre-decoded ".raw" file), JPEG and BMP.
// All give plain BGRA rows, not premultiplied.
#include "gui/guilib/Bitmap.h"

#include "gui/guilib/GuiUtil.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace GuiLib {

// Fills a bitmap with four bytes per pixel from an image file. Each reader opens the file, learns
// its size, has Create make the pixels, writes the rows through PixelAt and clears
// m_premultiplied. PNG loading can first try a file of the same name with ".raw" added and decodes
// the PNG only if that fails. libpng and libjpeg report fatal errors by jumping back to a setjmp
// point, where the reader frees its state and returns false; BMP is parsed by hand.
bool CBitmap::LoadPng(const std::wstring& path, bool native, bool useRaw) {
  if (useRaw && LoadRaw(path + L".raw", native)) return true;
  return ReadPng(path, native);
}

bool CBitmap::LoadPngFrom(const std::wstring& dir, const std::wstring& file, bool native, bool useRaw) {
  return LoadPng(GuiJoinPath(dir, file), native, useRaw);
}

bool CBitmap::ReadPng(const std::wstring& path, bool native) {
  FILE* f = GuiOpenFile(path, "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    // Either creation can fail; info is null in both cases, so only the read struct may need
    // freeing.
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    fclose(f);
    return false;
  }
  // Declared before setjmp because longjmp runs no destructors: after a jump back the vector is
  // still in scope and the return frees it.
  std::vector<png_bytep> rows;
  // With no error handlers given, libpng's default one jumps here, so this must be set before the
  // first call that reads the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  int depth = png_get_bit_depth(png, info);
  int type = png_get_color_type(png, info);

  // The transforms from here on bring every colour type and depth to four 8-bit channels. They are
  // only requests, which take effect with png_read_update_info.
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
  // An sRGB mark wins over a stored gamma, and a file with neither is treated as sRGB, with
  // 0.45455 (1 / 2.2) as its gamma.
  if (png_get_valid(png, info, PNG_INFO_sRGB) || !png_get_gAMA(png, info, &gamma))
    png_set_gamma(png, 2.2, 0.45455);
  else
    png_set_gamma(png, 2.2, gamma);
  // Plain grey needs no swap, since its three channels are equal. Palette images carry the colour
  // bit too and are swapped after their expansion.
  if (type & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
  // Adds an opaque alpha byte only to pixels that have no alpha channel by now.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Interlaced files are read in their passes into the same rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The rows are decoded straight into the bitmap, so a row of any other length than width * 4
  // would not match its pixels. The size limits keep the casts to int32_t exact.
  if (png_get_rowbytes(png, info) != size_t(width) * 4 || width > INT32_MAX || height > INT32_MAX ||
      !Create(static_cast<int32_t>(width), static_cast<int32_t>(height), native)) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return false;
  }
  rows.resize(height);
  // libpng wants a pointer for each row, and handing it the bitmap's own rows saves a copy.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = PixelAt(0, static_cast<int32_t>(y));
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  m_premultiplied = false;
  return true;
}

namespace {

struct JpegError {
  // Must stay the first member: libjpeg knows only this part, and OnJpegError casts its address
  // back to the whole struct.
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// libjpeg expects its error_exit never to return, so this prints the message and jumps back into
// ReadJpeg.
void OnJpegError(j_common_ptr info) {
  JpegError* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->output_message)(info);
  longjmp(error->jump, 1);
}

}  // namespace

bool CBitmap::LoadJpeg(const std::wstring& path, bool native) { return ReadJpeg(path, native); }

bool CBitmap::LoadJpegFrom(const std::wstring& dir, const std::wstring& file, bool native) {
  return ReadJpeg(GuiJoinPath(dir, file), native);
}

bool CBitmap::ReadJpeg(const std::wstring& path, bool native) {
  FILE* f = GuiOpenFile(path, "rb");
  if (!f) return false;
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  // Set after jpeg_std_error, which fills in the default handlers; the default error_exit would
  // end the process.
  error.manager.error_exit = OnJpegError;
  std::vector<JSAMPLE> row;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    fclose(f);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  int32_t w = static_cast<int32_t>(info.output_width), h = static_cast<int32_t>(info.output_height);
  int components = info.output_components;
  if (!Create(w, h, native)) {
    jpeg_destroy_decompress(&info);
    fclose(f);
    return false;
  }
  row.resize(size_t(w) * components);
  while (info.output_scanline < info.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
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
        // libjpeg delivers red first, while the bitmap stores blue first.
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 255;
      } else {
        // Any other number of components, such as the four of CMYK, is not converted: each pixel
        // becomes opaque red.
        d[0] = 0;
        d[1] = 0;
        d[2] = 255;
        d[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  fclose(f);
  m_premultiplied = false;
  return true;
}

bool CBitmap::LoadBmp(const std::wstring& path, bool native) { return ReadBmp(path, native); }

bool CBitmap::LoadBmpFrom(const std::wstring& dir, const std::wstring& file, bool native) {
  return ReadBmp(GuiJoinPath(dir, file), native);
}

bool CBitmap::ReadBmp(const std::wstring& path, bool native) {
  FILE* f = GuiOpenFile(path, "rb");
  if (!f) return false;
  // Puts the number together byte by byte, whatever the machine's byte order: 28 00 00 00 gives
  // 40. The bytes are widened to unsigned first, so the shift by 24 cannot overflow a signed int.
  auto le32 = [](const unsigned char* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  };
  unsigned char file[14], header[40];
  // Accepts only the 40-byte info header with compression 0, meaning plain pixel rows. Later
  // values are read only when ok holds, as the buffers may otherwise be unfilled.
  bool ok = fread(file, 1, 14, f) == 14 && file[0] == 'B' && file[1] == 'M' && fread(header, 1, 40, f) == 40 &&
            le32(header) == 40 && le32(header + 16) == 0;
  int32_t width = ok ? le32(header + 4) : 0, height = ok ? le32(header + 8) : 0;
  int bits = ok ? header[14] | header[15] << 8 : 0;
  uint32_t offset = ok ? static_cast<uint32_t>(le32(file + 10)) : 0;
  bool topDown = height < 0;
  // INT32_MIN has no positive counterpart in 32 bits, so it becomes height 0 instead of
  // overflowing.
  if (topDown) height = height == INT32_MIN ? 0 : -height;
  // The depth is checked before Create, so an unsupported one leaves the bitmap untouched. The
  // seek skips whatever lies between the headers and the pixels.
  ok = ok && (bits == 24 || bits == 32) && Create(width, height, native) && fseek(f, offset, SEEK_SET) == 0;
  if (ok) {
    int bytes = bits / 8;
    // Rows in the file are padded to a multiple of four bytes: five pixels of 24 bits take 15
    // bytes, stored as 16.
    size_t stride = bits == 24 ? (size_t(width) * 3 + 3) & ~size_t(3) : size_t(width) * 4;
    std::vector<unsigned char> row(stride);
    for (int32_t i = 0; ok && i < height; ++i) {
      ok = fread(row.data(), 1, stride, f) == stride;
      // A positive height means that the bottom row comes first: with height 10, the first row
      // read goes to row 9.
      uint8_t* d = PixelAt(0, topDown ? i : height - 1 - i);
      for (int32_t x = 0; ok && x < width; ++x, d += 4) {
        const unsigned char* s = &row[size_t(x) * bytes];
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        // The fourth byte of a 32-bit pixel is ignored, so a BMP always comes out opaque.
        d[3] = 255;
      }
    }
  }
  // Reached on success and failure alike. A file that ends early returns false but leaves the
  // bitmap created, with the rows read up to then.
  fclose(f);
  m_premultiplied = false;
  return ok;
}

}  // namespace GuiLib
