// Checks and quoting for every value that is written into a Junos command or
// configuration line. A value from an operator, a store or a router must never
// be able to end a line, open a pipe, start a comment or add a command, so each
// builder passes its values through one of these before formatting the line.
//
// Each check returns the value unchanged when it is acceptable, or an error
// "invalid <kind> \"<value>\": <reason>". All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::junos {

// A double-quoted Junos string for free text (descriptions, keys, secrets):
// backslashes and double quotes are escaped; line breaks and other control
// characters are refused, since the CLI would read them as the end of a command.
base::Result<std::string> quote(std::string_view text);

// A bare configuration name (prefix list, policy, group, filter, term, bridge
// domain, routing instance, community): 1..255 characters of letters, digits
// and . _ - : / + @, not beginning with "-". `kind` names it in the error.
base::Result<std::string_view> check_name(std::string_view kind, std::string_view value);

// An interface name such as xe-0/0/1.0, ae0, lo0.0 or et-0/0/2:1.
base::Result<std::string_view> check_interface(std::string_view value);

// An interface address: an IPv4 or IPv6 address with an optional "/length";
// host bits are kept, since an interface address names its host.
base::Result<std::string_view> check_interface_address(std::string_view value);

// The argument of a route lookup: an address or a prefix.
base::Result<std::string_view> check_route_argument(std::string_view value);

// A login name: letters, digits and . _ -, beginning with a letter or "_", at most 64.
base::Result<std::string_view> check_user(std::string_view value);

// An SSH public key line "<type> <base64>" with an optional comment of safe
// characters; the type is one of ssh-rsa, ssh-ed25519, ecdsa-sha2-nistp256/384/521.
base::Result<std::string_view> check_public_key(std::string_view value);

// A configuration hierarchy path such as "protocols bgp" or "interfaces lo0":
// words of the name alphabet separated by single spaces; empty is the whole tree.
base::Result<std::string_view> check_config_path(std::string_view value);

// One configuration-mode line handed over as a whole (from a builder or an
// operator): no line break, NUL or other control character, so it stays one line.
base::Result<std::string_view> check_line(std::string_view line);

// A line an operator hands over for a guarded change: check_line(), and it
// must be a configuration statement (set, delete, activate, deactivate,
// insert, rename, annotate, copy, protect, unprotect). commit, rollback,
// exit, run and the like would step outside the guard: a "commit" inside the
// lines would make the change permanent before its confirmation window. A
// blank line passes.
base::Result<std::string_view> check_config_statement(std::string_view line);

}  // namespace cvbgp::junos
