// Streams XML from outside (a workbook's parts as they come out of the
// archive, a recorder file's iXML chunk) through expat, fed piece by piece.
// Bounds what a hostile document can cost: no document type (so no entity
// can expand), elements nested at most MAX_DEPTH deep, and at most MAX_TOKEN
// bytes without an element or text (a tag, comment or declaration that
// long). expat scans a token cut between pieces again from its start on every
// piece, so while one token is still open the pieces are gathered until they
// at least double what it has seen: a long token costs linear time.
#pragma once

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

struct XML_ParserStruct;  // expat's parser, kept out of this header

namespace tavel::util::xml {

// Deeper than any document we read is written (a spreadsheet's parts stay
// under twenty levels).
constexpr int MAX_DEPTH = 256;
constexpr std::size_t MAX_TOKEN = std::size_t{16} << 20;

// With namespaces, names arrive as "namespace-uri" NAMESPACE_SEPARATOR "local"
// (or "local" alone when unqualified).
constexpr char NAMESPACE_SEPARATOR = '\x01';

// What the parser found wrong with the XML, with the line.
class SyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Events {
 public:
  virtual ~Events() = default;
  // `name` without its prefix or namespace; `attrs` alternates names (as
  // written, or namespace-qualified when reading with namespaces) and
  // values, ending with nullptr.
  virtual void start(std::string_view name, const char** attrs) = 0;
  virtual void end(std::string_view name) = 0;
  // Character data, line ends normalised, possibly in several pieces.
  virtual void text(std::string_view) {}
};

class Reader {
 public:
  Reader(Events& events, bool namespaces);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the next piece of the document; `final` after the last. Throws
  // SyntaxError, and whatever the events throw.
  void feed(std::string_view piece, bool final);

 private:
  struct Callbacks;
  void parse(std::string_view data, bool final);
  [[noreturn]] void fail(const std::string& what) const;

  Events& events_;
  XML_ParserStruct* parser_ = nullptr;
  char separator_;
  int depth_ = 0;
  std::size_t seen_ = 0;     // events so far; a parse that adds none is stalled in one token
  std::size_t stalled_ = 0;  // bytes parsed since the last event
  std::string pending_;      // pieces gathered while stalled
  std::exception_ptr failure_;
};

}  // namespace tavel::util::xml
