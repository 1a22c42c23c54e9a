/*
 * Splits a multipart body file into parts through a sliding window, so the whole body is never in
 * memory. parse() finds the opening delimiter, then for each part reads the rest of the boundary
 * line, the header block and the data, which goes to a string or to a temporary file that is
 * hashed on the way. Each turn of the part loop starts just behind a delimiter, so the code that
 * finds one must also consume it.
 */
#include "http/spooled_form.hpp"

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "http/multipart.hpp"

namespace cvbgp::http {
namespace {

std::string spooled_form_errno(int err) { return std::error_code(err, std::generic_category()).message(); }

// The body file read in pieces, with a window of unconsumed bytes.
class SpoolReader {
 public:
  explicit SpoolReader(int fd) : fd_(fd) {}

  // Tops the window up to `want` bytes, or less at the end of the file.
  base::Result<void> fill(std::size_t want) {
    // One read may bring more than `want`. At the end of the file this still succeeds, with a
    // short or even empty window, so callers must check what they got. The erase shifts the
    // buffer, so a view from window() is good only until the next fill().
    while (buf_.size() - pos_ < want && !eof_) {
      if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
      }
      std::array<char, 256 * 1024> chunk{};
      const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::fail("reading the request body: {}", spooled_form_errno(errno));
      if (n == 0) eof_ = true;
      buf_.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return {};
  }
  std::string_view window() const { return std::string_view(buf_).substr(pos_); }
  // Only moves the start, so views stay valid. `n` must not exceed the window, or the subtraction
  // in fill() wraps.
  void consume(std::size_t n) { pos_ += n; }
  bool eof() const { return eof_; }

 private:
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// A failed step leaves `ok` false and hex() then returns an empty string. `md` must be declared
// before `ok`, whose initialiser uses it. hex() finalises the context, so it comes once, after the
// last update().
struct SpooledSha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  bool ok = md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1;
  void update(std::string_view data) {
    if (ok) ok = EVP_DigestUpdate(md.get(), data.data(), data.size()) == 1;
  }
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok || EVP_DigestFinal_ex(md.get(), out, &len) != 1) return {};
    std::string text;
    for (unsigned int i = 0; i < len; ++i) text += fmt::format("{:02x}", out[i]);
    return text;
  }
};

