// multipart/form-data read from a spooled body file (RouteOptions::spool_dir)
// in pieces: plain fields in memory (small), each file part copied into a
// temporary file of its own beside the body, with its size and SHA-256.
// The temporary files are removed when the form goes, unless a part was
// moved into place (install()); so every failure leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "http/temporary_file.hpp"

namespace cvbgp::http {

struct SpooledPart {
  std::string name;
  std::string filename;  // empty for a plain field
  std::string content_type;
  std::string value;     // a plain field's text
  TemporaryFile file;    // a file part's bytes
  std::uint64_t size = 0;
  std::string sha256;    // of a file part, lower-case hex
};

struct SpooledFormLimits {
  std::size_t field_bytes = 64 << 10;  // one plain field
  std::size_t parts = 32;
  std::size_t header_bytes = 16 << 10;  // one part's header block
  mode_t file_mode = 0600;              // of the file parts' temporary files
};

class SpooledForm {
 public:
  // Fails with "multipart: <cause>" as MultipartForm does, and beyond the
  // limits; a file that cannot be written fails with its cause.
  static base::Result<SpooledForm> parse(std::string_view content_type, const std::string& body_path,
                                         const std::string& temp_dir, SpooledFormLimits limits = {});

  // The first plain field of that name.
  std::optional<std::string> field(std::string_view name) const;
  // The first file part of that name, or nullptr.
  SpooledPart* file(std::string_view name);
  const std::vector<SpooledPart>& parts() const { return parts_; }

 private:
  std::vector<SpooledPart> parts_;
};

}  // namespace cvbgp::http
