/*
 * Hides the secret values of a YAML configuration text and puts them back into an edited copy.
 * Both directions parse the text, collect the scalars under secret keys with their byte spans, and
 * splice new tokens into those spans, so comments and layout elsewhere stay as written. The result
 * is then parsed again and compared with the tree before the edit; a text that differs in anything
 * but the intended values is not returned. Masking fails when a secret would stay visible, and
 * restoring fails when a placeholder has no value to take.
 */
#include "api/system/config_secrets.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "api/system/yaml_scalar_span.hpp"
#include "config/config.hpp"

namespace cvbgp::api::sysadmin {
namespace {

// As the loader: a bigger tree comes from aliases used over and over.
constexpr std::size_t kMaxVisits = 100000;

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 0x7f would be where char is signed.
std::string lower_text(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_secret_key(std::string_view path) {
  return std::find(kSecretConfigKeys.begin(), kSecretConfigKeys.end(), path) != kSecretConfigKeys.end();
}

// Tells whether a secret key lies somewhere below path. The dot test keeps to whole names: for a
// key "a.b.c", "a.b" leads to it but "a.bc" and "a.b.c" itself do not.
bool leads_to_secret(std::string_view path) {
  for (auto key : kSecretConfigKeys)
    if (key.size() > path.size() && key.starts_with(path) && key[path.size()] == '.') return true;
  return false;
}

// A value worth hiding: not empty, and not a reference that names a variable.
bool maskable(const YAML::Node& node) {
  return node.IsScalar() && !node.Scalar().empty() && !config::unresolved_reference(node.Scalar());
}

struct SecretLeaf {
  std::string key;                 // the secret key it belongs to
  bool whole = false;              // the key's own value, not a part of a list or map below it
  YAML::Node node;
  std::optional<ScalarSpan> span;  // nullopt: not written here (an alias) or not scannable
};

// Walks the documents along the paths that can reach a secret key and records each scalar at or
// below one. It serves a single find(), which moves the leaves out, and the visit count runs on
// across all documents.
class LeafFinder {
 public:
  explicit LeafFinder(std::string_view text) : text_(text) {}

  base::Result<std::vector<SecretLeaf>> find(const std::vector<YAML::Node>& docs) {
    for (const auto& doc : docs)
      if (auto r = visit_map(doc, "", false, nullptr); !r) return base::fail(r.error());
    return std::move(leaves_);
  }

 private:
  base::Result<void> count() {
    if (++visits_ > kMaxVisits) return base::fail("yaml: more than {} values, aliases counted at each use", kMaxVisits);
    return {};
  }

  // `secret` is the secret key this map lies under, or null while none has been met. Once set it
  // is handed down unchanged, so everything below belongs to the outermost secret key.
  base::Result<void> visit_map(const YAML::Node& map, const std::string& path, bool flow, const std::string* secret) {
    if (!map.IsMap()) return {};
    flow = flow || map.Style() == YAML::EmitterStyle::Flow;
    for (const auto& kv : map) {
      if (auto r = count(); !r) return r;
      // Names are folded to lower case and then compared exactly, so entries of kSecretConfigKeys
      // must be lower case to match. A key that is not a scalar counts as an empty name.
      const std::string name = kv.first.IsScalar() ? lower_text(kv.first.Scalar()) : std::string();
      const std::string child = path.empty() ? name : path + "." + name;
      const std::string* owner = secret;
      if (!owner && is_secret_key(child)) owner = &child;
      // Branches that cannot reach a secret are left out here, after their key was counted.
      if (!owner && !leads_to_secret(child)) continue;
      // An alias's node is its anchor's, written before the key.
      const bool alias = kv.second.Mark().pos <= kv.first.Mark().pos;
      ScalarPlace place{.mark = static_cast<std::size_t>(kv.second.Mark().pos),
                        .parent_indent = kv.first.Mark().column,
                        .flow = flow};
      // owner points at child only when this very key is the secret one; that makes the leaf
      // `whole`. The pointer stays valid because child outlives the recursive call.
      if (auto r = visit_value(kv.second, child, place, alias, owner, owner == &child); !r) return r;
    }
    return {};
  }

  base::Result<void> visit_value(const YAML::Node& node, const std::string& path, ScalarPlace place, bool alias,
                                 const std::string* secret, bool whole) {
    if (node.IsMap()) return visit_map(node, path, place.flow, secret);
    if (!secret) return {};
    if (node.IsSequence()) {
      const bool flow = place.flow || node.Style() == YAML::EmitterStyle::Flow;
      for (const auto& item : node) {
        if (auto r = count(); !r) return r;
        const auto mark = item.Mark();
        // An item's column lies past its "- ", so two less gives the column of the dash: for "  -
        // x" the item is at 4 and the indent is 2. Once the list is known to be an alias, its
        // items are too.
        ScalarPlace p{.mark = static_cast<std::size_t>(mark.pos), .parent_indent = std::max(0, mark.column - 2), .flow = flow};
        if (auto r = visit_value(item, path, p, alias || mark.pos < node.Mark().pos, secret, false); !r) return r;
      }
      return {};
    }
    if (!node.IsScalar()) return {};
    SecretLeaf leaf{.key = *secret, .whole = whole, .node = node, .span = std::nullopt};
    // An alias has no text of its own here; its mark points at the anchor, and a span taken from
    // it would edit the wrong place.
    if (!alias) leaf.span = scalar_span(text_, place);
    leaves_.push_back(std::move(leaf));
    return {};
  }

  std::string_view text_;
  std::size_t visits_ = 0;
  std::vector<SecretLeaf> leaves_;
};

base::Result<std::vector<YAML::Node>> parse_documents(std::string_view text) {
  try {
    return YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    return base::fail("yaml: {}", e.what());
  }
}

base::Result<std::vector<SecretLeaf>> find_leaves(std::string_view text, const std::vector<YAML::Node>& docs) {
  try {
    return LeafFinder(text).find(docs);
  } catch (const YAML::Exception& e) {
    return base::fail("yaml: {}", e.what());
  }
}

struct Replacement {
  ScalarSpan span;
  std::string text;
};

// Copies the text between the spans and puts each new text in place of its span. With "k: abc",
// span 3 to 6 and the text "z", the result is "k: z". Spans must not overlap, or the length of the
// gap would wrap below zero; callers test that with overlapping() first.
std::string apply(std::string_view text, std::vector<Replacement> replacements) {
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.span.begin < b.span.begin; });
  std::string out;
  std::size_t at = 0;
  for (const auto& r : replacements) {
    out.append(text.substr(at, r.span.begin - at));
    out.append(r.text);
    at = r.span.end;
  }
  out.append(text.substr(at));
  return out;
}

// Spans that only touch, one beginning where the other ends, are fine. The list is taken by value,
// so sorting leaves the caller's order alone.
bool overlapping(std::vector<Replacement> replacements) {
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.span.begin < b.span.begin; });
  for (std::size_t i = 1; i < replacements.size(); ++i)
    if (replacements[i].span.begin < replacements[i - 1].span.end) return true;
  return false;
}

