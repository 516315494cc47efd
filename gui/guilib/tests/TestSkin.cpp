// The test skin and its stand-in objects.
#include "gui/guilib/tests/TestSkin.h"

#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/model/GuiObjectFactory.h"
#include "gui/guilib/model/IWindow.h"

#include <win/lumetra_test_hooks.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <time.h>

namespace GuiLib::testskin {

// The image directory is set before Load, so that the bag's file names are looked up from the
// skin's folder. Without an application object, Load runs with whatever directory the image
// already has. Only a failing base Init fails this one: the outcome of Load is not checked.
bool CTestImage::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  if (m_app) image.SetImageDirectory(m_app->GetSkinDirectory());
  image.Load(bag, nullptr);
  return true;
}

// A size of 0 on an axis counts as not given and takes the image's own size, each axis by itself:
// with a width of 50 set and a 16 x 16 image, the object becomes 50 x 16. The sizes have to be
// filled in before the base class measures, and they stay filled in for later calls.
void CTestImage::MeasureSize(int32_t& width, int32_t& height) {
  if (m_axis[0].size == 0 && image.GetImageWidth() > 0) m_axis[0].size = image.GetImageWidth();
  if (m_axis[1].size == 0 && image.GetImageHeight() > 0) m_axis[1].size = image.GetImageHeight();
  CGuiObject::MeasureSize(width, height);
}

void CTestImage::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || IsCollapsed()) return;
  GuiRect r;
  GetRect(r);
  // Resize is asked for the object's present size at every draw, and a failure skips only the
  // image. The base Draw below still runs, and what it paints lands over the image.
  if (image.Resize(r.Width(), r.Height())) {
    GuiRect source;
    image.GetResized()->GetRect(source);
    image.GetResized()->BlendToClipped(target, r.Offset(dx, dy), source, clip, m_alpha);
  }
  CGuiObject::Draw(target, clip, dx, dy);
}

bool CTestText::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  style.Load(bag, nullptr, false);
  bag.GetString(L"text", text);
  return true;
}

void CTestText::MeasureSize(int32_t& width, int32_t& height) {
  // The bitmap is made once, by whichever of MeasureSize and Draw comes first, and then kept. A
  // later change to text or style does not show while it exists.
  if (!bitmap) style.MakeTextBitmap(bitmap, text, false);
  if (bitmap && m_axis[0].size == 0) m_axis[0].size = bitmap->GetWidth();
  if (bitmap && m_axis[1].size == 0) m_axis[1].size = bitmap->GetHeight();
  CGuiObject::MeasureSize(width, height);
}

void CTestText::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || IsCollapsed()) return;
  if (!bitmap) style.MakeTextBitmap(bitmap, text, false);
  if (bitmap) {
    GuiRect r, source;
    GetRect(r);
    bitmap->GetRect(source);
    // The destination has the text's own size rather than the object's, so the text is never
    // stretched; a smaller object does not crop it either, only clip does.
    GuiRect dest = GuiRect::FromXYWH(r.left + dx, r.top + dy, source.Width(), source.Height());
    // An 8-bit bitmap holds coverage alone and needs the style's colour to be painted; other
    // depths carry their own colours and are blended as they are.
    if (bitmap->GetBitsPerPixel() == 8)
      bitmap->MaskToClipped(target, dest, source, clip, style.color, m_alpha);
    else
      bitmap->BlendToClipped(target, dest, source, clip, m_alpha);
  }
}

bool CTestScript::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  std::wstring file;
  if (m_app && bag.GetString(L"file_script", file)) m_app->LoadScript(file);
  return true;
}

namespace {

// NOOP: keeps every attribute as a named text value.
class CTestPlaceholder : public CGuiObject {
public:
  bool Init(const CPropBag& bag) override {
    bool ok = CGuiObject::Init(bag);
    // The values are imported even when the base Init failed, but the result returned is still the
    // base's.
    ImportValuesAddMissing(bag);
    return ok;
  }
};

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// The stand-in takes the tag's place, also from a built-in kind, so that the engine's tests do
// not depend on the widgets.
template <typename T>
bool RegisterAs(IGuiObjectFactory* factory, const wchar_t* tag) {
  // Find and Unregister are called on the concrete factory, so a built-in creator is removed only
  // there. With another kind of factory, Register alone decides whether the tag can be taken.
  if (auto* own = dynamic_cast<CGuiObjectFactory*>(factory))
    if (IGuiObjectCreator* builtIn = own->Find(tag)) own->Unregister(tag, builtIn);
  IGuiObjectCreator* creator = new CGuiObjectCreatorOf<T>();
  if (factory->Register(tag, creator)) return true;
  // A refused creator was not taken over by the factory, so it is freed here.
  delete creator;
  return false;
}

}  // namespace

