#include "http/response.hpp"

#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <boost/beast/http/field.hpp>

#include "http/content_type.hpp"

namespace cvbgp::http {

void Response::set_header(std::string_view name, std::string_view value) {
  headers.set(boost::beast::string_view(name.data(), name.size()), boost::beast::string_view(value.data(), value.size()));
}

Response json(Status status, const base::Json& body) {
  Response r;
  r.status = status;
  r.headers.set(boost::beast::http::field::content_type, "application/json; charset=utf-8");
  // Invalid UTF-8 in a text is replaced rather than failing the answer.
  r.body = body.dump(-1, ' ', false, base::Json::error_handler_t::replace);
  return r;
}

Response json(const base::Json& body) { return json(Status::ok, body); }

Response html(Status status, std::string body) {
  Response r;
  r.status = status;
  r.headers.set(boost::beast::http::field::content_type, "text/html; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response text(Status status, std::string body) {
  Response r;
  r.status = status;
  r.headers.set(boost::beast::http::field::content_type, "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response empty(Status status) {
  Response r;
  r.status = status;
  return r;
}

Response redirect(Status status, std::string_view location) {
  Response r;
  r.status = status;
  r.set_header("Location", location);
  return r;
}

Response error(Status status, std::string_view message) { return json(status, base::Json{{"error", message}}); }

Response file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return text(Status::not_found, "404 page not found");
  Response r;
  r.headers.set(boost::beast::http::field::content_type, content_type_for(path.filename().string()));
  r.file = path;
  return r;
}

std::shared_ptr<OpenFile> OpenFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_shared<OpenFile>(fd);
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Response file(std::shared_ptr<OpenFile> opened, std::string_view content_type) {
  if (!opened) return text(Status::not_found, "404 page not found");
  Response r;
  r.set_header("Content-Type", content_type);
  r.opened = std::move(opened);
  return r;
}

Response content(std::string_view content_type, std::string body) {
  Response r;
  r.set_header("Content-Type", content_type);
  r.body = std::move(body);
  return r;
}

}  // namespace cvbgp::http
