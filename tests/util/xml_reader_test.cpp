/*
 * These tests drive a streaming XML reader and compare what it reports with a one-line trace of
 * the events. A document goes in through feed, in one or many pieces, the last one marked as
 * final; the reader calls back for starts, ends and text. Most documents are read both whole and
 * byte by byte, since the place of the cuts must not change the outcome. The rest covers refusals,
 * errors thrown by the callbacks, namespaces, other encodings and the caps on depth and token
 * size.
 */
#include "tavel/util/xml_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavel::util::xml {
namespace {

// The events as one line of text: <name a=v ...> for a start, </name> for an
// end, [text] for each run of text joined.
class Trace : public Events {
 public:
  std::string out;
  void start(std::string_view name, const char** attrs) override {
    // Text gathered so far belongs before this tag, so it is written out first.
    flush();
    out += "<" + std::string(name);
    // The array alternates names and values and ends with a null pointer, hence the step of two.
    for (int i = 0; attrs[i]; i += 2) out += " " + std::string(attrs[i]) + "=" + attrs[i + 1];
    out += ">";
  }
  void end(std::string_view name) override {
    flush();
    out += "</" + std::string(name) + ">";
  }
  // Only gathers, because one run of text may arrive in several calls. Joining them makes the
  // trace independent of how the reader splits it.
  void text(std::string_view s) override { text_ += s; }
  // Shows how much text has been handed over before any tag closes it.
  std::size_t text_held() const { return text_.size(); }
  void flush() {
    if (!text_.empty()) out += "[" + text_ + "]";
    text_.clear();
  }