void WriteRgbaPng(const std::string& path, int w, int h, const std::function<void(int, int, unsigned char*)>& pixel) {
  FILE* f = fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  // One row buffer serves the whole image. The callback has to set all four bytes of its pixel, or
  // the values of the row above remain.
  std::vector<unsigned char> row(size_t(w) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pixel(x, y, &row[size_t(x) * 4]);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
}

namespace {

// A file that cannot be opened gives the same empty string as an empty file, so callers check the
// size before they patch bytes.
std::string ReadAll(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.append(chunk, n);
  fclose(f);
  return bytes;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// The CRC that PNG chunks carry, worked out bit by bit, lowest bit first, from an all-ones start
// and inverted at the end.
uint32_t Crc32(const unsigned char* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// Highest byte first, as PNG stores its numbers: 0x12345678 becomes 12 34 56 78.
void PutBE32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

}  // namespace

// Writes a real 4 x 4 image, then overwrites the size in its header. The pixel data stays that of
// 4 x 4.
void WritePngClaiming(const std::string& path, uint32_t width, uint32_t height) {
  WriteRgbaPng(path, 4, 4, [](int, int, unsigned char* p) { p[0] = p[1] = p[2] = p[3] = 0; });
  std::string png = ReadAll(path);
  // Signature (8), chunk length and type (8), header data (13) and CRC (4) make 33 bytes. A
  // shorter file, such as one that could not be read back, is left alone.
  if (png.size() < 8 + 8 + 13 + 4) return;
  unsigned char* ihdr = reinterpret_cast<unsigned char*>(png.data()) + 8 + 4;  // after its length
  PutBE32(ihdr + 4, width);
  PutBE32(ihdr + 8, height);
  // The CRC covers the chunk's type and its 13 data bytes but not its length, so it is computed
  // from ihdr and only after both numbers are in place. With the old CRC a decoder could reject
  // the chunk as corrupt before it ever weighs the size.
  PutBE32(ihdr + 4 + 13, Crc32(ihdr, 4 + 13));
  WriteAll(path, png);
}

void WriteJpegClaiming(const std::string& path, uint16_t width, uint16_t height) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The library allocates the output buffer and sets out and size when compression finishes; the
  // buffer is the caller's to free, which happens once it has been copied into a string.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = 8;
  info.image_height = 8;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(8 * 3, 128);
  // jpeg_write_scanlines advances next_scanline, which ends the loop after the same grey row has
  // gone in 8 times.
  while (info.next_scanline < 8) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string jpeg(reinterpret_cast<char*>(out), size);
  std::free(out);
  size_t sof = jpeg.find("\xFF\xC0");  // the baseline frame header: length, precision, height, width
  if (sof == std::string::npos) return;
  // From the marker, 2 bytes of marker, 2 of length and 1 of precision put the height at 5 and the
  // width at 7, high byte first: a width of 300 is stored as 01 2C. JPEG has no checksum over this
  // header, so nothing else needs changing.
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xFF);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 0xFF);
  WriteAll(path, jpeg);
}

