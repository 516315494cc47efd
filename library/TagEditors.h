// The tag editors of the media editor: each reads the attributes of one local file into a
// request map (they only read; nothing is written back). The AAC editor reads the header of a
// cached radio track, the MP3 editor ID3 tags through TagLib with the metadata editor for the
// play time and bit rate, the WMA editor every other file through the metadata editor.
#pragma once

#include "shared/lumetra.thread.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct IWMMetadataEditor;

namespace TagLib::MPEG {
class File;
}

namespace lumetra {

class IArtCacheMgr;

typedef std::map<std::wstring, std::wstring> RequestMap;

class CTagEditor {
public:
  explicit CTagEditor(IArtCacheMgr* artCache) : m_artCache(artCache) {}
  virtual ~CTagEditor() {}
  CTagEditor(const CTagEditor&) = delete;
  CTagEditor& operator=(const CTagEditor&) = delete;

  virtual void GetAttributes(const std::wstring& path, RequestMap& request) = 0;

protected:
  IArtCacheMgr* m_artCache;  // not owned; held for the editors, which do not use it
};

// Overwrites the request's keys with the cached-track header's fields. A file without such a
// header is a plain ADTS stream (as encoders write .aac files): its tags (an ID3v2 tag before
// the frames, an APE tag after them) are read by the editor for plain streams, when there is
// one, and its play time and bit rate are its frames'. No state, no lock.
class CAacTagEditor : public CTagEditor {
public:
  explicit CAacTagEditor(IArtCacheMgr* artCache, CTagEditor* plainStreams = nullptr)
      : CTagEditor(artCache), m_plainStreams(plainStreams) {}
  void GetAttributes(const std::wstring& path, RequestMap& request) override;

private:
  CTagEditor* m_plainStreams;  // not owned
};

// Frame identifiers of one key, in the order they are tried.
typedef std::vector<std::string> FrameList;

// Fills only the request's empty entries. The fetch method ("TagFetchingMethod", read once):
// 0 reads the ID3v2 tag only; 1 and 2 read it, then the ID3v1 tag for a key that the v2 tag
// lacks; any other value reads nothing.
class CMp3TagEditor : public CTagEditor {
public:
  explicit CMp3TagEditor(IArtCacheMgr* artCache);
  ~CMp3TagEditor() override;

  void GetAttributes(const std::wstring& path, RequestMap& request) override;
  // One value of the current file, trying the frames in order. A picture goes to a new
  // temporary file whose path is returned ("" without a picture); a number is "0" when no
  // frame holds it; a text is trimmed and "" when no frame holds it.
  virtual std::wstring GetPicture(const FrameList& frames);
  virtual std::wstring GetNumber(const FrameList& frames);
  virtual std::wstring GetText(const FrameList& frames);

  int GetFetchMethod() const { return m_fetchMethod; }

private:
  void ReadTags(RequestMap& request, bool readV1);
  // The play time in milliseconds (TLEN when the metadata editor cannot open the file) and the
  // bit rate in kbit/s (empty then), both texts.
  void ReadStreamFacts(std::wstring& duration, std::wstring& bitrate);

  std::map<std::wstring, FrameList> m_frameTable;
  lumetra::thread::CMutex m_lock;  // one current file and one metadata editor for every caller
  int m_fetchMethod = 2;
  std::wstring m_path;
  std::unique_ptr<TagLib::MPEG::File> m_file;  // the current file, while GetAttributes runs
  bool m_readV1 = false;
  IWMMetadataEditor* m_metadataEditor = nullptr;  // owned reference; null when none could be made
};

// Overwrites every entry of the request it can answer from the metadata editor. The files it
// cannot open (missing, another format, damaged) fill nothing.
class CWmaTagEditor : public CTagEditor {
public:
  // Throws when no metadata editor can be made.
  explicit CWmaTagEditor(IArtCacheMgr* artCache);
  ~CWmaTagEditor() override;

  void GetAttributes(const std::wstring& path, RequestMap& request) override;
  // One value of the open file, trying the names in order. A text of a number attribute is its
  // decimal text; a number is "0" when no name is readable; a picture goes to a new temporary
  // file whose path is returned ("" without one).
  virtual std::wstring GetPicture(const std::vector<std::wstring>& names);
  virtual std::wstring GetNumber(const std::vector<std::wstring>& names);
  virtual std::wstring GetText(const std::vector<std::wstring>& names);

private:
  std::wstring GetDuration();

  std::map<std::wstring, std::vector<std::wstring>> m_table;
  lumetra::thread::CMutex m_lock;
  IWMMetadataEditor* m_metadataEditor = nullptr;  // owned reference
};

// Writes bytes to a new temporary file and returns its path; "" (and no file left) when there
// are none or they cannot be written.
std::wstring WriteTempArt(const unsigned char* bytes, size_t count);

}  // namespace lumetra
