// The console's page templates, parsed once from the embedded site.
#pragma once

#include <optional>

#include "http/templates.hpp"

namespace cvbgp::api::console {

// None when the templates are missing or fail to parse (logged; pages then answer 500).
std::optional<http::TemplateSet> load_page_templates();

}  // namespace cvbgp::api::console
