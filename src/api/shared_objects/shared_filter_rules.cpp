/*
 * Checks shared firewall filters and turns them into Junos configuration text, working on its
 * arguments alone and keeping no state between calls. Validation goes from the whole filter down
 * to its terms and their single clauses, and the first broken rule ends it with an error. A filter
 * is then flattened to body lines, the one form used both for comparing with a router's copy and,
 * behind a set path, for rebuilding it. The command builders paste names and clauses in unescaped,
 * so a filter must pass validation before it reaches them. Bindings are handled apart from the
 * body, as differences by interface and direction.
 */
#include "api/shared_objects/shared_filter_rules.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "api/fixed_tables.hpp"
#include "api/shared_objects/shared_list_rules.hpp"
#include "base/ascii.hpp"

namespace cvbgp::api {

namespace {

// The error texts of the validators spell out this limit and those on terms and clause bytes as
// plain digits, so a changed value has to be changed there too.
constexpr std::size_t kMaxTermName = 63;

// Words that begin a configuration command or a statement path of its own:
// a clause starting with one could carry a second command.
constexpr std::array<std::string_view, 14> kCommandWords = {"set",    "delete", "edit",   "top",      "up",
                                                            "exit",   "commit", "insert", "firewall", "family",
                                                            "filter", "term",   "from",   "then"};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return base::to_lower(a) == base::to_lower(b);
}

// The returned views point into `text`, which has to outlive them. Blanks at either end or in a
// row yield no empty word.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && base::is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !base::is_space(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// The first `n` characters of UTF-8 text; a stray byte counts as one.
std::string_view first_characters(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < n; ++seen) {
    // The first byte is taken whatever it is, so the loop moves on even over a stray one; the
    // continuation bytes (10xxxxxx) after it belong to the same character and do not raise `seen`.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// Outside a string these end a statement, open a block, a pipe or a
// comment: the line would no longer be one clause.
constexpr std::string_view kStatementChars = ";{}|#";

struct QuoteScan {
  bool balanced = true;
  char stray = 0;  // the first of kStatementChars outside quotes, if any
};

// A double quote opens a string that the next unescaped one closes; inside
// it a backslash escapes the next character.
QuoteScan scan_quotes(std::string_view text) {
  QuoteScan scan;
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skipping the escaped character keeps \" from closing the string. A backslash at the very end
    // steps past the text with the string still open, so the scan reports it as unbalanced.
    if (open && text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      open = !open;
    } else if (!open && scan.stray == 0 && kStatementChars.find(text[i]) != std::string_view::npos) {
      scan.stray = text[i];
    }
  }
  scan.balanced = !open;
  return scan;
}

// Physical interface and unit of "ae0.0".
std::pair<std::string_view, std::string_view> split_unit(std::string_view interface) {
  // The last dot splits: "et-0/0/1.0" gives "et-0/0/1" and "0". Without a dot the unit is empty,
  // and a command built from it would lack its unit number.
  const auto dot = interface.rfind('.');
  if (dot == std::string_view::npos) return {interface, {}};
  return {interface.substr(0, dot), interface.substr(dot + 1)};
}

using BindingKey = std::tuple<std::string_view, std::string_view, std::string_view>;

// The keys are views into `list`, so they must not outlive it. Duplicates stay in, which makes a
// comparison of two results count them.
std::vector<BindingKey> sorted_keys(const std::vector<SharedFilterAttachment>& list) {
  std::vector<BindingKey> keys;
  keys.reserve(list.size());
  for (const auto& a : list) keys.emplace_back(a.router_id, a.interface, a.direction);
  std::ranges::sort(keys);
  return keys;
}

}  // namespace

base::Result<void> validate_filter_clause(std::string_view kind, std::string_view text) {
  const std::string_view line = base::trim_space(text);
  if (line.empty()) return base::fail("empty {} line", kind);
  if (line.size() > kMaxClauseBytes)
    return base::fail("{} line too long (max 512): {}…", kind, first_characters(line, 40));
  for (const char c : line) {
    // Where char is signed, the bytes of a UTF-8 character are negative and would pass for control
    // characters without this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return base::fail("{} line contains a control character: {:?}", kind, line);
  }
  // Relies on the check for an empty line above, as front() needs at least one word. The whole
  // word is compared, in any case: "SET x" is refused, "settle x" is not.
  const auto first = words(line).front();
  if (std::ranges::any_of(kCommandWords, [&](std::string_view w) { return equal_ignoring_case(first, w); }))
    return base::fail("{} line must be the clause body only (starts with {:?}): {:?} — write e.g. {:?}, not a full set command",
                      kind, first, line, "protocol tcp");
  // The quotes are judged before the stray character, because an open string hides what follows
  // it: in `a "b; c` the semicolon counts as quoted and only the balance shows the problem.
  const auto scan = scan_quotes(line);
  if (!scan.balanced) return base::fail("{} line has an unbalanced quote: {:?}", kind, line);
  if (scan.stray != 0)
    return base::fail("{} line has {:?} outside quotes, which would end the clause: {:?}", kind, scan.stray, line);
  return {};
}

