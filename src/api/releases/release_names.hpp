// File names of releases as stored and as served: an uploaded installer's
// name made harmless, and the attachment header built from any stored name.
#pragma once

#include <string>
#include <string_view>

namespace cvbgp::api::releases {

// The base name of the trimmed upload name, every control character, '"'
// and '\' replaced by "_"; "tlo-installer" for an empty base name, ".",
// ".." or "/".
std::string installer_served_name(std::string_view upload_name);

// `attachment; filename="<name>"`, the name quoted and escaped so that no
// stored text can end the header or add another.
std::string attachment_disposition(std::string_view name);

}  // namespace cvbgp::api::releases
