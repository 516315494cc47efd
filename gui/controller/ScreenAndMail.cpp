/*
 * Copies the screen through GDI into a memory bitmap and writes its pixels behind headers built
 * byte by byte; separately, passes a mail to MAPISendMail, looked up at run time. The two
 * functions share no state. Each takes its handles step by step, gives back those it got when a
 * later step fails, and reports the outcome only as a bool.
 */
#include "gui/controller/ScreenAndMail.h"

#include "shared/lumetra.string.h"

#include <win/display.h>
#include <win/file.h>
#include <win/gdi.h>
#include <win/libloader.h>
#include <win/mapi.h>
#include <win/sysinfo.h>
#include <win/window.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace lumetra {
namespace {

// Low byte first, with bits above the lowest 16 dropped by the casts: 0x4D42 goes out as 42 4D,
// the letters BM.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// The file's two headers, little-endian: the 14-byte file header and the info header as the
// system filled it.
std::vector<uint8_t> Headers(const BITMAPINFOHEADER& info, uint32_t imageSize) {
  std::vector<uint8_t> out;
  Put16(out, 0x4D42);
  // 54 is the 14-byte file header plus the 40-byte info header; with no colour table between, it
  // is also the pixel offset written below.
  Put32(out, imageSize + 54);
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, 54);
  Put32(out, info.biSize);
  Put32(out, static_cast<uint32_t>(info.biWidth));
  Put32(out, static_cast<uint32_t>(info.biHeight));
  Put16(out, info.biPlanes);
  Put16(out, info.biBitCount);
  Put32(out, info.biCompression);
  Put32(out, info.biSizeImage);
  Put32(out, static_cast<uint32_t>(info.biXPelsPerMeter));
  Put32(out, static_cast<uint32_t>(info.biYPelsPerMeter));
  Put32(out, info.biClrUsed);
  Put32(out, info.biClrImportant);
  return out;
}

}  // namespace

bool SaveScreenshot(const std::wstring& path) {
  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  HWND desktop = GetDesktopWindow();
  HDC screen = GetDC(desktop);
  if (!screen) return false;
  HDC memory = CreateCompatibleDC(screen);
  // Made from the screen's context, since a new memory context holds a monochrome bitmap and would
  // yield another.
  HBITMAP bitmap = memory ? CreateCompatibleBitmap(screen, width, height) : nullptr;
  bool written = false;
  if (bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY | CAPTUREBLT);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // With no buffer and a zero bit count, this call only fills in the header.
    if (GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), nullptr, &info, DIB_RGB_COLORS)) {
      BITMAPINFOHEADER& header = info.bmiHeader;
      int64_t rows = std::llabs(static_cast<int64_t>(header.biHeight));
      uint32_t imageSize = header.biSizeImage
                               ? header.biSizeImage
                               : static_cast<uint32_t>(rows * (header.biBitCount + 7) * header.biWidth / 8);
      std::vector<uint8_t> pixels(imageSize);
      // The first call may report bit fields, whose colour masks would have to precede the pixels;
      // BI_RGB lets the pixels follow the headers directly.
      header.biCompression = BI_RGB;
      if (GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS)) {
        if (FILE* file = _wfopen(path.c_str(), L"wb")) {
          std::vector<uint8_t> headers = Headers(header, imageSize);
          written = std::fwrite(headers.data(), 1, headers.size(), file) == headers.size() &&
                    std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
          // Closing comes first in the expression so that it happens even after a failed write,
          // and a failed final flush counts as failure.
          written = std::fclose(file) == 0 && written;
        }
      }
    }
    // A bitmap still selected into a context cannot be deleted, so the old one goes back first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  if (memory) DeleteDC(memory);
  ReleaseDC(desktop, screen);
  return written;
}

bool SendMailWithAttachment(const std::wstring& attachment, const std::wstring& address, const std::wstring& subject,
                            const std::wstring& note, bool showDialog) {
  HMODULE mapi = LoadLibraryA("MAPI32.DLL");
  if (!mapi) return false;
  auto send = reinterpret_cast<LPMAPISENDMAIL>(reinterpret_cast<void (*)()>(GetProcAddress(mapi, "MAPISendMail")));
  if (!send) {
    FreeLibrary(mapi);
    return false;
  }
  // The MAPI structures below hold bare pointers into these strings, which must therefore live
  // until send returns.
  std::string subjectText = lumetra::str::ConvertW2A(subject, 0), noteText = lumetra::str::ConvertW2A(note, 0);
  std::string name = lumetra::str::ConvertW2A(address, 0), smtp = lumetra::str::ConvertW2A(L"SMTP:" + address, 0);
  std::string path = lumetra::str::ConvertW2A(attachment, 0);
  MapiRecipDesc recipient{};
  recipient.ulRecipClass = MAPI_TO;
  recipient.lpszName = name.data();
  recipient.lpszAddress = smtp.data();
  MapiFileDesc file{};
  // -1 means the attachment has no set position in the note's text.
  file.nPosition = static_cast<ULONG>(-1);
  file.lpszPathName = path.data();
  file.lpszFileName = path.data();
  MapiMessage message{};
  message.lpszSubject = subjectText.data();
  message.lpszNoteText = noteText.data();
  message.nRecipCount = 1;
  message.lpRecips = &recipient;
  if (!attachment.empty()) {
    message.nFileCount = 1;
    message.lpFiles = &file;
  }
  // A user who cancels the compose window also yields false, as any result but SUCCESS_SUCCESS
  // does.
  ULONG result = send(0, 0, &message, showDialog ? MAPI_LOGON_UI | MAPI_DIALOG : MAPI_LOGON_UI, 0);
  FreeLibrary(mapi);
  return result == SUCCESS_SUCCESS;
}

}  // namespace lumetra