std::string BmpClaiming(int32_t width, int32_t height) {
  // 14 bytes of file header and 40 of info header, then 12 bytes, which is one row of four 24-bit
  // pixels.
  std::string bmp(54 + 12, '\0');
  auto le32 = [&](size_t at, int32_t v) {
    // The shift works on the unsigned value, so negative sizes come out in two's complement: -2 is
    // stored as FE FF FF FF.
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(uint32_t(v) >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  le32(10, 54);
  le32(14, 40);
  le32(18, width);
  le32(22, height);
  bmp[26] = 1;
  bmp[28] = 24;
  return bmp;
}

void RegisterTestCreators(IGuiObjectFactory* factory) {
  RegisterAs<CTestPlaceholder>(factory, L"NOOP");
  RegisterAs<CTestImage>(factory, L"IMAGE");
  RegisterAs<CTestText>(factory, L"TEXT");
  RegisterAs<CTestImage>(factory, L"BUTTON");
  RegisterAs<CTestScript>(factory, L"LUA_SCRIPT");
  RegisterAs<CRecorder>(factory, L"RECORDER");
}

void RegisterRecorder(IGuiObjectFactory* factory) { RegisterAs<CRecorder>(factory, L"RECORDER"); }

// The test skin: one 200 x 120 window whose background has an opaque inner area (green) and
// a 10-pixel translucent band (blue at alpha 128) outside it; an image, a text, a button whose
// release runs the command "PlayerPlay", and a script with a handler.
void WriteTestSkin(const std::string& dir) {
  WriteRgbaPng(dir + "/bg.png", 40, 40, [](int x, int y, unsigned char* p) {
    // The band of 10 pixels on each side leaves columns and rows 10 to 29 opaque. Its width has to
    // agree with resize_margins and opaque_margins in main.xml below.
    bool band = x < 10 || y < 10 || x >= 30 || y >= 30;
    p[0] = band ? 0 : 0;
    p[1] = band ? 0 : 200;
    p[2] = band ? 255 : 0;
    p[3] = band ? 128 : 255;
  });
  WriteRgbaPng(dir + "/red.png", 16, 16, [](int, int, unsigned char* p) {
    p[0] = 255;
    p[1] = 0;
    p[2] = 0;
    p[3] = 255;
  });
  WriteRgbaPng(dir + "/button.png", 30, 20, [](int, int, unsigned char* p) {
    p[0] = 255;
    p[1] = 255;
    p[2] = 0;
    p[3] = 255;
  });
  // A fragment without a declaration of its own: main.xml pulls it in through the entity
  // "buttons", so the file name must match the one in the DOCTYPE and lie in the same folder.
  WriteText(dir + "/buttons.xml",
            "<BUTTON name=\"PlayButton\" file_image=\"button.png\" position=\"(100,60)\">\n"
            "  <ACTION on.event=\"MouseLButtonUp\" send.to=\"App\" execute.command=\"PlayerPlay\""
            " source=\"button\"/>\n"
            "</BUTTON>\n");
  WriteText(dir + "/skin.lua",
            "clicks = 0\n"
            "function OnClicked(appID, props)\n"
            "  clicks = clicks + 1\n"
            "  GuiObjSetProps(appID, {[\"send.to\"] = \"Caption\", hidden = \"T\"})\n"
            "end\n");
  // The names have to agree across the files: the BLOB's file and at with #file and #at in the
  // BLOB_DEF, lua.function with the function in skin.lua, and "Caption" with the receiver that
  // script hides.
  WriteText(
      dir + "/main.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE APPGUI [<!ENTITY buttons SYSTEM \"buttons.xml\">]>\n"
      "<APPGUI name=\"App\" _version=\"1\">\n"
      "  <STYLE name=\"caption\" font_name=\"DejaVu Sans\" font_height=\"14\" font_color=\"(255,255,255,255)\"/>\n"
      "  <BLOB_DEF name=\"picture\"><IMAGE file_image=\"#file\" position=\"#at\"/></BLOB_DEF>\n"
      "  <LUA_SCRIPT file_script=\"skin.lua\"/>\n"
      "  <WINDOW name=\"Main\" title=\"Test skin\" position=\"(100,100)\" width=\"200\" height=\"120\"\n"
      "          file_bgimage=\"bg.png\" resize_margins=\"(10,10,10,10)\" opaque_margins=\"(10,10,10,10)\"\n"
      "          bgcolor=\"(0,0,0,0)\">\n"
      "    <BLOB name=\"picture\" file=\"red.png\" at=\"(20,20)\"/>\n"
      "    <TEXT name=\"Caption\" style=\"caption\" text=\"Lumetra\" position=\"(20,60)\"/>\n"
      "    &buttons;\n"
      "    <ACTION on.event=\"Clicked\" lua.function=\"OnClicked\"/>\n"
      "  </WINDOW>\n"
      "</APPGUI>\n");
}

// Taking the records also removes them, so a test calls this once beforehand to drop earlier
// output. The texts are joined without separators.
std::wstring DebugOutput() {
  std::wstring all;
  for (const auto& r : LumetraDebugOutputTakeRecords()) all += r.text;
  return all;
}

// Only the difference between two readings taken on the same thread means anything.
std::chrono::duration<double> ThreadTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

namespace {
// One pair of counters serves the whole process, so a second CProgramEndsAt made while another
// lives restarts the first one's count.
int g_endAt = 0;
int g_endAsked = 0;
// The increment stands first so that questions are counted even when g_endAt is 0. With 3, the
// answers are false, false, then true from there on.
bool EndsAtTheNthQuestion() { return ++g_endAsked >= g_endAt && g_endAt > 0; }
}  // namespace

CProgramEndsAt::CProgramEndsAt(int nth) {
  // Both counters are set before the check is installed, so its first question already counts from
  // 0.
  g_endAt = nth;
  g_endAsked = 0;
  SetSkinLoadEndCheck(EndsAtTheNthQuestion);
}

CProgramEndsAt::~CProgramEndsAt() { SetSkinLoadEndCheck(nullptr); }

int CProgramEndsAt::Asked() const { return g_endAsked; }

}  // namespace GuiLib::testskin
