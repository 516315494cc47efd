// CAPICOM's Store and Certificate over an emulated store folder of the machine data folder
// (under LUMETRA_SYSROOT in tests); the system's trust store is never read or written.
#include "platform/com/cert_reader.h"
#include "platform/core/com_object.h"
#include "platform/core/places.h"
#include "platform/core/text.h"

#include <win/capicom.h>

#include <sys/stat.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace {

using lumetra::com::CDispatchImpl;
using lumetra::com::FromBstr;

// 64-bit FNV-1a: names a certificate's file; the file's bytes decide identity.
std::wstring Digest(const std::string& der) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : der) hash = (hash ^ c) * 1099511628211ull;
  wchar_t text[20];
  std::swprintf(text, 20, L"%016llX", static_cast<unsigned long long>(hash));
  return text;
}

class Certificate final : public CDispatchImpl<ICertificate2> {
public:
  HRESULT QueryInterface(REFIID riid, void** out) override { return QueryAs<IUnknown, IDispatch, ICertificate2>(riid, out); }
  HRESULT Load(BSTR fileName, BSTR, CAPICOM_KEY_STORAGE_FLAG, CAPICOM_KEY_LOCATION) override {
    std::ifstream in(lumetra::platform::Utf8(FromBstr(fileName)), std::ios::binary);
    if (!in) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string der;
    if (!lumetra::platform::capicom::ReadCertificate(bytes.str(), der)) return CRYPT_E_ASN1_BADTAG;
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

class Store final : public CDispatchImpl<IStore3> {
public:
  HRESULT QueryInterface(REFIID riid, void** out) override { return QueryAs<IUnknown, IDispatch, IStore3>(riid, out); }
  HRESULT Open(CAPICOM_STORE_LOCATION location, BSTR name, CAPICOM_STORE_OPEN_MODE mode) override {
    std::string store = lumetra::platform::Utf8(FromBstr(name));
    if (store.empty() || store == "." || store == ".." || store.find('/') != std::string::npos) return E_INVALIDARG;
    if (location == CAPICOM_LOCAL_MACHINE_STORE)
      m_folder = lumetra::platform::UnderSysroot(lumetra::platform::MachineDataFolder() + "/certstores/LocalMachine/" + store);
    else if (location == CAPICOM_CURRENT_USER_STORE)
      m_folder = lumetra::platform::UnderSysroot(lumetra::platform::DataHome() + "/lumetra/certstores/CurrentUser/" + store);
    else
      return E_INVALIDARG;
    m_writable = mode != CAPICOM_STORE_OPEN_READ_ONLY;
    if (m_writable && lumetra::platform::MakeFolders(m_folder, 0755) != 0) return E_ACCESSDENIED;
    return S_OK;
  }
  HRESULT Add(ICertificate2* certificate) override {
    const std::string* der = DerOf(certificate);
    if (m_folder.empty()) return CAPICOM_E_STORE_NOT_OPENED;
    if (!der) return E_INVALIDARG;
    if (!m_writable) return E_ACCESSDENIED;
    std::string path = PathOf(*der), temporary = path + ".new";
    {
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
    if (!in || held.str() != *der) return CRYPT_E_NOT_FOUND;
    in.close();
    return std::remove(path.c_str()) == 0 ? S_OK : E_ACCESSDENIED;
  }
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    DIR* dir = m_folder.empty() ? nullptr : opendir(m_folder.c_str());
    if (!dir) return m_folder.empty() ? CAPICOM_E_STORE_NOT_OPENED : S_OK;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".cer") ++*count;
    }
    closedir(dir);
    return S_OK;
  }

private:
  // Only the layer's own certificates can be added: their bytes were checked when loaded.
  static const std::string* DerOf(ICertificate2* certificate) {
    auto* ours = dynamic_cast<Certificate*>(certificate);
    return ours && !ours->Der().empty() ? &ours->Der() : nullptr;
  }
  std::string PathOf(const std::string& der) const {
    return m_folder + "/" + lumetra::platform::Utf8(Digest(der)) + ".cer";
  }

  std::string m_folder;  // empty until opened
  bool m_writable = false;
};

template <class T>
HRESULT Create(REFIID riid, void** object) {
  auto* made = new T();
  HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

const lumetra::com::ComClass kCapicomClasses[] = {
    {CLSID_Store, Create<Store>},
    {CLSID_Certificate, Create<Certificate>},
};
const lumetra::com::ComClassTable kCapicomClassTable(kCapicomClasses);

}  // namespace
