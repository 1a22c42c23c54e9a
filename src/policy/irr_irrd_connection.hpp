// One TCP connection to an IRRd whois server, speaking its query framing:
// "A<len>" followed by the data and a closing line, "C" (no data), "D" (not
// found), "F <text>" (error). Blocking; every read and write shares one
// deadline. Not thread-safe: one caller owns a connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "policy/irr_irrd_reply.hpp"

namespace cvbgp::policy {

class IrrdConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects within `dial_timeout` (and the context's deadline). Errors read
  // "dialing <server>: <cause>".
  static base::Result<std::unique_ptr<IrrdConnection>> dial(const base::Context& ctx, std::string_view server,
                                                            Clock::duration dial_timeout);
  ~IrrdConnection();
  IrrdConnection(const IrrdConnection&) = delete;
  IrrdConnection& operator=(const IrrdConnection&) = delete;

  // Reads and writes after this time fail with "i/o timeout".
  void set_deadline(Clock::time_point deadline);
  // Sends a line without reading an answer.
  base::Result<void> send_line(std::string_view line);
  // Sends a query and reads its answer: the data of an "A" answer, empty for
  // "C"; errors "not found", "irrd error: ...", "bad length line ...".
  base::Result<std::string> query(std::string_view query);
  // False once a read or write failed: later exchanges would fail too.
  bool healthy() const;

 private:
  struct Impl;
  explicit IrrdConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cvbgp::policy