 private:
  std::string text_;
};

std::string read_whole(std::string_view doc, bool namespaces = false) {
  Trace trace;
  Reader reader(trace, namespaces);
  reader.feed(doc, true);
  trace.flush();
  return trace.out;
}

// The same document fed one byte at a time, so every token is cut.
std::string read_bytewise(std::string_view doc) {
  // Feeding single bytes puts a cut inside each tag, reference and multi-byte letter.
  Trace trace;
  Reader reader(trace, false);
  for (const char c : doc) reader.feed(std::string_view(&c, 1), false);
  // The empty final piece tells the reader that the document is over; only then can an element
  // left open be known as an error.
  reader.feed({}, true);
  trace.flush();
  return trace.out;
}

// Element names lose their prefix while attributes keep theirs, so x:row is reported as row but
// xmlns:x stays. References are decoded once: "&amp;amp;" gives "&amp;". Line ends of \r\n or \r
// become \n.
TEST(XmlReader, ReportsElementsAttributesAndDecodedText) {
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
      {"<a>x\r\ny\rz</a>", "<a>[x\ny\nz]</a>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_whole(c.doc), c.events) << c.doc;
    EXPECT_EQ(read_bytewise(c.doc), c.events) << c.doc;
  }
}

// The document type case is well-formed XML and is refused all the same. The NUL case passes its
// length, 8 bytes, since the string would otherwise end after "<a>".
TEST(XmlReader, RefusesWhatIsNotWellFormed) {
  const struct {
    const char* name;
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
      {"duplicate attribute", "<a b=\"1\" b=\"2\"/>"},
      {"name starting with a digit", "<1a/>"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(read_whole(c.doc), SyntaxError) << c.name;
    // Some faults show only at the final empty piece here, such as the unclosed element, so the
    // throw may come from either call to feed.
    EXPECT_THROW(read_bytewise(c.doc), SyntaxError) << c.name;
  }
}

// An exception thrown inside a callback must leave feed with its own type, not as a SyntaxError.
TEST(XmlReader, ErrorsFromTheEventsComeThrough) {
  struct Refuse : Events {
    void start(std::string_view, const char**) override { throw std::length_error("refused"); }
    void end(std::string_view) override {}
  } refuse;
  Reader reader(refuse, false);
  EXPECT_THROW(reader.feed("<a/>", true), std::length_error);
}

// With namespaces on, a prefixed attribute is reported as its URI, a \x01 byte and the local name,
// and the xmlns declarations vanish. The plain attribute "name" stays as it is, and element names
// are local either way.
TEST(XmlReader, NamespacesQualifyAttributesWhenAsked) {
  const std::string doc = "<w xmlns='u' xmlns:r='rel'><sheet name='S' r:id='rId1'/></w>";
  EXPECT_EQ(read_whole(doc, true), "<w><sheet name=S rel\x01id=rId1></sheet></w>");
  EXPECT_EQ(read_whole(doc, false), "<w xmlns=u xmlns:r=rel><sheet name=S r:id=rId1></sheet></w>");
}

TEST(XmlReader, OtherEncodingsAreDecodedToUtf8) {
  EXPECT_EQ(read_whole("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>caf\xE9</t>"),
            "<t>[caf\xC3\xA9]</t>");
  // Little-endian UTF-16 after its byte order mark: 42 30 is U+3042, which is E3 81 82 in UTF-8.
  // The length of 18 is needed because of the NUL bytes.
  const std::string utf16("\xFF\xFE<\0t\0>\0\x42\x30<\0/\0t\0>\0", 18);
  EXPECT_EQ(read_whole(utf16), "<t>[\xE3\x81\x82]</t>");
}

TEST(XmlReader, NestingIsCappedAtItsDepth) {
  auto nested = [](int depth) {
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += "<a>";
    for (int i = 0; i < depth; ++i) doc += "</a>";
    return doc;
  };
  EXPECT_NO_THROW(read_whole(nested(MAX_DEPTH)));
  // The cap itself is allowed; one level more is refused.
  EXPECT_THROW(read_whole(nested(MAX_DEPTH + 1)), SyntaxError);
  // Siblings do not add up: depth is what is open at once.
  std::string wide = "<a>";
  // No more than three elements are open at once here, though there are over four times MAX_DEPTH
  // in all.
  for (int i = 0; i < 2 * MAX_DEPTH; ++i) wide += "<b><c/></b>";
  EXPECT_NO_THROW(read_whole(wide + "</a>"));
}

TEST(XmlReader, LongTextComesInPiecesAndAnOverlongTokenIsRefused) {
  // 3 MB of text arrives in 64 KB pieces without ever closing; it is handed
  // on as it comes instead of gathering, and a reference cut between pieces
  // still decodes.
  Trace trace;
  Reader reader(trace, false);
  reader.feed("<a>", false);
  // 65532 x and "&amp" without its semicolon make exactly 65536 bytes. Each later piece puts ";"
  // in place of its first x, which completes the reference cut off before it.
  const std::string piece = std::string(65536 - 4, 'x') + "&amp";
  for (int i = 0; i < 48; ++i) reader.feed(i == 0 ? piece : ";" + piece.substr(1), false);
  // Checked before the end tag is fed: about 3 MB has gone in, so more than 2 MB must already have
  // come out.
  EXPECT_GT(trace.text_held(), std::size_t{2} << 20);
  reader.feed(";</a>", true);
  trace.flush();
  // 65532 x, then 47 times a decoded "&" and 65531 x, then the last "&".
  EXPECT_EQ(trace.out.size(), std::string("<a>[]</a>").size() + 48 * (65536 - 4) + 48 - 47);

  // A tag cut across many pieces is read whole, up to the cap...
  Trace tag;
  Reader long_tag(tag, false);
  long_tag.feed("<a b=\"", false);
  const std::string chunk(64 * 1024, 'x');
  for (std::size_t fed = 0; fed < MAX_TOKEN / 2; fed += chunk.size()) long_tag.feed(chunk, false);
  long_tag.feed("\"/>", true);
  // The whole value must arrive once, with nothing lost or repeated where the pieces join.
  EXPECT_EQ(tag.out.size(), std::string("<a b=></a>").size() + MAX_TOKEN / 2);
  // ...and refused past it.
  Trace overlong;
  Reader overlong_tag(overlong, false);
  overlong_tag.feed("<a b=\"", false);
  // The quote is never closed, so the refusal has to come while the token is still growing. The
  // loop feeds a little over twice the cap and leaves open at which piece it is refused.
  EXPECT_THROW(
      {
        for (std::size_t fed = 0; fed <= 2 * MAX_TOKEN; fed += chunk.size()) overlong_tag.feed(chunk, false);
      },
      SyntaxError);
}

}  // namespace
}  // namespace tavel::util::xml
