#include "policy/irr_irrd_reply.hpp"

#include <cctype>
#include <charconv>
#include <set>

#include "base/ascii.hpp"
#include "base/ip.hpp"

namespace cvbgp::policy {

namespace {

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

base::Result<std::string> IrrdTextSource::read_line() {
  auto at = rest_.find('\n');
  if (at == std::string_view::npos) {
    broken_ = true;
    return base::fail("EOF");
  }
  std::string line(rest_.substr(0, at));
  rest_.remove_prefix(at + 1);
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

base::Result<std::string> IrrdTextSource::read_exactly(std::size_t n) {
  if (n > rest_.size()) {
    broken_ = true;
    rest_ = {};
    return base::fail("EOF");
  }
  std::string data(rest_.substr(0, n));
  rest_.remove_prefix(n);
  return data;
}

base::Result<std::string> read_irrd_answer(IrrdReplySource& in) {
  auto line = in.read_line();
  if (!line) return base::fail(line.error());

  if (*line == "C") return std::string();
  if (*line == "D") return base::fail("not found");
  if (line->starts_with('F')) return base::fail("irrd error: {}", base::trim_space(std::string_view(*line).substr(1)));
  if (!line->starts_with('A')) return base::fail("unexpected irrd reply {:?}", *line);

  std::string_view digits = std::string_view(*line).substr(1);
  std::int64_t length = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || length < 0 ||
      static_cast<std::uint64_t>(length) > kIrrdMaxAnswerBytes) {
    in.mark_broken();  // the data that follows cannot be framed
    return base::fail("bad length line {:?}", *line);
  }
  auto data = in.read_exactly(static_cast<std::size_t>(length));
  if (!data) return base::fail(data.error());
  auto closing = in.read_line();
  if (closing && closing->starts_with('F')) return base::fail("irrd error after data: {}", *closing);
  return data;
}

std::optional<std::uint32_t> parse_irrd_asn(std::string_view word) {
  std::string s = base::to_upper(word);
  std::string_view digits = s;
  if (digits.size() >= 2 && digits.starts_with("AS")) digits.remove_prefix(2);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::vector<std::uint32_t> parse_irrd_members(std::string_view answer) {
  std::set<std::uint32_t> unique;
  for (std::string_view w : words(answer))
    if (auto asn = parse_irrd_asn(w)) unique.insert(*asn);
  return {unique.begin(), unique.end()};
}

std::vector<std::string> parse_irrd_prefixes(std::string_view answer, bool v6) {
  std::set<std::string, std::less<>> kept;
  for (std::string_view w : words(answer)) {
    bool has_colon = w.find(':') != std::string_view::npos;
    if (has_colon == v6 && base::Prefix::parse(w)) kept.emplace(w);
  }
  return {kept.begin(), kept.end()};
}

}  // namespace cvbgp::policy
