// multipart/form-data bodies (file uploads). Parts point into the request
// body: the parsed form lives no longer than its request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "http/request.hpp"

namespace cvbgp::http {

struct FormPart {
  std::string name;
  std::string filename;  // empty for a plain field
  std::string content_type;
  std::string_view data;
};

// The boundary of a multipart/form-data content type; fails as
// MultipartForm::parse() does.
Result<std::string> multipart_boundary(std::string_view content_type);
// Name, file name and content type of `part` from its header block (the
// lines between the boundary and the blank line).
Result<void> read_part_headers(std::string_view headers, FormPart& part);

class MultipartForm {
 public:
  // Fails with "multipart: <cause>" for another content type, a missing
  // boundary or a body that is cut or malformed.
  static Result<MultipartForm> parse(const Request& req);
  static Result<MultipartForm> parse(std::string_view content_type, std::string_view body);

  // The first plain field of that name.
  std::optional<std::string> field(std::string_view name) const;
  // The first file part of that name, or nullptr.
  const FormPart* file(std::string_view name) const;
  const std::vector<FormPart>& parts() const { return parts_; }

 private:
  std::vector<FormPart> parts_;
};

}  // namespace cvbgp::http
