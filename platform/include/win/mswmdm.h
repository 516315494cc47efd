// The media device manager: the manager object (CLSID_MediaDevMgr), its devices, their storages
// and storage controls, metadata, progress callbacks, device notifications, the MTP pass-through
// and a secure channel that needs no key.
//
// How a back end plugs in: a back end is an ILumetraDeviceSource (bottom of this file). It is
// built into the layer as a sibling file of platform/device (lumetra_platform_backend) and
// registers itself once with LumetraRegisterDeviceSource, typically from a static object of its
// own file. The manager object lists the devices of every registered source, in registration
// order, when it is created and on each Reinitialize, and answers GetDeviceCount, EnumDevices2
// and GetDeviceFromCanonicalName from that list. A source reports plugging and unplugging with
// LumetraPostDeviceMessage; the manager hands the message to every advised IWMDMNotification
// sink on the thread that advised it, through that thread's message queue. After a device is
// unplugged every call on its interfaces (and on its storages) answers WMDM_E_INTERFACEDEAD.
//
// Protocols the callers rely on:
// - Text out-parameters take a buffer and its size in characters; a text that does not fit
//   (with its NUL) answers WMDM_E_BUFFERTOOSMALL and leaves the buffer unspecified.
// - A value the device cannot give answers WMDM_E_NOTSUPPORTED.
// - Storage calls with WMDM_MODE_BLOCK return when the operation is complete; with
//   WMDM_MODE_PROGRESS and a progress object the progress callbacks are made on the calling
//   thread inside the call: Begin (total ticks), Progress (ticks so far) ..., then exactly one
//   end call (End3, else End2, else End, the newest the object answers). A Progress answer other
//   than S_OK abandons the operation, which then ends with that answer (no partial object is
//   left); End is still called. Delete and Rename make no progress calls.
#pragma once

#include <win/base.h>
#include <win/ocidl.h>
#include <win/oleauto.h>
#include <win/unknwn.h>

#include <vector>

// ---- result codes --------------------------------------------------------------------------
#define WMDM_E_BUSY (static_cast<HRESULT>(0x80045000L))
#define WMDM_E_INTERFACEDEAD (static_cast<HRESULT>(0x80045001L))
#define WMDM_E_INVALIDTYPE (static_cast<HRESULT>(0x80045002L))
#define WMDM_E_PROCESSFAILED (static_cast<HRESULT>(0x80045003L))
#define WMDM_E_NOTSUPPORTED (static_cast<HRESULT>(0x80045004L))
#define WMDM_E_NOTCERTIFIED (static_cast<HRESULT>(0x80045005L))
#define WMDM_E_NORIGHTS (static_cast<HRESULT>(0x80045006L))
#define WMDM_E_CALL_OUT_OF_SEQUENCE (static_cast<HRESULT>(0x80045007L))
#define WMDM_E_BUFFERTOOSMALL (static_cast<HRESULT>(0x80045008L))
#define WMDM_E_MOREDATA (static_cast<HRESULT>(0x80045009L))
#define WMDM_E_MAC_CHECK_FAILED (static_cast<HRESULT>(0x8004500AL))
#define WMDM_E_USER_CANCELLED (static_cast<HRESULT>(0x8004500BL))
// A storage without room for what is inserted.
#define WMDM_E_STORAGEFULL HRESULT_FROM_WIN32(112)  // ERROR_DISK_FULL
// An insert without WMDM_FILE_CREATE_OVERWRITE of a name that exists.
#define WMDM_E_EXISTS HRESULT_FROM_WIN32(80)  // ERROR_FILE_EXISTS

// ---- modes, attributes, status, type -------------------------------------------------------
#define WMDM_MODE_BLOCK 0x00000001
#define WMDM_MODE_THREAD 0x00000002
#define WMDM_CONTENT_FILE 0x00000004
#define WMDM_CONTENT_FOLDER 0x00000008
#define WMDM_CONTENT_OPERATIONINTERFACE 0x00000010
#define WMDM_MODE_QUERY 0x00000020
#define WMDM_MODE_PROGRESS 0x00000040
#define WMDM_MODE_TRANSFER_PROTECTED 0x00000080
#define WMDM_MODE_TRANSFER_UNPROTECTED 0x00000100
#define WMDM_STORAGECONTROL_INSERTBEFORE 0x00000200
#define WMDM_STORAGECONTROL_INSERTAFTER 0x00000400
#define WMDM_STORAGECONTROL_INSERTINTO 0x00000800
#define WMDM_MODE_RECURSIVE 0x00001000
#define WMDM_FILE_CREATE_OVERWRITE 0x00100000

