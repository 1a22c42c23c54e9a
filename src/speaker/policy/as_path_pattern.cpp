#include "speaker/policy/as_path_pattern.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

namespace cvbgp::speaker::policy {

namespace {

struct NumberForm {
  std::vector<std::uint32_t> numbers;
  bool at_start = false;
  bool at_end = false;
};

// "^N_M$" and its kin: every number delimited on both sides by "_", or by
// "^" at the front and "$" at the back. Anything else is a regular expression.
std::optional<NumberForm> number_form(std::string_view p) {
  NumberForm form;
  if (p == "^$") return NumberForm{{}, true, true};
  if (p.size() < 3) return std::nullopt;
  if (p.front() == '^') {
    form.at_start = true;
  } else if (p.front() != '_') {
    return std::nullopt;
  }
  if (p.back() == '$') {
    form.at_end = true;
  } else if (p.back() != '_') {
    return std::nullopt;
  }
  std::string_view body = p.substr(1, p.size() - 2);
  while (true) {
    const auto sep = body.find('_');
    const auto token = body.substr(0, sep);
    std::uint32_t asn = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), asn);
    if (token.empty() || ec != std::errc{} || end != token.data() + token.size()) return std::nullopt;
    form.numbers.push_back(asn);
    if (sep == std::string_view::npos) break;
    body.remove_prefix(sep + 1);
  }
  return form;
}

// "_" becomes a boundary: the start, the end, or a separator of the
// path's text form.
std::string to_regex(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    if (c == '_') {
      out += "(?:^|$|[ {}(),\\[\\]])";
    } else {
      out += c;
    }
  }
  return out;
}

std::string flat_text(const std::vector<std::uint32_t>& flat) { return fmt::format("{}", fmt::join(flat, " ")); }

}  // namespace

base::Result<AsPathPattern> AsPathPattern::compile(std::string_view pattern) {
  AsPathPattern out;
  out.text_ = std::string(pattern);
  if (pattern.empty()) return base::fail("empty pattern");
  if (auto form = number_form(pattern)) {
    out.numbers_ = std::move(form->numbers);
    out.at_start_ = form->at_start;
    out.at_end_ = form->at_end;
    return out;
  }
  RE2::Options options;
  options.set_log_errors(false);
  auto regex = std::make_shared<const RE2>(to_regex(pattern), options);
  if (!regex->ok()) return base::fail("invalid pattern \"{}\": {}", pattern, regex->error());
  out.regex_ = std::move(regex);
  return out;
}

bool AsPathPattern::matches_numbers(const std::vector<std::uint32_t>& flat) const {
  const auto n = numbers_.size();
  if (flat.size() < n) return false;
  if (at_start_ && at_end_) return flat.size() == n && std::equal(numbers_.begin(), numbers_.end(), flat.begin());
  if (at_start_) return std::equal(numbers_.begin(), numbers_.end(), flat.begin());
  if (at_end_) return std::equal(numbers_.begin(), numbers_.end(), flat.end() - static_cast<std::ptrdiff_t>(n));
  return std::search(flat.begin(), flat.end(), numbers_.begin(), numbers_.end()) != flat.end();
}

bool AsPathPattern::matches(const AsPath& path) const {
  // The common one-number forms need no flattening.
  if (!regex_ && numbers_.size() == 1 && at_end_ && !at_start_) return path.origin_as() == numbers_.front();
  thread_local std::vector<std::uint32_t> flat;
  flat.clear();
  for (const auto& segment : path.segments) flat.insert(flat.end(), segment.asns.begin(), segment.asns.end());
  if (!regex_) return matches_numbers(flat);
  return RE2::PartialMatch(flat_text(flat), *regex_);
}

}  // namespace cvbgp::speaker::policy
