// One deploy template of the deployer's shared library, as answers and the
// state file carry it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::api {

// Content above this many bytes is refused.
inline constexpr std::size_t kMaxTemplateContent = 262144;

struct DeployTemplate {
  std::string name;
  std::string content;
  std::string sha256;  // 64 lower-case hexadecimal digits of the content
  std::int64_t size = 0;
  base::Time updated_at = base::zero_time();
  std::string updated_by;  // the actor's name; left out of the JSON when empty

  friend bool operator==(const DeployTemplate&, const DeployTemplate&) = default;
};

// 1 to 64 letters, digits, ".", "_" and "-", the first a letter or a digit.
bool valid_template_name(std::string_view name);

void to_json(base::Json& j, const DeployTemplate& t);
base::Result<void> decode_json(const base::Json& j, DeployTemplate& out);

}  // namespace cvbgp::api
