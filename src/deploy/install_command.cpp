/*
 * Builds the shell line that appends a deployment's public key to its user's authorized_keys; the
 * && chain stops at the first step that fails.
 */
#include "deploy/install_command.hpp"

#include <fmt/format.h>

#include "base/text_quote.hpp"

namespace cvbgp::deploy {

std::string home_dir(const Deployment& d) { return d.user == "root" ? "/root" : "/home/" + d.user; }

std::string install_command(const Deployment& d) {
  // Only the home is quoted; the bare "/.ssh" after it joins the same shell word.
  const std::string home = base::shell_quoted(home_dir(d));
  return fmt::format(
      "mkdir -p {0}/.ssh && chmod 700 {0}/.ssh && echo {1} >> {0}/.ssh/authorized_keys && chmod 600 "
      "{0}/.ssh/authorized_keys",
      home, base::shell_quoted(d.public_key));
}

}  // namespace cvbgp::deploy
