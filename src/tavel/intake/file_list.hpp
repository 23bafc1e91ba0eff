// A list of file paths kept compactly: each folder's path once, each file
// as its folder and its name in one block of text. A scan of a large shoot
// finds some 100,000 files; held this way they cost no allocation each and
// a few bytes beyond their names, and a full path, or a
// std::filesystem::path (which splits its text into components), is built
// only where one is used.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tavel::intake {

class FileList {
 public:
  FileList() = default;
  FileList(std::initializer_list<std::filesystem::path> paths);
  explicit FileList(const std::vector<std::filesystem::path>& paths);

  void push_back(std::string_view path);
  // Adds the path `folder` + `name`, where `folder` is empty or ends with
  // "/"; a run of files in one folder stores that folder once.
  void push_back(std::string_view folder, std::string_view name);
  void clear();

  std::size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }
  std::string text(std::size_t i) const;
  std::string_view name(std::size_t i) const;
  std::filesystem::path operator[](std::size_t i) const { return std::filesystem::path(text(i)); }
  std::vector<std::filesystem::path> paths() const;

  // Walks the paths, building each as it is reached.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::filesystem::path;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::filesystem::path;

    const_iterator() = default;
    const_iterator(const FileList* list, std::size_t i) : list_(list), i_(i) {}
    std::filesystem::path operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }

   private:
    const FileList* list_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  friend bool operator==(const FileList& a, const FileList& b);
  friend bool operator==(const FileList& list, const std::vector<std::filesystem::path>& paths);

 private:
  struct File {
    std::size_t folder;  // index into folders_
    std::size_t name;    // offset of the name in names_
    std::size_t length;
  };
  std::vector<std::string> folders_;  // each empty or ending with "/"
  std::string names_;
  std::vector<File> files_;
};

}  // namespace tavel::intake
