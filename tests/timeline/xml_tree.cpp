/*
 * Turns XML text into a tree of nodes through expat's callbacks, then reduces such trees to flat
 * values that tests can compare. The root that parse returns owns every node below it. The lookups
 * by child name return pointers and references into that tree, so the root has to outlive them,
 * while tracks_of and pairs_of copy their strings out.
 */
#include "xml_tree.hpp"

#include <expat.h>

#include <stdexcept>

#include "support/testing.hpp"

namespace tavel::timeline::testing_xml {

std::vector<const Node*> Node::all(const std::string& child) const {
  std::vector<const Node*> found;
  for (const auto& c : children) {
    if (c->name == child) found.push_back(c.get());
  }
  return found;
}

const Node& Node::one(const std::string& child) const {
  const auto found = all(child);
  if (found.size() != 1)
    throw std::runtime_error(name + " has " + std::to_string(found.size()) + " " + child);
  return *found.front();
}

std::string Node::at(const std::string& key) const {
  const auto it = attributes.find(key);
  return it == attributes.end() ? std::string("<none>") : it->second;
}

std::unique_ptr<Node> parse(const std::string& text) {
  struct State {
    std::unique_ptr<Node> root;
    // The path from the root to the element being read. These raw pointers stay valid when a
    // children vector grows, because that moves the owning pointers and not the nodes.
    std::vector<Node*> open;
  } state;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& s = *static_cast<State*>(data);
        auto node = std::make_unique<Node>();
        node->name = name;
        for (int i = 0; attributes[i]; i += 2) node->attributes[attributes[i]] = attributes[i + 1];
        Node* raw = node.get();
        if (s.open.empty()) {
          s.root = std::move(node);
        } else {
          s.open.back()->children.push_back(std::move(node));
        }
        s.open.push_back(raw);
      },
      [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    auto& s = *static_cast<State*>(data);
    // expat may deliver one run of text in several pieces, none null-terminated, so each is
    // appended by its length.
    if (!s.open.empty()) s.open.back()->text.append(text, static_cast<std::size_t>(length));
  });
  // The final 1 marks the text as complete, so empty or cut-off input fails here.
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  const std::string error = ok ? "" : XML_ErrorString(XML_GetErrorCode(parser));
  // Freed before the throw, but after the error code has been read from it.
  XML_ParserFree(parser);
  if (!ok) throw std::runtime_error("not XML: " + error);
  return std::move(state.root);
}

void pairs_of(const Node& node, std::set<std::string>& pairs) {
  for (const auto& child : node.children) {
    pairs.insert(node.name + ">" + child->name);
    pairs_of(*child, pairs);
  }
}

std::set<std::string> fcpxml_sample_pairs(const std::filesystem::path& realdata) {
  std::set<std::string> pairs;
  for (const auto& entry : std::filesystem::directory_iterator(realdata / "interop/fcpxml/samples")) {
    std::string text = testing::read_file(entry.path());
    for (char& c : text) {
      if (c == '\r') c = '\n';  // one sample has classic Mac line ends
    }
    pairs_of(*parse(text), pairs);
  }
  return pairs;
}

std::vector<std::vector<Clip>> tracks_of(const Node& sequence, const std::string& kind) {
  std::vector<std::vector<Clip>> tracks;
  for (const Node* track : sequence.one("media").one(kind).all("track")) {
    // Added even for a track without clips, so indexes keep matching the track order.
    auto& clips = tracks.emplace_back();
    for (const Node* c : track->all("clipitem")) {
      const auto n = [&](const char* e) { return std::stoll(c->one(e).text); };
      const auto nested = c->all("sequence");
      // A nested sequence takes precedence; without one there must be exactly one file. A source
      // that carries only its id has no children, which makes `full` false.
      const Node& source = nested.empty() ? c->one("file") : *nested.front();
      clips.push_back({c->one("name").text, c->one("enabled").text, n("start"), n("end"), n("in"), n("out"),
                       source.at("id"), !source.children.empty()});
    }
  }
  return tracks;
}

}  // namespace tavel::timeline::testing_xml
