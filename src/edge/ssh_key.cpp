/*
 * Creates an RSA key file for an edge and returns its path, the public key and the router commands
 * that install that key. The short name is checked before anything is written, and the commands
 * are built only from a key that was written successfully.
 */
#include "edge/ssh_key.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "crypto/rsa_key_file.hpp"

namespace cvbgp::edge {

// The private key appears only as its path; its contents are not part of the JSON.
void to_json(base::Json& j, const SSHKeyPair& pair) {
  j = base::Json{{"private_key_path", pair.private_key_path},
                 {"public_key", pair.public_key},
                 {"junos_config", pair.junos_config}};
}

// Both arguments are inserted as they are, without escaping: the public key must be a single line
// without double quotes, or the quoted Junos value breaks.
std::string backbone_key_junos_text(std::string_view short_name, std::string_view public_key) {
  const std::string rule = "# " + std::string(46, '=');
  return fmt::format(
      "{0}\n"
      "# SSH Key for CV BGP Tool - {1}\n"
      "# Backbone health monitoring (read-only access)\n"
      "{0}\n"
      "#\n"
      "# This creates a read-only user 'cv-bgp' on the MX204\n"
      "# that the edge RR uses to poll IS-IS/MPLS route state.\n"
      "#\n"
      "# Paste these commands on the MX204:\n"
      "\n"
      "set system login user cv-bgp class read-only\n"
      "set system login user cv-bgp authentication ssh-rsa \"{2}\"\n"
      "\n"
      "# Verify after commit:\n"
      "# show system login user cv-bgp",
      rule, short_name, public_key);
}

base::Result<SSHKeyPair> generate_ssh_key(std::string_view key_dir, std::string_view short_name) {
  // The name becomes part of a file name: nothing that could leave the directory.
  const bool plain = !short_name.empty() && short_name.size() <= 128 && short_name.front() != '.' &&
                     std::ranges::all_of(short_name, [](unsigned char c) {
                       // The character is taken as unsigned because std::isalnum is undefined for
                       // negative values, which bytes above 127 can be in a plain char.
                       return std::isalnum(c) || c == '.' || c == '_' || c == '-';
                     });
  if (!plain)
    return base::fail("edge short name {:?} cannot name a key file: only letters, digits and . _ - are allowed",
                      short_name);
  // Only the file name is lowered: "FRA1" gives "cv-bgp-fra1.key", while the Junos text keeps
  // "FRA1". Names that differ only in case therefore share one key file.
  std::string lower(short_name);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto written = crypto::write_rsa_key_file(key_dir, fmt::format("cv-bgp-{}.key", lower));
  if (!written) return std::unexpected(written.error());
  return SSHKeyPair{.private_key_path = written->private_key_path,
                    .public_key = written->public_key,
                    .junos_config = backbone_key_junos_text(short_name, written->public_key)};
}

}  // namespace cvbgp::edge
