// HTML page templates (mustache), parsed once from embedded files and shared
// read-only by every request.
//
// In a template, {{name}} is HTML-escaped, {{> sidebar}} includes
// "sidebar.html", and {{#js}}edge.ShortName{{/js}} writes the value at that
// dotted key of the page data as JSON made safe for a <script> element
// (script_json), null when absent. An empty text, false and null take
// {{^name}} sections.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "http/assets.hpp"
#include "http/response.hpp"

namespace cvbgp::http {

class TemplateSet {
 public:
  // Parses every "*.html" file of `tree`; fails with "parsing <file>: <cause>".
  static base::Result<TemplateSet> parse(const AssetTree& tree);

  bool contains(std::string_view name) const;
  // Renders the template of file `name` ("peers.html") with `data`.
  base::Result<std::string> render(std::string_view name, const base::Json& data) const;

 private:
  std::map<std::string, std::string, std::less<>> sources_;
};

// A page answer: the rendered template with `status`, or 500 with no body
// when there are no templates or rendering fails (logged).
Response page(const TemplateSet* templates, Status status, std::string_view name, const base::Json& data);

}  // namespace cvbgp::http
