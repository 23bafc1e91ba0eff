// A streaming reader for the XML parts of a workbook, written for their
// plain form: UTF-8 text, elements, attributes, the five predefined entities
// and character references, comments, processing instructions and CDATA. It
// checks what makes a part well-formed (nesting, one root element, valid
// UTF-8 and XML characters, complete tokens) and refuses document type
// declarations, so no entity can expand. Several times faster than a general
// parser on a large worksheet, since it neither hashes names nor copies them.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavel::intake::xml {

// What the reader found wrong with the XML, with the byte offset.
class SyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Events {
 public:
  virtual ~Events() = default;
  // `name` without its prefix; `attrs` alternates names (as written, prefix
  // included) and decoded values, ending with nullptr.
  virtual void start(std::string_view name, const char** attrs) = 0;
  virtual void end(std::string_view name) = 0;
  // Decoded character data, possibly in several pieces.
  virtual void text(std::string_view) {}
};

// True when `head`, the first bytes of a part, is UTF-8 as this reader takes
// it: no UTF-16 or UTF-32 byte order and no other encoding declared.
bool is_plain_utf8(std::string_view head);

class Scanner {
 public:
  explicit Scanner(Events& events) : events_(events) {}

  // Reads the next piece of the part; `final` after the last. Throws
  // SyntaxError, and whatever the events throw.
  void feed(std::string_view data, bool final);

 private:
  void check_characters(std::string_view data);
  // Each returns false when the token is not complete in the buffer yet.
  bool scan_text(bool final);
  bool scan_markup();
  bool scan_start_tag();
  bool scan_end_tag();
  void decode(std::string_view raw, std::string& out) const;
  [[noreturn]] void fail(const std::string& what, std::size_t at) const;

  Events& events_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t consumed_ = 0;  // bytes of the part before buffer_
  std::vector<std::string> open_;
  bool root_seen_ = false;
  bool started_ = false;
  // UTF-8 check carried across pieces: continuation bytes still due, and the
  // range the next one must fall in.
  int utf8_due_ = 0;
  unsigned char utf8_low_ = 0x80, utf8_high_ = 0xBF;
  std::string text_;
  std::string attr_store_;
  std::vector<std::size_t> attr_offsets_;
  std::vector<const char*> attrs_;
};

}  // namespace tavel::intake::xml