// Whether `after` is `before` with only the scalars named in `changed` (by
// their mark in `before`) holding the new values given there.
class TreeCompare {
 public:
  explicit TreeCompare(const std::map<std::size_t, std::string>& changed) : changed_(changed) {}

  bool same(const std::vector<YAML::Node>& before, const std::vector<YAML::Node>& after) {
    if (before.size() != after.size()) return false;
    try {
      for (std::size_t i = 0; i < before.size(); ++i)
        if (!node(before[i], after[i])) return false;
    } catch (const YAML::Exception&) {
      return false;
    }
    return true;
  }

 private:
  bool node(const YAML::Node& a, const YAML::Node& b) {
    // Running over the limit counts as a difference, so a tree too big to compare is never
    // accepted.
    if (++visits_ > kMaxVisits || a.Type() != b.Type()) return false;
    if (a.IsScalar()) {
      // An alias carries the mark of its anchor, so the new value is expected at every use of a
      // changed scalar, not just where it is written.
      auto it = changed_.find(static_cast<std::size_t>(a.Mark().pos));
      return b.Scalar() == (it == changed_.end() ? a.Scalar() : it->second);
    }
    if (a.IsSequence()) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!node(a[i], b[i])) return false;
      return true;
    }
    if (a.IsMap()) {
      if (a.size() != b.size()) return false;
      // Pairs are compared in the order they are stored, keys included, so an edit that renames or
      // reorders a key is noticed.
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end() && ib != b.end(); ++ia, ++ib)
        if (!node(ia->first, ib->first) || !node(ia->second, ib->second)) return false;
      return true;
    }
    return true;
  }

  const std::map<std::size_t, std::string>& changed_;
  std::size_t visits_ = 0;
};

// A YAML double-quoted scalar holding `value` exactly.
std::string double_quoted(std::string_view value) {
  std::string out = "\"";
  // Unsigned, so that bytes of 0x80 and above pass through unchanged and UTF-8 stays whole,
  // instead of being taken for control characters.
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The placeholder is quoted but not escaped, so it must hold no double quote or backslash.
const std::string kQuotedPlaceholder = fmt::format("\"{}\"", kSecretPlaceholder);

}  // namespace

