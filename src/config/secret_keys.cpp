#include "config/secret_keys.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>
#include <yaml-cpp/yaml.h>

namespace cvbgp::config {

namespace {

// As the loader's limits: more comes from aliases used over and over.
constexpr std::size_t kAnchorWalkMaxValues = 100000;

bool secret_path(std::string_view path) {
  return std::ranges::any_of(kSecretKeys, [&](std::string_view key) {
    return path == key || (path.size() > key.size() && path.starts_with(key) && path[key.size()] == '.');
  });
}

bool leads_to_secret_path(std::string_view path) {
  if (path.empty()) return true;
  return std::ranges::any_of(kSecretKeys, [&](std::string_view key) {
    return key.size() > path.size() && key.starts_with(path) && key[path.size()] == '.';
  });
}

std::string joined_path(const std::string& base, const std::string& rest) {
  if (base.empty()) return rest;
  if (rest.empty()) return base;
  return base + "." + rest;
}

// Walks the parser's events with the dotted key path of each node, the
// anchors still open around it and, per anchor, where its scalars lie.
class SecretAnchorWalk : public YAML::EventHandler {
 public:
  bool refused = false;
  bool too_big = false;

  void OnDocumentStart(const YAML::Mark&) override { frames_.clear(); }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { leaf(anchor, std::nullopt); }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    leaf(anchor, value);
  }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    if (!count()) return;
    auto at = node_path();
    if (is_key_) frames_.back().key = "?";
    if (at) {
      if (secret_path(*at)) refused = true;
      const std::vector<std::string> inside = contents_[anchor];
      if (leads_to_secret_path(*at))
        for (const auto& rel : inside)
          if (secret_path(joined_path(*at, rel))) refused = true;
      // What the alias brings in lies inside the anchors around it too.
      for (const auto& f : frames_)
        if (f.anchor)
          for (const auto& rel : inside) record(f.anchor, f.path, joined_path(*at, rel));
    }
    done_node();
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(Frame::Kind::sequence, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    open(Frame::Kind::map, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    enum class Kind { map, sequence } kind;
    std::string path;       // "?" inside a key that is no scalar
    bool key_next = true;   // a map's next node is a key
    std::string key;        // the key of the value that follows
    bool is_key = false;    // this collection is itself a key
    YAML::anchor_t anchor = 0;
  };

  // The path of the node now starting; sets is_key_ when it is a map key.
  std::optional<std::string> node_path() {
    is_key_ = false;
    if (frames_.empty()) return std::string();
    auto& top = frames_.back();
    if (top.is_key) return std::nullopt;
    if (top.kind == Frame::Kind::sequence) return top.path;
    if (top.key_next) {
      is_key_ = true;
      return std::nullopt;
    }
    return joined_path(top.path, top.key);
  }

  // After a node ends: a map's key is followed by its value and a value by the next key.
  void done_node() {
    if (frames_.empty()) return;
    auto& top = frames_.back();
    if (top.kind == Frame::Kind::map) top.key_next = !top.key_next;
  }

  bool count() {
    if (++values_ > kAnchorWalkMaxValues) too_big = true;
    return !too_big;
  }

  void leaf(YAML::anchor_t anchor, const std::optional<std::string>& value) {
    if (!count()) return;
    auto at = node_path();
    if (is_key_) {
      auto& top = frames_.back();
      top.key = value ? lower_key(*value) : std::string();
      done_node();
      if (anchor) contents_[anchor];
      return;
    }
    if (at) {
      const bool anchored = anchor != 0 || open_anchors_ > 0;
      if (anchored && secret_path(*at)) refused = true;
      if (anchor) contents_[anchor].push_back(std::string());
      for (const auto& f : frames_)
        if (f.anchor) record(f.anchor, f.path, *at);
    }
    done_node();
  }

  void record(YAML::anchor_t anchor, const std::string& base, const std::string& at) {
    if (!count()) return;
    std::string rel = at == base ? std::string() : at.substr(base.empty() ? 0 : base.size() + 1);
    auto& list = contents_[anchor];
    if (list.empty() || list.back() != rel) list.push_back(std::move(rel));
  }

  void open(Frame::Kind kind, YAML::anchor_t anchor) {
    if (!count()) return;
    auto at = node_path();
    if (is_key_) frames_.back().key = "?";
    Frame f{.kind = kind, .path = at.value_or("?"), .key_next = true, .key = {}, .is_key = is_key_ || (!at && !frames_.empty()), .anchor = anchor};
    if (anchor) {
      ++open_anchors_;
      contents_[anchor];
    }
    frames_.push_back(std::move(f));
  }

  void close() {
    if (frames_.empty()) return;
    if (frames_.back().anchor) --open_anchors_;
    frames_.pop_back();
    done_node();
  }

  static std::string lower_key(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  }

  std::vector<Frame> frames_;
  std::map<YAML::anchor_t, std::vector<std::string>> contents_;
  int open_anchors_ = 0;
  bool is_key_ = false;
  std::size_t values_ = 0;
};

}  // namespace

base::Result<void> check_secret_anchors(std::string_view text) {
  std::istringstream in{std::string(text)};
  SecretAnchorWalk walk;
  try {
    YAML::Parser parser(in);
    while (!walk.refused && !walk.too_big && parser.HandleNextDocument(walk)) {
    }
  } catch (const YAML::Exception&) {
    return {};
  }
  if (walk.refused) return base::fail(kSecretAnchorRefused);
  return {};
}

}  // namespace cvbgp::config
