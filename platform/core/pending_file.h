// Inside the platform layer: a file written under a temporary name beside its target and put in
// place only when it is whole, and the rename that never replaces what is there. Every
// facility that makes a file from a transfer or a copy writes it this way, so a failure leaves
// the target as it was.
#pragma once

#include <string>

namespace lumetra::platform {

// Renames from to to unless something already has that name (EEXIST then): never a moment in
// which an existing target is replaced. 0 or the errno of the failure.
int RenameNoReplace(const std::string& from, const std::string& to);
// The same with each name relative to a folder's descriptor (AT_FDCWD for the working folder).
int RenameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// The temporary file is new: made exclusively with a name of its own, never through a link,
// named prefix + the target's name + a random suffix, so a prefix such as ".~" keeps it out of
// listings. Place puts it at the target, over what is there only when asked to; a file not
// placed is removed when the object goes.
class PendingFile {
public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // 0 or the errno of the failure (the target's folder missing, not writable, ...).
  int Create(const std::string& target, const char* prefix);
  // The same for the target name (one part) in the folder open at folder, which the caller
  // keeps open while this object lives: the file is made, placed and removed there, without
  // looking up the folder's path again.
  int CreateIn(int folder, const std::string& name, const char* prefix);
  // The open descriptor of the temporary file, -1 before Create and after Place.
  int Descriptor() const { return fd_; }
  // Closes the file and puts it at the target. Without overwrite an existing target stays, also
  // one that appeared while the file was written (EEXIST). 0 or the errno of the failure; the
  // temporary file is gone either way once the object goes.
  int Place(bool overwrite) { return PlaceIn(folder_, overwrite); }
  // The same, renamed within the folder open at folder instead of the one it was made in (that
  // folder as its path finds it now, say): a folder that does not hold it fails (ENOENT) and
  // changes nothing, so a folder moved away meanwhile is not written to.
  int PlaceIn(int folder, bool overwrite);

private:
  int Make(int folder, const std::string& path, std::string base, const std::string& target, const char* prefix);
  void Discard();

  int folder_ = -1;  // what target_ and temp_ are relative to (AT_FDCWD for paths)
  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace lumetra::platform
