// A small element tree of an XML text for the tests that read the timeline
// files back: names, attributes, text and children in document order.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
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

// Adds "parent>child" for every element of the tree to `pairs`.
void pairs_of(const Node& node, std::set<std::string>& pairs);

// The "parent>child" pairs of every real Final Cut Pro export in
// `realdata`/interop/fcpxml/samples.
std::set<std::string> fcpxml_sample_pairs(const std::filesystem::path& realdata);

}  // namespace tavel::timeline::testing_xml