#define WMDM_FILE_ATTR_FOLDER 0x00000008
#define WMDM_FILE_ATTR_FILE 0x00000020
#define WMDM_STORAGE_ATTR_FILESYSTEM 0x00000001
#define WMDM_STORAGE_ATTR_FOLDERS 0x00000100

#define WMDM_STATUS_READY 0x00000001
#define WMDM_STATUS_BUSY 0x00000002
#define WMDM_STATUS_DEVICE_NOTPRESENT 0x00000004
#define WMDM_STATUS_STORAGE_NOTPRESENT 0x00000010
#define WMDM_STATUS_STORAGE_BROKEN 0x00000040

#define WMDM_DEVICE_TYPE_PLAYBACK 0x00000001
#define WMDM_DEVICE_TYPE_RECORD 0x00000002
#define WMDM_DEVICE_TYPE_DECODE 0x00000004
#define WMDM_DEVICE_TYPE_ENCODE 0x00000008
#define WMDM_DEVICE_TYPE_STORAGE 0x00000010
#define WMDM_DEVICE_TYPE_VIRTUAL 0x00000020
#define WMDM_DEVICE_TYPE_SDMI 0x00000040
#define WMDM_DEVICE_TYPE_NONSDMI 0x00000080
#define WMDM_DEVICE_TYPE_NONREENTRANT 0x00000100
#define WMDM_DEVICE_TYPE_FILELISTRESYNC 0x00000200
#define WMDM_DEVICE_TYPE_VIEW_PREF_METADATAVIEW 0x00000400

#define WMDM_POWER_CAP_BATTERY 0x00000001
#define WMDM_POWER_CAP_EXTERNAL 0x00000002
#define WMDM_POWER_IS_BATTERY 0x00000004
#define WMDM_POWER_IS_EXTERNAL 0x00000008
#define WMDM_POWER_PERCENT_AVAILABLE 0x00000010

// Notification message types (IWMDMNotification::WMDMMessage).
#define WMDM_MSG_DEVICE_ARRIVAL 0
#define WMDM_MSG_DEVICE_REMOVAL 1
#define WMDM_MSG_MEDIA_ARRIVAL 2
#define WMDM_MSG_MEDIA_REMOVAL 3

// MTP object format codes the system uses.
#define WMDM_FORMATCODE_UNDEFINED 0x3000
#define WMDM_FORMATCODE_ASSOCIATION 0x3001
#define WMDM_FORMATCODE_MP3 0x3009
#define WMDM_FORMATCODE_EXIF 0x3801
#define WMDM_FORMATCODE_AAC 0xB903
#define WMDM_FORMATCODE_WMA 0xB901
#define WMDM_FORMATCODE_ABSTRACTAUDIOALBUM 0xBA03
#define WMDM_FORMATCODE_ABSTRACTAUDIOVIDEOPLAYLIST 0xBA05

// The MTP pass-through of IWMDMDevice3::DeviceIoControl: "MTP1" read as a little-endian uint32.
#define IOCTL_MTP_CUSTOM_COMMAND 0x3150544D
#define MTP_COMMAND_MAX_PARAMS 5
#define MTP_NEXTPHASE_READ_DATA 3
#define MTP_NEXTPHASE_WRITE_DATA 2
#define MTP_NEXTPHASE_NO_DATA 1

#pragma pack(push, 1)
// 34 bytes.
struct MTP_COMMAND_DATA_IN {
  WORD OpCode;
  DWORD NumParams;
  DWORD Params[MTP_COMMAND_MAX_PARAMS];
  DWORD NextPhase;
  DWORD CommandWriteDataSize;
  BYTE CommandWriteData[1];
};
// 30 bytes of header, then the data read from the device.
struct MTP_COMMAND_DATA_OUT {
  WORD ResponseCode;
  DWORD NumReturnCodes;
  DWORD ReturnCodes[MTP_COMMAND_MAX_PARAMS];
  DWORD CommandReadDataSize;
  BYTE CommandReadData[1];
};
#pragma pack(pop)
#define SIZEOF_REQUIRED_COMMAND_DATA_IN 34
#define SIZEOF_REQUIRED_COMMAND_DATA_OUT 30

