// A CommandRunner that records what it is asked to run and answers from a
// table (exact command text), or with `fallback`. For unit tests of code that
// builds router commands without an SSH connection.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "junos/runner.hpp"

namespace cvbgp::test {

class RecordingRunner : public junos::CommandRunner {
 public:
  junos::Reply run_command(std::string_view command) override { return answer(command); }
  junos::Reply run_script(std::string_view script) override {
    scripts.emplace_back(script);
    return answer(script);
  }

  std::vector<std::string> commands;  // every text, commands and scripts alike
  std::vector<std::string> scripts;
  std::map<std::string, junos::Reply, std::less<>> replies;
  junos::Reply fallback;

 private:
  junos::Reply answer(std::string_view text) {
    commands.emplace_back(text);
    auto it = replies.find(text);
    return it != replies.end() ? it->second : fallback;
  }
};

}  // namespace cvbgp::test
