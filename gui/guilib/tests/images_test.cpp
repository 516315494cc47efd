// Image files (PNG in every colour type, JPEG, BMP, raw), the shared caches, nine-grid resizes,
// resizable images and text styles.
#include "testing/Images.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/draw/Bitmap.h"
#include "gui/guilib/draw/ResizableImage.h"
#include "gui/guilib/draw/SkinLoadBudget.h"
#include "gui/guilib/tests/TestSkin.h"
#include "testing/Sandbox.h"

#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace GuiLib {
namespace {

// Writes a PNG of the given type and depth; sample(x, y, channel) gives each sample.
void WritePng(const std::string& path, int w, int h, int type, int depth, bool interlaced,
              const std::function<int(int, int, int)>& sample, bool withTrns = false) {
  FILE* f = fopen(path.c_str(), "wb");
  // A fatal assertion needs a void function and returns only from this helper, so a caller goes on
  // after it fails.
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  int channels = 0;
  if (type == PNG_COLOR_TYPE_PALETTE) {
    // Index 0 is red and index 1 is blue. The alpha list has one entry, so with tRNS index 0 turns
    // fully transparent while index 1 stays opaque.
    png_color palette[2] = {{255, 0, 0}, {0, 0, 255}};
    png_set_PLTE(png, info, palette, 2);
    png_byte alpha[1] = {0};
    if (withTrns) png_set_tRNS(png, info, alpha, 1, nullptr);
    channels = 1;
  } else if (type == PNG_COLOR_TYPE_GRAY) {
    channels = 1;
  } else if (type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    channels = 2;
  } else if (type == PNG_COLOR_TYPE_RGB) {
    channels = 3;
  } else {
    channels = 4;
  }
  // Header, sRGB mark, palette and tRNS go out here, so they have to be set on info before this
  // call. Packing only changes how the rows are written and is set after it.
  png_write_info(png, info);
  // The buffer below holds one sample per byte even at depth 1 or 2; with packing on, libpng
  // squeezes them into bits itself.
  if (depth < 8) png_set_packing(png);
  int bytesPerSample = depth == 16 ? 2 : 1;
  std::vector<png_byte> image(size_t(w) * h * channels * bytesPerSample);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        int v = sample(x, y, c);
        // Index in samples, not bytes. With w = 13 and four channels, channel 2 of pixel (1, 0) is
        // sample 6; at depth 16 that is bytes 12 and 13.
        size_t at = (size_t(y) * w + x) * channels + c;
        if (depth == 16) {
          // PNG stores 16-bit samples with the high byte first, so 0xC8FF is written as C8, FF.
          image[at * 2] = png_byte(v >> 8);
          image[at * 2 + 1] = png_byte(v);
        } else {
          image[at] = png_byte(v);
        }
      }
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = &image[size_t(y) * w * channels * bytesPerSample];
  // png_write_image makes all the Adam7 passes itself from the full set of row pointers, so
  // interlaced files need no loop here.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
}

// Writes a picture of one colour: the first component is value and the others are 0, so three
// components give a red. Quality 100 keeps the loss small, but readers of the file still have to
// allow for a little.
void WriteJpeg(const std::string& path, int w, int h, int components, int value) {
  FILE* f = fopen(path.c_str(), "wb");
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = w;
  info.image_height = h;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  // One row is enough, since the same scanline is written for the whole height.
  std::vector<JSAMPLE> row(size_t(w) * components);
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < components; ++c) row[size_t(x) * components + c] = JSAMPLE(c == 0 ? value : 0);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW r[1] = {row.data()};
    jpeg_write_scanlines(&info, r, 1);
  }
  // Finishing flushes what the library still has buffered, so it must come before fclose.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  fclose(f);
}