// ---- records --------------------------------------------------------------------------------
#define WMDMID_LENGTH 128
struct WMDMID {
  UINT cbSize;
  DWORD dwVendorID;
  BYTE pID[WMDMID_LENGTH];
  UINT SerialNumberLength;
};
typedef WMDMID* PWMDMID;

struct WMDMDATETIME {
  WORD wYear;
  WORD wMonth;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
};
typedef WMDMDATETIME* PWMDMDATETIME;

struct _WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
typedef _WAVEFORMATEX WAVEFORMATEX;

// Opaque command data passed through progress callbacks (the system passes none).
struct OPAQUECOMMAND {
  GUID guidCommand;
  DWORD dwDataLen;
  BYTE* pData;
  BYTE abMAC[20];
};

// The types of metadata items (IWMDMMetaData).
enum WMDM_TAG_DATATYPE {
  WMDM_TYPE_DWORD = 0,
  WMDM_TYPE_STRING = 1,
  WMDM_TYPE_BINARY = 2,
  WMDM_TYPE_BOOL = 3,
  WMDM_TYPE_QWORD = 4,
  WMDM_TYPE_WORD = 5,
  WMDM_TYPE_GUID = 6,
  WMDM_TYPE_DATE = 7,
};

// ---- property values -------------------------------------------------------------------------
// The value of a device property. Scalars and texts as their VT_ type says; VT_LPWSTR and
// VT_LPSTR texts and the VT_CLSID record are CoTaskMemAlloc'd. An array is vt = VT_ARRAY | the
// element type, its elements a CoTaskMemAlloc'd run of PROPVARIANTs of that element type (the
// layer's own form: its SAFEARRAYs hold fixed-size elements only). PropVariantClear frees all of it.
enum : VARTYPE {
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_CLSID = 72,
};
struct PROPVARIANT;
struct LUMETRA_PROPARRAY {
  ULONG cElems;
  PROPVARIANT* pElems;
};
struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    CHAR cVal;
    BYTE bVal;
    SHORT iVal;
    USHORT uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LONGLONG hVal;
    ULONGLONG uhVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    LPSTR pszVal;
    LPWSTR pwszVal;
    CLSID* puuid;
    LUMETRA_PROPARRAY parray;
  };
};
typedef PROPVARIANT* LPPROPVARIANT;
WINAPI_EXPORT void PropVariantInit(PROPVARIANT* value);
WINAPI_EXPORT HRESULT PropVariantClear(PROPVARIANT* value);
WINAPI_EXPORT HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source);

// "{XXXXXXXX-...}" in upper case, CoTaskMemAlloc'd; "xxxxxxxx-..." in lower case without braces.
WINAPI_EXPORT HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
WINAPI_EXPORT LONG UuidToStringW(const GUID* uuid, WCHAR** text);  // 0 on success
WINAPI_EXPORT LONG RpcStringFreeW(WCHAR** text);

// ---- interfaces ------------------------------------------------------------------------------
struct IWMDMDevice;
struct IWMDMStorage;
struct IWMDMEnumDevice;
struct IWMDMEnumStorage;
struct IWMDMMetaData;
struct IWMDMOperation;
struct IWMDMProgress;

// The secure channel's end on the manager object. The manager accepts every client without a
// key or certificate: SACAuth answers S_OK with no data.
struct IComponentAuthenticate : IUnknown {
  LUMETRA_UUID("A9889C00-6D2B-11D3-8496-00C04F79DBC0");
  virtual HRESULT SACAuth(DWORD protocolId, DWORD pass, BYTE* dataIn, DWORD dataInLen, BYTE** dataOut,
                          DWORD* dataOutLen) = 0;
  virtual HRESULT SACGetProtocols(DWORD** protocols, DWORD* count) = 0;

protected:
  ~IComponentAuthenticate() = default;
};

struct IWMDeviceManager : IUnknown {
  LUMETRA_UUID("1DCB3A00-33ED-11D3-8470-00C04F79DBC0");
  virtual HRESULT GetRevision(DWORD* revision) = 0;
  virtual HRESULT GetDeviceCount(DWORD* count) = 0;
  virtual HRESULT EnumDevices(IWMDMEnumDevice** enumerator) = 0;

protected:
  ~IWMDeviceManager() = default;
};

