/*
 * Cleans the file name that came with an uploaded installer and quotes names for the download
 * header. The first step replaces awkward characters for good, while the second escapes quotes and
 * backslashes and so keeps them readable.
 */
#include "api/releases/release_names.hpp"

namespace cvbgp::api::releases {
namespace {

// Bytes from 0x80 up do not count as control characters, so UTF-8 names pass unchanged.
bool release_name_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string_view release_name_trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

}  // namespace

std::string installer_served_name(std::string_view upload_name) {
  std::string_view name = release_name_trim(upload_name);
  // The base name as a path's last element: trailing slashes dropped first.
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  // A lone "/" is kept for the fallback test below. " builds/tlo.pkg/ " ends up as "tlo.pkg".
  if (name != "/") {
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  }
  if (name.empty() || name == "." || name == ".." || name == "/") return "tlo-installer";
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Backslash is not a separator here: "a\b.pkg" becomes "a_b.pkg".
    out.push_back(release_name_control(u) || c == '"' || c == '\\' ? '_' : c);
  }
  return out;
}

std::string attachment_disposition(std::string_view name) {
  std::string out = "attachment; filename=\"";
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (release_name_control(u)) {
      out.push_back('_');
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace cvbgp::api::releases