// Works on the text alone and fails rather than return a text it could not verify.
base::Result<std::string> mask_config_secrets(std::string_view text) {
  auto docs = parse_documents(text);
  if (!docs) return base::fail(docs.error());
  auto leaves = find_leaves(text, *docs);
  if (!leaves) return base::fail(leaves.error());

  std::vector<Replacement> replacements;
  std::map<std::size_t, std::string> changed;
  for (const auto& leaf : *leaves) {
    // Leaves without a span are passed over for now; the second search below decides whether they
    // still show a secret. An alias of a masked value reads as the placeholder by then.
    if (!maskable(leaf.node) || !leaf.span) continue;
    const auto mark = static_cast<std::size_t>(leaf.node.Mark().pos);
    // Scalars inside an aliased map come up once for each use, with the same mark; a second
    // replacement of the same span would count as an overlap.
    if (!changed.emplace(mark, std::string(kSecretPlaceholder)).second) continue;  // reached twice
    replacements.push_back({*leaf.span, kQuotedPlaceholder});
  }
  const base::Error unsafe("the secrets of the config file cannot be masked in place; it is not shown");
  if (overlapping(replacements)) return base::fail(unsafe);
  std::string masked = apply(text, replacements);

  // The masked text must read as the file with exactly those values hidden,
  // and no secret may be left in it, also none reached through an alias.
  auto masked_docs = parse_documents(masked);
  if (!masked_docs || !TreeCompare(changed).same(*docs, *masked_docs)) return base::fail(unsafe);
  auto left = find_leaves(masked, *masked_docs);
  if (!left) return base::fail(unsafe);
  for (const auto& leaf : *left)
    if (maskable(leaf.node) && leaf.node.Scalar() != kSecretPlaceholder) return base::fail(unsafe);
  return masked;
}

// Matches placeholders in the posted text to values in the current file by key. A text without
// placeholders comes back byte for byte, and so does one that does not parse.
base::Result<std::string> restore_config_secrets(std::string_view posted, std::optional<std::string_view> current) {
  auto docs = parse_documents(posted);
  if (!docs) return std::string(posted);  // the loader says what is wrong with it
  auto leaves = find_leaves(posted, *docs);
  if (!leaves) return std::string(posted);

  std::vector<const SecretLeaf*> masked;
  for (const auto& leaf : *leaves)
    if (leaf.node.IsScalar() && leaf.node.Scalar() == kSecretPlaceholder) masked.push_back(&leaf);
  if (masked.empty()) return std::string(posted);

  // The current file's values, by key, in the order they are written.
  std::vector<YAML::Node> current_docs;
  std::vector<SecretLeaf> current_leaves;
  if (current) {
    // A current file that does not parse gives no values, so each masked key is then refused
    // below.
    if (auto d = parse_documents(*current)) {
      current_docs = std::move(*d);
      if (auto l = find_leaves(*current, current_docs)) current_leaves = std::move(*l);
    }
  }
  // Holds pointers into current_leaves, which must not change from here on. A key can have several
  // values, for example one in each of two documents.
  std::map<std::string, std::vector<const SecretLeaf*>> values;
  for (const auto& leaf : current_leaves)
    if (leaf.whole && maskable(leaf.node) && leaf.node.Scalar() != kSecretPlaceholder) values[leaf.key].push_back(&leaf);

  struct Restore {
    ScalarSpan span;
    std::size_t mark;
    const SecretLeaf* from;
  };
  std::vector<Restore> restores;
  std::map<std::string, std::size_t> seen;
  for (const SecretLeaf* leaf : masked) {
    // Only a key's own value can be matched by key; a list item or a map entry below it may have
    // moved, and the position would not tell which old value it was.
    if (!leaf->whole) return base::fail("config holds a masked value inside {}, which cannot be restored", leaf->key);
    if (!leaf->span) return base::fail("config holds a masked value for {} that is not written in place", leaf->key);
    auto it = values.find(leaf->key);
    if (it == values.end())
      return base::fail("config holds a masked value for {} but the current file has none", leaf->key);
    // With two current values and three masked ones, nth runs 0, 1, 2 and the picks are 0, 1, 1.
    const std::size_t nth = seen[leaf->key]++;
    // The same occurrence of the key as in the current file, else its last.
    const SecretLeaf* from = it->second[std::min(nth, it->second.size() - 1)];
    restores.push_back({*leaf->span, static_cast<std::size_t>(leaf->node.Mark().pos), from});
  }

  std::map<std::size_t, std::string> changed;
  for (const auto& r : restores) changed[r.mark] = r.from->node.Scalar();

  // First each value as written in the current file; where that does not
  // read back the same in its new place, every value double-quoted.
  for (bool verbatim : {true, false}) {
    // Verbatim keeps the quoting style of the file. It can fail when the surroundings differ: a
    // plain a,b is one scalar in a block map, but inside braces the comma splits it, the
    // comparison fails and the quoted round follows.
    std::vector<Replacement> replacements;
    for (const auto& r : restores) {
      std::string token;
      if (verbatim && r.from->span)
        token = std::string(current->substr(r.from->span->begin, r.from->span->end - r.from->span->begin));
      // Also reached in the verbatim round, when the value has no span in the current file.
      if (token.empty()) token = double_quoted(r.from->node.Scalar());
      replacements.push_back({r.span, std::move(token)});
    }
    // Overlap depends on the spans alone, which are the same in both rounds, so another try would
    // not help.
    if (overlapping(replacements)) break;
    std::string restored = apply(posted, replacements);
    auto restored_docs = parse_documents(restored);
    if (restored_docs && TreeCompare(changed).same(*docs, *restored_docs)) return restored;
  }
  return base::fail("config holds masked values that cannot be restored from the current file");
}

}  // namespace cvbgp::api::sysadmin