struct IWMDeviceManager2 : IWMDeviceManager {
  LUMETRA_UUID("923E5249-8731-4C5B-9B1C-B8B60B6E46AE");
  // S_OK with the device; WMDM_E_NOTSUPPORTED (no device) when no listed device has that name.
  virtual HRESULT GetDeviceFromCanonicalName(LPCWSTR canonicalName, IWMDMDevice** device) = 0;
  virtual HRESULT EnumDevices2(IWMDMEnumDevice** enumerator) = 0;
  // Lists the devices of the sources again.
  virtual HRESULT Reinitialize() = 0;

protected:
  ~IWMDeviceManager2() = default;
};

struct IWMDeviceManager3 : IWMDeviceManager2 {
  LUMETRA_UUID("923E5249-8731-4C5B-9B1C-B8B60B6E46AF");
  virtual HRESULT SetDeviceEnumPreference(DWORD preference) = 0;

protected:
  ~IWMDeviceManager3() = default;
};

struct IWMDMEnumDevice : IUnknown {
  LUMETRA_UUID("1DCB3A01-33ED-11D3-8470-00C04F79DBC0");
  // S_FALSE when fewer than asked came back.
  virtual HRESULT Next(ULONG count, IWMDMDevice** devices, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count, ULONG* skipped) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IWMDMEnumDevice** enumerator) = 0;

protected:
  ~IWMDMEnumDevice() = default;
};

struct IWMDMDevice : IUnknown {
  LUMETRA_UUID("1DCB3A02-33ED-11D3-8470-00C04F79DBC0");
  virtual HRESULT GetName(LPWSTR name, UINT maxChars) = 0;
  virtual HRESULT GetManufacturer(LPWSTR name, UINT maxChars) = 0;
  virtual HRESULT GetVersion(DWORD* version) = 0;
  virtual HRESULT GetType(DWORD* type) = 0;
  // The MAC is not checked; callers may pass null.
  virtual HRESULT GetSerialNumber(PWMDMID serialNumber, BYTE mac[20]) = 0;
  virtual HRESULT GetPowerSource(DWORD* capabilities, DWORD* percentRemaining) = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  virtual HRESULT GetDeviceIcon(ULONG* icon) = 0;  // an HICON the caller destroys
  virtual HRESULT EnumStorage(IWMDMEnumStorage** enumerator) = 0;
  // CoTaskMemAlloc'd arrays; each MIME text CoTaskMemAlloc'd too.
  virtual HRESULT GetFormatSupport(_WAVEFORMATEX** formats, UINT* formatCount, LPWSTR** mimeTypes,
                                   UINT* mimeTypeCount) = 0;
  virtual HRESULT SendOpaqueCommand(OPAQUECOMMAND* command) = 0;

protected:
  ~IWMDMDevice() = default;
};

struct IWMDMDevice2 : IWMDMDevice {
  LUMETRA_UUID("E34F3D37-9D67-4FC1-9252-62D28B2F8B55");
  virtual HRESULT GetStorage(LPCWSTR name, IWMDMStorage** storage) = 0;
  virtual HRESULT GetCanonicalName(LPWSTR name, UINT maxChars) = 0;

protected:
  ~IWMDMDevice2() = default;
};

struct IWMDMDevice3 : IWMDMDevice2 {
  LUMETRA_UUID("6C03E4FE-05DB-4DDA-9E3C-06233A6D5D65");
  // "WMDM/DeviceFriendlyName", "WMDM/DeviceModelName", "WMDM/DeviceVendorExtension" (VT_LPWSTR),
  // "WMDM/DeviceFirmwareVersion" (VT_UI4), "WMDM/SupportedDeviceProperties"
  // (VT_ARRAY | VT_LPWSTR), "WMDM/FormatsSupported" (VT_ARRAY | VT_UI4), ...
  virtual HRESULT GetProperty(LPCWSTR name, PROPVARIANT* value) = 0;
  virtual HRESULT SetProperty(LPCWSTR name, const PROPVARIANT* value) = 0;
  // IOCTL_MTP_CUSTOM_COMMAND: in is an MTP_COMMAND_DATA_IN, out an MTP_COMMAND_DATA_OUT with room
  // for *outSize bytes; on return *outSize is what was written.
  virtual HRESULT DeviceIoControl(DWORD ioControlCode, BYTE* in, DWORD inSize, BYTE* out, DWORD* outSize) = 0;

protected:
  ~IWMDMDevice3() = default;
};

