// What the readers and configuration changes need from a router connection:
// run one command, or one CLI script, and get the router's answer. `Client`
// is the SSH implementation; tests may put a fake in its place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::junos {

// The router's standard output, and an error when the run failed. The output
// is kept on errors too: a failed commit is shown with what the router said.
struct Reply {
  std::string output;
  std::optional<base::Error> error;

  bool ok() const { return !error; }
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual Reply run_command(std::string_view command) = 0;
  virtual Reply run_script(std::string_view script) = 0;
};

// The output of `reply`, or its error.
inline base::Result<std::string> output_of(Reply reply) {
  if (!reply.ok()) return std::unexpected(std::move(*reply.error));
  return std::move(reply.output);
}

// Runs `command` and parses its output: the shape of every reader.
template <typename Parse>
auto read_parsed(CommandRunner& router, std::string_view command, Parse parse)
    -> base::Result<decltype(parse(std::string_view()))> {
  auto text = output_of(router.run_command(command));
  if (!text) return std::unexpected(text.error());
  return parse(*text);
}

}  // namespace cvbgp::junos
