// The media files of the tag tests (see MediaFiles.h).
#include "library/tests/MediaFiles.h"

#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <cstdio>
#include <cstdlib>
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

}  // namespace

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

}  // namespace lumetra::testing
