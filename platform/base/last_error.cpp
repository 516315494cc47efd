// The per-thread last error of the base facility and the system's message texts for the codes
// the system uses (FormatMessage, LocalFree).
#include <win/base.h>

#include "platform/core/errors.h"
#include "platform/core/text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each thread starts with ERROR_SUCCESS. The functions in this file set it on failure and leave it
// alone on success, so a caller who must tell an old error from a new one clears it first.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// One row of the system table. The text carries no line break; BuildMessage adds it.
struct MessageText {
  DWORD code;
  const wchar_t* text;
};

// The English system texts, as Windows gives them.
const MessageText kMessages[] = {
    {0, L"The operation completed successfully."},
    {1, L"Incorrect function."},
    {2, L"The system cannot find the file specified."},
    {3, L"The system cannot find the path specified."},
    {4, L"The system cannot open the file."},
    {5, L"Access is denied."},
    {6, L"The handle is invalid."},
    {8, L"Not enough memory resources are available to process this command."},
    {11, L"An attempt was made to load a program with an incorrect format."},
    {13, L"The data is invalid."},
    {14, L"Not enough memory resources are available to complete this operation."},
    {15, L"The system cannot find the drive specified."},
    {18, L"There are no more files."},
    {19, L"The media is write protected."},
    {21, L"The device is not ready."},
    {32, L"The process cannot access the file because it is being used by another process."},
    {33, L"The process cannot access the file because another process has locked a portion of the file."},
    {38, L"Reached the end of the file."},
    {50, L"The request is not supported."},
    {80, L"The file exists."},
    {87, L"The parameter is incorrect."},
    {109, L"The pipe has been ended."},
    {112, L"There is not enough space on the disk."},
    {120, L"This function is not supported on this system."},
    {122, L"The data area passed to a system call is too small."},
    {123, L"The filename, directory name, or volume label syntax is incorrect."},
    {126, L"The specified module could not be found."},
    {127, L"The specified procedure could not be found."},
    {145, L"The directory is not empty."},
    {170, L"The requested resource is in use."},
    {183, L"Cannot create a file when that file already exists."},
    {203, L"The system could not find the environment option that was entered."},
    {206, L"The filename or extension is too long."},
    {234, L"More data is available."},
    {258, L"The wait operation timed out."},
    {259, L"No more data is available."},
    {267, L"The directory name is invalid."},
    {288, L"Attempt to release mutex not owned by caller."},
    {317, L"The system cannot find message text for message number 0x%1 in the message file for %2."},
    {995, L"The I/O operation has been aborted because of either a thread exit or an application request."},
    {997, L"Overlapped I/O operation is in progress."},
    {998, L"Invalid access to memory location."},
    {1011, L"The configuration registry key could not be opened."},
    {1012, L"The configuration registry key could not be read."},
    {1013, L"The configuration registry key could not be written."},
    {1015,
     L"The registry is corrupted. The structure of one of the files containing registry data is corrupted, "
     L"or the system's memory image of the file is corrupted, or the file could not be recovered because the "
     L"alternate copy or log was absent or corrupted."},
    {1016,
     L"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
     L"write out, or flush, one of the files that contain the system's image of the registry."},
    {1018, L"Illegal operation attempted on a registry key that has been marked for deletion."},
    {1020, L"Cannot create a symbolic link in a registry key that already has subkeys or values."},
    {1060, L"The specified service does not exist as an installed service."},
    {1113, L"No mapping for the Unicode character exists in the target multi-byte code page."},
    {1400, L"Invalid window handle."},
    {1410, L"Class already exists."},
    {1411, L"Class does not exist."},
    {1460, L"This operation returned because the timeout period expired."},
    // HRESULTs of their own (HRESULTs of the Win32 facility use the texts above).
    {0x80004001u, L"Not implemented"},
    {0x80004002u, L"No such interface supported"},
    {0x80004003u, L"Invalid pointer"},
    {0x80004004u, L"Operation aborted"},
    {0x80004005u, L"Unspecified error"},
    {0x8000FFFFu, L"Catastrophic failure"},
    {0x80010106u, L"Cannot change thread mode after it is set."},
    {0x80040110u, L"Class does not support aggregation (or class object is remote)"},
    {0x80040111u, L"ClassFactory cannot supply requested class"},
    {0x80040154u, L"Class not registered"},
    {0x800401F3u, L"Invalid class string"},
};

// Looks for the exact code first, so HRESULTs with a row of their own are found as they are. Only
// then is a Win32 HRESULT reduced to its low word: 0x80070005 becomes 5, "Access is denied."
// Returns null when neither search finds a row.
const wchar_t* FindSystemText(DWORD code) {
  for (const MessageText& m : kMessages)
    if (m.code == code) return m.text;
  // An HRESULT of the Win32 facility carries a Win32 code.
  if ((code & 0xFFFF0000u) == 0x80070000u) {
    DWORD win32 = code & 0xFFFFu;
    for (const MessageText& m : kMessages)
      if (m.code == win32) return m.text;
  }
  return nullptr;
}

