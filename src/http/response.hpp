// Answers: plain bodies (JSON, HTML, text), files streamed from disk,
// redirects, and the `{"error": "..."}` failures. No envelope around JSON.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>

#include "base/error.hpp"
#include "base/json.hpp"
#include "http/websocket_options.hpp"

namespace cvbgp::http {

using Status = boost::beast::http::status;
class WebSocket;

// A file opened for an answer: the server sends the bytes of this open file,
// whatever its name points to by then (a file renamed over it, say).
class OpenFile {
 public:
  // nullptr when the path cannot be opened for reading.
  static std::shared_ptr<OpenFile> open(const std::string& path);
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Runs on the upgraded connection; receives the upgrade's failure instead
// when the handshake did not complete.
using WebSocketHandler = std::function<boost::asio::awaitable<void>(base::Result<std::shared_ptr<WebSocket>>)>;

struct Response {
  Status status = Status::ok;
  boost::beast::http::fields headers;
  std::string body;
  // When set, the server streams this file as the body instead.
  std::filesystem::path file;
  // When set (and `file` is not), the server streams this open file instead.
  std::shared_ptr<OpenFile> opened;
  // When set, the server completes a WebSocket upgrade and hands the
  // connection over (see websocket.hpp).
  WebSocketHandler websocket;
  WebSocketOptions websocket_options;

  int code() const { return static_cast<int>(status); }
  void set_header(std::string_view name, std::string_view value);
};

Response json(Status status, const base::Json& body);
Response json(const base::Json& body);
Response html(Status status, std::string body);
Response text(Status status, std::string body);
// Status only, no body (204, or a 500 from the recovery layer).
Response empty(Status status);
// 3xx with a Location header.
Response redirect(Status status, std::string_view location);
// {"error": message} with the status.
Response error(Status status, std::string_view message);
inline Response error(Status status, const base::Error& e) { return error(status, e.message()); }
// 400 with the binder's message: the answer of a request body that failed to bind.
inline Response bad_request(const base::Error& e) { return error(Status::bad_request, e.message()); }
// A file from disk with a content type from its name; 404 "404 page not found"
// when it is missing or not a regular file. Checks the file with a stat only:
// the body is read while sending.
Response file(const std::filesystem::path& path);
// An open file streamed as the body, with the given content type; ranges and
// validators as for a file by path.
Response file(std::shared_ptr<OpenFile> opened, std::string_view content_type);
// A file's content already in memory (embedded assets, generated downloads).
Response content(std::string_view content_type, std::string body);

}  // namespace cvbgp::http
