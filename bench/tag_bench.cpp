// Media-editor reads per second over 1,000 tagged MP3s (title, artist, album, track, genre,
// composer, play time, bit rate, size), against TagLib reading the same tags and stream facts
// straight from the same files: the bound the editor's layers can at best reach.
// usage: lumetra.bench.tags [FILES] [ROUNDS]   (defaults 1000 and 5; the best round counts)
#include "bench/library_bench_app.h"
#include "library/IMediaEditor.h"

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

// Encodes one MP3 with ffmpeg, copies it to the requested number of files and gives each copy its
// own title and track number. Two lambdas then walk the same path list, one through the editor and
// one through TagLib, and the shortest pass of each becomes a rate. Both add what they read to one
// shared checksum, printed at the end so that the reads have a visible use.
double Seconds(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  lumetra::bench::BenchApp app;
  const std::string folder = app.File("mp3");
  std::filesystem::create_directories(folder);
  const std::string first = folder + "/0.mp3";
  const std::string make =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=duration=3 -ac 2 "
      "-c:a libmp3lame -b:a 128k -id3v2_version 3 -metadata title=Song -metadata artist=Band "
      "-metadata album=Record -metadata track=1 -metadata genre=Rock -metadata composer=Writer '" +
      first + "' </dev/null";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 2;
  }
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) {
    const std::string path = folder + "/" + std::to_string(i) + ".mp3";
    // File 0 is the ffmpeg output itself, so only later files are copied; each copy starts with
    // file 0's new tags, which are then overwritten.
    if (i) std::filesystem::copy_file(first, path);
    // False skips the stream properties, as only tags are written here.
    TagLib::MPEG::File file(path.c_str(), false);
    file.ID3v2Tag(true)->setTitle(TagLib::String("Song " + std::to_string(i)));
    file.ID3v2Tag(true)->setTrack(static_cast<unsigned>(i + 1));
    file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3);
    paths.push_back(path);
  }

  std::unique_ptr<lumetra::IMediaEditor> editor(lumetra::factory::CreateMediaEditor(&app, nullptr, nullptr));
  const wchar_t* const keys[] = {L"TITLE",         L"ARTIST_NAME",    L"ALBUM_NAME",   L"TRACK_NUMBER", L"GENRE_NAME",
                                 L"COMPOSER_NAME", L"DURATION_MSECS", L"BITRATE_KBPS", L"SIZE_BYTES"};
  size_t checksum = 0;
  auto viaEditor = [&] {
    for (const std::string& path : paths) {
      std::map<std::wstring, std::wstring> request;
      // The keys name the wanted attributes; the map is built anew for each file, so no value
      // carries over from the one before.
      for (const wchar_t* key : keys) request[key] = L"";
      editor->GetAttributes(std::wstring(path.begin(), path.end()), request, true);
      checksum += request[L"TITLE"].size() + request[L"DURATION_MSECS"].size();
    }
  };
  auto viaTagLib = [&] {
    for (const std::string& path : paths) {
      TagLib::MPEG::File file(path.c_str(), true, TagLib::AudioProperties::Average);
      // False means no tag is created where none exists, hence the null check.
      TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
      if (!tag) continue;
      size_t sum = 0;
      for (const char* id : {"TIT2", "TPE1", "TALB", "TRCK", "TCON", "TCOM"}) {
        const auto& frames = tag->frameList(id);
        if (!frames.isEmpty()) sum += frames.front()->toString().to8Bit(true).size();
      }
      const TagLib::MPEG::Properties* properties = file.audioProperties();
      // Length and bit rate are summed only to use both: 3000 ms at 128 kb/s adds 3128.
      sum += properties ? static_cast<size_t>(properties->lengthInMilliseconds() + properties->bitrate()) : 0;
      // The size is looked up for parity with the editor's SIZE_BYTES, but only its lowest bit
      // counts: 48001 adds 1, 48000 adds 0.
      checksum += sum + static_cast<size_t>(std::filesystem::file_size(path) & 1);
    }
  };
  viaEditor();  // both read the files once before they are timed, from the page cache then
  viaTagLib();
  // Start values above any real pass, so the first round replaces them.
  double editorBest = 1e9, taglibBest = 1e9;
  for (int r = 0; r < rounds; ++r) {
    // Both run in every round, so a slow spell of the machine tends to touch both.
    editorBest = std::min(editorBest, Seconds(viaEditor));
    taglibBest = std::min(taglibBest, Seconds(viaTagLib));
  }
  // A best pass of 0.05 s over 1000 files gives 20000 reads/s.
  const double editorRate = files / editorBest, taglibRate = files / taglibBest;
  std::printf("files %d, rounds %d (best round)\n", files, rounds);
  std::printf("media editor: %.0f reads/s\n", editorRate);
  std::printf("TagLib direct: %.0f reads/s\n", taglibRate);
  std::printf("ratio editor/TagLib: %.2f\n", editorRate / taglibRate);
  std::printf("(checksum %zu)\n", checksum);
  // The editor was given the address of app, so it goes while app still lives.
  editor.reset();
  return 0;
}
