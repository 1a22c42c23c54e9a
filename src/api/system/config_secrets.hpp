// The secrets of the daemon's configuration file as the system page shows
// them: each value becomes the placeholder "********" in the text, with its
// comments and layout untouched, and a placeholder posted back takes the
// value of the file on disk again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/secret_keys.hpp"

namespace cvbgp::api::sysadmin {

inline constexpr std::string_view kSecretPlaceholder = "********";

// Dotted paths, matched without regard to case.
inline constexpr const auto& kSecretConfigKeys = config::kSecretKeys;

// The text with every secret value written as "\"********\"". Empty values
// and whole "${NAME}" references stay as written. Fails on a text that is no
// YAML, and on one whose secrets can't be cut out exactly (a secret reached
// through an alias of a plain key, for example): nothing is shown then.
base::Result<std::string> mask_config_secrets(std::string_view text);

// `posted` with each placeholder at a secret key replaced by the value that
// `current` (the file on disk, nullopt when it can't be read) has at that
// key, written as it is there. Fails with "config holds a masked value for
// <key> but the current file has none" when there is no such value.
base::Result<std::string> restore_config_secrets(std::string_view posted, std::optional<std::string_view> current);

}  // namespace cvbgp::api::sysadmin
