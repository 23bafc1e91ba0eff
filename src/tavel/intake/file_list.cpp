/*
 * Splits each added path after its last slash, appends both parts to shared storage and joins them
 * again when asked. The constructors and the one-argument push_back end in the two-argument one,
 * which keeps the offsets in files_ in step with the text. Equality compares joined texts, so
 * stored folder runs don't matter.
 */
#include "tavel/intake/file_list.hpp"

namespace fs = std::filesystem;

namespace tavel::intake {

FileList::FileList(std::initializer_list<fs::path> paths) {
  for (const fs::path& p : paths) push_back(p.native());
}

FileList::FileList(const std::vector<fs::path>& paths) {
  for (const fs::path& p : paths) push_back(p.native());
}

void FileList::push_back(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // "a/b.mov" gives "a/" and "b.mov"; without a slash the folder is empty.
  const std::size_t split = slash == std::string_view::npos ? 0 : slash + 1;
  push_back(path.substr(0, split), path.substr(split));
}

void FileList::push_back(std::string_view folder, std::string_view name) {
  // Compares with the last folder only, so a folder returned to later is stored again.
  if (folders_.empty() || folders_.back() != folder) folders_.emplace_back(folder);
  // Must precede the append: names_.size() is still the new name's start.
  files_.push_back(File{folders_.size() - 1, names_.size(), name.size()});
  names_ += name;
}

void FileList::clear() {
  folders_.clear();
  names_.clear();
  files_.clear();
}

// The view points into names_, so adding or clearing may invalidate it.
std::string_view FileList::name(std::size_t i) const {
  return std::string_view(names_).substr(files_[i].name, files_[i].length);
}

std::string FileList::text(std::size_t i) const {
  const std::string& folder = folders_[files_[i].folder];
  const std::string_view file = name(i);
  std::string out;
  out.reserve(folder.size() + file.size());
  out += folder;
  out += file;
  return out;
}

std::vector<fs::path> FileList::paths() const {
  std::vector<fs::path> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back(text(i));
  return out;
}

bool operator==(const FileList& a, const FileList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.text(i) != b.text(i)) return false;
  }
  return true;
}

bool operator==(const FileList& list, const std::vector<fs::path>& paths) {
  if (list.size() != paths.size()) return false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (list.text(i) != paths[i].native()) return false;
  }
  return true;
}

}  // namespace tavel::intake