// An empty list marks no term as null.
base::Result<void> validate_shared_filter(const SharedFilter& filter) { return validate_shared_filter(filter, {}); }

// `null_terms` runs parallel to the filter's terms by index. It may be shorter; terms past its end
// count as present.
base::Result<void> validate_shared_filter(const SharedFilter& filter, const std::vector<bool>& null_terms) {
  if (auto name = validate_shared_list_name(filter.name); !name) return name;
  if (filter.family != "inet" && filter.family != "inet6")
    return base::fail("family must be inet or inet6 (got {:?})", filter.family);
  if (filter.terms.empty()) return base::fail("a filter needs at least one term");
  if (filter.terms.size() > kMaxFilterTerms) return base::fail("too many terms (max 256)");
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < filter.terms.size(); ++i) {
    // Comes before the name check, so a null term is reported as null and not as a badly named
    // one.
    if (i < null_terms.size() && null_terms[i]) return base::fail("null term");
    const auto& term = filter.terms[i];
    if (term.name.size() > kMaxTermName || !matches(filter_term_name_pattern(), term.name))
      return base::fail("bad term name {:?} (Junos identifier, max 63)", term.name);
    if (!seen.insert(term.name).second) return base::fail("duplicate term name {:?}", term.name);
    if (term.from.empty() && term.then.empty()) return base::fail("term {:?} has no from/then content", term.name);
    // Pairs each list with the word its messages use, by pointer so that no clause is copied. From
    // clauses are checked first, so they win when both lists hold an error.
    for (const auto& [kind, clauses] : {std::pair{"from", &term.from}, std::pair{"then", &term.then}}) {
      for (const auto& clause : *clauses)
        if (auto ok = validate_filter_clause(kind, clause); !ok)
          return base::fail("term {:?}: {}", term.name, ok.error().message());
    }
  }
  for (const auto& line : filter.extra)
    if (auto ok = validate_filter_clause("filter-level", line); !ok) return ok;
  return {};
}

std::string cut_attachment_description(std::string_view text) {
  std::string_view d = base::trim_space(text);
  if (d.size() <= kMaxAttachmentDescription) return std::string(d);
  // d[end] is the first byte left out, and it exists because the text is longer than the limit. If
  // a two-byte character sits at bytes 255 and 256, d[256] is a continuation byte, `end` drops to
  // 255 and the whole character goes.
  std::size_t end = kMaxAttachmentDescription;
  // Back off continuation bytes, so no character is split.
  while (end > 0 && (static_cast<unsigned char>(d[end]) & 0xC0) == 0x80) --end;
  return std::string(d.substr(0, end));
}

base::Result<void> validate_attachment(SharedFilterAttachment& attachment) {
  if (attachment.router_id.empty()) return base::fail("attachment needs a router_id");
  if (!matches(filter_attachment_pattern(), attachment.interface))
    return base::fail("interface must be a logical unit like ae0.0 or et-0/0/1.0 (got {:?})", attachment.interface);
  if (attachment.direction != "input" && attachment.direction != "output")
    return base::fail("direction must be input or output (got {:?})", attachment.direction);
  // Done after the last check, so a refused binding keeps its description as it was given.
  attachment.description = cut_attachment_description(attachment.description);
  return {};
}

// A term t1 with from "protocol tcp" and then "accept" becomes "term t1 from protocol tcp" and
// "term t1 then accept". The order is part of the result: same_filter_body compares by position,
// and Junos evaluates terms in the order they stand.
std::vector<std::string> shared_filter_set_lines(const SharedFilter& filter) {
  std::vector<std::string> out;
  for (const auto& line : filter.extra) out.emplace_back(base::trim_space(line));
  for (const auto& term : filter.terms) {
    for (const auto& c : term.from) out.push_back(fmt::format("term {} from {}", term.name, base::trim_space(c)));
    for (const auto& c : term.then) out.push_back(fmt::format("term {} then {}", term.name, base::trim_space(c)));
  }
  return out;
}

