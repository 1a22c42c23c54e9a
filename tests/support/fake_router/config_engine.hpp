// The fake router's configuration: committed lines, a shared candidate, the
// rollback history and a pending commit confirmed, on a router clock counted
// in minutes. Not thread-safe; the fake router holds its lock around it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvbgp::test::fake {

class ConfigEngine {
 public:
  using Lines = std::vector<std::string>;

  void load(Lines lines);
  const Lines& committed() const { return history_.front(); }
  const Lines& candidate() const { return candidate_; }
  bool confirm_pending() const { return rollback_at_.has_value(); }
  int confirmed_commits() const { return confirmed_commits_; }  // commits confirmed that passed

  // Rolls a pending commit confirmed back when the clock has passed its time.
  void tick(double now_minutes);

  // Configuration-mode statements; each returns what the CLI prints.
  std::string set(std::string_view statement);     // after "set "
  std::string remove(std::string_view statement);  // after "delete "
  // A deactivated statement stays in the configuration, shown as a
  // "deactivate <statement>" line after its "set" lines.
  std::string deactivate(std::string_view statement);  // after "deactivate "
  std::string activate(std::string_view statement);    // after "activate "
  std::string commit(double now_minutes, std::optional<int> confirm_minutes, const std::string& reject_line);
  std::string rollback(int index);
  std::string compare_candidate() const;
  std::string compare_rollback(int index) const;  // committed against rollback `index`
  Lines show(std::string_view path) const;        // committed lines under `path`

 private:
  static std::string diff(const Lines& from, const Lines& to);

  std::vector<Lines> history_{Lines{}};  // [0] is the committed configuration
  Lines candidate_;
  std::optional<double> rollback_at_;
  int confirmed_commits_ = 0;
};

}  // namespace cvbgp::test::fake