// A BMP whose rows hold (x, y, 9) as blue, green, red; bottom-up unless topDown.
std::string Bmp(int w, int h, int bits, bool topDown) {
  int bytes = bits / 8;
  // Rows of 24 bits are padded to a multiple of four bytes: w = 3 gives 9, rounded up to 12. Rows
  // of 32 bits are already aligned.
  int stride = bits == 24 ? (w * 3 + 3) & ~3 : w * 4;
  // The string starts as zeros, so header fields not set below stay 0, the compression field among
  // them, which means plain rows.
  std::string out(54 + size_t(stride) * h, '\0');
  // Writes little-endian whatever the host's byte order. The cast to unsigned makes the shifts
  // well defined for the negative height of a top-down file.
  auto put32 = [&](size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = char(uint32_t(v) >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  // The pixels start after the 14-byte file header and the 40-byte info header.
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, topDown ? -h : h);
  out[26] = 1;
  out[28] = char(bits);
  for (int i = 0; i < h; ++i) {
    // Maps the stored row to the picture's row: with h = 2 and bottom-up order, the first row
    // written is y = 1. Both orders thus describe the same picture and can share their expected
    // values.
    int y = topDown ? i : h - 1 - i;
    for (int x = 0; x < w; ++x) {
      size_t at = 54 + size_t(i) * stride + size_t(x) * bytes;
      out[at] = char(x);
      out[at + 1] = char(y);
      out[at + 2] = 9;
      if (bits == 32) out[at + 3] = 7;  // ignored
    }
  }
  return out;
}

// Each test runs between InitializeCaches and ShutdownCaches, which lets tests compare exact
// counts from GetBitmapStats. Tests give back the references they take in their own bodies, before
// TearDown.
class ImageTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override { IBitmap::InitializeCaches(); }
  void TearDown() override { IBitmap::ShutdownCaches(); }
  std::string P(const std::string& name) { return sandbox_.Path(name); }
  std::wstring W(const std::string& name) { return Utf8ToWide(P(name)); }
  // The four bytes in memory order: blue, green, red, alpha. As a vector, a whole pixel is
  // compared and printed by one expectation.
  static std::vector<int> Pixel(IBitmap* b, int x, int y) {
    const uint8_t* p = b->PixelAt(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
};

TEST_F(ImageTest, PngsOfEveryKindBecomeBgraRows) {
  struct Row {
    const char* label;
    int type, depth;
    bool interlaced, trns;
    // Gets channels in the PNG's order, red first, while pixel is in memory order, blue first. So
    // in the 16-bit RGB row channel 2 is the one set, and its 0xFF00 is expected as the first
    // value, 255.
    std::function<int(int, int, int)> sample;
    std::vector<int> pixel;  // of (1, 0): blue, green, red, alpha
  } rows[] = {
      {"rgba 8",
       PNG_COLOR_TYPE_RGBA,
       8,
       false,
       false,
       [](int, int, int c) { return c == 0   ? 200
                                    : c == 3 ? 255
                                             : 10; },
       {10, 10, 200, 255}},
      {"rgba 16",
       PNG_COLOR_TYPE_RGBA,
       16,
       false,
       false,
       [](int, int, int c) { return c == 0   ? 0xC8FF
                                    : c == 3 ? 0xFFFF
                                             : 0x0A00; },
       {10, 10, 200, 255}},
      {"rgb 16 interlaced",
       PNG_COLOR_TYPE_RGB,
       16,
       true,
       false,
       [](int, int, int c) { return c == 2 ? 0xFF00 : 0; },
       {255, 0, 0, 255}},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, false, [](int, int, int) { return 0x8000; }, {128, 128, 128, 255}},
      {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, false, [](int x, int, int) { return x & 1; }, {255, 255, 255, 255}},
      {"grey with alpha",
       PNG_COLOR_TYPE_GRAY_ALPHA,
       8,
       false,
       false,
       [](int, int, int c) { return c ? 64 : 100; },
       {100, 100, 100, 64}},
      {"grey with alpha 16 interlaced",
       PNG_COLOR_TYPE_GRAY_ALPHA,
       16,
       true,
       false,
       [](int, int, int c) { return c ? 0x4000 : 0x6400; },
       {100, 100, 100, 64}},
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, false, false, [](int x, int, int) { return x & 1; }, {255, 0, 0, 255}},
      {"palette with tRNS",
       PNG_COLOR_TYPE_PALETTE,
       8,
       false,
       true,
       [](int x, int, int) { return 1 - (x & 1); },
       {0, 0, 255, 0}},
      {"palette 2 bits interlaced",
       PNG_COLOR_TYPE_PALETTE,
       2,
       true,
       false,
       [](int x, int, int) { return x & 1; },
       {255, 0, 0, 255}},
  };
  // A width of 13 is no multiple of 8, so rows of 1 or 2 bits end inside a byte. Column 1 is
  // checked because the palette and 1-bit rows alternate by column: a reader that is off by one
  // pixel gets the other colour.
  for (const Row& r : rows) {
    WritePng(P("t.png"), 13, 9, r.type, r.depth, r.interlaced, r.sample, r.trns);
    CBitmap b;
    ASSERT_TRUE(b.LoadPng(W("t.png"), false, false)) << r.label;
    EXPECT_EQ(b.GetWidth(), 13) << r.label;
    EXPECT_EQ(b.GetHeight(), 9) << r.label;
    EXPECT_FALSE(b.IsPremultiplied()) << r.label;
    EXPECT_EQ(Pixel(&b, 1, 0), r.pixel) << r.label;
    // The samples do not depend on y, so the last row must equal the first. Wrong row lengths or
    // unfinished interlace passes would show here.
    EXPECT_EQ(Pixel(&b, 1, 8), r.pixel) << r.label;
  }
  // The eight signature bytes are right but no valid chunk follows, so the load has to fail past
  // the signature check.
  lumetra::testing::WriteFile(P("junk.png"), "\x89PNG\r\n\x1a\nnot really");
  CBitmap junk;
  EXPECT_FALSE(junk.LoadPng(W("junk.png"), false, false));
}

