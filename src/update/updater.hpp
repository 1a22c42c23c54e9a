// What the admin server needs of the self-updater: a manual check of the
// release channel and the updater's status. The self-updater implements it;
// tests use a fake.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::update {

// The answer of a manual check.
struct ManualResult {
  std::string running_version;
  std::string channel_version;
  bool up_to_date = false;
  bool update_applied = false;
};

// A failed check, with the versions as far as they were known.
struct CheckError {
  base::Error error;
  std::string running_version;
  std::string channel_version;
};

struct Status {
  bool enabled = false;
  std::string channel_url;
  std::int64_t interval_seconds = 0;
  std::string running_version;
  std::string channel_version;        // left out when empty
  base::Time last_check = base::zero_time();  // left out when never
  std::string last_error;             // left out when empty
  std::int64_t checks = 0;
};

void to_json(base::Json& j, const ManualResult& r);
void to_json(base::Json& j, const Status& s);

class Updater {
 public:
  virtual ~Updater() = default;

  // Reads the channel's version and, when it differs from the running one,
  // installs it and restarts the daemon shortly after. Blocks on the
  // network: call it from a worker pool.
  virtual std::expected<ManualResult, CheckError> check_now(const base::Context& ctx) = 0;
  // A copy of the current status; thread-safe.
  virtual Status status() const = 0;
};

}  // namespace cvbgp::update
