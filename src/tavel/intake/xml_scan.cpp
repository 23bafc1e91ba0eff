/*
 * Splits XML pieces into text and markup in one buffer and reports them as events. feed drops what
 * was consumed, checks the characters of the new piece, appends it, then calls scan_markup or
 * scan_text at pos_ until one returns false because its token is incomplete; that token stays and
 * is scanned again from its start on the next feed. open_ holds the names of elements not yet
 * closed, against which end tags are matched. The last call must have final set, since only then
 * are unclosed tokens, unclosed elements and a missing root reported.
 */
#include "tavel/intake/xml_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tavel/util/unicode.hpp"

namespace tavel::intake::xml {
namespace {

// Text without markup is handed on in pieces once this much has gathered; a
// single tag, comment or CDATA section longer than the cap is refused, so a
// hostile part cannot make the buffer grow without bound.
constexpr std::size_t TEXT_PIECE = std::size_t{1} << 20;
constexpr std::size_t MAX_TOKEN = std::size_t{16} << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ends_name(char c) { return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<'; }

std::string_view local(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// XML 1.0 leaves out surrogates, U+FFFE, U+FFFF and most control characters. Refusing &#0; here
// also keeps zero bytes out of the null-terminated attribute values.
bool is_xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

// An empty head gives true. Otherwise the first character after a byte order mark must be '<', so
// leading space gives false; a declared encoding whose closing quote lies beyond head gives false
// as well.
bool is_plain_utf8(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  if (head.empty()) return true;
  if (head.front() != '<') return false;  // a UTF-16 or UTF-32 byte order or layout
  if (head.substr(0, 5) != "<?xml") return true;
  const auto decl = head.substr(0, head.find("?>"));
  const auto at = decl.find("encoding");
  if (at == std::string_view::npos) return true;
  const auto quote = decl.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return false;
  const auto close = decl.find(decl[quote], quote + 1);
  if (close == std::string_view::npos) return false;
  std::string name(decl.substr(quote + 1, close - quote - 1));
  for (auto& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name == "utf-8" || name == "utf8";
}

void Scanner::fail(const std::string& what, std::size_t at) const {
  throw SyntaxError(what + " at byte " + std::to_string(consumed_ + at));
}

// UTF-8 well-formed (no overlong forms, surrogates or code points past
// U+10FFFF) and no control characters that XML forbids.
void Scanner::check_characters(std::string_view data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Eight bytes at a time while they are all printable ASCII (no byte with
    // its high bit set, none below 0x20), which is most of a part.
    if (utf8_due_ == 0) {
      constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
      constexpr std::uint64_t SPACES = 0x2020202020202020ULL;
      while (i + 8 <= data.size()) {
        std::uint64_t w = 0;
        std::memcpy(&w, data.data() + i, 8);
        // A byte below 0x20 borrows in the subtraction and sets a high bit; a byte of 0x80 or more
        // has it set in w itself. Tabs and line ends stop the fast loop too, are let through
        // below, and then it is tried again.
        if (((w | (w - SPACES)) & HIGH) != 0) break;
        i += 8;
      }
      if (i >= data.size()) break;
    }
    const auto b = static_cast<unsigned char>(data[i]);
    if (utf8_due_ > 0) {
      // buffer_ does not yet hold data and pos_ is 0 here, so the bad byte lies i past the end of
      // the buffer.
      if (b < utf8_low_ || b > utf8_high_) fail("invalid UTF-8", buffer_.size() - pos_ + i);
      // Only the first continuation byte can have a narrower range, so the default returns after
      // it.
      utf8_low_ = 0x80;
      utf8_high_ = 0xBF;
      --utf8_due_;
      continue;
    }
    if (b >= 0x20 && b < 0x80) continue;
    if (b < 0x20) {
      if (b == '\t' || b == '\n' || b == '\r') continue;
      fail("control character", buffer_.size() - pos_ + i);
    }
    // 0xC0 and 0xC1 could only start overlong forms and 0xF5 upwards would pass U+10FFFF, so they
    // fall to the last branch. E2 82 AC takes utf8_due_ to 2, then 1, then 0, and a piece may end
    // between these bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      utf8_due_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      utf8_due_ = 2;
      // After 0xE0 a byte under 0xA0 would be overlong; after 0xED one above 0x9F would make a
      // surrogate.
      if (b == 0xE0) utf8_low_ = 0xA0;
      if (b == 0xED) utf8_high_ = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      utf8_due_ = 3;
      if (b == 0xF0) utf8_low_ = 0x90;
      if (b == 0xF4) utf8_high_ = 0x8F;
    } else {
      fail("invalid UTF-8", buffer_.size() - pos_ + i);
    }
  }
}

void Scanner::feed(std::string_view data, bool final) {
  // Keep only the unfinished token of the last piece.
  consumed_ += pos_;
  // If 990 of 1000 bytes were consumed, consumed_ has grown by 990 and ten bytes stay.
  buffer_.erase(0, pos_);
  pos_ = 0;
  // Checked before appending, so no event is raised from a piece that has a forbidden character
  // anywhere in it.
  check_characters(data);
  buffer_.append(data);
  if (final && utf8_due_ > 0) fail("invalid UTF-8", buffer_.size());
  if (!started_) {
    // A byte order mark, perhaps cut between pieces, is no text.
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (!final && buffer_.size() < BOM.size() && BOM.substr(0, buffer_.size()) == buffer_) return;
    started_ = true;
    if (std::string_view(buffer_).substr(0, BOM.size()) == BOM) pos_ = BOM.size();
  }

  for (;;) {
    if (pos_ >= buffer_.size()) break;
    const bool complete = buffer_[pos_] == '<' ? scan_markup() : scan_text(final);
    if (!complete) break;
  }
  if (buffer_.size() - pos_ > MAX_TOKEN)
    fail("token longer than " + std::to_string(MAX_TOKEN >> 20) + " MB", pos_);
  if (!final) return;
  if (pos_ < buffer_.size()) fail("unclosed token", pos_);
  if (!root_seen_) fail("no element found", pos_);
  if (!open_.empty()) fail("unclosed element <" + open_.back() + ">", pos_);
}

bool Scanner::scan_text(bool final) {
  auto lt = buffer_.find('<', pos_);
  if (lt == std::string::npos) {
    if (!final && buffer_.size() - pos_ < TEXT_PIECE) return false;
    // A long stretch of text: hand on what lies before a reference that may
    // still be cut off.
    lt = final ? buffer_.size() : buffer_.rfind('&');
    // An '&' before pos_ belongs to what was already read, and with none at all the whole stretch
    // can go.
    if (lt == std::string::npos || lt < pos_) lt = buffer_.size();
    if (lt == pos_) return false;
  }
  const std::string_view raw(buffer_.data() + pos_, lt - pos_);
  // Outside the root only whitespace is allowed, and it raises no event.
  if (open_.empty()) {
    if (!std::all_of(raw.begin(), raw.end(), is_space)) fail("text outside the root element", pos_);
  } else {
    text_.clear();
    decode(raw, text_);
    events_.text(text_);
  }
  pos_ = lt;
  return true;
}

bool Scanner::scan_markup() {
  const std::string_view rest(buffer_.data() + pos_, buffer_.size() - pos_);
  const auto skip_to = [&](std::string_view close, std::size_t from) {
    const auto at = rest.find(close, from);
    if (at == std::string_view::npos) return false;
    pos_ += at + close.size();
    return true;
  };
  if (rest.size() < 2) return false;
  if (rest[1] == '/') return scan_end_tag();
  // Processing instructions, the XML declaration included, are passed over without an event.
  if (rest[1] == '?') return skip_to("?>", 2);
  if (rest[1] != '!') return scan_start_tag();
  // "<!": a comment, CDATA or a declaration; decide once enough has arrived.
  constexpr std::string_view COMMENT = "<!--";
  constexpr std::string_view CDATA = "<![CDATA[";
  if (rest.substr(0, COMMENT.size()) == COMMENT) return skip_to("-->", COMMENT.size());
  if (rest.substr(0, CDATA.size()) == CDATA) {
    const auto close = rest.find("]]>", CDATA.size());
    if (close == std::string_view::npos) return false;
    if (open_.empty()) fail("CDATA outside the root element", pos_);
    // CDATA goes out as it stands, without decode, since '&' has no special meaning in it.
    events_.text(rest.substr(CDATA.size(), close - CDATA.size()));
    pos_ += close + 3;
    return true;
  }
  // "<!-" or "<![CD" may still become a comment or CDATA, so it waits for more; "<!D" cannot and
  // is refused at once.
  if (COMMENT.substr(0, rest.size()) == rest || CDATA.substr(0, rest.size()) == rest) return false;
  fail("document type declarations are not accepted", pos_);
}

bool Scanner::scan_end_tag() {
  const auto gt = buffer_.find('>', pos_);
  if (gt == std::string::npos) return false;
  std::string_view name(buffer_.data() + pos_ + 2, gt - pos_ - 2);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  if (open_.empty() || name != open_.back()) fail("mismatched end tag </" + std::string(name) + ">", pos_);
  // The name is moved out first so that the view local returns stays valid after pop_back.
  const std::string closed = std::move(open_.back());
  open_.pop_back();
  pos_ = gt + 1;
  events_.end(local(closed));
  return true;
}

// Tries the whole tag each time: running out of bytes returns false before pos_, open_ or the
// events are touched, so the next feed can start over from the '<'.
bool Scanner::scan_start_tag() {
  const std::size_t size = buffer_.size();
  std::size_t i = pos_ + 1;
  while (i < size && !ends_name(buffer_[i])) ++i;
  if (i >= size) return false;
  const std::size_t name_end = i;
  if (name_end == pos_ + 1) fail("element without a name", pos_);
  attr_store_.clear();
  attr_offsets_.clear();
  bool empty = false;
  for (;;) {
    while (i < size && is_space(buffer_[i])) ++i;
    if (i >= size) return false;
    if (buffer_[i] == '>') break;
    if (buffer_[i] == '/') {
      if (i + 1 >= size) return false;
      if (buffer_[i + 1] != '>') fail("'/' inside a tag", i);
      empty = true;
      ++i;
      break;
    }
    // a="1"b="2" stops here, as the second name directly follows a quote.
    if (!is_space(buffer_[i - 1]) && i != name_end) fail("attributes not apart", i);
    const std::size_t attr_start = i;
    while (i < size && !ends_name(buffer_[i])) ++i;
    if (i >= size) return false;
    if (i == attr_start) fail("attribute without a name", i);
    const std::string_view attr_name(buffer_.data() + attr_start, i - attr_start);
    while (i < size && is_space(buffer_[i])) ++i;
    if (i >= size) return false;
    if (buffer_[i] != '=') fail("attribute without a value", i);
    ++i;
    while (i < size && is_space(buffer_[i])) ++i;
    if (i >= size) return false;
    const char quote = buffer_[i];
    if (quote != '"' && quote != '\'') fail("attribute value without quotes", i);
    const auto close = buffer_.find(quote, i + 1);
    if (close == std::string::npos) return false;
    const std::string_view raw(buffer_.data() + i + 1, close - i - 1);
    if (raw.find('<') != std::string_view::npos) fail("'<' in an attribute value", i);
    // Offsets rather than pointers, because attr_store_ may move as it grows. r="A1" s="3" is
    // stored as r, A1, s, 3 with a zero byte after each, giving offsets 0, 2, 5 and 7.
    attr_offsets_.push_back(attr_store_.size());
    attr_store_.append(attr_name);
    attr_store_.push_back('\0');
    attr_offsets_.push_back(attr_store_.size());
    decode(raw, attr_store_);
    attr_store_.push_back('\0');
    i = close + 1;
  }
  if (open_.empty() && root_seen_) fail("a second root element", pos_);
  root_seen_ = true;
  attrs_.clear();
  for (const auto offset : attr_offsets_) attrs_.push_back(attr_store_.data() + offset);
  attrs_.push_back(nullptr);
  const std::string_view name(buffer_.data() + pos_ + 1, name_end - pos_ - 1);
  pos_ = i + 1;
  // The events may not keep views into the buffer, which the next piece moves.
  open_.emplace_back(name);
  events_.start(local(open_.back()), attrs_.data());
  // An empty element gives a start and an end, just like a pair of tags.
  if (empty) {
    const std::string closed = std::move(open_.back());
    open_.pop_back();
    events_.end(local(closed));
  }
  return true;
}

void Scanner::decode(std::string_view raw, std::string& out) const {
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      return;
    }
    out.append(raw.substr(i, amp - i));
    const auto semi = raw.find(';', amp);
    // The longest accepted reference has 11 characters between '&' and ';'. Without the limit a
    // stray '&' would pair up with a far-off ';'.
    if (semi == std::string_view::npos || semi - amp > 12) fail("'&' without a reference", pos_);
    const auto ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "lt") {
      out += '<';
    } else if (ref == "gt") {
      out += '>';
    } else if (ref == "amp") {
      out += '&';
    } else if (ref == "quot") {
      out += '"';
    } else if (ref == "apos") {
      out += '\'';
    } else if (ref.size() >= 2 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const auto digits = ref.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      for (const char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        // Testing cp before each step keeps it from overflowing, as 0x10FFFF * 16 + 15 still fits
        // 32 bits. For "#x41" it goes to 4, then to 65.
        if (d < 0 || cp > 0x10FFFF) fail("bad character reference &" + std::string(ref) + ";", pos_);
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      }
      if (digits.empty() || !is_xml_char(cp))
        fail("bad character reference &" + std::string(ref) + ";", pos_);
      out += util::encode_utf8(static_cast<char32_t>(cp));
    } else {
      fail("undefined entity &" + std::string(ref) + ";", pos_);
    }
    i = semi + 1;
  }
}

}  // namespace tavel::intake::xml