struct IWMDMEnumStorage : IUnknown {
  LUMETRA_UUID("1DCB3A05-33ED-11D3-8470-00C04F79DBC0");
  // Children in the device's own order; S_FALSE when fewer than asked came back.
  virtual HRESULT Next(ULONG count, IWMDMStorage** storages, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count, ULONG* skipped) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IWMDMEnumStorage** enumerator) = 0;

protected:
  ~IWMDMEnumStorage() = default;
};

struct IWMDMStorageGlobals : IUnknown {
  LUMETRA_UUID("1DCB3A07-33ED-11D3-8470-00C04F79DBC0");
  virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT GetSerialNumber(PWMDMID serialNumber, BYTE mac[20]) = 0;
  virtual HRESULT GetTotalSize(DWORD* low, DWORD* high) = 0;
  virtual HRESULT GetTotalFree(DWORD* low, DWORD* high) = 0;
  virtual HRESULT GetTotalBad(DWORD* low, DWORD* high) = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  virtual HRESULT Initialize(UINT mode, IWMDMProgress* progress) = 0;

protected:
  ~IWMDMStorageGlobals() = default;
};

struct IWMDMStorage : IUnknown {
  LUMETRA_UUID("1DCB3A06-33ED-11D3-8470-00C04F79DBC0");
  virtual HRESULT SetAttributes(DWORD attributes, _WAVEFORMATEX* format) = 0;
  virtual HRESULT GetStorageGlobals(IWMDMStorageGlobals** globals) = 0;
  virtual HRESULT GetAttributes(DWORD* attributes, _WAVEFORMATEX* format) = 0;
  virtual HRESULT GetName(LPWSTR name, UINT maxChars) = 0;
  virtual HRESULT GetDate(PWMDMDATETIME date) = 0;
  virtual HRESULT GetSize(DWORD* low, DWORD* high) = 0;
  virtual HRESULT EnumStorage(IWMDMEnumStorage** enumerator) = 0;

protected:
  ~IWMDMStorage() = default;
};

struct IWMDMStorage2 : IWMDMStorage {
  LUMETRA_UUID("1ED5A144-5CD5-4683-9EFF-72CBDB2D9533");
  virtual HRESULT GetStorage(LPCWSTR name, IWMDMStorage** storage) = 0;

protected:
  ~IWMDMStorage2() = default;
};

struct IWMDMStorage3 : IWMDMStorage2 {
  LUMETRA_UUID("97717EEA-926A-464E-96A4-247B0216026E");
  virtual HRESULT GetMetadata(IWMDMMetaData** metadata) = 0;
  // Adds the items to the object's (an item of the same name is replaced).
  virtual HRESULT SetMetadata(IWMDMMetaData* metadata) = 0;
  virtual HRESULT CreateEmptyMetadataObject(IWMDMMetaData** metadata) = 0;
  virtual HRESULT SetEnumPreference(DWORD* mode, DWORD viewCount, void* views) = 0;

protected:
  ~IWMDMStorage3() = default;
};

struct IWMDMStorage4 : IWMDMStorage3 {
  LUMETRA_UUID("C225BAC5-A03A-40B8-9A23-91CF478C64A6");
  // Null entries are kept as null references.
  virtual HRESULT SetReferences(DWORD count, IWMDMStorage** references) = 0;
  // A CoTaskMemAlloc'd array of count references, each with a reference for the caller (null for
  // a reference to an object that is gone); none: count 0 and a null array.
  virtual HRESULT GetReferences(DWORD* count, IWMDMStorage*** references) = 0;
  // S_FALSE and null above the storage's top-level objects.
  virtual HRESULT GetParent(IWMDMStorage** parent) = 0;

protected:
  ~IWMDMStorage4() = default;
};

