// The Windows Media metadata editor of the platform layer: opens one file and answers its header
// attributes by name. It reads Windows Media (ASF) files, every attribute by name and type, and
// MP3 files for "Duration" and "Bitrate" only; it writes nothing. Editors are free-threaded.
#pragma once

#include <win/unknwn.h>

// Open results for files the editor cannot read: missing or unreadable, a format it does not
// read, and a file of its format that is damaged.
#define NS_E_FILE_OPEN_FAILED (static_cast<HRESULT>(0xC00D001DL))
#define NS_E_UNRECOGNIZED_STREAM_TYPE (static_cast<HRESULT>(0xC00D0026L))
#define NS_E_INVALID_DATA (static_cast<HRESULT>(0xC00D002FL))
// Attribute results: no such attribute in the file, a buffer shorter than the value, and a call
// on an editor with no file open.
#define ASF_E_NOTFOUND (static_cast<HRESULT>(0xC00D07F0L))
#define ASF_E_BUFFERTOOSMALL (static_cast<HRESULT>(0xC00D07F2L))
#define NS_E_INVALID_REQUEST (static_cast<HRESULT>(0xC00D002BL))

enum WMT_ATTR_DATATYPE {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6,
};

// The value of "WM/Picture": the record at the start of the caller's buffer, its texts and image
// bytes after it in the same buffer.
struct WM_PICTURE {
  LPWSTR pwszMIMEType;
  BYTE bPictureType;
  LPWSTR pwszDescription;
  DWORD dwDataLen;
  BYTE* pbData;
};

inline constexpr const wchar_t g_wszWMDuration[] = L"Duration";
inline constexpr const wchar_t g_wszWMBitrate[] = L"Bitrate";
inline constexpr const wchar_t g_wszWMPicture[] = L"WM/Picture";

struct IWMHeaderInfo : IUnknown {
  LUMETRA_UUID("96406BDA-2B2B-11D3-B36B-00C04F6108FF");
  // Stream 0 is the file. With value null, *length receives the size in bytes that the value
  // needs; else *length is the buffer's size in bytes, and a buffer that is too short gives
  // ASF_E_BUFFERTOOSMALL with the needed size in *length. Strings come as wide text with its
  // terminator, but their lengths count two bytes per UTF-16 unit, as the file stores them (so
  // the 16-bit length holds the format's longest texts): a string's buffer holds *length / 2
  // wide characters. DWORD and BOOL in 4 bytes, QWORD in 8, WORD in 2; binary as the file
  // holds it. A value of more than 65,535 bytes cannot be handed out: ASF_E_BUFFERTOOSMALL with
  // a length of 0.
  virtual HRESULT GetAttributeByName(WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                     WORD* length) = 0;

protected:
  ~IWMHeaderInfo() = default;
};

struct IWMMetadataEditor : IUnknown {
  LUMETRA_UUID("96406BD9-2B2B-11D3-B36B-00C04F6108FF");
  // Reads the file's header; a file already open is closed first.
  virtual HRESULT Open(LPCWSTR path) = 0;
  // Forgets the open file; succeeds also when nothing is open.
  virtual HRESULT Close() = 0;
  // Nothing is ever written, so there is nothing to flush.
  virtual HRESULT Flush() = 0;

protected:
  ~IWMMetadataEditor() = default;
};

// A new editor with no file open (one reference), also answering IWMHeaderInfo.
WINAPI_EXPORT HRESULT WMCreateEditor(IWMMetadataEditor** editor);
