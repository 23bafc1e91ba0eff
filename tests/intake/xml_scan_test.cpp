/*
 * Checks Scanner through the events it raises, which Trace flattens to one string for comparison.
 * Accepted and malformed documents are fed both whole and one byte at a time, and both readings
 * must agree. Input comes as feeds with false and a last feed with true, then a flush of the
 * trace. The remaining tests cover handler exceptions, long text, an endless tag, and
 * is_plain_utf8, which judges the beginning of a document by its byte order mark and declared
 * encoding.
 */
#include "tavel/intake/xml_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavel::intake::xml {
namespace {

// The events as one line of text: <name a=v ...> for a start, </name> for an
// end, [text] for each run of text joined.
class Trace : public Events {
 public:
  std::string out;
  // Flushing first keeps text ahead of the tag that follows it. The attribute array holds name,
  // value, name, value and then a null pointer in a name slot, which ends the loop.
  void start(std::string_view name, const char** attrs) override {
    flush();
    out += "<" + std::string(name);
    for (int i = 0; attrs[i]; i += 2) out += " " + std::string(attrs[i]) + "=" + attrs[i + 1];
    out += ">";
  }
  void end(std::string_view name) override {
    flush();
    out += "</" + std::string(name) + ">";
  }
  // Appends instead of writing out, since the scanner is free to split one run of text over
  // several calls.
  void text(std::string_view s) override { text_ += s; }
  std::size_t text_held() const { return text_.size(); }
  // With no text held the output stays as it is, so an empty element shows no brackets.
  void flush() {
    if (!text_.empty()) out += "[" + text_ + "]";
    text_.clear();
  }

