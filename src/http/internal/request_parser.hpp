// The listener's request parser: Beast's parsing rules into our own storage,
// so that nothing a client sends can make it throw.
//
// Beast's fields refuse a name or value of 65,534 bytes or more with an
// exception thrown from inside the read operation, where no coroutine can
// catch it; here that is a header-limit error like an over-long header
// block. Chunked trailers count against the same limit and are dropped: no
// handler reads them. The body is kept apart from the header, so the header
// can go to the router (and its access checks) before any body is read.
#pragma once

#include <cstddef>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "http/request.hpp"

namespace cvbgp::http::internal {

class RequestParser : public beast_http::basic_parser<true> {
 public:
  // Header and trailer limit in bytes; no body limit until limit_body() is called.
  explicit RequestParser(std::size_t header_limit);

  // The largest body read; the body's storage never grows past it.
  void limit_body(std::size_t limit);

  // The request line and headers; valid once is_header_done().
  Message& header() { return message_; }
  Message take_header() { return std::move(message_); }
  // The body read so far.
  std::string take_body() { return std::move(body_); }
  // From now on the body goes to `fd` (not owned) instead of memory; a
  // write that fails ends the read with spool_error() set.
  void spool_to(int fd) { spool_fd_ = fd; }
  int spool_error() const { return spool_errno_; }

 private:
  void on_request_impl(beast_http::verb method, boost::beast::string_view method_str, boost::beast::string_view target,
                       int version, boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code& ec) override;
  void on_field_impl(beast_http::field name, boost::beast::string_view name_string, boost::beast::string_view value,
                     boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, boost::beast::error_code& ec) override;
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                            boost::beast::error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, boost::beast::string_view body,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override;

  std::size_t append(boost::beast::string_view data, boost::beast::error_code& ec);

  Message message_;
  std::string body_;
  int spool_fd_ = -1;
  int spool_errno_ = 0;
  std::size_t header_limit_;
  std::size_t body_limit_ = 0;
  std::size_t trailer_bytes_ = 0;
};

}  // namespace cvbgp::http::internal