TEST_F(ImageTest, RawFilesComeFirstAndKeepTheirPremultipliedMark) {
  WritePng(P("a.png"), 2, 2, PNG_COLOR_TYPE_RGBA, 8, false, [](int, int, int) { return 200; });
  CBitmap made;
  // The raw file is 3 by 1 and the PNG 2 by 2, so the width alone tells which one was read.
  made.Create(3, 1, false);
  made.FillRGBA(40, 50, 60, 128);
  // Premultiplied before saving, so that the loaded bitmap can only know it from the raw file. The
  // pixels are then compared with this bitmap's own, which keeps the test free of rounding rules.
  made.Premultiply();
  ASSERT_TRUE(made.SaveRaw(W("a.png.raw")));
  IBitmap* b = nullptr;
  ASSERT_TRUE(IBitmap::LoadImageFile(b, Utf8ToWide(sandbox_.Root()), L"a.png", true));
  EXPECT_EQ(b->GetWidth(), 3);  // the raw file's picture, not the PNG's
  EXPECT_TRUE(b->IsPremultiplied());
  EXPECT_EQ(Pixel(b, 0, 0), Pixel(&made, 0, 0));
  IBitmap::ReleaseBitmap(b);
  // Just the opening characters of a raw file, with no size or pixels after them. Such a file must
  // not fail the load: the PNG beside it is read instead, hence the width of 2.
  lumetra::testing::WriteFile(P("bad.png.raw"), "BGRA-42");
  WritePng(P("bad.png"), 2, 2, PNG_COLOR_TYPE_RGBA, 8, false, [](int, int, int) { return 1; });
  CBitmap fallback;
  EXPECT_TRUE(fallback.LoadPng(W("bad.png"), false, true));
  EXPECT_EQ(fallback.GetWidth(), 2);
}

TEST_F(ImageTest, JpegsAndBmps) {
  WriteJpeg(P("grey.jpg"), 4, 4, 1, 100);
  CBitmap grey;
  ASSERT_TRUE(grey.LoadJpeg(W("grey.jpg"), false));
  std::vector<int> g = Pixel(&grey, 2, 2);
  EXPECT_EQ(g[0], 255);
  EXPECT_EQ(g[2], 255);
  EXPECT_NEAR(g[3], 100, 2);  // white whose alpha is the grey value
  WriteJpeg(P("red.jpg"), 4, 4, 3, 250);
  CBitmap red;
  ASSERT_TRUE(red.LoadJpeg(W("red.jpg"), false));
  // JPEG is lossy, so 250 is only expected to stay above 240. The alpha is exact, since the file
  // has none and the reader fills in 255.
  EXPECT_GT(Pixel(&red, 1, 1)[2], 240);
  EXPECT_EQ(Pixel(&red, 1, 1)[3], 255);
  // All four forms hold the same picture. Pixel (2, 1) has a different blue and green, so flipped
  // rows or swapped channels fail; at 32 bits the stored fourth byte is 7, yet the alpha must be
  // 255.
  for (int bits : {24, 32})
    for (bool topDown : {false, true}) {
      lumetra::testing::WriteFile(P("t.bmp"), Bmp(3, 2, bits, topDown));
      CBitmap b;
      ASSERT_TRUE(b.LoadBmp(W("t.bmp"), false)) << bits << topDown;
      EXPECT_EQ(Pixel(&b, 2, 1), (std::vector<int>{2, 1, 9, 255})) << bits << topDown;
      EXPECT_EQ(Pixel(&b, 0, 0), (std::vector<int>{0, 0, 9, 255})) << bits << topDown;
    }
  std::string sixteen = Bmp(3, 2, 24, false);
  // Byte 28 is the low byte of the bit depth; the rest of the file stays as for 24 bits, so the
  // refusal can be put down to the depth.
  sixteen[28] = 16;
  lumetra::testing::WriteFile(P("s.bmp"), sixteen);
  CBitmap s;
  EXPECT_FALSE(s.LoadBmp(W("s.bmp"), false));
  // Cut to 60 bytes: the whole 54-byte header, but only 6 of the 24 bytes that two rows of 12
  // need.
  lumetra::testing::WriteFile(P("short.bmp"), Bmp(3, 2, 24, false).substr(0, 60));
  EXPECT_FALSE(s.LoadBmp(W("short.bmp"), false));
}

