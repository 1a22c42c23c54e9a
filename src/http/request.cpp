#include "http/request.hpp"

#include <boost/beast/http/field.hpp>

#include "base/ascii.hpp"

namespace cvbgp::http {
namespace {

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

namespace {

struct Target {
  std::string_view path;
  std::string_view query;
};

Result<Target> split_target(std::string_view target) {
  std::string_view original = target;
  // An absolute URL (proxy form) keeps only its path and query.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (iequals_prefix(target, scheme)) {
      target.remove_prefix(scheme.size());
      auto slash = target.find_first_of("/?");
      target = slash == std::string_view::npos ? std::string_view{"/"} : target.substr(slash);
      if (target.front() == '?') return base::fail("request target {:?} has no path", std::string(original));
      break;
    }
  }
  if (target.empty() || target.front() != '/')
    return base::fail("request target {:?} is not a path", std::string(original));
  auto q = target.find('?');
  Target t{target.substr(0, q), {}};
  if (q != std::string_view::npos) t.query = target.substr(q + 1);
  return t;
}

}  // namespace

Result<std::string> Request::target_path(std::string_view target) {
  auto t = split_target(target);
  if (!t) return base::fail(t.error());
  auto path = percent_decode(t->path, false);
  if (!path) return base::fail(path.error().wrap("request path"));
  return path;
}

Result<Request> Request::from_message(Message message) {
  auto t = split_target(message.target());
  if (!t) return base::fail(t.error());
  auto path = percent_decode(t->path, false);
  if (!path) return base::fail(path.error().wrap("request path"));
  Request r;
  r.path_ = std::move(*path);
  r.raw_path_ = std::string(t->path);
  r.raw_query_ = std::string(t->query);
  r.message_ = std::move(message);
  return r;
}

std::string_view Request::header(std::string_view name) const {
  auto it = message_.find(boost::beast::string_view(name.data(), name.size()));
  if (it == message_.end()) return {};
  return it->value();
}

const Values& Request::query_values() const {
  if (!query_) query_ = parse_query(raw_query_);
  return *query_;
}

std::optional<std::string> Request::query(std::string_view name) const {
  if (const std::string* v = find_value(query_values(), name)) return *v;
  return std::nullopt;
}

std::optional<std::string> Request::form(std::string_view name) const {
  if (!form_) {
    std::string_view type = header("Content-Type");
    bool urlencoded = iequals_prefix(type, "application/x-www-form-urlencoded");
    form_ = urlencoded ? parse_query(body()) : Values{};
  }
  if (const std::string* v = find_value(*form_, name)) return *v;
  return std::nullopt;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  auto [first, last] = message_.equal_range(beast_http::field::cookie);
  for (auto it = first; it != last; ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = base::trim_blank(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos || base::trim_blank(pair.substr(0, eq)) != name) continue;
      std::string_view value = base::trim_blank(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::string_view Request::param(std::string_view name) const {
  if (const std::string* v = find_value(params_, name)) return *v;
  return {};
}

}  // namespace cvbgp::http
