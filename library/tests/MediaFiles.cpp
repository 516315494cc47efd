// The media files of the tag tests (see MediaFiles.h).
#include "library/tests/MediaFiles.h"

#include "shared/tests/TrackHdrBuilder.h"
#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace lumetra::testing {

bool RunFfmpeg(const std::string& args) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " </dev/null";
  return std::system(command.c_str()) == 0;
}

bool MakeTone(const std::string& path, double seconds, const std::string& codecArgs) {
  std::ostringstream args;
  args << "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=" << seconds << " -ac 2 " << codecArgs << " '"
       << path << "'";
  return RunFfmpeg(args.str());
}

namespace {

void SaveOrThrow(bool saved, const std::string& path) {
  if (!saved) throw std::runtime_error("TagLib could not save " + path);
}

TagLib::String Utf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

void FillId3v2(TagLib::ID3v2::Tag* tag, const std::string& title, const std::string& artist, const std::string& album,
               const std::string& track) {
  tag->setTitle(Utf8(title));
  tag->setArtist(Utf8(artist));
  tag->setAlbum(Utf8(album));
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TRCK", TagLib::String::UTF8);
  frame->setText(Utf8(track));
  tag->addFrame(frame);
}

}  // namespace

std::string StreamTool() { return ProgramFolder() + "/aacstreamconv"; }

bool MakeHeAac(const std::string& path, bool parametricStereo) {
  const std::string core = path + ".core.aac";
  std::ostringstream args;
  args << "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=2 -ac " << (parametricStereo ? 1 : 2)
       << " -c:a aac -b:a 32k -aac_pns 0 '" << core << "'";
  if (!RunFfmpeg(args.str())) return false;
  const std::string payloads = parametricStereo ? "classes=1 ps=1 psiid=1 psicc=1 psenv=3 psdt=tft" : "classes=0123";
  const std::string command =
      "'" + StreamTool() + "' addsbr '" + core + "' '" + path + "' " + payloads + " >/dev/null 2>&1";
  const bool made = std::system(command.c_str()) == 0;
  std::filesystem::remove(core);
  return made;
}

void SetLatin1Title(const std::string& path, const std::string& latin1) {
  TagLib::MPEG::File file(path.c_str(), false);
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  tag->removeFrames("TIT2");
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TIT2", TagLib::String::Latin1);
  frame->setText(TagLib::String(latin1, TagLib::String::Latin1));
  tag->addFrame(frame);
  SaveOrThrow(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3), path);
}

void AddPicture(const std::string& path, const std::string& jpegBytes) {
  TagLib::MPEG::File file(path.c_str(), false);
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
  frame->setMimeType("image/jpeg");
  frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  frame->setPicture(TagLib::ByteVector(jpegBytes.data(), static_cast<unsigned>(jpegBytes.size())));
  tag->addFrame(frame);
  SaveOrThrow(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4), path);
}

void WriteTagOnly(const std::string& path, const std::string& title, const std::string& tlen) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot write " + path);
  const std::string zeros(64, '\0');
  std::fwrite(zeros.data(), 1, zeros.size(), out);
  std::fclose(out);
  TagLib::MPEG::File file(path.c_str(), false);
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  tag->setTitle(Utf8(title));
  if (!tlen.empty()) {
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TLEN", TagLib::String::Latin1);
    frame->setText(Utf8(tlen));
    tag->addFrame(frame);
  }
  SaveOrThrow(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4), path);
}

void StripId3v2(const std::string& path) {
  TagLib::MPEG::File file(path.c_str(), false);
  SaveOrThrow(file.strip(TagLib::MPEG::File::ID3v2), path);
}

void SetAsfDword(const std::string& path, const std::string& name, unsigned value) {
  TagLib::ASF::File file(path.c_str(), false);
  file.tag()->setAttribute(Utf8(name), TagLib::ASF::Attribute(value));
  SaveOrThrow(file.save(), path);
}

void SetAsfText(const std::string& path, const std::string& name, const std::string& utf8) {
  TagLib::ASF::File file(path.c_str(), false);
  file.tag()->setAttribute(Utf8(name), TagLib::ASF::Attribute(Utf8(utf8)));
  SaveOrThrow(file.save(), path);
}

