// CAPICOM's Store and Certificate over an emulated store folder of the machine data folder
// (under LUMETRA_SYSROOT in tests); the system's trust store is never read or written.
#include "platform/com/cert_reader.h"
#include "platform/core/com_object.h"
#include "platform/core/places.h"
#include "platform/core/text.h"

#include <win/capicom.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace {

using lumetra::com::CDispatchImpl;
using lumetra::com::FromBstr;

// The thumbprint, as the system gives it: the SHA-1 of the DER bytes in upper-case hex. It
// names a certificate's file in a store.
std::wstring Digest(const std::string& der) {
  // The buffer has room for the largest digest libcrypto makes; SHA-1 fills 20 bytes of it, which
  // become 40 hex digits.
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(der.data(), der.size(), hash, &length, EVP_sha1(), nullptr)) return std::wstring();
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xA7 gives "A" and then "7".
    text += kHex[hash[i] >> 4];
    text += kHex[hash[i] & 15];
  }
  return text;
}

// A certificate file's bytes: a regular file (never a pipe or device that could hang the
// read) of at most the reader's limit, checked on the opened file before anything is read.
HRESULT ReadFileBounded(const std::string& path, std::string& bytes) {
  // Without O_NONBLOCK the open itself would wait on a pipe that has no writer, before fstat could
  // tell that it is no regular file.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return HRESULT_FROM_WIN32(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  struct stat st {};
  // Failures from here on are kept in hr instead of returned, so that every path reaches the one
  // close below. A failed check also keeps the loop from starting.
  HRESULT hr = S_OK;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  else if (static_cast<uint64_t>(st.st_size) > lumetra::platform::capicom::kMaxCertificateFile)
    hr = CRYPT_E_ASN1_BADTAG;
  const size_t limit = lumetra::platform::capicom::kMaxCertificateFile;
  char buffer[65536];
  while (SUCCEEDED(hr)) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) hr = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // Checked after each block, so the string exceeds the limit by at most one buffer, 65536
    // bytes, before the loop ends.
    if (bytes.size() > limit) hr = CRYPT_E_ASN1_BADTAG;  // it grew past the limit since
  }
  close(fd);
  // The caller gets the whole file or nothing. Since the loop appends, bytes has to be empty on
  // entry.
  if (FAILED(hr)) bytes.clear();
  return hr;
}

// Holds one certificate as DER; an empty m_der means that nothing has been loaded. Store reads the
// bytes through Der() to name, write and compare its files.
class Certificate final : public CDispatchImpl<ICertificate2> {
public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IUnknown, IDispatch, ICertificate2>(riid, out);
  }
  HRESULT Load(BSTR fileName, BSTR, CAPICOM_KEY_STORAGE_FLAG, CAPICOM_KEY_LOCATION) override {
    std::string bytes;
    HRESULT hr = ReadFileBounded(lumetra::platform::Utf8(FromBstr(fileName)), bytes);
    if (FAILED(hr)) return hr;
    std::string der;
    if (!lumetra::platform::capicom::ReadCertificate(bytes, der)) return CRYPT_E_ASN1_BADTAG;
    // Set after every check has passed, so a failed Load keeps the certificate held before. A PEM
    // file is already decoded here, so it gives the same thumbprint as the DER file of the same
    // certificate.
    m_der = der;
    return S_OK;
  }
  HRESULT get_Thumbprint(BSTR* out) override {
    if (m_der.empty()) return E_UNEXPECTED;
    return lumetra::com::ReturnBstr(Digest(m_der), out);
  }
  const std::string& Der() const { return m_der; }

private:
  std::string m_der;
};

