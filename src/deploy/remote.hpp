// What a deployment does on its target: shell commands and file uploads
// over one open connection. `SshRemote` is the real one; tests script a
// host in its place.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::deploy {

struct RemoteRun {
  std::string output;  // standard output and error together, trimmed
  std::optional<base::Error> error;  // the command failed or could not run

  bool ok() const { return !error; }
};

class Remote {
 public:
  virtual ~Remote() = default;
  // One command on a new channel; `timeout` bounds it from open to exit.
  virtual RemoteRun run(std::string_view command, std::chrono::milliseconds timeout) = 0;
  // Streams `content` into `path` and sets its mode ("755"): fails with
  // "session: ..." or "write <path>: <failure>: <output>".
  virtual base::Result<void> push(std::string_view content, std::string_view path, std::string_view mode,
                                  std::chrono::milliseconds timeout) = 0;
};

}  // namespace cvbgp::deploy
