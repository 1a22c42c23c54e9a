#include "speaker/policy/assignment_list.hpp"

#include <algorithm>

namespace cvbgp::speaker::policy {
namespace {

bool listed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::vector<std::string> unique(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (!listed(out, n)) out.push_back(n);
  return out;
}

}  // namespace

std::vector<std::string> change_assignment(const std::vector<std::string>& current,
                                           const std::vector<std::string>& names, AssignmentMode mode) {
  auto given = unique(names);
  switch (mode) {
    case AssignmentMode::replace:
      return given;
    case AssignmentMode::append: {
      auto out = current;
      for (auto& n : given)
        if (!listed(out, n)) out.push_back(std::move(n));
      return out;
    }
    case AssignmentMode::first: {
      auto out = given;
      for (const auto& n : current)
        if (!listed(given, n)) out.push_back(n);
      return out;
    }
  }
  return current;
}

}  // namespace cvbgp::speaker::policy
