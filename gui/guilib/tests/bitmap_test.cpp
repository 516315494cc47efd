// Bitmaps: creation, composition and its clipping, copies, resampling, fills and the rest.
#include "gui/guilib/draw/Bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace GuiLib {
namespace {

// Its four bytes are copied straight to and from a bitmap's pixels, so the member order b, g, r, a
// and the size of 4 must match the layout in the surface.
struct Px {
  uint8_t b, g, r, a;
  bool operator==(const Px&) const = default;
};

// The casts to int matter: a uint8_t sent to a stream prints as a character, which would make a
// failed comparison unreadable.
std::ostream& operator<<(std::ostream& os, const Px& p) {
  return os << "(b" << int(p.b) << " g" << int(p.g) << " r" << int(p.r) << " a" << int(p.a) << ")";
}

// A plain bitmap filled with one pixel value.
struct TestBitmap {
  // The destructor gives this bitmap back through Release, so a TestBitmap must not be copied:
  // both copies would release the same object.
  CBitmap* bitmap = new CBitmap();
  TestBitmap(int w, int h, Px fill = {0, 0, 0, 0}) {
    EXPECT_TRUE(bitmap->Create(w, h, false));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(x, y, fill);
  }
  ~TestBitmap() { bitmap->Release(); }
  // PixelAt returns null outside the bitmap and memcpy does not check for it, so Set and Get need
  // coordinates inside.
  void Set(int x, int y, Px p) { std::memcpy(bitmap->PixelAt(x, y), &p, 4); }
  Px Get(int x, int y) {
    Px p;
    std::memcpy(&p, bitmap->PixelAt(x, y), 4);
    return p;
  }
  // With this, b->Create reaches the bitmap itself, while b.Get and b.Set reach the helpers here.
  CBitmap* operator->() { return bitmap; }
};

TEST(Bitmap, PixelAccessIsBoundedAndCreateKeepsASameSizedSurface) {
  TestBitmap b(4, 3, {1, 2, 3, 4});
  EXPECT_EQ(b->PixelAt(-1, 0), nullptr);
  EXPECT_EQ(b->PixelAt(4, 0), nullptr);
  EXPECT_EQ(b->PixelAt(0, 3), nullptr);
  EXPECT_EQ(b->GetAlpha(4, 0), 0);
  EXPECT_EQ(b->GetAlpha(0, 0), 4);
  // An unchanged address shows that a second Create of the same size keeps the surface, and the
  // later look at (1, 1) shows that its pixels survive too.
  uint8_t* before = b->PixelAt(0, 0);
  EXPECT_TRUE(b->Create(4, 3, false));
  EXPECT_EQ(b->PixelAt(0, 0), before);
  EXPECT_EQ(b.Get(1, 1), (Px{1, 2, 3, 4}));
  EXPECT_TRUE(b->Create(5, 3, false));
  EXPECT_EQ(b->GetWidth(), 5);
  EXPECT_FALSE(b->Create(-1, 3, false));
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, so a check on the wrapped product would
  // see nothing too large.
  EXPECT_FALSE(b->Create(65536, 65536, false));
  CBitmap empty;
  EXPECT_FALSE(empty.Free());
  EXPECT_TRUE(empty.IsEmpty());
}

// sanitize: sizes from a skin are checked without a product that could overflow.
TEST(Bitmap, HostileSizesFailWithoutOverflow) {
  // The limits sit at the edge of a 32-bit byte count. INT32_MAX / 4 + 1 is 2^29 and 16384 * 32768
  // is also 2^29; at 4 bytes a pixel both come to 2^31, one more than INT32_MAX. Two negative
  // sides have a positive product, so each side needs its own sign check. A zero side is refused
  // as well.
  struct Row {
    const char* label;
    int32_t width, height;
    bool ok;
  } rows[] = {{"both at the 32-bit end", INT32_MAX, INT32_MAX, false},
              {"wide and one row", INT32_MAX, 1, false},
              {"one column too tall", 1, INT32_MAX / 4 + 1, false},
              {"2^29 pixels", 16384, 32768, false},
              {"negative", -1, 5, false},
              {"both at the negative end", INT32_MIN, INT32_MIN, false},
              {"empty", 0, 5, false},
              {"small", 3, 2, true}};
  for (const Row& r : rows) {
    CBitmap b;
    EXPECT_EQ(b.Create(r.width, r.height, false), r.ok) << r.label;
  }
}

// sanitize: a blur's radius is held to what the engine can do in reasonable memory and time.
TEST(Bitmap, BlurRadiusIsHeld) {
  // Blurring adds the radius on both sides, so the 2-pixel dot with radius 3 becomes 2 + 2 * 3 = 8
  // wide. A negative radius counts as 0, and one above the cap gives the cap's size instead of
  // failing.
  struct Row {
    const char* label;
    int32_t radius, side;
  } rows[] = {{"negative", -5, 2},
              {"small", 3, 8},
              {"at the cap", IBitmap::kMaxBlurRadius, 2 + 2 * IBitmap::kMaxBlurRadius},
              {"twenty thousand", 20000, 2 + 2 * IBitmap::kMaxBlurRadius},
              {"the 32-bit end", INT32_MAX, 2 + 2 * IBitmap::kMaxBlurRadius}};
  for (const Row& r : rows) {
    TestBitmap dot(2, 2, {255, 255, 255, 255});
    IBitmap* blurred = nullptr;
    // ASSERT and not EXPECT, because blurred is dereferenced next and would still be null after a
    // failure. The result belongs to the caller, who must hand it to ReleaseBitmap.
    ASSERT_TRUE(dot->Blur(r.radius, blurred)) << r.label;
    EXPECT_EQ(blurred->GetWidth(), r.side) << r.label;
    EXPECT_EQ(blurred->GetHeight(), r.side) << r.label;
    IBitmap::ReleaseBitmap(blurred);
  }
}

TEST(Bitmap, BlendToCopiesOpaqueSkipsTransparentAndMixesTheRest) {
  // In the half alpha row the destination is scaled by (255 - 128) / 2 = 63 over 128: 200 * 63 /
  // 128 = 98, plus the source's 50 gives 148. Alpha goes the same way, 255 * 63 / 128 = 125 plus
  // 128, and so ends at 253 instead of 255.
  struct Row {
    const char* label;
    Px src, dst;
    uint8_t opacity;
    Px expected;
  } rows[] = {
      {"opaque copies", {10, 20, 30, 255}, {100, 100, 100, 255}, 255, {10, 20, 30, 255}},
      {"transparent leaves", {10, 20, 30, 0}, {100, 100, 100, 255}, 255, {100, 100, 100, 255}},
      {"half alpha", {50, 50, 50, 128}, {200, 200, 200, 255}, 255, {148, 148, 148, 253}},
      {"opacity 0 draws nothing", {10, 20, 30, 255}, {100, 100, 100, 255}, 0, {100, 100, 100, 255}},
  };
  for (const Row& r : rows) {
    TestBitmap s(1, 1, r.src), d(1, 1, r.dst);
    EXPECT_TRUE(s->BlendTo(d.bitmap, 0, 0, 1, 1, 0, 0, r.opacity)) << r.label;
    EXPECT_EQ(d.Get(0, 0), r.expected) << r.label;
  }
}

// Every alpha over every destination value, a whole row at once: d' = S̄(d, a) + s, and with an
// opacity o, m = S(a, o) and d' = S(s, m) + S̄(d, m), where S(x, a) = x · ⌊a / 2⌋ / 128.
TEST(Bitmap, BlendingScalesByHalfTheAlphaOverEveryValue) {
  // Integer division makes even full alpha lossy: S(255, 255) = 255 * 127 / 128 = 253. That is why
  // opaque and fully transparent pixels need their own cases below.
  auto S = [](int x, int a) { return x * (a / 2) / 128; };
  for (int o : {255, 200, 77}) {
    TestBitmap src(256, 256), dst(256, 256);
    for (int a = 0; a < 256; ++a)
      for (int d = 0; d < 256; ++d) {
        // Row a holds alpha a and column d the destination value, so one blend covers all 65536
        // pairs. No source channel exceeds its alpha, which keeps the unmasked sum S(d, 255 - a) +
        // s within a byte.
        src.Set(d, a, {uint8_t(a / 3), uint8_t(a / 2), uint8_t(a), uint8_t(a)});
        dst.Set(d, a, {uint8_t(d), uint8_t(255 - d), uint8_t(d / 2), uint8_t(d)});
      }
    ASSERT_TRUE(src->BlendTo(dst.bitmap, 0, 0, 256, 256, 0, 0, uint8_t(o)));
    for (int a = 0; a < 256; ++a)
      for (int d = 0; d < 256; ++d) {
        Px s{uint8_t(a / 3), uint8_t(a / 2), uint8_t(a), uint8_t(a)};
        Px was{uint8_t(d), uint8_t(255 - d), uint8_t(d / 2), uint8_t(d)};
        // Alpha 0 keeps this value. Running it through the formula would darken the destination,
        // since S(d, 255) is below d for every d but 0.
        Px want = was;
        if (a == 255 && o == 255) {
          want = s;
        } else if (a > 0 && o == 255) {
          want = {uint8_t(S(was.b, 255 - a) + s.b), uint8_t(S(was.g, 255 - a) + s.g), uint8_t(S(was.r, 255 - a) + s.r),
                  uint8_t(S(was.a, 255 - a) + s.a)};
        } else if (a > 0) {
          // Alpha 255 at opacity 200 gives m = 255 * 100 / 128 = 199. A faint pixel can reach m =
          // 0, as alpha 1 at opacity 77 does, yet it still takes this branch and lowers a
          // destination of 255 to 253.
          int m = S(a, o);
          want = {uint8_t(S(s.b, m) + S(was.b, 255 - m)), uint8_t(S(s.g, m) + S(was.g, 255 - m)),
                  uint8_t(S(s.r, m) + S(was.r, 255 - m)), uint8_t(m + S(was.a, 255 - m))};
        }
        // Stops at the first mismatch, as a wrong formula could otherwise report thousands of
        // pixels.
        ASSERT_EQ(dst.Get(d, a), want) << "alpha " << a << " over " << d << " at opacity " << o;
      }
  }
}

TEST(Bitmap, BlendModesAndTheirFailures) {
  TestBitmap s(1, 1, {10, 20, 30, 255}), d(1, 1, {100, 100, 100, 255});
  // The copy mode is refused at partial opacity. Mode 7 is refused at 255 but succeeds at opacity
  // 0, where nothing is drawn whatever the mode. The pixel check after these calls shows that none
  // of them touched the destination.
  EXPECT_FALSE(s->BlendModeTo(kBlendCopy, d.bitmap, 0, 0, 1, 1, 0, 0, 128));
  EXPECT_FALSE(s->BlendModeTo(7, d.bitmap, 0, 0, 1, 1, 0, 0, 255));
  EXPECT_TRUE(s->BlendModeTo(7, d.bitmap, 0, 0, 1, 1, 0, 0, 0));
  EXPECT_EQ(d.Get(0, 0), (Px{100, 100, 100, 255}));
  EXPECT_TRUE(s->BlendModeTo(kBlendCopy, d.bitmap, 0, 0, 1, 1, 0, 0, 255));
  EXPECT_EQ(d.Get(0, 0), (Px{10, 20, 30, 255}));
  TestBitmap white(1, 1, {255, 255, 255, 255}), grey(1, 1, {128, 128, 128, 255});
  EXPECT_TRUE(white->BlendModeTo(kBlendMultiply, grey.bitmap, 0, 0, 1, 1, 0, 0, 255));
  EXPECT_EQ(grey.Get(0, 0).r, 127);  // 128 * 255 / 255, scaled by alpha 255 >> 1
  TestBitmap mask(1, 1);
  CBitmap* m = new CBitmap();
  // Stays in scope until the mask is released at the end of the test.
  uint8_t coverage = 255;
  m->AdoptMask(&coverage, 1, 1);
  EXPECT_FALSE(m->BlendTo(d.bitmap, 0, 0, 1, 1, 0, 0, 255));  // an 8-bit source cannot blend
  EXPECT_TRUE(m->MaskTo(d.bitmap, 0, 0, 1, 1, 0, 0, GuiColor::RGBA(0, 0, 255, 255), 255));
  // The copy above left blue at 10, so a value over 200 can only come from the mask's blue fill.
  EXPECT_GT(d.Get(0, 0).b, 200);
  m->Release();
}

TEST(Bitmap, ClippedCompositionShiftsWithTheSourceAndMarksMismatchesRed) {
  const Px white{255, 255, 255, 255};
  TestBitmap src(4, 4), dst(8, 8, white);
  // Blue is 10 times the row number, so a destination pixel tells which source row it came from.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.Set(x, y, {uint8_t(10 * y), 0, 0, 255});
  // Right and bottom are inclusive: 0 to 7 covers all 8 columns and rows.
  GuiRect full(0, 0, 7, 7);
  // A source rectangle starting 3 rows above the source's top draws from its first row, 3 rows lower.
  EXPECT_TRUE(src->BlendToClipped(dst.bitmap, GuiRect(2, 0, 5, 3), GuiRect(0, -3, 3, 0), full, 255));
  EXPECT_EQ(dst.Get(2, 3), (Px{0, 0, 0, 255}));
  EXPECT_EQ(dst.Get(2, 2), white);
  TestBitmap dst2(8, 8, white);
  // Source rows -3 to 3 map to destination rows 0 to 6. The three missing rows are skipped, so row
  // 3 gets source row 0 and row 4 gets source row 1, with blue 10.
  EXPECT_TRUE(src->BlendToClipped(dst2.bitmap, GuiRect(0, 0, 3, 6), GuiRect(0, -3, 3, 3), full, 255));
  EXPECT_EQ(dst2.Get(0, 2), white);
  EXPECT_EQ(dst2.Get(0, 3), (Px{0, 0, 0, 255}));
  EXPECT_EQ(dst2.Get(0, 4), (Px{10, 0, 0, 255}));
  // Different widths: a red block and false.
  TestBitmap dst3(8, 8, {0, 0, 0, 255});
  // The destination is 6 wide and the source 4. The red block fills the destination rectangle up
  // to its inclusive corner (5, 3) and leaves (6, 3) alone.
  EXPECT_FALSE(src->BlendToClipped(dst3.bitmap, GuiRect(0, 0, 5, 3), GuiRect(0, 0, 3, 3), full, 255));
  EXPECT_EQ(dst3.Get(5, 3), (Px{0, 0, 255, 255}));
  EXPECT_EQ(dst3.Get(6, 3), (Px{0, 0, 0, 255}));
  // An empty clip draws nothing and succeeds.
  EXPECT_TRUE(src->BlendToClipped(dst3.bitmap, GuiRect(0, 0, 3, 3), GuiRect(0, 0, 3, 3), GuiRect(), 255));
}

TEST(Bitmap, CopyToClipsAndScrollsWithinOneBitmap) {
  TestBitmap b(6, 1);
  for (int x = 0; x < 6; ++x) b.Set(x, 0, {uint8_t(x), 0, 0, 255});
  // Pixels 0 to 4 move to 1 to 5. A plain left-to-right copy would read pixels it had just
  // overwritten and spread the first one along the row.
  EXPECT_TRUE(b->CopyTo(b.bitmap, 1, 0, 5, 1, 0, 0));  // overlapping within the row
  for (int x = 1; x < 6; ++x) EXPECT_EQ(b.Get(x, 0).b, x - 1) << x;
  TestBitmap small(2, 2, {7, 7, 7, 7});
  TestBitmap target(3, 3);
  // Only one pixel of the 2x2 block falls inside the 3x3 target; the rest is clipped and the call
  // still succeeds.
  EXPECT_TRUE(small->CopyTo(target.bitmap, 2, 2, 2, 2, 0, 0));
  EXPECT_EQ(target.Get(2, 2), (Px{7, 7, 7, 7}));
  EXPECT_TRUE(small->CopyTo(target.bitmap, -1, 0, 2, 2, 0, 0));
  EXPECT_EQ(target.Get(0, 0), (Px{7, 7, 7, 7}));
}

TEST(Bitmap, StretchingShrinksByAreaAndEnlargesInFixedPoint) {
  // Makes a one-row opaque grey bitmap. The unique_ptr passes it out without copying the
  // TestBitmap, so callers write (*src)-> to reach the bitmap.
  auto line = [](std::initializer_list<uint8_t> values) {
    auto* t = new TestBitmap(int(values.size()), 1);
    int x = 0;
    for (uint8_t v : values) t->Set(x++, 0, {v, v, v, 255});
    return std::unique_ptr<TestBitmap>(t);
  };
  auto src = line({10, 20, 30, 40});
  TestBitmap two(2, 1);
  EXPECT_TRUE((*src)->StretchTo(two.bitmap, GuiRect(0, 0, 1, 0), GuiRect(0, 0, 3, 0)));
  // Each target pixel averages the two it covers: (10 + 20) / 2 = 15 and (30 + 40) / 2 = 35.
  EXPECT_EQ(two.Get(0, 0).b, 15);
  EXPECT_EQ(two.Get(1, 0).b, 35);
  auto three = line({0, 100, 200});
  TestBitmap five(5, 1);
  EXPECT_TRUE((*three)->StretchTo(five.bitmap, GuiRect(0, 0, 4, 0), GuiRect(0, 0, 2, 0)));
  // Steps of 2048/8192: 0, 25, 50, 75, then the second pixel; the third is never reached.
  uint8_t expected[] = {0, 25, 50, 75, 99};
  // The last value is 99 and not 100 because the weights add up to 8191: 8191 * 100 >> 13 = 99.
  for (int x = 0; x < 5; ++x) EXPECT_EQ(five.Get(x, 0).b, expected[x]) << x;
  // With two source pixels the step is (2 - 2) * 8192 / 6 = 0, so every target pixel repeats the
  // first one, as 8191 * 255 >> 13 = 254.
  auto pair = line({255, 0});
  TestBitmap many(7, 1);
  EXPECT_TRUE((*pair)->StretchTo(many.bitmap, GuiRect(0, 0, 6, 0), GuiRect(0, 0, 1, 0)));
  for (int x = 0; x < 7; ++x) EXPECT_EQ(many.Get(x, 0).b, 254) << x;
  // A single source pixel is repeated without weights, so 77 stays 77 where the weighted path
  // would give 76.
  auto one = line({77});
  TestBitmap wide(4, 3);
  EXPECT_TRUE((*one)->StretchTo(wide.bitmap, GuiRect(0, 0, 3, 2), GuiRect(0, 0, 0, 0)));
  EXPECT_EQ(wide.Get(3, 2).b, 77);
  // Rectangles outside their bitmaps are refused.
  EXPECT_FALSE((*src)->StretchTo(two.bitmap, GuiRect(0, 0, 2, 0), GuiRect(0, 0, 3, 0)));
  // Every direction of the two-pass cases keeps a uniform colour (each fixed-point pass may
  // lose one step).
  TestBitmap uni(6, 6, {50, 60, 70, 255});
  // From 6x6 these shrink both ways, mix shrinking with enlarging, enlarge both ways, and keep one
  // axis while shrinking the other.
  struct Size {
    int w, h;
  } sizes[] = {{3, 3}, {3, 9}, {9, 3}, {9, 9}, {6, 3}, {3, 6}};
  for (Size s : sizes) {
    TestBitmap out(s.w, s.h);
    ASSERT_TRUE(uni->StretchTo(out.bitmap, GuiRect(0, 0, s.w - 1, s.h - 1), GuiRect(0, 0, 5, 5)));
    Px p = out.Get(s.w - 1, s.h - 1);
    EXPECT_NEAR(p.b, 50, 2) << s.w << "x" << s.h;
    EXPECT_NEAR(p.r, 70, 2) << s.w << "x" << s.h;
  }
}

// Enlarging takes the rows first (weights f and 8191 - f over 8192, one shift of the sum) and
// then the columns (each product shifted alone); here against that plain rule, on random pixels,
// for every shape the two passes take, into a bitmap larger than the target and offset in it.
TEST(Bitmap, EnlargingMatchesThePlainTwoPassRule) {
  // One line of n values to k > n: step ((n - 2) * 8192) / (k - 1), the index held below n - 1.
  auto enlarge = [](const std::vector<int>& in, int k, bool column) {
    int n = int(in.size());
    std::vector<int> out(size_t(k), in[0]);
    // A single value is repeated unweighted. Past this line n is at least 2 and k at least 3, so
    // the step is not negative and its divisor is not zero.
    if (n == 1 || n >= k) return n >= k ? in : out;
    // From 4 to 13 values the step is 2 * 8192 / 12 = 1365, so the index first moves on at the
    // eighth output, when f reaches 9555 and wraps to 1363.
    int step = ((n - 2) * 8192) / (k - 1), f = 0, i = 0;
    for (int j = 0; j < k; ++j) {
      int cur = in[size_t(i)], next = in[size_t(i + 1 < n ? i + 1 : i)];
      // The place of the shift changes results: with f = 2048, next = 3 and cur = 1, the row rule
      // gives 12287 >> 13 = 1, but the column rule gives 0 + 0 = 0.
      out[size_t(j)] = column ? ((f * next) >> 13) + (((8191 - f) * cur) >> 13) : (f * next + (8191 - f) * cur) >> 13;
      f += step;
      while (f >= 8192) {
        f -= 8192;
        if (i + 1 < n - 1) ++i;
      }
    }
    return out;
  };
  // Covers height alone, both directions, a single source row and a single pixel. No shape
  // shrinks, as the rule above does not model that.
  struct Shape {
    int ws, hs, wd, hd;
  } shapes[] = {{5, 4, 5, 13}, {7, 3, 23, 11}, {4, 1, 9, 6}, {1, 1, 6, 5}, {6, 2, 6, 9}, {9, 5, 31, 40}};
  // A fixed seed gives the same pixels on every run, and unsigned arithmetic makes the overflow a
  // defined wrap.
  uint32_t seed = 12345;
  auto next = [&] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 16); };
  for (const Shape& sh : shapes) {
    // The source's extra columns and row are random too, so reading past the source rectangle
    // would show up as wrong values.
    TestBitmap src(sh.ws + 2, sh.hs + 1), dst(sh.wd + 3, sh.hd + 2);
    for (int y = 0; y < sh.hs + 1; ++y)
      for (int x = 0; x < sh.ws + 2; ++x) src.Set(x, y, {next(), next(), next(), next()});
    ASSERT_TRUE(src->StretchTo(dst.bitmap, GuiRect(2, 1, 2 + sh.wd - 1, 1 + sh.hd - 1),
                               GuiRect(1, 0, 1 + sh.ws - 1, sh.hs - 1)));
    for (int c = 0; c < 4; ++c) {
      // the rows of the source, each enlarged; then every column of that
      std::vector<std::vector<int>> rows;
      for (int y = 0; y < sh.hs; ++y) {
        std::vector<int> line;
        for (int x = 0; x < sh.ws; ++x) line.push_back(src->PixelAt(1 + x, y)[c]);
        // At equal width the row pass must be left out, not run with zero steps, since its weights
        // of 8191 over 8192 would lose a step.
        rows.push_back(sh.wd > sh.ws ? enlarge(line, sh.wd, false) : line);
      }
      for (int x = 0; x < sh.wd; ++x) {
        std::vector<int> column;
        for (int y = 0; y < sh.hs; ++y) column.push_back(rows[size_t(y)][size_t(x)]);
        std::vector<int> want = enlarge(column, sh.hd, true);
        for (int y = 0; y < sh.hd; ++y)
          ASSERT_EQ(int(dst->PixelAt(2 + x, 1 + y)[c]), want[size_t(y)])
              << sh.ws << "x" << sh.hs << " to " << sh.wd << "x" << sh.hd << " at " << x << "," << y << " channel "
              << c;
      }
    }
    // nothing outside the target is written
    EXPECT_EQ(dst.Get(1, 1), (Px{0, 0, 0, 0}));
    EXPECT_EQ(dst.Get(2, 0), (Px{0, 0, 0, 0}));
    EXPECT_EQ(dst.Get(2 + sh.wd, 1 + sh.hd), (Px{0, 0, 0, 0}));
  }
}

