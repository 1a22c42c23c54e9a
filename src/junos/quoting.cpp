#include "junos/quoting.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/ip.hpp"

namespace cvbgp::junos {
namespace {

constexpr std::size_t kMaxName = 255;

base::Error invalid(std::string_view kind, std::string_view value, std::string_view reason) {
  return base::Error(fmt::format("invalid {} {:?}: {}", kind, value, reason));
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_name_char(char c) {
  return is_alnum(c) || c == '.' || c == '_' || c == '-' || c == ':' || c == '/' || c == '+' || c == '@';
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool is_base64_char(char c) { return is_alnum(c) || c == '+' || c == '/' || c == '='; }

base::Result<std::string_view> check_word(std::string_view kind, std::string_view value) {
  if (value.empty()) return std::unexpected(invalid(kind, value, "empty"));
  if (value.size() > kMaxName) return std::unexpected(invalid(kind, value, "longer than 255 characters"));
  if (value.front() == '-') return std::unexpected(invalid(kind, value, "begins with \"-\""));
  if (!std::ranges::all_of(value, is_name_char))
    return std::unexpected(invalid(kind, value, "only letters, digits and . _ - : / + @ are allowed"));
  return value;
}

// An address with an optional "/length" in range for its family.
bool is_address_or_prefix(std::string_view value) {
  auto slash = value.find('/');
  auto address = base::IpAddress::parse(value.substr(0, slash));
  if (!address) return false;
  if (slash == std::string_view::npos) return true;
  auto digits = value.substr(slash + 1);
  int length = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() && length >= 0 &&
         length <= address->bits();
}

}  // namespace

base::Result<std::string> quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (is_control(c)) return std::unexpected(invalid("text", text, "holds a line break or control character"));
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

base::Result<std::string_view> check_name(std::string_view kind, std::string_view value) {
  return check_word(kind, value);
}

base::Result<std::string_view> check_interface(std::string_view value) {
  constexpr std::string_view kind = "interface name";
  auto word = check_word(kind, value);
  if (!word) return word;
  if (!std::ranges::all_of(value, [](char c) { return is_alnum(c) || c == '-' || c == '/' || c == '.' || c == ':'; }))
    return std::unexpected(invalid(kind, value, "only letters, digits and - / . : are allowed"));
  if (!(value.front() >= 'a' && value.front() <= 'z'))
    return std::unexpected(invalid(kind, value, "must begin with a lower-case letter"));
  return value;
}

base::Result<std::string_view> check_interface_address(std::string_view value) {
  if (!is_address_or_prefix(value))
    return std::unexpected(invalid("interface address", value, "not an address with an optional /length"));
  return value;
}

base::Result<std::string_view> check_route_argument(std::string_view value) {
  if (!is_address_or_prefix(value))
    return std::unexpected(invalid("route lookup argument", value, "not an address or prefix"));
  return value;
}

base::Result<std::string_view> check_user(std::string_view value) {
  constexpr std::string_view kind = "user name";
  if (value.empty()) return std::unexpected(invalid(kind, value, "empty"));
  if (value.size() > 64) return std::unexpected(invalid(kind, value, "longer than 64 characters"));
  char first = value.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_'))
    return std::unexpected(invalid(kind, value, "must begin with a letter or \"_\""));
  if (!std::ranges::all_of(value, [](char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; }))
    return std::unexpected(invalid(kind, value, "only letters, digits and . _ - are allowed"));
  return value;
}

base::Result<std::string_view> check_public_key(std::string_view value) {
  constexpr std::string_view kind = "public key";
  constexpr std::array<std::string_view, 5> kTypes = {"ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256",
                                                      "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"};
  auto space = value.find(' ');
  if (space == std::string_view::npos) return std::unexpected(invalid(kind, value, "expected \"<type> <base64>\""));
  auto type = value.substr(0, space);
  if (std::ranges::find(kTypes, type) == kTypes.end())
    return std::unexpected(invalid(kind, value, "unknown key type"));
  auto rest = value.substr(space + 1);
  auto end = rest.find(' ');
  auto body = rest.substr(0, end);
  if (body.empty() || !std::ranges::all_of(body, is_base64_char))
    return std::unexpected(invalid(kind, value, "key body is not base64"));
  if (end != std::string_view::npos) {
    auto comment = rest.substr(end + 1);
    if (comment.empty() || !std::ranges::all_of(comment, is_name_char))
      return std::unexpected(invalid(kind, value, "comment holds characters other than letters, digits and . _ - : / + @"));
  }
  return value;
}

base::Result<std::string_view> check_config_path(std::string_view value) {
  if (value.empty()) return value;
  std::string_view rest = value;
  while (true) {
    auto space = rest.find(' ');
    auto word = check_word("configuration path", rest.substr(0, space));
    if (!word) return std::unexpected(invalid("configuration path", value, "words must be names separated by one space"));
    if (space == std::string_view::npos) break;
    rest = rest.substr(space + 1);
  }
  return value;
}

base::Result<std::string_view> check_line(std::string_view line) {
  if (std::ranges::any_of(line, is_control))
    return std::unexpected(invalid("configuration line", line, "holds a line break or control character"));
  return line;
}

base::Result<std::string_view> check_config_statement(std::string_view line) {
  if (auto ok = check_line(line); !ok) return ok;
  constexpr std::string_view kStatements[] = {"set",    "delete",   "activate", "deactivate", "insert",
                                              "rename", "annotate", "copy",     "protect",    "unprotect"};
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return line;
  const auto word = line.substr(first, line.find_first_of(" \t", first) - first);
  if (std::ranges::find(kStatements, word) == std::end(kStatements))
    return std::unexpected(invalid("configuration line", line,
                                   "only configuration statements (set, delete, activate, deactivate, insert, rename, "
                                   "annotate, copy, protect, unprotect) may be applied"));
  return line;
}

}  // namespace cvbgp::junos