base::Result<void> spooled_write_all(const TemporaryFile& file, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(file.fd(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as EIO, since retrying it could loop for ever; a short write
    // goes on with the remainder.
    if (n <= 0) return base::fail("writing {}: {}", file.path(), spooled_form_errno(n < 0 ? errno : EIO));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

struct SpoolFd {
  int fd = -1;
  ~SpoolFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

base::Result<SpooledForm> SpooledForm::parse(std::string_view content_type, const std::string& body_path,
                                             const std::string& temp_dir, SpooledFormLimits limits) {
  auto boundary = multipart_boundary(content_type);
  if (!boundary) return base::fail(boundary.error());
  const std::string delimiter = "--" + *boundary;
  const std::string separator = "\r\n" + delimiter;

  SpoolFd body{::open(body_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (body.fd < 0) return base::fail("opening the request body: {}", spooled_form_errno(errno));
  SpoolReader in(body.fd);

  // The opening delimiter, at the very start or after a preamble.
  if (auto ok = in.fill(delimiter.size()); !ok) return base::fail(ok.error());
  if (in.window().starts_with(delimiter)) {
    in.consume(delimiter.size());
  } else {
    for (;;) {
      if (auto ok = in.fill(64 * 1024); !ok) return base::fail(ok.error());
      const auto at = in.window().find(separator);
      if (at != std::string_view::npos) {
        in.consume(at + separator.size());
        break;
      }
      if (in.eof()) return base::fail("multipart: no opening boundary");
      // Drops the preamble but keeps one byte fewer than the separator has, since it may be split
      // across two reads.
      in.consume(in.window().size() - std::min(in.window().size(), separator.size() - 1));
    }
  }

  SpooledForm form;
  for (;;) {
    if (auto ok = in.fill(2); !ok) return base::fail(ok.error());
    if (in.window().starts_with("--")) return form;
    // Optional transport padding, then the line break.
    for (;;) {
      if (auto ok = in.fill(1); !ok) return base::fail(ok.error());
      if (in.window().empty() || (in.window().front() != ' ' && in.window().front() != '\t')) break;
      in.consume(1);
    }
    if (auto ok = in.fill(2); !ok) return base::fail(ok.error());
    if (!in.window().starts_with("\r\n")) return base::fail("multipart: malformed boundary line");
    in.consume(2);

    // Tested only once another part has begun: with a limit of 32, 32 parts and a closing
    // delimiter pass.
    if (form.parts_.size() >= limits.parts) return base::fail("multipart: more than {} parts", limits.parts);
    if (auto ok = in.fill(limits.header_bytes + 4); !ok) return base::fail(ok.error());
    // The window may hold more than was asked for, so the search is cut to the limit plus the four
    // bytes of the terminator; a block of exactly header_bytes still passes.
    const auto headers_end = in.window().substr(0, limits.header_bytes + 4).find("\r\n\r\n");
    if (headers_end == std::string_view::npos) return base::fail("multipart: part headers not terminated");
    SpooledPart part;
    {
      FormPart heads;
      if (auto ok = read_part_headers(in.window().substr(0, headers_end), heads); !ok) return base::fail(ok.error());
      part.name = std::move(heads.name);
      part.filename = std::move(heads.filename);
      part.content_type = std::move(heads.content_type);
    }
    in.consume(headers_end + 4);

    // A part sent with an empty filename counts as a plain field; field() and file() apply the
    // same test.
    const bool is_file = !part.filename.empty();
    SpooledSha256 sha;
    if (is_file) {
      auto file = TemporaryFile::create(temp_dir, ".part-", limits.file_mode);
      if (!file) return base::fail(file.error());
      part.file = std::move(*file);
    }
    auto take = [&](std::string_view data) -> base::Result<void> {
      if (is_file) {
        sha.update(data);
        part.size += data.size();
        return spooled_write_all(part.file, data);
      }
      if (part.value.size() + data.size() > limits.field_bytes)
        return base::fail("multipart: field {:?} longer than {} bytes", part.name, limits.field_bytes);
      part.value.append(data);
      return {};
    };
    // The data up to the next separator; a window's tail that could begin
    // one waits for the next read.
    for (;;) {
      if (auto ok = in.fill(256 * 1024); !ok) return base::fail(ok.error());
      const std::string_view w = in.window();
      const auto at = w.find(separator);
      if (at != std::string_view::npos) {
        if (auto ok = take(w.substr(0, at)); !ok) return base::fail(ok.error());
        in.consume(at + separator.size());
        break;
      }
      // Comes after the search, as the last window may still hold the separator.
      if (in.eof()) return base::fail("multipart: body ends inside a part");
      // With the boundary "abc" the separator has 7 bytes, so a window of 262,144 passes on
      // 262,138 and holds back 6. The next fill() appends behind those 6, and a separator cut in
      // two is then found whole.
      const std::size_t safe = w.size() - std::min(w.size(), separator.size() - 1);
      if (auto ok = take(w.substr(0, safe)); !ok) return base::fail(ok.error());
      in.consume(safe);
    }
    if (is_file) {
      part.sha256 = sha.hex();
      // An empty file has a digest too, so an empty string here means that hashing failed.
      if (part.sha256.empty()) return base::fail("multipart: no digest of {:?}", part.name);
      if (auto ok = part.file.finish(); !ok) return base::fail(ok.error());
    }
    form.parts_.push_back(std::move(part));
  }
}

std::optional<std::string> SpooledForm::field(std::string_view name) const {
  for (const auto& p : parts_)
    if (p.name == name && p.filename.empty()) return p.value;
  return std::nullopt;
}

// The pointer leads into `parts_`, so it must not be used once the form is gone.
SpooledPart* SpooledForm::file(std::string_view name) {
  for (auto& p : parts_)
    if (p.name == name && !p.filename.empty()) return &p;
  return nullptr;
}

}  // namespace cvbgp::http