TEST_F(ImageTest, TheExtensionChoosesTheReaderAndAnythingElseIsTriedInTurn) {
  WritePng(P("upper.PNG"), 2, 2, PNG_COLOR_TYPE_RGBA, 8, false, [](int, int, int) { return 255; });
  WritePng(P("mixed.Png"), 2, 2, PNG_COLOR_TYPE_RGBA, 8, false, [](int, int, int) { return 255; });
  lumetra::testing::WriteFile(P("named.jpg"), Bmp(2, 2, 24, false));  // a BMP under a JPEG name
  std::wstring dir = Utf8ToWide(sandbox_.Root());
  for (const wchar_t* file : {L"upper.PNG", L"mixed.Png", L"named.jpg"}) {
    IBitmap* b = nullptr;
    // An EXPECT lets the remaining names run after a failure, so b may still be null below.
    EXPECT_TRUE(IBitmap::LoadImageFile(b, dir, file, false)) << WideToUtf8(file);
    if (b) {
      // LoadImageFile hands out premultiplied pixels, though the files hold straight ones and a
      // direct LoadPng with false leaves them so.
      EXPECT_TRUE(b->IsPremultiplied());
    }
    IBitmap::ReleaseBitmap(b);
  }
  IBitmap* none = nullptr;
  EXPECT_FALSE(IBitmap::LoadImageFile(none, dir, L"missing.png", false));
  EXPECT_EQ(none, nullptr);
}

// A file can declare far more pixels than it holds: past the budget (the screen's times a
// margin) an image is refused from its header, before any of it is decoded.
TEST_F(ImageTest, ImagesDeclaringMorePixelsThanTheBudgetAreRefusedFromTheirHeader) {
  testskin::WritePngClaiming(P("bomb.png"), 20000, 20000);
  testskin::WriteJpegClaiming(P("huge.jpg"), 23000, 23000);
  lumetra::testing::WriteFile(P("big.bmp"), testskin::BmpClaiming(20000, 20000));
  // A raw header is 16 bytes: seven characters and a zero, then width and height as little-endian
  // 32-bit numbers. The bytes 20 4e 00 00 are 0x4e20, or 20000. The length 8 is given because the
  // literal contains zeros, where a plain conversion would stop.
  std::string raw =
      "BGRA-42" + std::string(1, '\0') + std::string("\x20\x4e\0\0\x20\x4e\0\0", 8) + std::string(64, 'x');
  lumetra::testing::WriteFile(P("cached.png.raw"), raw);
  // Made by the same helper as the refused PNG, so its success shows that the size is the reason
  // for the refusal and not the way the file is built.
  testskin::WritePngClaiming(P("fits.png"), 4, 4);
  struct Row {
    const char* label;
    const wchar_t* file;
    const wchar_t* logged;  // null: it loads
  } rows[] = {
      {"a PNG", L"bomb.png", L"Skin image refused (20000 x 20000 pixels"},
      {"a JPEG", L"huge.jpg", L"Skin image refused (23000 x 23000 pixels"},
      {"a BMP", L"big.bmp", L"Skin image refused (20000 x 20000 pixels"},
      {"a raw file", L"cached.png", L"Skin image refused (20000 x 20000 pixels"},
      {"an image within it", L"fits.png", nullptr},
  };
  // The budget follows the screen, so the test first makes sure that 400 million pixels are past
  // it; the JPEG's 529 million then are too.
  ASSERT_LT(ImagePixelBudget(), int64_t(20000) * 20000);
  for (const Row& r : rows) {
    // Drops records left by earlier rows, so the search below sees only what this load logged.
    LumetraDebugOutputTakeRecords();
    IBitmap* b = nullptr;
    EXPECT_EQ(IBitmap::LoadImageFile(b, Utf8ToWide(sandbox_.Root()), r.file, true), r.logged == nullptr) << r.label;
    std::wstring output;
    for (const auto& record : LumetraDebugOutputTakeRecords()) output += record.text;
    if (r.logged) {
      EXPECT_NE(output.find(r.logged), std::wstring::npos) << r.label << ": " << WideToUtf8(output);
    }
    IBitmap::ReleaseBitmap(b);
  }
}

