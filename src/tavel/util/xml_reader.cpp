#include "tavel/util/xml_reader.hpp"

#include <expat.h>

#include <climits>
#include <new>

namespace tavel::util::xml {

// expat calls back into C; an exception must not cross it, so the first one
// is kept, the parser stopped, and the exception thrown again once
// XML_Parse has returned.
struct Reader::Callbacks {
  template <typename F>
  static void guarded(void* data, F&& f) {
    auto& reader = *static_cast<Reader*>(data);
    if (reader.failure_) return;
    try {
      f(reader);
    } catch (...) {
      reader.failure_ = std::current_exception();
      XML_StopParser(reader.parser_, XML_FALSE);
    }
  }
  static std::string_view local(const Reader& reader, const XML_Char* name) {
    const std::string_view s(name);
    const auto pos = s.rfind(reader.separator_);
    return pos == std::string_view::npos ? s : s.substr(pos + 1);
  }
  static void on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
    guarded(data, [&](Reader& r) {
      if (++r.depth_ > MAX_DEPTH) r.fail("elements nested deeper than " + std::to_string(MAX_DEPTH));
      ++r.seen_;
      r.events_.start(local(r, name), attrs);
    });
  }
  static void on_end(void* data, const XML_Char* name) {
    guarded(data, [&](Reader& r) {
      --r.depth_;
      ++r.seen_;
      r.events_.end(local(r, name));
    });
  }
  static void on_text(void* data, const XML_Char* s, int len) {
    guarded(data, [&](Reader& r) {
      ++r.seen_;
      r.events_.text(std::string_view(s, static_cast<std::size_t>(len)));
    });
  }
  static void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    guarded(data, [](Reader& r) { r.fail("a document type declaration"); });
  }
};

Reader::Reader(Events& events, bool namespaces)
    : events_(events), separator_(namespaces ? NAMESPACE_SEPARATOR : ':') {
  parser_ = namespaces ? XML_ParserCreateNS(nullptr, NAMESPACE_SEPARATOR) : XML_ParserCreate(nullptr);
  if (!parser_) throw std::bad_alloc();
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &Callbacks::on_start, &Callbacks::on_end);
  XML_SetCharacterDataHandler(parser_, &Callbacks::on_text);
  XML_SetStartDoctypeDeclHandler(parser_, &Callbacks::on_doctype);
}

Reader::~Reader() { XML_ParserFree(parser_); }

void Reader::fail(const std::string& what) const {
  throw SyntaxError(what + " (line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ")");
}

void Reader::feed(std::string_view piece, bool final) {
  if (pending_.empty() && (final || piece.size() >= stalled_)) return parse(piece, final);
  pending_.append(piece);
  if (!final && pending_.size() < stalled_) return;
  const std::string gathered = std::move(pending_);
  pending_.clear();
  parse(gathered, final);
}

void Reader::parse(std::string_view data, bool final) {
  if (data.size() > static_cast<std::size_t>(INT_MAX)) fail("a piece larger than 2 GB");
  const std::size_t before = seen_;
  if (XML_Parse(parser_, data.data(), static_cast<int>(data.size()), final ? XML_TRUE : XML_FALSE) ==
      XML_STATUS_ERROR) {
    if (failure_) std::rethrow_exception(failure_);
    fail(XML_ErrorString(XML_GetErrorCode(parser_)));
  }
  stalled_ = seen_ == before ? stalled_ + data.size() : 0;
  if (stalled_ > MAX_TOKEN) {
    fail("more than " + std::to_string(MAX_TOKEN >> 20) + " MB without an element or text");
  }
}

}  // namespace tavel::util::xml
