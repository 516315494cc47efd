// The three shared bitmap caches (image files, text, nine-grid results), the image loader that
// uses them, and the nine-grid resize.
#include "gui/guilib/draw/Bitmap.h"

#include "gui/guilib/base/GuiUtil.h"

#include <map>

namespace GuiLib {

namespace {

// One cache: key to bitmap, one reference held per entry. GUI thread only.
class CBitmapCache {
public:
  CBitmapCache(size_t capacity, bool countMasksAsBytes) : m_capacity(capacity), m_maskBytes(countMasksAsBytes) {}

  IBitmap* Find(const std::wstring& key) {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : it->second;
  }

  // A full cache first lets go of every bitmap that only it still holds; a bitmap that still
  // does not fit is not cached.
  void Insert(const std::wstring& key, IBitmap* bitmap) {
    if (m_entries.size() >= m_capacity) {
      for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second->GetRefCount() == 1) {
          Account(it->second, -1);
          IBitmap::ReleaseBitmap(it->second);
          it = m_entries.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (m_entries.size() >= m_capacity || m_entries.count(key)) return;
    bitmap->AddRef();
    bitmap->SetName(key);
    m_entries[key] = bitmap;
    Account(bitmap, +1);
  }

  void Clear() {
    for (auto& [key, bitmap] : m_entries) IBitmap::ReleaseBitmap(bitmap);
    m_entries.clear();
    m_bytes = 0;
  }

  uint32_t Count() const { return static_cast<uint32_t>(m_entries.size()); }
  uint32_t Bytes() const { return static_cast<uint32_t>(m_bytes); }

private:
  void Account(IBitmap* b, int sign) {
    int64_t per = m_maskBytes && b->GetBitsPerPixel() == 8 ? 1 : 4;
    m_bytes += sign * int64_t(b->GetWidth()) * b->GetHeight() * per;
  }

  size_t m_capacity;
  bool m_maskBytes;
  std::map<std::wstring, IBitmap*> m_entries;
  int64_t m_bytes = 0;
};

struct Caches {
  CBitmapCache images{136, false};
  CBitmapCache text{512, true};
  CBitmapCache resized{64, false};
};

Caches* g_caches = nullptr;
std::wstring g_imageDirectory;

void Hand(IBitmap*& holder, IBitmap* bitmap) {
  IBitmap::ReleaseBitmap(holder);
  bitmap->AddRef();
  holder = bitmap;
}

}  // namespace

void IBitmap::InitializeCaches() {
  if (!g_caches) g_caches = new Caches();
  g_imageDirectory.clear();
}

void IBitmap::ShutdownCaches() {
  if (g_caches) {
    g_caches->resized.Clear();
    g_caches->images.Clear();
    g_caches->text.Clear();
    delete g_caches;
    g_caches = nullptr;
  }
  ShutdownFonts();
  g_imageDirectory.clear();
}

void IBitmap::SetImageDirectory(const std::wstring& path) { g_imageDirectory = path; }
const std::wstring& IBitmap::GetImageDirectory() { return g_imageDirectory; }

GuiBitmapStats GetBitmapStats() {
  GuiBitmapStats s = BitmapCountsOnly();
  if (g_caches) {
    s.imageCount = g_caches->images.Count();
    s.imageBytes = g_caches->images.Bytes();
    s.textCount = g_caches->text.Count();
    s.textBytes = g_caches->text.Bytes();
    s.resizedCount = g_caches->resized.Count();
    s.resizedBytes = g_caches->resized.Bytes();
  }
  return s;
}

bool IBitmap::LoadImageFile(IBitmap*& holder, const std::wstring& dir, const std::wstring& file, bool noCache) {
  std::wstring path = GuiJoinPath(dir, file);
  if (!noCache && g_caches) {
    if (IBitmap* hit = g_caches->images.Find(path)) {
      Hand(holder, hit);
      return true;
    }
  }
  IBitmap* bitmap = nullptr;
  CreateBitmap(bitmap);
  using Kind = CBitmap::ImageKind;
  Kind reader = Kind::kUnknown;
  if (path.size() > 3) {
    std::wstring ext = path.substr(path.size() - 4);
    if (ext == L".jpg" || ext == L".JPG") reader = Kind::kJpeg;
    if (ext == L".png" || ext == L".PNG") reader = Kind::kPng;
    if (ext == L".bmp" || ext == L".BMP") reader = Kind::kBmp;
  }
  bool loaded = static_cast<CBitmap*>(bitmap)->LoadImageFrom(dir, file, reader);
  if (!loaded) {
    ReleaseBitmap(bitmap);
    ReleaseBitmap(holder);
    return false;
  }
  if (!bitmap->IsPremultiplied()) bitmap->Premultiply();
  if (!noCache && g_caches) g_caches->images.Insert(path, bitmap);
  ReleaseBitmap(holder);
  holder = bitmap;
  return true;
}

bool IBitmap::GetTextBitmap(IBitmap*& holder, const std::wstring& text, const std::wstring& face, int32_t maxWidth,
                            int32_t height, bool bold, bool italic, bool underline, bool antialiased,
                            const GuiColor& color) {
  ReleaseBitmap(holder);
  // The parts are kept apart by a separator so that, say, width 1 with height 23 and width 12
  // with height 3 do not share a key.
  const wchar_t sep = L'\x1F';
  const bool platform = !IsFreeTypeText();
  auto keyWith = [&](const std::wstring& width) {
    std::wstring key = text + sep + face + sep + width + sep + std::to_wstring(height) + sep + (bold ? L"1" : L"0") +
                       (italic ? L"1" : L"0") + (underline ? L"1" : L"0") + (antialiased ? L"1" : L"0");
    if (platform)
      key += sep + std::to_wstring(color.r) + sep + std::to_wstring(color.g) + sep + std::to_wstring(color.b) + sep +
             std::to_wstring(color.a);
    return key + L"0";
  };
  const std::wstring key = keyWith(std::to_wstring(maxWidth));
  // The platform renderer cuts a text only at a maximum width narrower than the text (its
  // bitmap is then exactly that wide); uncut, the text comes out the same at any maximum width
  // at least as wide as its bitmap. Such a bitmap is kept under a key without the width, so a
  // column of another width, or the same column resized, finds it.
  const std::wstring uncutKey = platform && maxWidth > 0 ? keyWith(L"any") : std::wstring();
  if (g_caches) {
    IBitmap* hit = g_caches->text.Find(key);
    if (!hit && !uncutKey.empty()) {
      hit = g_caches->text.Find(uncutKey);
      if (hit && hit->GetWidth() > maxWidth) hit = nullptr;
    }
    if (hit) {
      Hand(holder, hit);
      return true;
    }
  }
  IBitmap* bitmap = nullptr;
  CreateBitmap(bitmap);
  if (!bitmap->CreateFromText(text, face, maxWidth, height, bold, italic, underline, antialiased, color, 0)) {
    ReleaseBitmap(bitmap);
    return false;
  }
  const bool uncut = !uncutKey.empty() && bitmap->GetWidth() < maxWidth;
  if (g_caches) g_caches->text.Insert(uncut ? uncutKey : key, bitmap);
  holder = bitmap;
  return true;
}

bool CBitmap::GetFixedSize(const GuiRect& R, int32_t& width, int32_t& height) {
  int32_t W = m_width, H = m_height;
  if (W > 0 && H > 0 && R.left >= 0 && R.top >= 0 && R.right < W && R.bottom < H && R.right >= R.left - 1 &&
      R.bottom >= R.top - 1) {
    width = R.left + (W - R.right - 1);
    height = R.top + (H - R.bottom - 1);
    return true;
  }
  width = height = 0;
  return false;
}

bool CBitmap::ResizeNineGridTo(IBitmap*& holder, const GuiRect& R, bool noCache) {
  if (!holder || holder->IsEmpty() || R.IsEmpty()) return false;
  int32_t W = m_width, H = m_height;
  if (R.left < 0 || R.left >= W || R.top < 0 || R.top >= H || R.right >= W || R.bottom >= H) return false;
  int32_t fixedW, fixedH;
  if (!GetFixedSize(R, fixedW, fixedH)) return false;
  int32_t W2 = holder->GetWidth(), H2 = holder->GetHeight();
  // A destination smaller than the borders would put them outside it.
  if (W2 < fixedW || H2 < fixedH) return false;
  std::wstring key;
  if (!m_name.empty()) {
    key = L"RESIZED=" + m_name + L"(" + std::to_wstring(W2) + L" x " + std::to_wstring(H2) + L")(" +
          std::to_wstring(R.left) + L"," + std::to_wstring(R.top) + L")(" + std::to_wstring(R.right) + L"," +
          std::to_wstring(R.bottom) + L").";
    if (!noCache && g_caches) {
      if (IBitmap* hit = g_caches->resized.Find(key)) {
        Hand(holder, hit);
        return true;
      }
    }
  }
  IBitmap* dst = holder;
  int32_t l = R.left, t = R.top, r = W - R.right - 1, b = H - R.bottom - 1;
  int32_t mw = R.right - R.left + 1, mh = R.bottom - R.top + 1;
  if (l > 0 && t > 0) CopyTo(dst, 0, 0, l, t, 0, 0);
  if (r > 0 && t > 0) CopyTo(dst, W2 - r, 0, r, t, W - r, 0);
  if (l > 0 && b > 0) CopyTo(dst, 0, H2 - b, l, b, 0, H - b);
  if (r > 0 && b > 0) CopyTo(dst, W2 - r, H2 - b, r, b, W - r, H - b);
  if (mh > 0) {
    if (l > 0) StretchTo(dst, GuiRect(0, t, l - 1, H2 - b - 1), GuiRect(0, t, l - 1, R.bottom));
    if (r > 0) StretchTo(dst, GuiRect(W2 - r, t, W2 - 1, H2 - b - 1), GuiRect(W - r, t, W - 1, R.bottom));
  }
  if (mw > 0) {
    if (t > 0) StretchTo(dst, GuiRect(l, 0, W2 - r - 1, t - 1), GuiRect(l, 0, R.right, t - 1));
    if (b > 0) StretchTo(dst, GuiRect(l, H2 - b, W2 - r - 1, H2 - 1), GuiRect(l, H - b, R.right, H - 1));
    if (mh > 0) StretchTo(dst, GuiRect(l, t, W2 - r - 1, H2 - b - 1), GuiRect(l, t, R.right, R.bottom));
  }
  if (dst->IsPremultiplied() != m_premultiplied && m_premultiplied) static_cast<CBitmap*>(dst)->SetPremultiplied(true);
  if (!noCache && !key.empty() && g_caches) g_caches->resized.Insert(key, dst);
  return true;
}

}  // namespace GuiLib