void SetAsfPicture(const std::string& path, const std::string& mime, const std::string& bytes) {
  TagLib::ASF::File file(path.c_str(), false);
  TagLib::ASF::Picture picture;
  picture.setMimeType(Utf8(mime));
  picture.setType(TagLib::ASF::Picture::FrontCover);
  picture.setDescription(Utf8("cover"));
  picture.setPicture(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
  file.tag()->setAttribute("WM/Picture", TagLib::ASF::Attribute(picture));
  SaveOrThrow(file.save(), path);
}

void TagMp4(const std::string& path, const std::string& title, const std::string& artist, const std::string& album,
            int track, int tracks, const std::string& cover, const std::string& gapless) {
  TagLib::MP4::File file(path.c_str(), false);
  TagLib::MP4::Tag* tag = file.tag();
  tag->setItem("\251nam", TagLib::StringList(Utf8(title)));
  tag->setItem("\251ART", TagLib::StringList(Utf8(artist)));
  tag->setItem("\251alb", TagLib::StringList(Utf8(album)));
  tag->setItem("trkn", TagLib::MP4::Item(track, tracks));
  TagLib::MP4::CoverArtList covers;
  covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG,
                                      TagLib::ByteVector(cover.data(), static_cast<unsigned>(cover.size()))));
  tag->setItem("covr", TagLib::MP4::Item(covers));
  if (!gapless.empty()) tag->setItem("----:com.apple.iTunes:iTunSMPB", TagLib::StringList(Utf8(gapless)));
  SaveOrThrow(file.save(), path);
}

void TagWavId3v2(const std::string& path, const std::string& title, const std::string& artist, const std::string& album,
                 const std::string& track) {
  TagLib::RIFF::WAV::File file(path.c_str(), false);
  FillId3v2(file.ID3v2Tag(), title, artist, album, track);
  SaveOrThrow(file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4), path);
}

void TagAdtsId3v2(const std::string& path, const std::string& title, const std::string& artist,
                  const std::string& album, const std::string& track) {
  // TagLib's MPEG file puts an ID3v2 tag before the frames whatever they are
  TagLib::MPEG::File file(path.c_str(), false);
  FillId3v2(file.ID3v2Tag(true), title, artist, album, track);
  SaveOrThrow(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3), path);
}

void TagApe(const std::string& path, const std::string& title, const std::string& artist, const std::string& album,
            const std::string& track, const std::string& cover) {
  // TagLib's MPEG file writes an APE tag after the frames whatever they are
  TagLib::MPEG::File file(path.c_str(), false);
  TagLib::APE::Tag* tag = file.APETag(true);
  tag->addValue("Title", Utf8(title));
  tag->addValue("Artist", Utf8(artist));
  tag->addValue("Album", Utf8(album));
  tag->addValue("Track", Utf8(track));
  TagLib::ByteVector art("cover.jpg");
  art.append('\0');
  art.append(TagLib::ByteVector(cover.data(), static_cast<unsigned>(cover.size())));
  tag->setData("Cover Art (Front)", art);
  SaveOrThrow(file.save(TagLib::MPEG::File::APE, TagLib::File::StripNone), path);
}

namespace {

void AddApeText(const std::string& path, const std::string& key, const std::string& value) {
  TagLib::MPEG::File file(path.c_str(), false);
  file.APETag(true)->addValue(key, Utf8(value));
  SaveOrThrow(file.save(TagLib::MPEG::File::APE, TagLib::File::StripNone), path);
}

void AddVorbisComment(const std::string& path, const std::string& key, const std::string& value) {
  TagLib::FLAC::File file(path.c_str(), false);
  file.xiphComment(true)->addField(key, Utf8(value), false);
  SaveOrThrow(file.save(), path);
}

}  // namespace

std::string PictureBytes(size_t size, unsigned seed) {
  std::string bytes = "\xFF\xD8\xFF\xE0";
  uint32_t x = seed * 2654435761u + 1;
  while (bytes.size() < size) {
    x = x * 1664525u + 1013904223u;
    bytes.push_back(static_cast<char>(x >> 24));
  }
  bytes.resize(size);
  return bytes;
}

const MediaFileSet& MediaFileSet::Get() {
  static MediaFileSet files;
  return files;
}

std::wstring MediaFileSet::Url(const std::string& name) const {
  const std::string path = Path(name);
  return std::wstring(path.begin(), path.end());  // the folder and the names are ASCII
}