ParsedFilterLines parse_filter_lines(const std::vector<std::string>& lines) {
  ParsedFilterLines out;
  for (const auto& line : lines) {
    const auto w = words(line);
    if (w.size() < 2 || w[0] != "term") {
      out.extra.push_back(line);
      continue;
    }
    // Looked up afresh for each line, since an insertion may move the vector's elements. Lines of
    // one term need not be adjacent: a later one joins the term its first line created.
    auto term = std::ranges::find(out.terms, w[1], &SharedFilterTerm::name);
    if (term == out.terms.end()) term = out.terms.insert(out.terms.end(), SharedFilterTerm{.name = std::string(w[1])});
    // A bare "term t1" has no clause to add, but it has already fixed the term's place in the
    // order.
    if (w.size() < 4) continue;
    std::string body;
    // The clause starts at the fourth word: "term t1 from protocol tcp" yields "protocol tcp".
    for (std::size_t i = 3; i < w.size(); ++i) {
      if (i > 3) body += ' ';
      body += w[i];
    }
    if (w[2] == "from") {
      term->from.push_back(std::move(body));
    } else if (w[2] == "then") {
      term->then.push_back(std::move(body));
    } else {
      out.extra.push_back(line);
    }
  }
  return out;
}

std::string collapse_blanks(std::string_view text) {
  std::string out;
  for (const auto w : words(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool same_filter_body(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The lengths are compared first, so a missing or additional line settles it without building
  // any collapsed text.
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](const std::string& x, const std::string& y) {
           return collapse_blanks(x) == collapse_blanks(y);
         });
}

std::vector<std::string> shared_filter_rebuild_commands(const SharedFilter& filter, bool present_on_router) {
  const std::string path = fmt::format("firewall family {} filter {}", filter.family, filter.name);
  std::vector<std::string> out;
  // Set commands merge into what the router already has, so without the delete, terms dropped from
  // the filter would survive and the old order would stay. With no copy on the router there is
  // nothing to delete.
  if (present_on_router) out.push_back("delete " + path);
  for (const auto& line : shared_filter_set_lines(filter)) out.push_back(fmt::format("set {} {}", path, line));
  return out;
}

// For ae0.0, input, family inet and a filter F this gives "set interfaces ae0 unit 0 family inet
// filter input F".
std::string attach_command(const SharedFilter& filter, const SharedFilterAttachment& attachment) {
  const auto [physical, unit] = split_unit(attachment.interface);
  return fmt::format("set interfaces {} unit {} family {} filter {} {}", physical, unit, filter.family,
                     attachment.direction, filter.name);
}

std::string detach_command(std::string_view family, std::string_view interface, std::string_view direction) {
  const auto [physical, unit] = split_unit(interface);
  return fmt::format("delete interfaces {} unit {} family {} filter {}", physical, unit, family, direction);
}

// Leaves the bindings alone. Junos refuses a commit in which an interface refers to an undefined
// filter, so they have to be detached in the same commit or before.
std::string filter_removal_command(const SharedFilter& filter) {
  return fmt::format("delete firewall family {} filter {}", filter.family, filter.name);
}

// `on_router` must hold bindings of this filter and family only: neither is checked here, and
// whatever has no central match is detached. If the filter wants ae0.0 and ae1.0 input and the
// router has ae1.0 input and ae2.0 output, the result attaches ae0.0, detaches ae2.0, and counts
// one added and one removed.
FilterAttachmentDiff filter_attachment_diff(const SharedFilter& filter, std::string_view router_id,
                                            const std::vector<junos::FilterAttachment>& on_router) {
  FilterAttachmentDiff out;
  // Collected apart so that they can follow all the attach commands.
  std::vector<std::string> detaches;
  for (const auto& a : filter.attachments) {
    if (a.router_id != router_id) continue;
    const bool bound = std::ranges::any_of(on_router, [&](const junos::FilterAttachment& b) {
      return b.interface == a.interface && b.direction == a.direction;
    });
    if (bound) continue;
    out.commands.push_back(attach_command(filter, a));
    ++out.added;
  }
  for (const auto& b : on_router) {
    const bool wanted = std::ranges::any_of(filter.attachments, [&](const SharedFilterAttachment& a) {
      return a.router_id == router_id && a.interface == b.interface && a.direction == b.direction;
    });
    if (wanted) continue;
    detaches.push_back(detach_command(filter.family, b.interface, b.direction));
    ++out.removed;
  }
  out.commands.insert(out.commands.end(), detaches.begin(), detaches.end());
  return out;
}

// Sorting makes the order irrelevant, while a key listed twice on one side must be there twice on
// the other.
bool attachments_equal(const std::vector<SharedFilterAttachment>& a, const std::vector<SharedFilterAttachment>& b) {
  return a.size() == b.size() && sorted_keys(a) == sorted_keys(b);
}

}  // namespace cvbgp::api