TEST(Bitmap, FillsGradientsAndPremultiply) {
  TestBitmap g(1, 2);
  EXPECT_TRUE(g->FillGradient(GuiRect(0, 0, 0, 1), GuiColor::RGBA(255, 0, 0, 255), GuiColor::RGBA(0, 0, 255, 255)));
  EXPECT_EQ(g.Get(0, 0), (Px{0, 0, 255, 255}));
  // Row 1 of 2 lies halfway, 255 * 1 / 2 = 127, so the end colour itself is not reached.
  EXPECT_EQ(g.Get(0, 1), (Px{127, 0, 127, 255}));
  EXPECT_FALSE(g->FillRect(GuiRect(5, 5, 6, 6), GuiColor()));
  TestBitmap p(2, 1);
  // Alpha 128 takes 200 down to 100. Alpha 255 must keep 200 exactly, unlike the blending scale,
  // which would give 198.
  p.Set(0, 0, {200, 200, 200, 128});
  p.Set(1, 0, {200, 200, 200, 255});
  p->Premultiply();
  EXPECT_EQ(p.Get(0, 0), (Px{100, 100, 100, 128}));
  EXPECT_EQ(p.Get(1, 0), (Px{200, 200, 200, 255}));
  EXPECT_TRUE(p->IsPremultiplied());
  TestBitmap blend(1, 1, {0, 0, 0, 0});
  EXPECT_TRUE(blend->BlendRect(GuiRect(0, 0, 0, 0), GuiColor::RGBA(0, 0, 0, 0)));
  EXPECT_EQ(blend.Get(0, 0), (Px{0, 0, 0, 0}));
  // With a single row the gradient stays at its start alpha, 99.
  EXPECT_TRUE(blend->FillAlphaGradient(GuiRect(0, 0, 0, 0), 99, 0));
  EXPECT_EQ(blend.Get(0, 0).a, 99);
}

