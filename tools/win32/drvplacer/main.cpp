// drvplacer: installs a driver package's INF into the driver store with the certificates
// beside it in the local machine's root store, or removes both again; the stored INF name and
// the package folder are remembered under HKLM "Software\Lumetra\Driver" and "...\DriverDir".
// Exit codes: 0 done (also when the package was stored already), 1 usage, 2 the install or
// uninstall failed, so an installer can tell.
#include "tools/win32/drvplacer/CapiComFreer.h"

#include <win/capicom.h>
#include <win/com.h>
#include <win/file.h>
#include <win/registry.h>
#include <win/setupapi.h>

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Carries one HRESULT through the whole run: main parses the arguments, opens the root store, does
// the work of the chosen switch and picks the message and exit code from the final result. Both
// switches share ForEachCertificate, which walks a folder and leaves the change to the store to a
// lambda. The INF's base name ties an install to a later uninstall: SetText writes it as a value
// name under two keys, and GetText looks it up again.
constexpr int kUsage = 1;
constexpr int kFailed = 2;
const wchar_t kAsterisks[] = L"*****************************";  // 29

// The first call only measures. With -1 as the length its count includes the terminator, so "-i"
// gives 3 and the final resize leaves 2. A failed conversion counts 0, which is raised to 1 so
// that the same resize ends at an empty string instead of going below zero.
std::wstring Wide(const char* text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), length);
  out.resize(out.size() - 1);
  return out;
}

int Usage(const std::wstring& program) {
  const wchar_t* p = program.c_str();
  wprintf(L"\n");
  wprintf(L"Incorrect usage\n");
  wprintf(L"%ls [-i] [full path to .inf file]\n", p);
  wprintf(L"\tInstalls the .inf file into the Windows Driver Cache\n");
  wprintf(L"%ls [-u] [full path to .inf file]\n", p);
  wprintf(L"\tUninstalls the .inf file from the Windows Driver Cache\n");
  wprintf(L"%ls -i S:\\software\\data\\LumetraUSBEthernet.inf\n", p);
  wprintf(L"%ls -u S:\\software\\data\\LumetraUSBEthernet.inf\n", p);
  return kUsage;
}

// Changes ASCII letters only, whatever the locale: 'I' (73) becomes 'i' (105), so "/I" matches
// "/i".
std::wstring Lowered(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  return text;
}

