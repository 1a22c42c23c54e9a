#include "http/multipart.hpp"

#include <cctype>

namespace cvbgp::http {
namespace {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value of `param` in a header value like `form-data; name="x"`.
std::optional<std::string> header_param(std::string_view value, std::string_view param) {
  constexpr auto npos = std::string_view::npos;
  std::size_t i = value.find(';');
  while (i != npos && i < value.size()) {
    ++i;
    std::size_t eq = value.find('=', i);
    if (eq == npos) return std::nullopt;
    std::string key = lower(trim_ows(value.substr(i, eq - i)));
    i = eq + 1;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::string out;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out.push_back(value[i]);
      }
      i = value.find(';', i);
    } else {
      std::size_t end = value.find(';', i);
      out = std::string(trim_ows(value.substr(i, end == npos ? npos : end - i)));
      i = end;
    }
    if (key == param) return out;
  }
  return std::nullopt;
}

}  // namespace

Result<MultipartForm> MultipartForm::parse(const Request& req) {
  return parse(req.header("Content-Type"), req.body());
}

Result<std::string> multipart_boundary(std::string_view content_type) {
  if (!lower(trim_ows(content_type.substr(0, content_type.find(';')))).starts_with("multipart/form-data"))
    return base::fail("multipart: content type {:?} is not multipart/form-data", std::string(content_type));
  auto boundary = header_param(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 70) return base::fail("multipart: no boundary");
  return std::move(*boundary);
}

Result<void> read_part_headers(std::string_view headers, FormPart& part) {
  while (!headers.empty()) {
    std::size_t eol = headers.find("\r\n");
    std::string_view line = headers.substr(0, eol);
    headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return base::fail("multipart: malformed part header");
    std::string name = lower(trim_ows(line.substr(0, colon)));
    std::string_view value = trim_ows(line.substr(colon + 1));
    if (name == "content-disposition") {
      part.name = header_param(value, "name").value_or("");
      part.filename = header_param(value, "filename").value_or("");
    } else if (name == "content-type") {
      part.content_type = std::string(value);
    }
  }
  return {};
}

Result<MultipartForm> MultipartForm::parse(std::string_view content_type, std::string_view body) {
  auto boundary = multipart_boundary(content_type);
  if (!boundary) return base::fail(boundary.error());
  const std::string delimiter = "--" + *boundary;
  const std::string separator = "\r\n" + delimiter;

  MultipartForm form;
  std::size_t pos = body.starts_with(delimiter) ? 0 : body.find(separator);
  if (pos == std::string_view::npos) return base::fail("multipart: no opening boundary");
  pos += body.starts_with(delimiter) && pos == 0 ? delimiter.size() : separator.size();
  while (true) {
    if (body.substr(pos, 2) == "--") return form;
    // Optional transport padding, then the line break.
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") return base::fail("multipart: malformed boundary line");
    pos += 2;
    std::size_t headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string_view::npos) return base::fail("multipart: part headers not terminated");
    FormPart part;
    if (auto ok = read_part_headers(body.substr(pos, headers_end - pos), part); !ok) return base::fail(ok.error());
    std::size_t data_start = headers_end + 4;
    std::size_t data_end = body.find(separator, data_start);
    if (data_end == std::string_view::npos) return base::fail("multipart: body ends inside a part");
    part.data = body.substr(data_start, data_end - data_start);
    form.parts_.push_back(std::move(part));
    pos = data_end + separator.size();
  }
}

std::optional<std::string> MultipartForm::field(std::string_view name) const {
  for (const auto& p : parts_)
    if (p.name == name && p.filename.empty()) return std::string(p.data);
  return std::nullopt;
}

const FormPart* MultipartForm::file(std::string_view name) const {
  for (const auto& p : parts_)
    if (p.name == name && !p.filename.empty()) return &p;
  return nullptr;
}

}  // namespace cvbgp::http
