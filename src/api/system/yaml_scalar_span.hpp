// Where one scalar value lies in the text of a YAML document. yaml-cpp gives
// a node's start only; the end is found by scanning the scalar's token in its
// style: plain, single- or double-quoted, or a "|" / ">" block.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace cvbgp::api::sysadmin {

struct ScalarSpan {
  std::size_t begin = 0;  // the token's first byte, after any tag or anchor
  std::size_t end = 0;    // one past its last byte; a block ends with its last content line
};

struct ScalarPlace {
  std::size_t mark = 0;   // the node's mark: its tag or anchor when it has one
  int parent_indent = 0;  // the column of the key (or "-") that holds the value
  bool flow = false;      // inside a "{...}" or "[...]" collection
};

// nullopt when the text at the mark is no scalar token this scanner knows
// (an alias, an unterminated quote, a mark past the text).
std::optional<ScalarSpan> scalar_span(std::string_view text, ScalarPlace place);

// Whether the token is a "|" or ">" block.
bool is_block_token(std::string_view token);

}  // namespace cvbgp::api::sysadmin