TEST(Bitmap, FlipDesaturateBlurAndMoves) {
  TestBitmap row(2, 1, {1, 2, 3, 4});
  // A single row has nothing to swap, and the flip still succeeds.
  EXPECT_TRUE(row->FlipVertical());
  EXPECT_EQ(row.Get(0, 0), (Px{1, 2, 3, 4}));
  TestBitmap col(1, 2);
  col.Set(0, 0, {1, 1, 1, 1});
  col.Set(0, 1, {2, 2, 2, 2});
  EXPECT_TRUE(col->FlipVertical());
  EXPECT_EQ(col.Get(0, 0).b, 2);
  TestBitmap d(1, 1, {100, 0, 200, 9});
  d->Desaturate();
  EXPECT_EQ(d.Get(0, 0), (Px{71, 71, 71, 9}));  // (0*59 + 100*11 + 200*30) / 100
  IBitmap* blurred = nullptr;
  TestBitmap dot(1, 1, {255, 255, 255, 255});
  ASSERT_TRUE(dot->Blur(2, blurred));
  // 1 + 2 * 2 = 5, so the dot sits at (2, 2), where alpha stays 255 after the blur.
  EXPECT_EQ(blurred->GetWidth(), 5);
  EXPECT_EQ(blurred->GetHeight(), 5);
  EXPECT_EQ(blurred->GetAlpha(2, 2), 255);
  IBitmap::ReleaseBitmap(blurred);
  TestBitmap from(2, 2, {5, 5, 5, 5});
  CBitmap to;
  // The surface passes to the target and the source is left empty, though the source object still
  // has to be released by its wrapper.
  EXPECT_TRUE(from->MoveTo(&to));
  EXPECT_TRUE(from->IsEmpty());
  EXPECT_EQ(to.GetWidth(), 2);
  EXPECT_TRUE(to.SwapDxDy());
}

}  // namespace
}  // namespace GuiLib
