#include "junos/onboarding.hpp"

#include <array>

#include "junos/client.hpp"
#include "junos/commit.hpp"
#include "junos/quoting.hpp"

namespace cvbgp::junos {
namespace {

const std::string kRule = "# " + std::string(48, '=');

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

// The Junos keyword for a key of this type.
std::string_view key_keyword(std::string_view public_key) {
  if (public_key.starts_with("ssh-ed25519 ")) return "ssh-ed25519";
  if (public_key.starts_with("ecdsa-sha2-")) return "ssh-ecdsa";
  return "ssh-rsa";
}

std::vector<std::string> commands_for(std::string_view user, std::string_view public_key) {
  return {fmt::format("set system login user {} class super-user", user),
          fmt::format("set system login user {} authentication {} \"{}\"", user, key_keyword(public_key), public_key),
          "set system services netconf ssh", "set system services ssh protocol-version v2"};
}

}  // namespace

std::string onboarding_text(std::string_view router_name, std::string_view user, std::string_view public_key) {
  auto commands = commands_for(one_line(user), one_line(public_key));
  const std::array<std::string, 24> lines = {
      kRule,
      "# CV BGP Tool - Router Onboarding",
      fmt::format("# Router: {}", one_line(router_name)),
      kRule,
      "#",
      "# Paste these commands in configuration mode:",
      "#   cli> configure",
      "#",
      "# 1. Create the management user with SSH key",
      commands[0],
      commands[1],
      "",
      "# 2. Enable NETCONF over SSH",
      commands[2],
      "",
      "# 3. Allow SSH access (if not already configured)",
      commands[3],
      "",
      "# 4. Commit the changes",
      "commit",
      "",
      "# Verify after commit:",
      fmt::format("#   show system login user {}", one_line(user)),
      "#   show system services netconf",
  };
  std::string out = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) out += "\n" + lines[i];
  return out;
}

base::Result<std::vector<std::string>> onboarding_commands(std::string_view user, std::string_view public_key) {
  if (auto ok = check_user(user); !ok) return std::unexpected(ok.error());
  if (auto ok = check_public_key(public_key); !ok) return std::unexpected(ok.error());
  return commands_for(user, public_key);
}

base::Result<std::string> install_key_script(std::string_view user, std::string_view public_key) {
  auto commands = onboarding_commands(user, public_key);
  if (!commands) return std::unexpected(commands.error());
  std::string script = "configure\n";
  for (const auto& c : *commands) script += c + "\n";
  script += "commit\nexit\n";
  return script;
}

KeyInstallResult install_management_key(const KeyInstall& request) {
  KeyInstallResult result;
  auto script = install_key_script(request.new_user, request.public_key);
  if (!script) {
    result.reply.error = script.error();
    return result;
  }
  Client client({.host = request.host,
                 .port = request.port == 0 ? 22 : request.port,
                 .username = request.login_user.empty() ? std::string(kManagementUser) : request.login_user,
                 .password = request.password,
                 .host_key_fp = request.host_key_fp,
                 .connect_timeout = request.connect_timeout});
  if (auto connected = client.connect(); !connected) {
    result.reply.error = connected.error();
    return result;
  }
  result.host_key_fp = client.host_key_fp();
  result.reply = client.run_script(*script);
  if (!result.reply.ok()) return result;
  if (auto failed = commit_error(result.reply.output); !failed.empty()) {
    client.run_script("configure\nrollback 0\nexit\n");
    result.reply.error = base::Error(fmt::format("router rejected config: {}", failed));
  }
  return result;
}

}  // namespace cvbgp::junos
