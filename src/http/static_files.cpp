#include "http/static_files.hpp"

#include <string>

#include "http/content_type.hpp"

namespace cvbgp::http {

void serve_static(Group& group, std::string_view prefix, AssetTree tree) {
  auto handler = [tree](Request& req) {
    const EmbeddedFile* f = tree.find(req.param("filepath"));
    if (f == nullptr) return text(Status::not_found, std::string(kNotFoundText));
    Response r = content(content_type_for(f->path), std::string(f->data));
    r.set_header("Cache-Control", "no-cache");
    return r;
  };
  std::string pattern = std::string(prefix) + "/*filepath";
  group.get(pattern, handler);
  group.head(pattern, handler);
}

}  // namespace cvbgp::http
