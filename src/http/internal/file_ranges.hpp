// What a file answer sends for a request's conditions and range: the whole
// file, one range of it (206), "not modified" (304) or an unsatisfiable
// range (416). Several ranges get the whole file, which a client must accept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/response.hpp"

namespace cvbgp::http::internal {

// What identifies one version of a file: a replaced file (new inode), a grown
// one (size) and one rewritten in place (modification time) all differ.
struct FileVersion {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;

  // A strong entity tag, quotes included: "<inode>-<size>-<mtime>" in hex.
  std::string etag() const;
  std::int64_t mtime_seconds() const;
};

// The request headers that matter, as received ("" when absent).
struct FileConditions {
  bool get = false;   // GET: ranges apply
  bool head = false;  // HEAD: conditions apply, as for GET
  std::string_view range;
  std::string_view if_range;
  std::string_view if_none_match;
  std::string_view if_modified_since;
};

struct FilePlan {
  Status status = Status::ok;  // ok, partial_content, not_modified, range_not_satisfiable
  std::uint64_t offset = 0;    // the bytes sent, for ok and partial_content
  std::uint64_t length = 0;
  std::string content_range;   // for partial_content and range_not_satisfiable
};

FilePlan plan_file_answer(const FileConditions& request, const FileVersion& file);

// Whether a GET or HEAD answers 304 for the version with `etag` (quotes
// included) last changed at `last_modified`: If-None-Match decides when sent,
// else If-Modified-Since. Headers as received, "" when absent.
bool not_modified(std::string_view if_none_match, std::string_view if_modified_since, const std::string& etag,
                  std::int64_t last_modified);

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the form HTTP dates are sent in.
std::string http_date(std::int64_t unix_seconds);
// IMF-fixdate, and the obsolete RFC 850 and asctime forms a client may still send.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace cvbgp::http::internal
