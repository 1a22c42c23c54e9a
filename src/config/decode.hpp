// Typed reading of one YAML mapping, with the weak conversions the file
// format allows (a number where text is expected, "true" as a boolean, a
// single value where a list is expected).
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "base/duration.hpp"
#include "base/error.hpp"

namespace cvbgp::config {

std::string node_kind(const YAML::Node& n);

base::Result<void> decode_value(const YAML::Node& n, const std::string& path, std::string& out);
base::Result<void> decode_value(const YAML::Node& n, const std::string& path, bool& out);
base::Result<void> decode_value(const YAML::Node& n, const std::string& path, base::Duration& out);
base::Result<void> decode_value(const YAML::Node& n, const std::string& path, std::vector<std::string>& out);
base::Result<void> decode_integer(const YAML::Node& n, const std::string& path, std::int64_t min, std::uint64_t max,
                                  bool is_signed, std::uint64_t& bits);

template <typename T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
base::Result<void> decode_value(const YAML::Node& n, const std::string& path, T& out) {
  std::uint64_t bits = 0;
  auto r = decode_integer(n, path, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                          static_cast<std::uint64_t>(std::numeric_limits<T>::max()), std::is_signed_v<T>, bits);
  if (r && n && !n.IsNull()) out = static_cast<T>(bits);
  return r;
}

class Decoder {
 public:
  // `node` is the mapping (absent or null reads as empty); `path` its dotted name.
  Decoder(const YAML::Node& node, std::string path);

  template <typename T>
  Decoder& field(const char* key, T& out) {
    if (error_) return *this;
    if (auto r = decode_value(child(key), join(key), out); !r) error_ = r.error();
    return *this;
  }

  Decoder& section(const char* key, const std::function<void(Decoder&)>& fill);
  Decoder& custom(const char* key, const std::function<base::Result<void>(const YAML::Node&, const std::string&)>& read);

  base::Result<void> finish() const;

 private:
  YAML::Node child(const char* key) const;
  std::string join(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

  YAML::Node node_;
  std::string path_;
  std::optional<base::Error> error_;
};

}  // namespace cvbgp::config
