// A small element tree of an XML text for the tests that read the timeline
// files back: names, attributes, text and children in document order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tavel::timeline::testing_xml {

struct Node {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
  std::vector<std::unique_ptr<Node>> children;

  // The children named `child`, in order.
  std::vector<const Node*> all(const std::string& child) const;
  // The one child named `child`; throws std::runtime_error unless there is exactly one.
  const Node& one(const std::string& child) const;
  // The attribute's value, "<none>" without it.
  std::string at(const std::string& key) const;
};

// Throws std::runtime_error when `text` is not well-formed.
std::unique_ptr<Node> parse(const std::string& text);

// One xmeml clip item as the tests look at it.
struct Clip {
  std::string name;
  std::string enabled;
  std::int64_t start, end, in, out;
  std::string file;   // the file's id, or the nested sequence's as "sequence-2"
  bool full = false;  // written in full here, not referred to by id
  friend bool operator==(const Clip&, const Clip&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Clip& c) {
    return os << c.name << " " << c.enabled << " [" << c.start << "," << c.end << ") [" << c.in << ","
              << c.out << ") " << c.file << (c.full ? " full" : "");
  }
};

// The clip items of every track of `kind` ("video", "audio") of an xmeml
// sequence, track by track.
std::vector<std::vector<Clip>> tracks_of(const Node& sequence, const std::string& kind);

// Adds "parent>child" for every element of the tree to `pairs`.
void pairs_of(const Node& node, std::set<std::string>& pairs);

// The "parent>child" pairs of every real Final Cut Pro export in
// `realdata`/interop/fcpxml/samples.
std::set<std::string> fcpxml_sample_pairs(const std::filesystem::path& realdata);

}  // namespace tavel::timeline::testing_xml
