// The media editor: finds the attribute values of one address, for a saved radio track from its
// row in the library and the art cache, for a file from its tags. The local library makes the
// process-wide one; media items and the row writer of every library read through it.
// Threads: any thread may call it, a library's own worker too; one lock serialises the reading of
// tags, and the library read of a radio track takes none.
#pragma once

#include <map>
#include <string>

namespace lumetra {

class IApp;
class IArtCacheMgr;
class ILibrary;

class IMediaEditor {
public:
  // Fills the values of the keys the request holds (it adds none); the radio branch reads the
  // library only with fromLibrary set.
  virtual void GetAttributes(const std::wstring& url, std::map<std::wstring, std::wstring>& request,
                             bool fromLibrary) = 0;
  virtual std::wstring GetCachedArt(const std::wstring& key1, const std::wstring& key2, const std::wstring& key3) = 0;
  virtual std::wstring GetArt(const std::wstring& file, const std::wstring& key1, const std::wstring& key2,
                              const std::wstring& key3) = 0;
  virtual ~IMediaEditor() {}
};

}  // namespace lumetra

namespace lumetra::factory {

IMediaEditor* CreateMediaEditor(IApp* app, IArtCacheMgr* artCache, ILibrary* library);
// Ignores an editor of another class.
void DestroyMediaEditor(IMediaEditor* editor);

}  // namespace lumetra::factory
