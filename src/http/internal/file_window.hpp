// A File (in Beast's sense) that shows one byte range of an open file as the
// whole file, so basic_file_body streams a range answer in pieces like any
// other file answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/file.hpp>

namespace cvbgp::http::internal {

class FileWindow {
 public:
  FileWindow() = default;

  // The `length` bytes from `offset` of `file`, which must be open.
  void reset(boost::beast::file file, std::uint64_t offset, std::uint64_t length, boost::beast::error_code& ec) {
    file_ = std::move(file);
    offset_ = offset;
    length_ = length;
    file_.seek(offset_, ec);
  }

  bool is_open() const { return file_.is_open(); }
  void close(boost::beast::error_code& ec) { file_.close(ec); }
  void open(char const* path, boost::beast::file_mode mode, boost::beast::error_code& ec) {
    file_.open(path, mode, ec);
    offset_ = 0;
    length_ = ec ? 0 : file_.size(ec);
  }
  std::uint64_t size(boost::beast::error_code& ec) const {
    ec = {};
    return length_;
  }
  std::uint64_t pos(boost::beast::error_code& ec) const { return file_.pos(ec) - offset_; }
  void seek(std::uint64_t at, boost::beast::error_code& ec) { file_.seek(offset_ + at, ec); }
  std::size_t read(void* buffer, std::size_t n, boost::beast::error_code& ec) const {
    return file_.read(buffer, n, ec);
  }
  std::size_t write(void const*, std::size_t, boost::beast::error_code& ec) {
    ec = boost::beast::errc::make_error_code(boost::beast::errc::operation_not_permitted);
    return 0;
  }

 private:
  boost::beast::file file_;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace cvbgp::http::internal
