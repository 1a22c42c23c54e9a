// Runs one input through the shared firewall filter's line rules the way
// their fuzz target does; shared by the libFuzzer entry point and the corpus
// replay test. The input is read twice: as a router's "firewall" text in set
// form (the readers of an import), and as the lines of one filter after its
// name. Whatever of it passes filter validation must read back from its own
// canonical body, as a router shows it, as the same filter once blanks are
// collapsed. False means that property broke; a crash or sanitizer report is
// the other kind of failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/shared_objects/shared_filter_rules.hpp"
#include "junos/firewall.hpp"

namespace cvbgp::test {

namespace filter_lines_replay_detail {

inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

inline api::SharedFilter collapsed(api::SharedFilter f) {
  for (auto& l : f.extra) l = api::collapse_blanks(l);
  for (auto& t : f.terms) {
    for (auto& c : t.from) c = api::collapse_blanks(c);
    for (auto& c : t.then) c = api::collapse_blanks(c);
  }
  return f;
}

// The filter the lines make, checked; its read-back compared when it is valid.
inline bool round_trips(const std::vector<std::string>& lines, const std::string& family) {
  auto parsed = api::parse_filter_lines(lines);
  api::SharedFilter f{.name = "F", .family = family, .extra = std::move(parsed.extra), .terms = std::move(parsed.terms)};
  if (!api::validate_shared_filter(f)) return true;
  std::vector<std::string> shown;
  for (const auto& l : api::shared_filter_set_lines(f)) shown.push_back(api::collapse_blanks(l));
  auto back = api::parse_filter_lines(shown);
  api::SharedFilter again{.name = "F", .family = family, .extra = std::move(back.extra), .terms = std::move(back.terms)};
  if (!api::validate_shared_filter(again)) return false;
  if (collapsed(again) != collapsed(f)) return false;
  // What a router shows of the rebuilt filter is no drift.
  return api::same_filter_body(shown, api::shared_filter_set_lines(f));
}

}  // namespace filter_lines_replay_detail

inline bool replay_filter_lines(const std::uint8_t* data, std::size_t size) {
  namespace d = filter_lines_replay_detail;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool ok = true;
  // As router text: every filter the listing finds, through the import's reader.
  for (const auto& info : junos::list_firewall_filters(text)) {
    const auto lines = junos::extract_filter_lines(text, info.family, info.name);
    (void)junos::parse_filter_attachments(text, info.family, info.name);
    ok = d::round_trips(lines, info.family == "inet6" ? "inet6" : "inet") && ok;
  }
  // As one filter's lines.
  ok = d::round_trips(d::lines_of(text), "inet") && ok;
  return ok;
}

}  // namespace cvbgp::test