struct IWMDMStorageControl : IUnknown {
  LUMETRA_UUID("1DCB3A08-33ED-11D3-8470-00C04F79DBC0");
  // WMDM_CONTENT_FILE: file is the PC path whose bytes become a new object of the file's name;
  // WMDM_CONTENT_FOLDER: file is the name of a new folder.
  virtual HRESULT Insert(UINT mode, LPWSTR file, IWMDMOperation* operation, IWMDMProgress* progress,
                         IWMDMStorage** newObject) = 0;
  virtual HRESULT Delete(UINT mode, IWMDMProgress* progress) = 0;
  virtual HRESULT Rename(UINT mode, LPWSTR newName, IWMDMProgress* progress) = 0;
  // Writes the object to the PC path (a folder as a folder tree).
  virtual HRESULT Read(UINT mode, LPWSTR file, IWMDMProgress* progress, IWMDMOperation* operation) = 0;
  virtual HRESULT Move(UINT mode, IWMDMStorage* target, IWMDMProgress* progress) = 0;

protected:
  ~IWMDMStorageControl() = default;
};

struct IWMDMStorageControl2 : IWMDMStorageControl {
  LUMETRA_UUID("972C2E88-BD6C-4125-8E09-84F837E637B6");
  virtual HRESULT Insert2(UINT mode, LPWSTR sourceFile, LPWSTR destinationName, IWMDMOperation* operation,
                          IWMDMProgress* progress, IUnknown* unknown, IWMDMStorage** newObject) = 0;

protected:
  ~IWMDMStorageControl2() = default;
};

struct IWMDMStorageControl3 : IWMDMStorageControl2 {
  LUMETRA_UUID("B3266365-D4F3-4696-8D53-BD27EC60993A");
  // type WMDM_FILE_ATTR_FILE with a source file: a file object named after the source (or
  // destinationName); type 0: an object named destinationName whose content is the source
  // file's bytes, or empty without one (playlists, albums: their format code comes with the
  // metadata). The metadata's items are set on the new object.
  virtual HRESULT Insert3(UINT mode, UINT type, LPWSTR sourceFile, LPWSTR destinationName, IWMDMOperation* operation,
                          IWMDMProgress* progress, IWMDMMetaData* metadata, IUnknown* unknown,
                          IWMDMStorage** newObject) = 0;

protected:
  ~IWMDMStorageControl3() = default;
};

struct IWMDMMetaData : IUnknown {
  LUMETRA_UUID("EC3B0663-0951-460A-9A80-0DCEED3C043C");
  // The value's bytes are copied (a string with its NUL, UTF-16 is not used: wchar_t units).
  virtual HRESULT AddItem(WMDM_TAG_DATATYPE type, LPCWSTR name, BYTE* value, UINT length) = 0;
  // The value comes back CoTaskMemAlloc'd; WMDM_E_NOTSUPPORTED for a name the object lacks.
  virtual HRESULT QueryByName(LPCWSTR name, WMDM_TAG_DATATYPE* type, BYTE** value, UINT* length) = 0;
  // Name and value come back CoTaskMemAlloc'd.
  virtual HRESULT QueryByIndex(UINT index, WCHAR** name, WMDM_TAG_DATATYPE* type, BYTE** value, UINT* length) = 0;
  virtual HRESULT GetItemCount(UINT* count) = 0;

protected:
  ~IWMDMMetaData() = default;
};

// The caller's source of data for WMDM_CONTENT_OPERATIONINTERFACE; the system passes none.
struct IWMDMOperation : IUnknown {
  LUMETRA_UUID("1DCB3A0B-33ED-11D3-8470-00C04F79DBC0");

protected:
  ~IWMDMOperation() = default;
};

struct IWMDMProgress : IUnknown {
  LUMETRA_UUID("1DCB3A0C-33ED-11D3-8470-00C04F79DBC0");
  virtual HRESULT Begin(DWORD estimatedTicks) = 0;
  virtual HRESULT Progress(DWORD transpiredTicks) = 0;
  virtual HRESULT End() = 0;

protected:
  ~IWMDMProgress() = default;
};

struct IWMDMProgress2 : IWMDMProgress {
  LUMETRA_UUID("3A43F550-B383-4E92-B04A-E6BBC660FEFC");
  virtual HRESULT End2(HRESULT completionCode) = 0;

protected:
  ~IWMDMProgress2() = default;
};