// Must run before another call can replace the thread's error code. Code 0 would convert to S_OK
// and turn a failure into a success, hence E_FAIL; code 2 becomes 80070002.
HRESULT LastError() {
  DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

HRESULT SetText(const wchar_t* path, const std::wstring& name, const std::wstring& value) {
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  // The size is in bytes and includes the terminator: "oem0.inf" is stored as 9 wide characters.
  status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// Assigns value only on success, so a caller's string keeps what it held when the lookup fails.
HRESULT GetText(const wchar_t* path, const std::wstring& name, std::wstring& value) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  wchar_t data[1025] = {};
  // One element fewer than the array holds is offered, so text stored without a terminator still
  // ends at the last zero. A longer value makes the query fail instead of being cut.
  DWORD size = 1024 * sizeof(wchar_t), type = 0;
  status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  if (type != REG_SZ) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  value = data;
  return S_OK;
}

// Every .cer file of the folder, loaded, handed to action; a file that does not load is
// skipped. The first failure of the action is the result.
template <class Action>
HRESULT ForEachCertificate(const std::wstring& folder, Action action) {
  WIN32_FIND_DATAW found{};
  // The pattern is plain concatenation, so folder must end with its separator; an empty folder
  // searches the current one.
  HANDLE find = FindFirstFileW((folder + L"*.cer").c_str(), &found);
  // A folder without certificates is a success, so a package need not bring any.
  if (find == INVALID_HANDLE_VALUE) return S_OK;
  HRESULT result = S_OK;
  do {
    ICertificate2* certificate = nullptr;
    if (FAILED(CoCreateInstance(CLSID_Certificate, nullptr, CLSCTX_INPROC_SERVER, IID_ICertificate2,
                                reinterpret_cast<void**>(&certificate))))
      continue;
    BSTR file = SysAllocString((folder + found.cFileName).c_str());
    BSTR none = SysAllocString(L"");
    if (SUCCEEDED(certificate->Load(file, none, CAPICOM_KEY_STORAGE_DEFAULT, CAPICOM_CURRENT_USER_KEY))) {
      HRESULT hr = action(certificate);
      // Only the first failure is kept, but the loop goes on, so one refused certificate does not
      // stop the others from being tried.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    SysFreeString(file);
    SysFreeString(none);
    certificate->Release();
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return result;
}

const wchar_t kDriverKey[] = L"Software\\Lumetra\\Driver";
const wchar_t kDriverDirKey[] = L"Software\\Lumetra\\DriverDir";

}  // namespace

int main(int argc, char** argv) {
  // Wide output is converted through the locale; the default "C" locale could not print a path
  // with characters outside ASCII.
  std::setlocale(LC_ALL, "C.UTF-8");
  const std::wstring program = Wide(argc > 0 ? argv[0] : "drvplacer");
  if (argc < 3) return Usage(program);
  const std::wstring flag = Lowered(Wide(argv[1]));
  const bool install = flag == L"-i" || flag == L"/i";
  if (!install && flag != L"-u" && flag != L"/u") return Usage(program);
  const std::wstring infPath = Wide(argv[2]);

  // 1. package folder (with its trailing separator) and base name
  size_t slash = infPath.rfind(L'/');
  // "/pkg/net.inf" gives the folder "/pkg/" and, below, the base name "net".
  const std::wstring folder = slash == std::wstring::npos ? L"" : infPath.substr(0, slash + 1);
  std::wstring base = slash == std::wstring::npos ? infPath : infPath.substr(slash + 1);
  size_t dot = base.rfind(L'.');
  // Only the last extension goes, so "net.v2.inf" becomes "net.v2"; a name whose only dot comes
  // first is kept whole.
  if (dot != std::wstring::npos && dot > 0) base = base.substr(0, dot);

  HRESULT hr = CoInitialize(nullptr);
  // S_FALSE, for COM already started on this thread, also counts as success and also needs its
  // CoUninitialize.
  bool comStarted = SUCCEEDED(hr);
  std::wstring stored;
  bool exists = false;
  {
    // The inner block sets the order of the teardown: the store is released first, then this
    // destructor may unregister the library, and only after that does COM stop.
    CapiComFreer capicom;
    IStore3* root = nullptr;
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(CLSID_Store, nullptr, CLSCTX_INPROC_SERVER, IID_IStore3, reinterpret_cast<void**>(&root));
    if (SUCCEEDED(hr)) {
      BSTR name = SysAllocString(L"Root");
      hr = root->Open(CAPICOM_LOCAL_MACHINE_STORE, name, CAPICOM_STORE_OPEN_READ_WRITE);
      SysFreeString(name);
    }
    if (SUCCEEDED(hr) && install) {
      // Certificates go in before the INF, and a failed Add means the INF is not copied.
      hr = ForEachCertificate(folder, [root](ICertificate2* c) { return root->Add(c); });
      if (SUCCEEDED(hr)) {
        wchar_t name[260] = {};
        DWORD required = 0;
        // With SP_COPY_NOOVERWRITE a package already in the store fails with ERROR_FILE_EXISTS,
        // yet name still receives the name it is stored under. The registry values can therefore
        // be written again on a repeated install.
        if (!SetupCopyOEMInfW(infPath.c_str(), folder.c_str(), SPOST_PATH, SP_COPY_NOOVERWRITE, name, 260, &required,
                              nullptr)) {
          hr = LastError();
          exists = GetLastError() == ERROR_FILE_EXISTS;
        }
        stored = name;
        if (!stored.empty()) {
          // without these an uninstall cannot find the package again: their failure is the install's
          HRESULT written = SetText(kDriverKey, base, stored);
          if (SUCCEEDED(written)) written = SetText(kDriverDirKey, base, folder);
          if (FAILED(written)) {
            hr = written;
            // Otherwise the report below would take the "already installed" branch and return 0.
            exists = false;
          }
        }
      }
    } else if (SUCCEEDED(hr)) {
      hr = GetText(kDriverKey, base, stored);
      if (SUCCEEDED(hr) && !SetupUninstallOEMInfW(stored.c_str(), SUOI_FORCEDELETE, nullptr)) hr = LastError();
      std::wstring recorded;
      // Looked up apart from the INF name, so certificates are removed even when the driver step
      // failed. The folder is the one recorded at install, not the one on the command line, and
      // its .cer files say what to remove.
      if (SUCCEEDED(GetText(kDriverDirKey, base, recorded))) {
        HRESULT removed = ForEachCertificate(recorded, [root](ICertificate2* c) {
          HRESULT r = root->Remove(c);
          return r == CRYPT_E_NOT_FOUND ? S_OK : r;  // already gone is what was wanted
        });
        // A driver failure takes precedence over one from the certificates.
        if (SUCCEEDED(hr)) hr = removed;
      }
    }
    if (root) root->Release();
  }

  const wchar_t* un = install ? L"" : L"un";
  int code = 0;
  if (SUCCEEDED(hr)) {
    wprintf(L"%ls successfully %lsinstalled\n", infPath.c_str(), un);
  } else if (exists) {
    wprintf(L"%ls already %lsinstalled as %ls\n", infPath.c_str(), un, stored.c_str());
  } else {
    // Stays empty when the system has no text for the code; the message is then just a line break.
    wchar_t text[1024] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(hr), 0, text,
                   1024, nullptr);
    std::wstring message = text;
    if (message.empty() || message.back() != L'\n') message += L'\n';  // the block stays readable
    wprintf(L"%ls\n", kAsterisks);
    wprintf(L"%ls unsuccessfully %lsinstalled\n", infPath.c_str(), un);
    wprintf(L"HRESULT = %08x\n", static_cast<unsigned>(hr));
    wprintf(L"%ls", message.c_str());
    wprintf(L"%ls\n", kAsterisks);
    code = kFailed;
  }
  if (comStarted) CoUninitialize();
  return code;
}
