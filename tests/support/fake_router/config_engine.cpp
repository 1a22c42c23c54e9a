/*
 * Keeps a configuration as flat text lines and edits it as a router's configuration session would.
 * Edits change the candidate; commit copies it to the front of the history, and that first entry
 * is the committed configuration. A commit with a confirm time also sets a deadline, but no timer
 * watches it: tick compares it with the clock value it is given, so callers must call tick before
 * they read state or run statements.
 */
#include "support/fake_router/config_engine.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace cvbgp::test::fake {
namespace {

// The committed configuration counts as one of these, so a full history takes rollback 0 to 49.
constexpr std::size_t kHistory = 50;

// Compares whole words: a path ending in "unit 1" covers "unit 1 family inet" but not "unit 10",
// because the character after the path has to be a space.
bool under(std::string_view line, std::string_view path) {
  return line == path || (line.starts_with(path) && line.size() > path.size() && line[path.size()] == ' ');
}

// "interfaces I unit N family F filter input|output X" without its filter
// name: a unit takes one filter per family and direction, so setting another
// replaces it, as on a router.
std::optional<std::string> single_filter_leaf(std::string_view statement) {
  std::vector<std::string_view> w;
  for (std::size_t i = 0; i < statement.size();) {
    while (i < statement.size() && statement[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < statement.size() && statement[i] != ' ') ++i;
    if (i > start) w.push_back(statement.substr(start, i - start));
  }
  // A statement that stops at "filter input" has eight words and names no filter, so it gives
  // nullopt and replaces nothing.
  if (w.size() != 9 || w[0] != "interfaces" || w[2] != "unit" || w[4] != "family" || w[6] != "filter" ||
      (w[7] != "input" && w[7] != "output"))
    return std::nullopt;
  return fmt::format("set interfaces {} unit {} family {} filter {}", w[1], w[3], w[5], w[7]);
}

}  // namespace

void ConfigEngine::load(Lines lines) {
  history_.assign(1, std::move(lines));
  candidate_ = history_.front();
  rollback_at_.reset();
}

void ConfigEngine::tick(double now_minutes) {
  if (!rollback_at_ || now_minutes < *rollback_at_) return;
  rollback_at_.reset();
  // Taken out before the insert shifts the entries. With A committed and then B under
  // confirmation, [B, A] becomes [A, B, A], so B can still be reached as rollback 1.
  Lines previous = history_.size() > 1 ? history_[1] : Lines{};
  history_.insert(history_.begin(), previous);
  if (history_.size() > kHistory) history_.pop_back();
  // Edits made since the commit are lost here, because the candidate is overwritten too.
  candidate_ = previous;
}

std::string ConfigEngine::set(std::string_view statement) {
  std::string line = fmt::format("set {}", statement);
  // The identical line is spared so that it keeps its place; a different filter name under the
  // same leaf is dropped.
  if (auto leaf = single_filter_leaf(statement))
    std::erase_if(candidate_, [&](const std::string& l) { return l != line && under(l, *leaf); });
  if (std::ranges::find(candidate_, line) == candidate_.end()) candidate_.push_back(line);
  return "";
}

std::string ConfigEngine::remove(std::string_view statement) {
  std::string path = fmt::format("set {}", statement);
  std::string inactive = fmt::format("deactivate {}", statement);
  auto removed = std::erase_if(candidate_, [&](const std::string& l) { return under(l, path); });
  // These lines go too, or they would refer to a statement that no longer exists; they do not
  // count towards the warning.
  std::erase_if(candidate_, [&](const std::string& l) { return under(l, inactive); });
  return removed == 0 ? "warning: statement not found\n" : "";
}

std::string ConfigEngine::deactivate(std::string_view statement) {
  std::string path = fmt::format("set {}", statement);
  if (std::ranges::none_of(candidate_, [&](const std::string& l) { return under(l, path); }))
    return "warning: statement not found\n";
  std::string line = fmt::format("deactivate {}", statement);
  if (std::ranges::find(candidate_, line) == candidate_.end()) candidate_.push_back(line);
  return "";
}

std::string ConfigEngine::activate(std::string_view statement) {
  std::string path = fmt::format("set {}", statement);
  if (std::ranges::none_of(candidate_, [&](const std::string& l) { return under(l, path); }))
    return "warning: statement not found\n";
  // Takes away just the exact line, so a deactivation deeper in the path stays in force.
  std::erase(candidate_, fmt::format("deactivate {}", statement));
  return "";
}

std::string ConfigEngine::commit(double now_minutes, std::optional<int> confirm_minutes,
                                 const std::string& reject_line) {
  // Returns before anything changes: the candidate, the history and a pending rollback all survive
  // a rejected commit.
  if (!reject_line.empty()) return fmt::format("{}\nerror: configuration check-out failed\n", reject_line);
  history_.insert(history_.begin(), candidate_);
  if (history_.size() > kHistory) history_.pop_back();
  if (confirm_minutes) {
    ++confirmed_commits_;
    // Committed at minute 10 with 5 to confirm, the rollback falls due at minute 15; a later
    // confirmed commit moves the deadline.
    rollback_at_ = now_minutes + *confirm_minutes;
    return fmt::format(
        "configuration check succeeds\ncommit confirmed will be automatically rolled back in {} minutes unless "
        "confirmed\ncommit complete\n",
        *confirm_minutes);
  }
  rollback_at_.reset();
  return "commit complete\n";
}

std::string ConfigEngine::rollback(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= history_.size())
    return fmt::format("error: rollback {} does not exist\n", index);
  // Changes the candidate alone; a commit has to follow. Index 0 discards uncommitted edits.
  candidate_ = history_[index];
  return "load complete\n";
}

// Compares by membership, so lines that merely moved do not show, and equal sets give an empty
// string without the "[edit]" header.
std::string ConfigEngine::diff(const Lines& from, const Lines& to) {
  std::string out;
  for (const auto& l : from)
    if (std::ranges::find(to, l) == to.end()) out += fmt::format("- {}\n", l);
  for (const auto& l : to)
    if (std::ranges::find(from, l) == from.end()) out += fmt::format("+ {}\n", l);
  return out.empty() ? out : "[edit]\n" + out;
}

std::string ConfigEngine::compare_candidate() const { return diff(committed(), candidate_); }

std::string ConfigEngine::compare_rollback(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= history_.size())
    return fmt::format("error: rollback {} does not exist\n", index);
  return diff(history_[index], committed());
}

ConfigEngine::Lines ConfigEngine::show(std::string_view path) const {
  if (path.empty()) return committed();
  std::string prefix = fmt::format("set {}", path);
  std::string inactive = fmt::format("deactivate {}", path);
  Lines out;
  for (const auto& l : committed())
    if (under(l, prefix) || under(l, inactive)) out.push_back(l);
  return out;
}

}  // namespace cvbgp::test::fake