// Many images each within its own budget still cannot make a skin hold gigabytes: while they
// are held, the images decoded from files have a budget together, and one past it is refused
// with the reason; one let go makes room again.
TEST_F(ImageTest, TheSkinsImagesTogetherHaveABudget) {
  // as large as one image may be, and as one file of a skin may hold
  const double pixels = std::min<double>(ImagePixelBudget(), (kMaxSkinFileBytes - 16) / 4);
  // The side of the largest square that meets both limits; a raw file takes 16 bytes of header and
  // four per pixel. If files could hold 1000016 bytes and the pixel budget were larger, that would
  // be 250000 pixels and a side of 500.
  const int64_t side = static_cast<int64_t>(std::sqrt(pixels));
  ASSERT_LE(side * side, ImagePixelBudget());
  std::string raw = "BGRA-42" + std::string(1, '\0');
  // Width, then height, each as four bytes from the lowest up.
  for (int i = 0; i < 2; ++i)
    for (int shift = 0; shift < 32; shift += 8) raw += static_cast<char>((side >> shift) & 0xff);
  raw += std::string(size_t(side * side * 4), '\x7f');
  lumetra::testing::WriteFile(P("large.png.raw"), raw);
  // Whole images that fit in the shared budget. The division rounds down, so this many load and
  // one more must go past it.
  const int64_t fit = SkinImageByteBudget() / (side * side * 4);
  ASSERT_GE(fit, 1);
  // Each bitmap reads the file into pixels of its own, so the held ones add up. LoadImageFile
  // could hand out one shared bitmap instead and never reach the budget.
  std::vector<std::unique_ptr<CBitmap>> held;
  for (int64_t i = 0; i < fit; ++i) {
    held.push_back(std::make_unique<CBitmap>());
    ASSERT_TRUE(held.back()->LoadRaw(W("large.png.raw"), false)) << i;
  }
  // Taking the problem also clears it, so the text found below comes from the refused load.
  GuiTakeSkinProblem();
  CBitmap onePast;
  EXPECT_FALSE(onePast.LoadRaw(W("large.png.raw"), false));
  EXPECT_NE(GuiTakeSkinProblem().find(L"the skin's images together would hold more than"), std::wstring::npos);
  // Destroys one bitmap and with it its share of the budget. The bitmap refused before then loads,
  // so the refusal must not have left a charge behind.
  held.pop_back();
  EXPECT_TRUE(onePast.LoadRaw(W("large.png.raw"), false)) << "a freed image leaves room";
}

