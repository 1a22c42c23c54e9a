#include "speaker/diagnostics.hpp"

#include <chrono>

namespace cvbgp::speaker {

Diagnostics::Diagnostics(std::shared_ptr<base::log::Sink> sink)
    : sink_(sink ? std::move(sink) : base::log::fd_sink(2)) {}

void Diagnostics::write(base::log::Level level, std::string_view message, base::log::Fields fields) const {
  if (level == base::log::Level::debug) return;  // sessions are chatty; debug lines stay off
  sink_->write(base::log::render(base::log::Format::console, level, message, fields,
                                 std::chrono::system_clock::now(), false));
}

}  // namespace cvbgp::speaker
