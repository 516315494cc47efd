// CMtpMedia: a value object for one storage object on the device (a file, folder, playlist or
// album object, or the storage root), found by device path. Device paths are object names
// joined by "/" after "device:/", the root being "device:/".
#pragma once

#include <win/mswmdm.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace lumetra {

class IApp;
class CMtpDevice;
class CMtpProgress;

class CMtpMedia {
public:
  CMtpMedia() = default;  // the empty object
  CMtpMedia(const CMtpMedia& other);
  CMtpMedia& operator=(const CMtpMedia& other);
  // A move takes over the references: the objects a walk returns and lists are not copied.
  CMtpMedia(CMtpMedia&& other) noexcept;
  CMtpMedia& operator=(CMtpMedia&& other) noexcept;
  virtual ~CMtpMedia();

  // The root over the device's first storage (which may be null).
  static CMtpMedia Root(IApp* app, CMtpDevice* device, IWMDMStorage* storage);

  const std::wstring& Name();  // valid while the object lives and is not renamed
  std::wstring FullPath();
  uint64_t Size();
  WMDMDATETIME Date();
  int64_t Time();
  void RefreshAttributesAndFormat();
  bool IsFile();
  bool IsFolder();
  bool IsPlaylist();
  bool HasStorage() const { return m_storage != nullptr; }
  bool IsAttrBit(int bit) {
    RefreshAttributesAndFormat();
    return (m_attributes >> bit) & 1u;
  }
  std::map<std::wstring, std::wstring> GetAttributes();

  void ResetChildren();
  CMtpMedia NextChild();
  bool HasFiles();
  bool HasFolders();

  CMtpMedia FindByPath(const std::wstring& path, bool create);
  void CreateFolder(const std::wstring& relative);

  static std::wstring JoinPath(const std::wstring& base, const std::wstring& name);
  static int ComparePaths(const std::wstring& a, const std::wstring& b);

  // Transfers.
  void CopyToDevice(const std::map<std::wstring, std::wstring>& attributes, const std::wstring& sourcePath,
                    bool overwrite);
  void CopyToPC(const std::wstring& pcPath, bool overwrite);
  // own, when given, receives the result of this object's own deletion (before the clean-up).
  void Delete(HRESULT* own = nullptr);
  void Rename(const std::wstring& newName);
  void CreatePlaylist(const std::wstring& name, const std::vector<std::wstring>& paths, bool overwrite);
  std::vector<std::wstring> GetReferencePaths();

  // Metadata both ways, and the album objects.
  static void TranslateToMetaData(const std::map<std::wstring, std::wstring>& attributes, IWMDMMetaData* metadata);
  static void TranslateFromMetaData(CMtpMedia& object, IWMDMMetaData* metadata,
                                    std::map<std::wstring, std::wstring>& attributes);
  // The album object's name: album, artist and ".alb", with "/" made "_" so it stays one name.
  static std::wstring AlbumObjectName(const std::wstring& album, const std::wstring& artist);
  static HRESULT CreateAlbum(const std::map<std::wstring, std::wstring>& attributes, CMtpMedia& albumFolder,
                             const std::vector<std::wstring>& trackPaths);
  // The same with the track objects at hand (a null storage is a null reference).
  static HRESULT CreateAlbum(const std::map<std::wstring, std::wstring>& attributes, CMtpMedia& albumFolder,
                             std::vector<CMtpMedia>& tracks);
  // Whether a device folder is a track folder: an artist's album folder below "Music".
  static bool IsTrackFolder(const std::wstring& path);

private:
  CMtpMedia Child(IWMDMStorage* storage);
  CMtpMedia Child(IWMDMStorage* storage, std::wstring fullPath);  // this object's FullPath()
  // CreateFolder's work; the deepest folder, found or made (empty when a level could not be).
  CMtpMedia MakeFolders(const std::wstring& relative);
  IWMDMStorageControl* Control();  // not add-ref'd; null when the storage has none
  void Assign(const CMtpMedia& other);
  void Take(CMtpMedia& other) noexcept;
  void Clear();

  IApp* m_app = nullptr;
  CMtpDevice* m_device = nullptr;
  bool m_root = false;
  uint32_t m_attributes = 0;
  _WAVEFORMATEX m_format = {};
  WMDMDATETIME m_date = {};
  std::wstring m_name;
  std::wstring m_parentPath;
  uint64_t m_size = 0;
  IWMDMStorage* m_storage = nullptr;
  IWMDMStorageControl* m_control = nullptr;
  IWMDMEnumStorage* m_children = nullptr;
  IWMDMStorage* m_current = nullptr;
  CMtpProgress* m_progress = nullptr;
  bool m_controlAsked = false;
};

}  // namespace lumetra
