/*
 * Checks template names and converts deploy templates to and from JSON. Decoding does not apply
 * the name rule, so whoever takes a record or a name from outside has to call
 * valid_template_name() as well.
 */
#include "api/template_library/deploy_template.hpp"

namespace cvbgp::api {
namespace {

bool template_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

bool valid_template_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  // Each of these characters is allowed further on in a name, so this test alone is what refuses
  // ".", ".." and "-x".
  if (name[0] == '.' || name[0] == '_' || name[0] == '-') return false;
  for (char c : name)
    if (!template_name_char(c)) return false;
  return true;
}

void to_json(base::Json& j, const DeployTemplate& t) {
  j = base::Json{{"name", t.name},
                 {"content", t.content},
                 {"sha256", t.sha256},
                 {"size", t.size},
                 {"updated_at", base::time_json(t.updated_at)}};
  if (!t.updated_by.empty()) j["updated_by"] = t.updated_by;
}

base::Result<void> decode_json(const base::Json& j, DeployTemplate& out) {
  return base::ObjectReader(j)
      .field("name", out.name)
      .field("content", out.content)
      .field("sha256", out.sha256)
      .field("size", out.size)
      .field("updated_at", out.updated_at)
      .field("updated_by", out.updated_by)
      .finish();
}

}  // namespace cvbgp::api