// Fills the inserts %1..%99 from an array of wide string pointers; %n, %r, %t, %% and %0 as the
// system does. Without an array the inserts stay as written.
std::wstring ExpandInserts(const std::wstring& text, void* arguments, bool argumentArray) {
  std::wstring out;
  // Without the array flag the arguments pointer is never read, whatever it points to.
  const wchar_t* const* args = argumentArray ? static_cast<const wchar_t* const*>(arguments) : nullptr;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    // A percent sign at the very end has nothing to escape and is copied as it stands.
    if (c != L'%' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    wchar_t n = text[i + 1];
    if (n == L'n') {
      out += L"\r\n";
      ++i;
    } else if (n == L'r') {
      out += L'\r';
      ++i;
    } else if (n == L't') {
      out += L'\t';
      ++i;
    } else if (n == L'%') {
      out += L'%';
      ++i;
    } else if (n == L'0') {
      // Everything after %0 is dropped, including the line break that BuildMessage appends to a
      // system text.
      return out;  // ends the message without a line break
    } else if (n >= L'1' && n <= L'9' && args) {
      // Reads one or two digits, since the loop stops once index reaches 10: "%12" picks args[11],
      // and "%123" picks args[11] followed by a plain "3". The first digit is 1 to 9, so index - 1
      // cannot be negative. The array carries no count, so it must reach the highest insert the
      // text uses.
      size_t j = i + 1;
      int index = 0;
      while (j < text.size() && text[j] >= L'0' && text[j] <= L'9' && index < 10)
        index = index * 10 + (text[j++] - L'0');
      const wchar_t* arg = args[index - 1];
      // A null entry inserts nothing.
      out += arg ? arg : L"";
      // j is already past the digits, and the loop's own increment adds the one taken off here.
      i = j - 1;
    } else {
      // Only the percent sign is copied; the character after it follows in the next round. This is
      // how %1 survives when there is no array.
      out += c;
    }
  }
  return out;
}

// The text of one request, or false with the last error set.
bool BuildMessage(DWORD flags, LPCVOID source, DWORD messageId, void* arguments, std::wstring& text, bool wideSource) {
  // A string source wins when both source flags are set, and messageId is then not used.
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (!source) {
      t_lastError = ERROR_INVALID_PARAMETER;
      return false;
    }
    // The source is an untyped pointer, so only the entry point tells its width: FormatMessageW
    // passes true, FormatMessageA false.
    if (wideSource) {
      text = static_cast<const wchar_t*>(source);
    } else {
      text = lumetra::platform::Wide(static_cast<const char*>(source));
    }
  } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
    const wchar_t* found = FindSystemText(messageId);
    if (!found) {
      t_lastError = ERROR_MR_MID_NOT_FOUND;
      return false;
    }
    text = found;
    // A hive failure names its file: Windows has one registry, here each hive is a file.
    const std::wstring& hive = lumetra::platform::HiveFailureText();
    // Reduced the same way as in FindSystemText, so that 1015 and its HRESULT 0x800703F7 both get
    // the name of the hive.
    DWORD win32 = (messageId & 0xFFFF0000u) == 0x80070000u ? (messageId & 0xFFFFu) : messageId;
    if ((win32 == ERROR_REGISTRY_CORRUPT || win32 == ERROR_REGISTRY_IO_FAILED) && !hive.empty()) text += L" " + hive;
    // Comes after the hive text, so both stand on one line. Texts from a string source get no line
    // break.
    text += L"\r\n";
  } else {
    // Module message tables are not kept here.
    t_lastError = ERROR_MR_MID_NOT_FOUND;
    return false;
  }
  // Runs for both sources. With FORMAT_MESSAGE_IGNORE_INSERTS even %n and %% stay as written.
  if (!(flags & FORMAT_MESSAGE_IGNORE_INSERTS))
    text = ExpandInserts(text, arguments, (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) != 0);
  return true;
}

// Hands the finished text to the caller, in a new block or in the caller's buffer. Returns the
// length without the terminator, or 0 with the last error set. An empty text also returns 0, but
// leaves the last error as it was.
template <typename Char>
DWORD Deliver(DWORD flags, const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  size_t count = text.size();
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // With this flag buffer is really the address of a pointer, cast to Char*, and receives the
    // new block. The caller owns that block and releases it with LocalFree.
    if (!buffer) {
      t_lastError = ERROR_INVALID_PARAMETER;
      return 0;
    }
    // Here size is a minimum in characters: a text of 19 with size 0 gets room for 20.
    size_t room = count + 1 > size ? count + 1 : size;
    // The block comes zeroed, which supplies the terminator that the copy below leaves out.
    Char* mem = static_cast<Char*>(std::calloc(room, sizeof(Char)));
    if (!mem) {
      t_lastError = ERROR_NOT_ENOUGH_MEMORY;
      return 0;
    }
    std::memcpy(mem, text.data(), count * sizeof(Char));
    *reinterpret_cast<Char**>(buffer) = mem;
    return static_cast<DWORD>(count);
  }
  // The terminator needs room too, so 19 characters take a buffer of 20. A smaller one is refused
  // before anything is written to it.
  if (!buffer || size < count + 1) {
    t_lastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::memcpy(buffer, text.data(), count * sizeof(Char));
  buffer[count] = 0;
  return static_cast<DWORD>(count);
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// The language is ignored, as the table holds English texts only.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD /*languageId*/, LPWSTR buffer, DWORD size,
                     void* arguments) {
  std::wstring text;
  if (!BuildMessage(flags, source, messageId, arguments, text, true)) return 0;
  return Deliver<wchar_t>(flags, text, buffer, size);
}

// The message is built wide and converted last, so size and the returned length count UTF-8 bytes
// here, not characters.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD /*languageId*/, LPSTR buffer, DWORD size,
                     void* arguments) {
  std::wstring text;
  if (!BuildMessage(flags, source, messageId, arguments, text, false)) return 0;
  return Deliver<char>(flags, lumetra::platform::ToUtf8(text), buffer, size);
}

// Pairs with the calloc in Deliver. Null is accepted, and the null result means success.
HLOCAL LocalFree(HLOCAL mem) {
  std::free(mem);
  return nullptr;
}
