// Reader of interface and unit descriptions from the set form of "interfaces".
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace cvbgp::junos {

// Interface name, or I.N for a unit, to its description without the
// surrounding quotes; runs of spaces inside it read as one. A later line wins.
std::map<std::string, std::string> parse_interface_descriptions(std::string_view text);

}  // namespace cvbgp::junos
