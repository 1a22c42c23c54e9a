#include "api/secret_body.hpp"

#include <string_view>

namespace cvbgp::api {

base::Error without_read_text(const base::Error& e) {
  // The read text may hold anything, the parser's own words included, so
  // nothing after its start is kept.
  const std::string& m = e.message();
  const auto start = m.find("; last read: '");
  if (start == std::string::npos) return e;
  return base::Error(m.substr(0, start));
}

}  // namespace cvbgp::api
