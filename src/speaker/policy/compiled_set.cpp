#include "speaker/policy/compiled_set.hpp"

#include <algorithm>

namespace cvbgp::speaker::policy {

namespace {

// The route lengths an entry admits: no range is the entry's own length;
// a bound alone runs from the entry's length, or up to the family's bits.
base::Result<std::pair<std::uint8_t, std::uint8_t>> length_range(const PrefixSetEntry& entry, int length, int bits) {
  if (entry.min_length == 0 && entry.max_length == 0) {
    return std::pair{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length)};
  }
  const int low = entry.min_length == 0 ? length : entry.min_length;
  const int high = entry.max_length == 0 ? bits : entry.max_length;
  if (low < length) return base::fail("mask length {} is below the prefix length {}", low, length);
  if (high < length) return base::fail("mask length {} is below the prefix length {}", high, length);
  if (high > bits) return base::fail("mask length {} exceeds {}", high, bits);
  if (low > high) return base::fail("mask length range {}..{} is empty", low, high);
  return std::pair{static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(high)};
}

base::Result<PrefixTable> compile_prefixes(std::vector<PrefixSetEntry>& entries) {
  PrefixTable table;
  for (auto& entry : entries) {
    auto prefix = base::Prefix::parse(entry.prefix);
    if (!prefix) return base::fail(prefix.error().wrapf("invalid prefix \"{}\"", entry.prefix));
    auto range = length_range(entry, prefix->length(), prefix->address().bits());
    if (!range) return base::fail(range.error().wrapf("prefix \"{}\"", entry.prefix));
    entry.prefix = prefix->to_string();
    table.add(*prefix, range->first, range->second);
  }
  table.seal();
  return table;
}

// Neighbour entries are prefixes, a bare address being its host route.
base::Result<PrefixTable> compile_neighbors(std::vector<std::string>& entries) {
  PrefixTable table;
  for (auto& entry : entries) {
    auto prefix = base::Prefix::parse_or_host(entry);
    if (!prefix) return base::fail(prefix.error().wrapf("invalid neighbor \"{}\"", entry));
    entry = prefix->to_string();
    table.add(*prefix, static_cast<std::uint8_t>(prefix->length()),
              static_cast<std::uint8_t>(prefix->address().bits()));
  }
  table.seal();
  return table;
}

template <typename T, typename Parse>
base::Result<ValueSet<T>> compile_values(const std::vector<std::string>& entries, Parse parse) {
  ValueSet<T> set;
  for (const auto& entry : entries) {
    auto value = parse(entry);
    if (!value) return base::fail(value.error());
    set.values.push_back(*value);
  }
  std::sort(set.values.begin(), set.values.end());
  set.values.erase(std::unique(set.values.begin(), set.values.end()), set.values.end());
  return set;
}

base::Result<std::vector<AsPathPattern>> compile_patterns(const std::vector<std::string>& entries) {
  std::vector<AsPathPattern> patterns;
  for (const auto& entry : entries) {
    auto pattern = AsPathPattern::compile(entry);
    if (!pattern) return base::fail(pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

base::Result<CompiledSet> compile_entries(DefinedSet& set) {
  if (set.type != DefinedSetType::prefix && !set.prefixes.empty())
    return base::fail("prefix entries in a set of another kind");
  if (set.type == DefinedSetType::prefix && !set.entries.empty())
    return base::fail("entries of a prefix set go in prefixes");
  auto wrap = [](auto r) -> base::Result<CompiledSet> {
    if (!r) return base::fail(r.error());
    return CompiledSet(std::move(*r));
  };
  switch (set.type) {
    case DefinedSetType::prefix:
      return wrap(compile_prefixes(set.prefixes));
    case DefinedSetType::neighbor:
      return wrap(compile_neighbors(set.entries));
    case DefinedSetType::community:
      return wrap(compile_values<Community>(set.entries, parse_community_text));
    case DefinedSetType::large_community:
      return wrap(compile_values<LargeCommunity>(set.entries, parse_large_community_text));
    case DefinedSetType::as_path:
      return wrap(compile_patterns(set.entries));
  }
  return base::fail("unknown set kind");
}

}  // namespace

std::string_view set_kind_name(DefinedSetType type) {
  switch (type) {
    case DefinedSetType::prefix:
      return "prefix set";
    case DefinedSetType::neighbor:
      return "neighbor set";
    case DefinedSetType::community:
      return "community set";
    case DefinedSetType::large_community:
      return "large community set";
    case DefinedSetType::as_path:
      return "as-path set";
  }
  return "set";
}

base::Result<Community> parse_community_text(std::string_view text) {
  auto value = parse_community(text);
  if (!value) return base::fail("invalid community \"{}\"", text);
  return *value;
}

base::Result<LargeCommunity> parse_large_community_text(std::string_view text) {
  auto value = LargeCommunity::parse(text);
  if (!value) return base::fail("invalid large community \"{}\"", text);
  return *value;
}

base::Result<CheckedSet> compile_set(const DefinedSet& set) {
  const auto step = [&] { return fmt::format("{} {}", set_kind_name(set.type), set.name); };
  if (set.name.empty()) return base::fail("{}: empty name", set_kind_name(set.type));
  CheckedSet out{set, nullptr};
  auto compiled = compile_entries(out.definition);
  if (!compiled) return base::fail(compiled.error().wrap(step()));
  out.compiled = std::make_shared<const CompiledSet>(std::move(*compiled));
  return out;
}

}  // namespace cvbgp::speaker::policy
