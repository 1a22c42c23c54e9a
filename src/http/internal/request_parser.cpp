#include "http/internal/request_parser.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <stdexcept>

#include <unistd.h>

#include <boost/beast/http/error.hpp>

#include "base/ascii.hpp"

namespace cvbgp::http::internal {

namespace {

// Beast keeps a field's name and value lengths, each with its ": " or "\r\n",
// in 16 bits.
constexpr std::size_t kFieldPartLimit = std::numeric_limits<std::uint16_t>::max() - 2;

// Chunked is the only transfer coding we decode. A request that names any
// other (or lists chunked more than once, or not last) has a body we cannot
// delimit, so it is refused rather than read as having none.
bool request_transfer_coding_known(const Message& message) {
  bool present = false;
  int chunked = 0;
  const auto [first, last] = message.equal_range(beast_http::field::transfer_encoding);
  for (auto it = first; it != last; ++it) {
    const auto& field = *it;
    present = true;
    std::string_view rest(field.value().data(), field.value().size());
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view coding = base::trim_blank(rest.substr(0, comma));
      if (!coding.empty()) {
        if (!base::iequals(coding, "chunked")) return false;
        ++chunked;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return !present || chunked == 1;
}

}  // namespace

RequestParser::RequestParser(std::size_t header_limit) : header_limit_(header_limit) {
  this->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(header_limit, std::numeric_limits<std::uint32_t>::max())));
  // The route's limit is known only once the path is; the server sets it then.
  this->body_limit(boost::none);
}

void RequestParser::limit_body(std::size_t limit) {
  body_limit_ = limit;
  this->body_limit(static_cast<std::uint64_t>(limit));
}

void RequestParser::on_request_impl(beast_http::verb method, boost::beast::string_view method_str,
                                    boost::beast::string_view target, int version, boost::beast::error_code& ec) {
  try {
    if (method == beast_http::verb::unknown)
      message_.method_string(method_str);
    else
      message_.method(method);
    message_.target(target);
    message_.version(static_cast<unsigned>(version));
  } catch (const std::exception&) {
    ec = beast_http::error::header_limit;
  }
}

void RequestParser::on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code& ec) {
  ec = beast_http::error::bad_version;
}

void RequestParser::on_field_impl(beast_http::field name, boost::beast::string_view name_string,
                                  boost::beast::string_view value, boost::beast::error_code& ec) {
  if (name_string.size() > kFieldPartLimit || value.size() > kFieldPartLimit) {
    ec = beast_http::error::header_limit;
    return;
  }
  if (is_header_done()) {
    // A trailer: bounded like the header block, then dropped.
    trailer_bytes_ += name_string.size() + value.size() + 4;
    if (trailer_bytes_ > header_limit_) ec = beast_http::error::header_limit;
    return;
  }
  try {
    message_.insert(name, name_string, value);
  } catch (const std::exception&) {
    ec = beast_http::error::header_limit;
  }
}

void RequestParser::on_header_impl(boost::beast::error_code& ec) {
  ec = request_transfer_coding_known(message_) ? boost::beast::error_code() : beast_http::error::bad_transfer_encoding;
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) {
  // No reservation from Content-Length: memory follows the bytes that arrive.
  ec = {};
}

std::size_t RequestParser::append(boost::beast::string_view data, boost::beast::error_code& ec) {
  if (spool_fd_ >= 0) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
      const ssize_t n = ::write(spool_fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        spool_errno_ = n < 0 ? errno : EIO;
        ec = beast_http::error::partial_message;
        return 0;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return data.size();
  }
  try {
    // Doubling as usual, but never past the limit: a body just under it
    // keeps no more than the limit.
    const std::size_t needed = body_.size() + data.size();
    if (needed > body_.capacity()) {
      std::size_t grown = std::max(needed, 2 * body_.capacity());
      if (body_limit_ > 0) grown = std::max(needed, std::min(grown, body_limit_));
      body_.reserve(grown);
    }
    body_.append(data.data(), data.size());
  } catch (const std::exception&) {
    ec = beast_http::error::body_limit;
    return 0;
  }
  return data.size();
}

std::size_t RequestParser::on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) {
  return append(body, ec);
}

void RequestParser::on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code& ec) {
  ec = {};
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                              boost::beast::error_code& ec) {
  return append(body, ec);
}

void RequestParser::on_finish_impl(boost::beast::error_code& ec) { ec = {}; }

}  // namespace cvbgp::http::internal
