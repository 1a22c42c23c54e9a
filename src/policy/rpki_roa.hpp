// Route origin authorisations as the RPKI ROA feed publishes them, and the
// reader of the feed document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace cvbgp::policy {

struct ROA {
  std::uint32_t asn = 0;    // 0 when the feed gives none
  std::string prefix;       // exactly as the feed spells it
  int max_length = 0;       // 0 when the feed gives none
  std::string source;       // trust anchor, JSON key "ta"
};

// Reads a feed document: an object whose "roas" key holds the ROA objects
// (absent: none). Keys match without regard to case (an exact match wins),
// other keys are ignored, a value of the wrong type or one bad ROA fails the
// document. `asn` may be a number, or a text such as "AS64496", "as64496 " or
// "64496". Streams the text: a full feed never exists as a JSON tree.
base::Result<std::vector<ROA>> decode_roa_feed(std::string_view text);

}  // namespace cvbgp::policy