// vbr.mp3 (2 s, variable rate, a Xing frame), v23.mp3 (3:25.6, 128 kbit/s, ID3v2.3 with a UTF-16 title), v24.mp3
// (ID3v2.4, UTF-8 title, TMOO, TLEN), v1.mp3 (ID3v1 only), tope.mp3 (TOPE, no TPE1), latin1.mp3 (ISO-8859-1 title and
// a picture), tagonly.mp3 and nolength.mp3 (an ID3v2 tag and no audio, with and without TLEN),
// LOUD.MP3, noext (a copy of v23.mp3); full.wma (4:00 at 192 kbit/s, texts, a DWORD track
// number, a picture), track.wma (WM/Track, WM/OriginalArtist, a DWORD tempo), big-art.wma (a
// picture over 64 KiB), damaged.wma; tone.flac, tone.wav, tone.m4a; hdr.aac (a cached track
// with art), hdr-noart.aac, bad.aac (a wrong start marker); ffmpeg's 2 s tones with its tags
// in every container it writes (ff.m4a, ff.wav, ff.aac with an ID3v2 tag, ff.flac, ff.ogg,
// ff.opus), and those of another encoder or tagger: sox.wav (sox's tone, an ID3v2 tag in the
// WAV), tagger.m4a (iTunes-style atoms and a cover), ape.aac (an APE tag after the frames);
// the HE-AAC streams of the decoder's payload writer, tagged by TagLib: he.aac (ADTS, an
// ID3v2.3 tag before the frames), he.m4a and ps.m4a (the same kind of stream, the second with
// parametric stereo, in MP4 as ffmpeg rewraps them, iTunes-style atoms), unless the writer's
// tool is not built (streamToolMissing); a comment stored as a description, "Told in <kind>",
// in each container that holds one: desc.flac, desc.ogg, desc.opus, desc.oga (Ogg FLAC) and
// desc.spx (a DESCRIPTION Vorbis comment, where ffmpeg writes a comment too), desc.m4a (the
// "desc" atom), desc.aac (an ID3v2 TXXX frame), apedesc.aac (an APE tag's Description), and
// both.flac and both.m4a, which hold a comment, "Commented", besides.
MediaFileSet::MediaFileSet() {
  namespace fs = std::filesystem;
  folder = (fs::temp_directory_path() / ("lumetra-tagfiles-" + std::to_string(::getpid()))).string();
  fs::create_directories(folder);
  const std::string mp3 = "-c:a libmp3lame -b:a 128k ";
  ok = MakeTone(Path("v23.mp3"), 205.6,
                mp3 +
                    "-id3v2_version 3 -metadata title='Ça va ☕' -metadata artist=Band -metadata album=Record "
                    "-metadata composer=Writer -metadata track=3/12 -metadata TPE3=Cond -metadata copyright=Copy "
                    "-metadata genre=Rock") &&
       MakeTone(Path("v24.mp3"), 1,
                mp3 + "-metadata title='Ünï 日本' -metadata artist=Vier -metadata TLEN=999 -metadata TMOO=Calm") &&
       MakeTone(Path("v1.mp3"), 1,
                mp3 +
                    "-write_id3v1 1 -metadata title='Old Song' -metadata artist='Old Band' "
                    "-metadata album='Old Album'") &&
       MakeTone(Path("tope.mp3"), 1, mp3 + "-metadata TOPE='First Singer' -metadata title=Solo") &&
       MakeTone(Path("latin1.mp3"), 1, mp3) && MakeTone(Path("vbr.mp3"), 2, "-c:a libmp3lame -q:a 4") &&
       // 32 kHz: four minutes are whole frames of the codec, so the file lasts exactly that long.
       MakeTone(Path("full.wma"), 240,
                "-ar 32000 -c:a wmav2 -b:a 192k -metadata title='Tïtle' -metadata artist=Auth -metadata "
                "album_artist=AlbArt "
                "-metadata album=Alb -metadata copyright='(c) X' -metadata comment=Desc -metadata genre=Jazz "
                "-metadata composer=Comp") &&
       MakeTone(Path("track.wma"), 1, "-c:a wmav2 -b:a 128k -metadata artist=Auth") &&
       MakeTone(Path("big-art.wma"), 1, "-c:a wmav2 -b:a 128k") &&
       MakeTone(Path("tone.flac"), 1, "-c:a flac -metadata title=FlacTitle") &&
       MakeTone(Path("tone.wav"), 1, "-c:a pcm_s16le") &&
       MakeTone(Path("tone.m4a"), 1, "-c:a aac -b:a 96k -metadata title=M4aTitle");
  const std::string tags =
      "-metadata title='東京の夜' -metadata artist='The Hours' -metadata album='Late Drive' -metadata track=4/9 ";
  const std::pair<const char*, const char*> ffmpegFiles[] = {
      {"ff.m4a", "-c:a aac -b:a 128k "},      {"ff.wav", "-c:a pcm_s16le "},
      {"ff.aac", "-c:a aac -write_id3v2 1 "}, {"ff.flac", "-c:a flac "},
      {"ff.ogg", "-c:a libvorbis "},          {"ff.opus", "-c:a libopus "},
      {"tagger.m4a", "-c:a aac -b:a 96k "},   {"ape.aac", "-c:a aac "},
  };
  for (const auto& [name, codec] : ffmpegFiles) {
    const bool tagged = std::string(name).rfind("ff.", 0) == 0;
    ok = ok && MakeTone(Path(name), 2, codec + (tagged ? tags : std::string()));
  }
  const std::pair<const char*, const char*> described[] = {
      {"desc.flac", "-c:a flac "},
      {"desc.ogg", "-c:a libvorbis "},
      {"desc.opus", "-c:a libopus "},
      {"desc.oga", "-c:a flac "},
      {"desc.spx", "-ar 16000 -ac 1 -c:a libspeex "},
      {"desc.m4a", "-c:a aac "},
      {"desc.aac", "-c:a aac -write_id3v2 1 "},
      {"both.flac", "-c:a flac "},
      {"both.m4a", "-c:a aac -metadata comment=Commented "},
  };
  for (const auto& [name, codec] : described) {
    const std::string kind = std::string(name).substr(std::string(name).find('.') + 1);
    ok = ok && MakeTone(Path(name), 1, std::string(codec) + "-metadata description='Told in " + kind + "'");
  }
  ok = ok && MakeTone(Path("apedesc.aac"), 1, "-c:a aac");
  ok = ok && std::system(("sox -n -r 44100 -c 2 -b 16 '" + Path("sox.wav") + "' synth 2 sine 440").c_str()) == 0;
  if (!fs::exists(StreamTool())) {
    streamToolMissing = "the decoder's stream tool is not built beside the test program: " + StreamTool();
  } else {
    ok = ok && MakeHeAac(Path("he.aac"), false) && MakeHeAac(Path("ps.aac"), true) &&
         RunFfmpeg("-i '" + Path("he.aac") + "' -c copy '" + Path("he.m4a") + "'") &&
         RunFfmpeg("-i '" + Path("ps.aac") + "' -c copy '" + Path("ps.m4a") + "'");
  }
  if (!ok) return;
  StripId3v2(Path("v1.mp3"));
  SetLatin1Title(Path("latin1.mp3"), "Caf\xE9 cr\xE8me");
  AddPicture(Path("latin1.mp3"), cover);
  WriteTagOnly(Path("tagonly.mp3"), "Only Tag", "4321");
  WriteTagOnly(Path("nolength.mp3"), "No Length", "");
  fs::copy_file(Path("v24.mp3"), Path("LOUD.MP3"));
  fs::copy_file(Path("v23.mp3"), Path("noext"));
  SetAsfDword(Path("full.wma"), "WM/TrackNumber", 7);
  SetAsfPicture(Path("full.wma"), "image/jpeg", wmaCover);
  SetAsfDword(Path("track.wma"), "WM/Track", 5);
  SetAsfText(Path("track.wma"), "WM/OriginalArtist", "Orig");
  SetAsfDword(Path("track.wma"), "WM/BeatsPerMinute", 120);
  SetAsfPicture(Path("big-art.wma"), "image/jpeg", PictureBytes(70000, 3));
  TagMp4(Path("tagger.m4a"), "Mañana", "Nord", "Vier Jahre", 7, 10, m4aCover,
         " 00000000 00000840 000001C0 0000000000015888 00000000 00000000 00000000 00000000");
  if (streamToolMissing.empty()) {
    TagAdtsId3v2(Path("he.aac"), "Höhenluft", "Spektral", "Band Replication", "3/8");
    TagMp4(Path("he.m4a"), "Hochband", "Spektral", "Band Replication", 1, 8, m4aCover, "");
    TagMp4(Path("ps.m4a"), "Stéréo paramétrique", "Mono Zwei", "Parametric", 12, 12, m4aCover, "");
  }
  TagWavId3v2(Path("sox.wav"), "Sine Wave", "Sox Band", "Generated", "5");
  TagApe(Path("ape.aac"), "Apé", "Monkey", "Audio", "2/3", m4aCover);
  AddApeText(Path("apedesc.aac"), "Description", "Told in aac");
  AddVorbisComment(Path("both.flac"), "COMMENT", "Commented");
  std::string damaged = ReadFile(Path("track.wma")).substr(0, 200);
  for (size_t i = 30; i < damaged.size(); ++i) damaged[i] = static_cast<char>(0xEE);
  WriteFile(Path("damaged.wma"), damaged);

  TrackHdrBuilder header;
  header.songName = "Song";
  header.artistName = "Caf\xC3\xA9";
  header.albumName = "Album";
  header.composerName = "Composer";
  header.releaseYear = 1999;
  header.trackNumber = 11;
  header.records = {{10, 6, 423, headerArt}, {0, 6, 1000, ""}};
  WriteFile(Path("hdr.aac"), header.Build() + std::string(200, '\x11'));
  header.records.clear();
  WriteFile(Path("hdr-noart.aac"), header.Build());
  header.sof = 0x12345678;
  WriteFile(Path("bad.aac"), header.Build());
}

MediaFileSet::~MediaFileSet() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace lumetra::testing
