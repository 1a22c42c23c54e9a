// Reading IRRd whois answers: the query framing ("A<len>" followed by the data
// and a closing line, "C" for no data, "D" for not found, "F <text>" for an
// error) over any source of bytes, and the words of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace cvbgp::policy {

inline constexpr std::size_t kIrrdMaxAnswerBytes = 64 * 1024 * 1024;
// Status lines are a few bytes; anything longer is not an IRRd answer.
inline constexpr std::size_t kIrrdMaxLineBytes = 64 * 1024;

// Where an answer's bytes come from: the connection, or a text already read.
class IrrdReplySource {
 public:
  virtual ~IrrdReplySource() = default;
  // The next line without its line ending.
  virtual base::Result<std::string> read_line() = 0;
  // Exactly `n` bytes.
  virtual base::Result<std::string> read_exactly(std::size_t n) = 0;
  // The bytes that follow can't be framed: later exchanges would fail too.
  virtual void mark_broken() = 0;
};

// Answers held in one text, as a server sent them. Reading past its end fails
// with "EOF" and marks it broken.
class IrrdTextSource final : public IrrdReplySource {
 public:
  explicit IrrdTextSource(std::string_view text) : rest_(text) {}
  base::Result<std::string> read_line() override;
  base::Result<std::string> read_exactly(std::size_t n) override;
  void mark_broken() override { broken_ = true; }
  bool broken() const { return broken_; }
  bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
  bool broken_ = false;
};

// Reads one answer: the data of an "A" answer, empty for "C"; errors
// "not found", "irrd error: ...", "irrd error after data: ...",
// "bad length line ...", "unexpected irrd reply ...".
base::Result<std::string> read_irrd_answer(IrrdReplySource& in);

// "AS64496", "as64496" or "64496".
std::optional<std::uint32_t> parse_irrd_asn(std::string_view word);
// The ASNs a members answer names, ascending and unique; other words are skipped.
std::vector<std::uint32_t> parse_irrd_members(std::string_view answer);
// The prefixes of one family in an answer: unique texts, sorted as texts.
std::vector<std::string> parse_irrd_prefixes(std::string_view answer, bool v6);

}  // namespace cvbgp::policy