// A file's size does not bound the work of its decode: a progressive JPEG of a few kilobytes
// can hold thousands of scans, each a pass over every pixel. The decoders stop, with the
// reason, at the image's scans, the load's work or time, or the program's end, whichever
// comes first; a file that keeps to them all loads.
TEST_F(ImageTest, DecodingStopsAtTheScansWorkAndTimeOfTheLoadOrAtTheProgramsEnd) {
  const int side = 64;
  // The last argument is the number of scans to reach; 0 leaves the file as the encoder writes it.
  // Fifty past the limit keeps this row clear of the edge.
  lumetra::testing::WriteFile(P("many.jpg"), lumetra::testing::ProgressiveJpeg(side, side, kMaxImageScans + 50));
  lumetra::testing::WriteFile(P("encoded.jpg"), lumetra::testing::ProgressiveJpeg(side, side, 0));
  WritePng(P("laced.png"), side, side, PNG_COLOR_TYPE_RGB, 8, true, [](int x, int y, int c) { return x + y + c; });
  const CSkinLoadLimits normal = DefaultSkinLoadLimits();
  CSkinLoadLimits fewPasses = normal, halfTheRows = normal, noTime = normal;
  // Work is counted in pixels per pass. One pass over 64 by 64 is 4096, so this allows 12288, or
  // three scans.
  fewPasses.decodeWork = int64_t(side) * side * 3;  // the encoder's file has about ten scans
  // 2048 pixels, less than a single full pass of the picture.
  halfTheRows.decodeWork = int64_t(side) * side / 2;
  noTime.decodeTime = std::chrono::milliseconds(-1);  // spent before the decode began
  struct Row {
    const char* label;
    const wchar_t* file;
    CSkinLoadLimits limits;
    // Which look at the program's end is answered with yes. 3 lets the decode begin before it is
    // stopped; rows with 0 expect no such stop.
    int endAt;
    const wchar_t* refused;  // null: it loads
  } rows[] = {
      {"a JPEG of more scans than an image may have", L"many.jpg", normal, 0, L"(more than 100 scans)"},
      {"a progressive JPEG as an encoder writes it", L"encoded.jpg", normal, 0, nullptr},
      {"an interlaced PNG", L"laced.png", normal, 0, nullptr},
      {"a JPEG past the load's work", L"encoded.jpg", fewPasses, 0,
       L"(decoding the skin's images would take more than"},
      {"a PNG past the load's work", L"laced.png", halfTheRows, 0, L"(decoding the skin's images would take more than"},
      {"a JPEG past the load's time", L"encoded.jpg", noTime, 0, L"(decoding the skin's images took more than"},
      {"a PNG past the load's time", L"laced.png", noTime, 0, L"(decoding the skin's images took more than"},
      {"a JPEG as the program ends during its decode", L"encoded.jpg", normal, 3, L"(the program is ending)"},
      {"a PNG as the program ends during its decode", L"laced.png", normal, 3, L"(the program is ending)"},
  };
  for (const Row& r : rows) {
    testskin::CProgramEndsAt ends(r.endAt);
    GuiTakeSkinProblem();
    LumetraDebugOutputTakeRecords();
    IBitmap* b = nullptr;
    {
      // A scope for each row, so work and time spent by one row are not charged to the next.
      CSkinLoadScope load(r.limits);
      EXPECT_EQ(IBitmap::LoadImageFile(b, Utf8ToWide(sandbox_.Root()), r.file, true), r.refused == nullptr) << r.label;
    }
    const std::wstring problem = GuiTakeSkinProblem();
    std::wstring output;
    for (const auto& record : LumetraDebugOutputTakeRecords()) output += record.text;
    if (r.refused) {
      EXPECT_NE(problem.find(L"Skin image refused " + std::wstring(r.refused)), std::wstring::npos)
          << r.label << ": " << WideToUtf8(problem);
      EXPECT_NE(problem.find(r.file), std::wstring::npos) << r.label << ": the file is named";
      EXPECT_EQ(output.find(L"Not a PNG file"), std::wstring::npos)
          << r.label << ": a refused file is not tried as another kind: " << WideToUtf8(output);
    } else {
      EXPECT_EQ(problem, L"") << r.label;
      ASSERT_NE(b, nullptr) << r.label;
      EXPECT_EQ(b->GetWidth(), side) << r.label;
    }
    IBitmap::ReleaseBitmap(b);
  }
  // The load's limits are shared by its images: two decodes within the work of one are each
  // charged to it.
  CSkinLoadLimits oneImage = normal;
  // Twelve passes are 49152 pixels. One decode of about ten scans takes some 40960 and fits; a
  // second would bring the sum to about 81920.
  oneImage.decodeWork = int64_t(side) * side * 12;
  CSkinLoadScope load(oneImage);
  IBitmap* first = nullptr;
  IBitmap* second = nullptr;
  EXPECT_TRUE(IBitmap::LoadImageFile(first, Utf8ToWide(sandbox_.Root()), L"encoded.jpg", true));
  // The second load has to decode again for the limit to be met, not share the first bitmap; true
  // is passed here, where the cache test passes false.
  EXPECT_FALSE(IBitmap::LoadImageFile(second, Utf8ToWide(sandbox_.Root()), L"encoded.jpg", true));
  EXPECT_NE(GuiTakeSkinProblem().find(L"pixel passes"), std::wstring::npos);
  IBitmap::ReleaseBitmap(first);
  IBitmap::ReleaseBitmap(second);
}

