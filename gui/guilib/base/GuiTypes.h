// The small value types of the skin engine: inclusive rectangles, points, four-number quads
// (margins) and colours held as the four bytes blue, green, red, alpha.
#pragma once

#include <cstdint>

namespace GuiLib {

// Skin texts give any 32-bit numbers: sums of them are made in 64 bits and held at the ends of
// the 32-bit range.
constexpr int32_t SaturateInt32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

struct GuiPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const GuiPoint&) const = default;
};

// Inclusive: width = right - left + 1; empty when right < left or bottom < top.
struct GuiRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = -1;
  int32_t bottom = -1;

  GuiRect() = default;
  GuiRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
  static GuiRect FromXYWH(int32_t x, int32_t y, int32_t w, int32_t h) {
    return GuiRect(x, y, SaturateInt32(int64_t(x) + w - 1), SaturateInt32(int64_t(y) + h - 1));
  }

  bool IsEmpty() const { return right < left || bottom < top; }
  int32_t Width() const { return SaturateInt32(int64_t(right) - left + 1); }
  int32_t Height() const { return SaturateInt32(int64_t(bottom) - top + 1); }
  bool Contains(int32_t x, int32_t y) const { return x >= left && x <= right && y >= top && y <= bottom; }
  bool Contains(const GuiRect& r) const {
    return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom;
  }
  // The overlap, or the empty rectangle when either is empty or they do not meet.
  GuiRect Intersect(const GuiRect& o) const {
    if (IsEmpty() || o.IsEmpty()) return GuiRect();
    GuiRect r(left > o.left ? left : o.left, top > o.top ? top : o.top, right < o.right ? right : o.right,
              bottom < o.bottom ? bottom : o.bottom);
    return r.IsEmpty() ? GuiRect() : r;
  }
  GuiRect Offset(int32_t dx, int32_t dy) const {
    return GuiRect(SaturateInt32(int64_t(left) + dx), SaturateInt32(int64_t(top) + dy),
                   SaturateInt32(int64_t(right) + dx), SaturateInt32(int64_t(bottom) + dy));
  }
  bool operator==(const GuiRect&) const = default;
};

// Margins and other four-number rectangles.
struct GuiQuad {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const GuiQuad&) const = default;
};

// In memory as a pixel is: blue, green, red, alpha.
struct GuiColor {
  uint8_t b = 0;
  uint8_t g = 0;
  uint8_t r = 0;
  uint8_t a = 0;
  static GuiColor RGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    GuiColor c;
    c.r = r;
    c.g = g;
    c.b = b;
    c.a = a;
    return c;
  }
  bool operator==(const GuiColor&) const = default;
};
static_assert(sizeof(GuiColor) == 4);

}  // namespace GuiLib
