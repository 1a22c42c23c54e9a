// The daemon's restart through the service manager: "systemctl restart
// <service>", run without a shell and not waited for.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "base/error.hpp"
#include "base/worker_pool.hpp"

namespace cvbgp::update {

// A systemd unit name: letters, digits and ":_.@-", not starting with "-"
// (which systemctl would read as an option), at most 255 bytes.
bool valid_unit_name(std::string_view name);

// Starts "systemctl restart <service>" from PATH with no descriptor of the
// daemon but the standard three. A thread of its own reaps the child, so it
// never lingers as a zombie. Fails when the name is refused or the program
// cannot be started.
base::Result<void> start_service_restart(const std::string& service);

// After `delay` (timed on `executor`), start_service_restart on `pool`; a
// failure is logged as "systemctl restart failed" with `error` and `service`.
void restart_self(boost::asio::any_io_executor executor, base::WorkerPool& pool, std::string service,
                  std::chrono::milliseconds delay = std::chrono::milliseconds(500));

}  // namespace cvbgp::update