TEST_F(ImageTest, TheImageCacheSharesAndStopsWhenEverythingIsHeld) {
  WritePng(P("a.png"), 2, 2, PNG_COLOR_TYPE_RGBA, 8, false, [](int, int, int) { return 255; });
  std::wstring dir = Utf8ToWide(sandbox_.Root());
  IBitmap *first = nullptr, *second = nullptr;
  ASSERT_TRUE(IBitmap::LoadImageFile(first, dir, L"a.png", false));
  // The cache may hold references of its own, so the count is taken as a base and only the
  // increase by one is checked.
  int refs = first->GetRefCount();
  ASSERT_TRUE(IBitmap::LoadImageFile(second, dir, L"a.png", false));
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->GetRefCount(), refs + 1);
  EXPECT_EQ(GetBitmapStats().imageCount, 1u);
  IBitmap::ReleaseBitmap(second);
  IBitmap::ReleaseBitmap(first);

  std::vector<IBitmap*> held;
  // One more image than the cache has places for. Each has its own name and stays held, so no
  // entry can be dropped to make room for the last.
  for (int i = 0; i < 137; ++i) {
    std::string name = "img" + std::to_string(i) + ".png";
    WritePng(P(name), 1, 1, PNG_COLOR_TYPE_RGBA, 8, false, [](int, int, int) { return 9; });
    IBitmap* b = nullptr;
    ASSERT_TRUE(IBitmap::LoadImageFile(b, dir, Utf8ToWide(name), false));
    held.push_back(b);
  }
  // a.png went when the cache filled (nobody else held it); the 137th is not cached.
  EXPECT_EQ(GetBitmapStats().imageCount, 136u);
  // Only the test's own reference: the load succeeded, but the cache did not keep the bitmap.
  EXPECT_EQ(held.back()->GetRefCount(), 1);
  for (IBitmap*& b : held) IBitmap::ReleaseBitmap(b);
}

TEST_F(ImageTest, NineGridKeepsCornersAndIsCachedByKey) {
  CBitmap* source = new CBitmap();
  source->Create(5, 5, false);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      uint8_t* p = source->PixelAt(x, y);
      // Blue encodes the position, x * 10 + y, so a result pixel names the source pixel it came
      // from: 44 is (4, 4).
      p[0] = uint8_t(x * 10 + y);
      p[1] = p[2] = 0;
      p[3] = 255;
    }
  source->SetName(L"src");
  // The part that stretches, with both corners included: here the single pixel (2, 2). The fixed
  // size is the rest, 5 - (2 - 2 + 1) = 4 each way.
  GuiRect R(2, 2, 2, 2);
  int32_t fw, fh;
  ASSERT_TRUE(source->GetFixedSize(R, fw, fh));
  EXPECT_EQ(fw, 4);
  EXPECT_EQ(fh, 4);
  // A right edge of 5 lies outside the columns 0 to 4, so the rectangle is refused.
  EXPECT_FALSE(source->GetFixedSize(GuiRect(0, 0, 5, 4), fw, fh));
  IBitmap* dst = nullptr;
  IBitmap::CreateBitmap(dst);
  // Of 9 by 7, the fixed parts take 4 each way, which leaves columns 2 to 6 and rows 2 to 4 for
  // the middle. (8, 6) therefore comes from (4, 4), and (4, 3) from (2, 2).
  dst->Create(9, 7, false);
  ASSERT_TRUE(source->ResizeNineGridTo(dst, R, false));
  EXPECT_EQ(dst->PixelAt(0, 0)[0], 0);
  EXPECT_EQ(dst->PixelAt(8, 6)[0], 44);
  EXPECT_EQ(dst->PixelAt(8, 0)[0], 40);
  EXPECT_EQ(dst->PixelAt(4, 3)[0], 22);  // the stretched middle
  EXPECT_EQ(GetBitmapStats().resizedCount, 1u);
  IBitmap* again = nullptr;
  IBitmap::CreateBitmap(again);
  again->Create(9, 7, false);
  // The pointer is passed in and may be replaced: again comes back as the cached bitmap, not the
  // one created above, so use the variable after the call and no earlier copy of it.
  ASSERT_TRUE(source->ResizeNineGridTo(again, R, false));
  EXPECT_EQ(again, dst);  // served from the cache
  IBitmap* fresh = nullptr;
  IBitmap::CreateBitmap(fresh);
  fresh->Create(9, 7, false);
  // With true the cached result is not used, and the bitmap passed in is filled.
  ASSERT_TRUE(source->ResizeNineGridTo(fresh, R, true));
  EXPECT_NE(fresh, dst);
  IBitmap* tooSmall = nullptr;
  IBitmap::CreateBitmap(tooSmall);
  // 3 by 3 is less than the fixed 4 by 4, so the corners have no room.
  tooSmall->Create(3, 3, false);
  EXPECT_FALSE(source->ResizeNineGridTo(tooSmall, R, true));
  for (IBitmap** b : {&dst, &again, &fresh, &tooSmall}) IBitmap::ReleaseBitmap(*b);
  source->Release();
}

