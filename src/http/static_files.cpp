/*
 * Answers embedded files with cache validators, through one handler registered for both GET and
 * HEAD. The validators are worked out once, at registration, and shared by both routes; the
 * handler only reads them, so requests need no lock around them. Each request looks up its file,
 * then gets a 304 or the full content.
 */
#include "http/static_files.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "http/content_type.hpp"
#include "http/internal/file_ranges.hpp"

namespace cvbgp::http {
namespace {

// A strong entity tag of `data`: the first 128 bits of its SHA-256, quoted.
std::string static_files_etag(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Sixteen digest bytes give 32 hex digits. When digesting fails, the tag comes from the length
  // instead: 255 bytes give "len-ff".
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size < 16)
    return fmt::format("\"len-{:x}\"", data.size());
  std::string out = "\"";
  for (unsigned int i = 0; i < 16; ++i) out += fmt::format("{:02x}", digest[i]);
  out += '"';
  return out;
}

struct StaticValidators {
  // The transparent comparator lets the handler search by string_view without building a string.
  std::map<std::string, std::string, std::less<>> etags;  // by path below the tree
  std::int64_t last_modified = 0;
  std::string last_modified_text;
};

}  // namespace

void serve_static(Group& group, std::string_view prefix, AssetTree tree) {
  // Digests once, at start-up: the files are fixed for the life of the process.
  auto validators = std::make_shared<StaticValidators>();
  for (const std::string& path : tree.list())
    if (const EmbeddedFile* f = tree.find(path)) validators->etags.emplace(path, static_files_etag(f->data));
  validators->last_modified =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Made from the same whole second that requests are compared with, so the header and the check
  // agree.
  validators->last_modified_text = internal::http_date(validators->last_modified);

  // Captures by value, because the handler is still called after this function has returned.
  auto handler = [tree, validators](Request& req) {
    const std::string_view path = req.param("filepath");
    const EmbeddedFile* f = tree.find(path);
    auto etag = validators->etags.find(path);
    if (f == nullptr || etag == validators->etags.end()) return text(Status::not_found, std::string(kNotFoundText));
    Response r;
    if (internal::not_modified(req.header("If-None-Match"), req.header("If-Modified-Since"), etag->second,
                               validators->last_modified)) {
      r = empty(Status::not_modified);
    } else {
      r = content(content_type_for(f->path), std::string(f->data));
    }
    // Set after the branch, so a 304 carries the same validators as a 200.
    r.set_header("Cache-Control", "no-cache");
    r.set_header("ETag", etag->second);
    r.set_header("Last-Modified", validators->last_modified_text);
    return r;
  };
  std::string pattern = std::string(prefix) + "/*filepath";
  group.get(pattern, handler);
  group.head(pattern, handler);
}

}  // namespace cvbgp::http
