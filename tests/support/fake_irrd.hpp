// A scripted IRRd whois server on 127.0.0.1 and an ephemeral port. Each query
// line gets its scripted raw reply; an unscripted query gets "D" (not found),
// "!!" gets nothing. Every line received is recorded in order. Serves on its
// own thread.
//
//   test::FakeIrrd irrd;
//   irrd.on("!iAS-EXAMPLE,1", test::FakeIrrd::data("AS64496 AS64497"));
//   IRRDClient client(irrd.address());
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cvbgp::test {

class FakeIrrd {
 public:
  // `host`: the loopback address to listen on.
  explicit FakeIrrd(const std::string& host = "127.0.0.1");
  ~FakeIrrd();
  FakeIrrd(const FakeIrrd&) = delete;
  FakeIrrd& operator=(const FakeIrrd&) = delete;

  // The reply sent for `query` (without its line feed), byte for byte.
  void on(std::string query, std::string reply);
  // `query` is read and never answered; the connection stays open.
  void stall_on(std::string query);
  // Replies are held back (the queries are still read and recorded) until
  // release(), which sends every held reply and stops holding.
  void hold();
  void release();
  // The reply for queries no script names (default "D\n").
  void set_default(std::string reply);

  // A data answer: "A<len>\n<text>\nC\n", the length counting the text and its line feed.
  static std::string data(std::string_view text);

  std::string address() const;  // "<host>:<port>"
  std::vector<std::string> lines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cvbgp::test