TEST_F(ImageTest, ResizableImagesReadTheirAttributes) {
  WritePng(P("wide.png"), 200, 100, PNG_COLOR_TYPE_RGBA, 8, false, [](int, int, int) { return 255; });
  CGuiResizableImage image;
  image.SetImageDirectory(Utf8ToWide(sandbox_.Root()));
  CPropBag bag;
  bag.SetString(L"file_image", L"wide.png");
  bag.SetString(L"blend_mode", L"Overlay");
  ASSERT_TRUE(image.Load(bag, nullptr));
  EXPECT_FALSE(image.IsColorDodge());
  // Without a resize rectangle the whole picture stretches; edges are inclusive, so 200 by 100
  // ends at 199 and 99.
  EXPECT_EQ(image.GetResizeRect(), GuiRect(0, 0, 199, 99));
  EXPECT_EQ(image.GetInsideRect(), GuiRect(0, 0, 199, 99));
  // In: the box to fit. Out: the size used. The scale is the smaller of 100/200 and 100/100, which
  // gives 100 by 50.
  int32_t w = 100, h = 100;
  ASSERT_TRUE(image.ResizeKeepAspect(w, h));
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  EXPECT_EQ(image.GetResizedWidth(), 100);
  CGuiResizableImage prefixed;
  prefixed.SetImageDirectory(Utf8ToWide(sandbox_.Root()));
  CPropBag p;
  // The prefix comes after "file_" in the image's attribute but at the front of the others.
  p.SetString(L"file_knob_image", L"wide.png");
  p.SetString(L"knob_resize_rect", L"(10,10)(189,89)");
  p.SetString(L"knob_blend_mode", L"Color Dodge");
  ASSERT_TRUE(prefixed.Load(p, L"knob"));
  EXPECT_TRUE(prefixed.IsColorDodge());
  // The stretching part is 189 - 10 + 1 = 180 wide, which leaves 20 fixed. A width of 19 is
  // refused and 30 is accepted.
  EXPECT_EQ(prefixed.GetMinWidth(), 20);
  EXPECT_FALSE(prefixed.Resize(19, 50));
  EXPECT_TRUE(prefixed.Resize(30, 30));
  CGuiResizableImage missing;
  EXPECT_FALSE(missing.Load(CPropBag(), nullptr));
  // -1 marks an image that was not loaded, as opposed to one with a fixed width of 0.
  EXPECT_EQ(missing.GetMinWidth(), -1);
}

TEST(GuiText, LoadCopiesTheColourToTheSelectedColourUnlessKept) {
  CGuiText style;
  CPropBag bag;
  bag.SetString(L"font_color", L"(1,2,3,4)");
  bag.SetString(L"font_height", L"12");
  bag.SetString(L"font_blend_mode", L"Screen");
  // The result says whether the load changed the style. With false as the last argument and no
  // selected colour in the bag, the font colour is used for both.
  EXPECT_TRUE(style.Load(bag, nullptr, false));
  EXPECT_EQ(style.selectedColor, GuiColor::RGBA(1, 2, 3, 4));
  EXPECT_EQ(style.blendMode, 2);
  CPropBag both = bag;
  both.SetString(L"font_selected_color", L"(9,9,9,9)");
  CGuiText second;
  // A selected colour given in the bag wins over the copy of the font colour.
  second.Load(both, nullptr, false);
  EXPECT_EQ(second.selectedColor, GuiColor::RGBA(9, 9, 9, 9));
  CPropBag prefixed;
  prefixed.SetString(L"title_font_bold", L"T");
  // An unknown mode name does not fail the load; the mode stays 0.
  prefixed.SetString(L"title_font_blend_mode", L"Sparkle");
  CGuiText third;
  EXPECT_TRUE(third.Load(prefixed, L"title", true));
  EXPECT_TRUE(third.bold);
  EXPECT_EQ(third.blendMode, 0);
  EXPECT_FALSE(third.Load(prefixed, L"title", true));  // nothing changed
  IBitmap* none = nullptr;
  CGuiText zero;
  EXPECT_FALSE(zero.MakeTextBitmap(none, L"text", false));  // height 0
}

}  // namespace
}  // namespace GuiLib