 private:
  std::string text_;
};

// Text behind the last tag would stay in the trace unseen without the flush after the feed.
std::string scan_whole(std::string_view doc) {
  Trace trace;
  Scanner scanner(trace);
  scanner.feed(doc, true);
  trace.flush();
  return trace.out;
}

// The same document fed one byte at a time, so every token is cut.
std::string scan_bytewise(std::string_view doc) {
  Trace trace;
  Scanner scanner(trace);
  // The one-byte view refers to the loop variable, so the scanner must have taken over what it
  // needs from it when feed returns.
  for (const char c : doc) scanner.feed(std::string_view(&c, 1), false);
  // Marks the end without adding bytes. Unclosed elements and a UTF-8 sequence cut at the end can
  // be refused now, when nothing more can complete them.
  scanner.feed({}, true);
  trace.flush();
  return trace.out;
}

// The x: prefix goes from element names but stays in the attribute xmlns:x. CDATA passes
// undecoded, so its "&amp;" stays five characters, while "&amp;amp;" in plain text is decoded once
// to the same five. A ">" inside a quoted value or in text does not end anything.
TEST(XmlScan, ReportsElementsAttributesAndDecodedText) {
  const struct {
    const char* doc;
    const char* events;
  } cases[] = {
      {"<a/>", "<a></a>"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>x</a>\n", "<a>[x]</a>"},
      {"<x:row r=\"2\" spans='1:7' xmlns:x=\"u\"><x:c r = \"A2\" t=\"s\"><x:v>0</x:v></x:c></x:row>",
       "<row r=2 spans=1:7 xmlns:x=u><c r=A2 t=s><v>[0]</v></c></row>"},
      {"<t a=\"&lt;&amp;&gt;&quot;&apos;\">&#x41;&#66;&#x3042;&#x1F600;&amp;amp;</t>",
       "<t a=<&>\"'>[AB\xE3\x81\x82\xF0\x9F\x98\x80&amp;]</t>"},
      {"<t><!-- <b> --><?pi x?><![CDATA[<b>&amp;]]></t>", "<t>[<b>&amp;]</t>"},
      {"<a>\xE6\x89\x8B\xE5\x89\x8D a>b</a >", "<a>[\xE6\x89\x8B\xE5\x89\x8D a>b]</a>"},
      {"<a b=\"x>y\"\n/>", "<a b=x>y></a>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_whole(c.doc), c.events) << c.doc;
    EXPECT_EQ(scan_bytewise(c.doc), c.events) << c.doc;
  }
}

TEST(XmlScan, RefusesWhatIsNotWellFormed) {
  const struct {
    const char* name;
    // Holds its own length, which the NUL case needs: its 8 bytes would shrink to "<a>" as a C
    // string, and the test would then refuse it for the wrong reason.
    std::string doc;
  } cases[] = {
      {"empty", ""},
      {"only a declaration", "<?xml version=\"1.0\"?>"},
      {"unclosed element", "<a><b></b>"},
      {"unclosed tag", "<a><b"},
      {"mismatched end tag", "<a><b></a></b>"},
      {"end tag without a start", "</a>"},
      {"two roots", "<a/><b/>"},
      {"text outside the root", "<a/>x"},
      {"document type", "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>"},
      {"undefined entity", "<a>&x;</a>"},
      {"bare ampersand", "<a>a & b</a>"},
      {"reference to NUL", "<a>&#0;</a>"},
      {"reference to a surrogate", "<a>&#xD800;</a>"},
      {"reference past Unicode", "<a>&#x110000;</a>"},
      {"reference to a control character", "<a b=\"&#1;\"/>"},
      {"control character", std::string("<a>\x01</a>")},
      {"NUL byte", std::string("<a>\0</a>", 8)},
      {"overlong UTF-8", "<a>\xC0\xAF</a>"},
      {"UTF-8 surrogate", "<a>\xED\xA0\x80</a>"},
      {"cut UTF-8", "<a>\xE3\x81</a>"},
      {"UTF-8 cut at the end", "<a/>\xE3"},
      {"stray continuation byte", "<a>\x80</a>"},
      {"attribute without quotes", "<a b=c/>"},
      {"attribute without a value", "<a b/>"},
      {"attributes run together", "<a b=\"1\"c=\"2\"/>"},
      {"'<' in an attribute", "<a b=\"<\"/>"},
      {"element without a name", "<>x</>"},
      {"CDATA outside the root", "<![CDATA[x]]><a/>"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(scan_whole(c.doc), SyntaxError) << c.name;
    // The constructor, the feeds and the closing feed all run inside the macro, so it does not
    // matter at which byte the error is noticed.
    EXPECT_THROW(scan_bytewise(c.doc), SyntaxError) << c.name;
  }
}

// The handler's own exception must reach the caller of feed with its type kept, distinct from
// SyntaxError.
TEST(XmlScan, ErrorsFromTheEventsComeThrough) {
  struct Refuse : Events {
    void start(std::string_view, const char**) override { throw std::length_error("refused"); }
    void end(std::string_view) override {}
  } refuse;
  Scanner scanner(refuse);
  EXPECT_THROW(scanner.feed("<a/>", true), std::length_error);
}

TEST(XmlScan, LongTextComesInPiecesAndAnOverlongTagIsRefused) {
  // 3 MB of text arrives in 64 KB pieces without ever closing; it is handed
  // on as it comes instead of gathering, and a reference cut between pieces
  // still decodes.
  Trace trace;
  Scanner scanner(trace);
  scanner.feed("<a>", false);
  // 65532 x and the 4 bytes "&amp" fill 65536 bytes. The ";" that opens the next piece completes
  // the reference, so all 47 joins between pieces fall inside one.
  const std::string piece = std::string(65536 - 4, 'x') + "&amp";
  for (int i = 0; i < 48; ++i) scanner.feed(i == 0 ? piece : ";" + piece.substr(1), false);
  // The root is still open here. More than 2 MiB held in the trace shows that the scanner passes
  // text on without waiting for the next tag.
  EXPECT_GT(trace.text_held(), std::size_t{2} << 20);
  scanner.feed(";</a>", true);
  trace.flush();
  // 65532 x, then 47 times a decoded "&" and 65531 x, then the last "&".
  EXPECT_EQ(trace.out.size(), std::string("<a>[]</a>").size() + 48 * (65536 - 4) + 48 - 47);

  Trace tag;
  Scanner long_tag(tag);
  long_tag.feed("<a b=\"", false);
  // Twenty chunks of 1 MiB go into one attribute value that never closes, so the test passes as
  // long as the scanner's limit for a tag lies below about 20 MiB.
  const std::string chunk(1 << 20, 'x');
  EXPECT_THROW(
      {
        for (int i = 0; i < 20; ++i) long_tag.feed(chunk, false);
      },
      SyntaxError);
}

// Plain means that no byte order mark or declaration says otherwise: an empty head, a missing
// declaration and a declaration without an encoding all count, as does "utf-8" in either case and
// either kind of quote. UTF-16 is refused with its mark (FF FE) and also without one, where the
// big-endian "<?" begins with a NUL.
TEST(XmlScan, PlainUtf8IsWhatTheScannerTakes) {
  const struct {
    // A std::string because the two UTF-16 heads contain NULs and need their lengths of 6 and 4
    // bytes.
    std::string head;
    bool plain;
  } cases[] = {
      {"", true},
      {"<a/>", true},
      {"\xEF\xBB\xBF<a/>", true},
      {"<?xml version=\"1.0\"?><a/>", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", true},
      {"<?xml version='1.0' encoding='utf-8'?>", true},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", false},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", false},
      {std::string("\xFF\xFE<\0?\0", 6), false},
      {std::string("\0<\0?", 4), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_utf8(c.head), c.plain) << c.head;
}

}  // namespace
}  // namespace tavel::intake::xml
