// CMediaEditor: the media editor behind IMediaEditor. A saved radio track is read from its row
// in the library and the art cache; a file from its tags, by the tag editor its extension picks
// (the WMA editor for every extension without one of its own). A path on the portable device
// ("device:/Music/...") is not read: only the defaults apply to it.
#pragma once

#include "library/IMediaEditor.h"
#include "shared/lumetra.thread.h"

#include <memory>

#include <map>
#include <string>

namespace lumetra {

// The defaults every answer gets: an empty TITLE the base name of the address, an empty URL the
// address, an empty TYPE "radio" for a radio address and "audio" for any other.
void ApplyMediaDefaults(const std::wstring& url, std::map<std::wstring, std::wstring>& request);

class CTagEditor;
class CAacTagEditor;
class CMp3TagEditor;
class CWmaTagEditor;

// Whether an address names a file on the portable device rather than one on this computer.
bool IsDevicePath(const std::wstring& url);

class CMediaEditor : public IMediaEditor {
public:
  CMediaEditor(IApp* app, IArtCacheMgr* artCache, ILibrary* library);
  ~CMediaEditor() override;

  // The editor lock serialises the tag reading of the file branch only: the radio branch reads
  // the library without it, so that a worker that reads tags through this editor never waits
  // for a thread that holds the lock while it waits for that worker.
  void GetAttributes(const std::wstring& url, std::map<std::wstring, std::wstring>& request, bool fromLibrary) override;
  std::wstring GetCachedArt(const std::wstring& key1, const std::wstring& key2, const std::wstring& key3) override;
  std::wstring GetArt(const std::wstring& file, const std::wstring& key1, const std::wstring& key2,
                      const std::wstring& key3) override;

private:
  void ReadStoredRow(const std::wstring& url, std::map<std::wstring, std::wstring>& request);
  CTagEditor* EditorFor(const std::wstring& extension);

  std::unique_ptr<CAacTagEditor> m_aacEditor;
  std::unique_ptr<CMp3TagEditor> m_mp3Editor;
  std::unique_ptr<CWmaTagEditor> m_wmaEditor;  // also the default editor
  IApp* m_app;                                 // not owned
  IArtCacheMgr* m_artCache;                    // not owned; may be null
  ILibrary* m_library;                         // not owned; the local library
  lumetra::thread::CMutex m_editorLock;        // the file branch
};

}  // namespace lumetra