// Open chooses the folder and whether it may be changed; the other methods work on that folder and
// report CAPICOM_E_STORE_NOT_OPENED while m_folder is empty. The certificates live in the files
// alone, so each call sees the folder as it is at that moment.
class Store final : public CDispatchImpl<IStore3> {
public:
  HRESULT QueryInterface(REFIID riid, void** out) override { return QueryAs<IUnknown, IDispatch, IStore3>(riid, out); }
  HRESULT Open(CAPICOM_STORE_LOCATION location, BSTR name, CAPICOM_STORE_OPEN_MODE mode) override {
    std::string store = lumetra::platform::Utf8(FromBstr(name));
    // The name becomes the last part of a path, so it must be a single folder name: "Root" passes,
    // "../Root" is refused for its slash.
    if (store.empty() || store == "." || store == ".." || store.find('/') != std::string::npos) return E_INVALIDARG;
    if (location == CAPICOM_LOCAL_MACHINE_STORE)
      m_folder =
          lumetra::platform::UnderSysroot(lumetra::platform::MachineDataFolder() + "/certstores/LocalMachine/" + store);
    else if (location == CAPICOM_CURRENT_USER_STORE)
      m_folder =
          lumetra::platform::UnderSysroot(lumetra::platform::DataHome() + "/lumetra/certstores/CurrentUser/" + store);
    else
      return E_INVALIDARG;
    m_writable = mode != CAPICOM_STORE_OPEN_READ_ONLY;
    // A read-only open creates no folder and succeeds even when the store does not exist;
    // get_Count then gives 0.
    if (m_writable && lumetra::platform::MakeFolders(m_folder, 0755) != 0) return E_ACCESSDENIED;
    return S_OK;
  }
  HRESULT Add(ICertificate2* certificate) override {
    const std::string* der = DerOf(certificate);
    if (m_folder.empty()) return CAPICOM_E_STORE_NOT_OPENED;
    if (!der) return E_INVALIDARG;
    if (!m_writable) return E_ACCESSDENIED;
    // The bytes go to a temporary name in the same folder, and the rename then replaces the old
    // file in one step, so a reader does not meet half a certificate. The ".new" ending also keeps
    // an unfinished file out of get_Count. Adding the same certificate twice ends in one file.
    std::string path = PathOf(*der), temporary = path + ".new";
    {
      // The inner scope closes the stream, and so flushes it, before the rename.
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << *der;
      if (!out) return E_ACCESSDENIED;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0 ? S_OK : E_ACCESSDENIED;
  }
  HRESULT Remove(ICertificate2* certificate) override {
    const std::string* der = DerOf(certificate);
    if (m_folder.empty()) return CAPICOM_E_STORE_NOT_OPENED;
    if (!der) return E_INVALIDARG;
    if (!m_writable) return E_ACCESSDENIED;
    std::string path = PathOf(*der);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream held;
    if (in) held << in.rdbuf();
    // A file of the right name that holds other bytes counts as not found and is left in place.
    if (!in || held.str() != *der) return CRYPT_E_NOT_FOUND;
    in.close();
    return std::remove(path.c_str()) == 0 ? S_OK : E_ACCESSDENIED;
  }
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    DIR* dir = m_folder.empty() ? nullptr : opendir(m_folder.c_str());
    // A store that was not opened is an error, while an opened one whose folder cannot be read
    // counts as empty.
    if (!dir) return m_folder.empty() ? CAPICOM_E_STORE_NOT_OPENED : S_OK;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // The length test keeps the subtraction from wrapping on short names such as "." and leaves
      // out a file called just ".cer".
      if (name.size() > 4 && name.substr(name.size() - 4) == ".cer") ++*count;
    }
    closedir(dir);
    return S_OK;
  }

private:
  // Only the layer's own certificates can be added: their bytes were checked when loaded.
  static const std::string* DerOf(ICertificate2* certificate) {
    // The cast gives null for a null pointer and for another implementation of the interface,
    // which Add and Remove turn into E_INVALIDARG. The returned pointer refers to the
    // certificate's own string, so it is good only while that object lives and is not loaded
    // again.
    auto* ours = dynamic_cast<Certificate*>(certificate);
    return ours && !ours->Der().empty() ? &ours->Der() : nullptr;
  }
  std::string PathOf(const std::string& der) const {
    return m_folder + "/" + lumetra::platform::Utf8(Digest(der)) + ".cer";
  }

  std::string m_folder;  // empty until opened
  bool m_writable = false;
};

// The new object starts with a reference of its own, and QueryInterface adds the caller's.
// Releasing the first leaves the caller as sole owner, or destroys the object when the interface
// was refused.
template <class T>
HRESULT Create(REFIID riid, void** object) {
  auto* made = new T();
  HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

// CoCreateInstance and CoGetClassObject reach these entries through FindComClass, after the class
// objects registered by the process and before the registry.
const lumetra::com::ComClass kCapicomClasses[] = {
    {CLSID_Store, Create<Store>},
    {CLSID_Certificate, Create<Certificate>},
};
const lumetra::com::ComClassTable kCapicomClassTable(kCapicomClasses);

}  // namespace
