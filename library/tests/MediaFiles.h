// Real media files for the tag tests, made in the test run: tones encoded by Debian's ffmpeg
// with the tags ffmpeg writes, and what ffmpeg cannot write (an ISO-8859-1 title frame, an
// attached picture, DWORD track numbers, "WM/Picture") added with TagLib.
#pragma once

#include <cstddef>
#include <string>

namespace lumetra::testing {

// Runs ffmpeg quietly ("ffmpeg -y <args>"); false when it fails.
bool RunFfmpeg(const std::string& args);
// A sine tone of that length into path (the extension picks the format), encoded with the
// codec arguments, "-metadata" arguments included.
bool MakeTone(const std::string& path, double seconds, const std::string& codecArgs);

// MP3: a TIT2 frame in ISO-8859-1 (latin1 holds the bytes of that encoding), an attached
// picture, an ID3v2 tag of these frames alone (ID3v2.4) with no audio after it.
void SetLatin1Title(const std::string& path, const std::string& latin1);
void AddPicture(const std::string& path, const std::string& jpegBytes);
void WriteTagOnly(const std::string& path, const std::string& title, const std::string& tlen);
// Takes the ID3v2 tag out, leaving the ID3v1 tag (ffmpeg writes no ID3v1 tag alone).
void StripId3v2(const std::string& path);

// WMA: a DWORD attribute, a string attribute and a "WM/Picture" set on the file's own stream.
void SetAsfDword(const std::string& path, const std::string& name, unsigned value);
void SetAsfText(const std::string& path, const std::string& name, const std::string& utf8);
void SetAsfPicture(const std::string& path, const std::string& mime, const std::string& bytes);

// What another tagger than ffmpeg writes: iTunes-style MP4 atoms (a track pair, a cover and the
// gapless data), an ID3v2 tag in a WAV file, an APE tag after an ADTS stream (with a cover).
void TagMp4(const std::string& path, const std::string& title, const std::string& artist, const std::string& album,
            int track, int tracks, const std::string& cover);
void TagWavId3v2(const std::string& path, const std::string& title, const std::string& artist, const std::string& album,
                 const std::string& track);
void TagApe(const std::string& path, const std::string& title, const std::string& artist, const std::string& album,
            const std::string& track, const std::string& cover);

// Some bytes that stand for an image (the editors copy them unchanged).
std::string PictureBytes(size_t size, unsigned seed);

// The files every tag test reads, made once per program in a temporary folder of its own and
// removed when the program ends (see MediaFiles.cpp for what each holds).
class MediaFileSet {
public:
  static const MediaFileSet& Get();
  std::string Path(const std::string& name) const { return folder + "/" + name; }
  std::wstring Url(const std::string& name) const;

  bool ok = true;  // false when ffmpeg failed
  std::string folder;
  const std::string cover = PictureBytes(3000, 1);      // the APIC picture of latin1.mp3
  const std::string wmaCover = PictureBytes(5000, 2);   // the "WM/Picture" of full.wma
  const std::string headerArt = std::string(577, 'A');  // the album art of hdr.aac
  const std::string m4aCover = PictureBytes(4000, 4);   // the covers of tagger.m4a and ape.aac

private:
  MediaFileSet();
  ~MediaFileSet();
};

}  // namespace lumetra::testing