struct IWMDMProgress3 : IWMDMProgress2 {
  LUMETRA_UUID("21DE01CB-3BB4-4929-B21A-17AF3F80F658");
  virtual HRESULT Begin3(GUID eventId, DWORD estimatedTicks, OPAQUECOMMAND* context) = 0;
  virtual HRESULT Progress3(GUID eventId, DWORD transpiredTicks, OPAQUECOMMAND* context) = 0;
  virtual HRESULT End3(GUID eventId, HRESULT completionCode, OPAQUECOMMAND* context) = 0;

protected:
  ~IWMDMProgress3() = default;
};

// The event id of transfers in IWMDMProgress3's callbacks.
inline constexpr GUID EVENT_WMDM_CONTENT_TRANSFER =
    ::lumetra::com_detail::ParseGuid("339C9BF4-BCFE-4ED8-94DF-EAF8C26AB61B");

struct IWMDMNotification : IUnknown {
  LUMETRA_UUID("3F5E95C0-0F43-4ED4-93D2-C89A45D59B81");
  virtual HRESULT WMDMMessage(DWORD messageType, LPCWSTR canonicalName) = 0;

protected:
  ~IWMDMNotification() = default;
};

// The manager object: IComponentAuthenticate, IWMDeviceManager(2, 3) and
// IConnectionPointContainer (IWMDMNotification).
inline constexpr CLSID CLSID_MediaDevMgr = ::lumetra::com_detail::ParseGuid("25BAAD81-3560-11D3-8471-00C04F79DBC0");
inline constexpr IID IID_IComponentAuthenticate = __uuidof(IComponentAuthenticate);
inline constexpr IID IID_IWMDeviceManager = __uuidof(IWMDeviceManager);
inline constexpr IID IID_IWMDeviceManager2 = __uuidof(IWMDeviceManager2);
inline constexpr IID IID_IWMDeviceManager3 = __uuidof(IWMDeviceManager3);
inline constexpr IID IID_IWMDMDevice = __uuidof(IWMDMDevice);
inline constexpr IID IID_IWMDMDevice2 = __uuidof(IWMDMDevice2);
inline constexpr IID IID_IWMDMDevice3 = __uuidof(IWMDMDevice3);
inline constexpr IID IID_IWMDMStorage = __uuidof(IWMDMStorage);
inline constexpr IID IID_IWMDMStorage2 = __uuidof(IWMDMStorage2);
inline constexpr IID IID_IWMDMStorage3 = __uuidof(IWMDMStorage3);
inline constexpr IID IID_IWMDMStorage4 = __uuidof(IWMDMStorage4);
inline constexpr IID IID_IWMDMStorageControl = __uuidof(IWMDMStorageControl);
inline constexpr IID IID_IWMDMStorageControl3 = __uuidof(IWMDMStorageControl3);
inline constexpr IID IID_IWMDMProgress = __uuidof(IWMDMProgress);
inline constexpr IID IID_IWMDMProgress2 = __uuidof(IWMDMProgress2);
inline constexpr IID IID_IWMDMProgress3 = __uuidof(IWMDMProgress3);
inline constexpr IID IID_IWMDMNotification = __uuidof(IWMDMNotification);

// ---- the back-end seam (no Windows names) --------------------------------------------------
// What a back end gives the manager object. Its methods are called on the thread that uses the
// manager object (the device manager's worker).
struct ILumetraDeviceSource : IUnknown {
  LUMETRA_UUID("5A0E3C21-7B64-4F1D-9C2E-8D41F0A6B913");
  // Looks again for devices (the manager's Reinitialize, and its creation).
  virtual HRESULT Refresh() = 0;
  // Appends the devices it has now, in a stable order, each with one reference for the caller.
  virtual HRESULT GetDevices(std::vector<IWMDMDevice*>* devices) = 0;

protected:
  ~ILumetraDeviceSource() = default;
};

// Adds a source (the layer keeps a reference) and gives a cookie that is never 0.
WINAPI_EXPORT HRESULT LumetraRegisterDeviceSource(ILumetraDeviceSource* source, DWORD* cookie);
WINAPI_EXPORT HRESULT LumetraRevokeDeviceSource(DWORD cookie);
// A device was plugged (WMDM_MSG_DEVICE_ARRIVAL) or unplugged (WMDM_MSG_DEVICE_REMOVAL), or its
// media came or went: every advised sink of every manager object gets the message on the thread
// that advised it. Callable from any thread.
WINAPI_EXPORT void LumetraPostDeviceMessage(DWORD messageType, LPCWSTR canonicalName);
