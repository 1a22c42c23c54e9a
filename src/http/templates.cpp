#include "http/templates.hpp"

#include <kainjow/mustache.hpp>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "http/script_json.hpp"

namespace cvbgp::http {
namespace {

namespace mustache = kainjow::mustache;

mustache::data to_data(const base::Json& j) {
  switch (j.type()) {
    case base::Json::value_t::object: {
      mustache::data out{mustache::data::type::object};
      for (auto it = j.begin(); it != j.end(); ++it) out.set(it.key(), to_data(it.value()));
      return out;
    }
    case base::Json::value_t::array: {
      mustache::data out{mustache::data::type::list};
      for (const auto& v : j) out.push_back(to_data(v));
      return out;
    }
    case base::Json::value_t::string:
      // An empty text takes the inverted section, as an absent value does;
      // printed, it is empty either way.
      if (j.get_ref<const std::string&>().empty()) return mustache::data(false);
      return mustache::data(j.get<std::string>());
    case base::Json::value_t::boolean:
      return mustache::data(j.get<bool>());
    case base::Json::value_t::null:
    case base::Json::value_t::discarded:
      return mustache::data(false);
    default:
      return mustache::data(j.dump());
  }
}

const base::Json* lookup(const base::Json& data, std::string_view dotted) {
  const base::Json* at = &data;
  while (!dotted.empty()) {
    auto dot = dotted.find('.');
    std::string key(dotted.substr(0, dot));
    dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::string stem(std::string_view file) {
  auto dot = file.rfind(".html");
  return std::string(file.substr(0, dot));
}

}  // namespace

base::Result<TemplateSet> TemplateSet::parse(const AssetTree& tree) {
  TemplateSet set;
  for (const auto& name : tree.list(".html")) {
    const EmbeddedFile* f = tree.find(name);
    std::string source(f->data);
    mustache::mustache check(source);
    if (!check.is_valid()) return base::fail("parsing {}: {}", name, check.error_message());
    set.sources_.emplace(name, std::move(source));
  }
  return set;
}

bool TemplateSet::contains(std::string_view name) const { return sources_.find(name) != sources_.end(); }

base::Result<std::string> TemplateSet::render(std::string_view name, const base::Json& data) const {
  auto it = sources_.find(name);
  if (it == sources_.end()) return base::fail("render {}: no such template", name);
  mustache::data root = data.is_object() ? to_data(data) : mustache::data(mustache::data::type::object);
  // Partials by file stem ("sidebar") and by file name ("sidebar.html").
  for (const auto& [file, source] : sources_) {
    const std::string* text = &source;
    mustache::partial p = [text] { return *text; };
    for (const std::string& key : {stem(file), file})
      if (!data.is_object() || !data.contains(key)) root.set(key, p);
  }
  root.set("js", mustache::lambda2([&data](const std::string& text, const mustache::renderer&) {
    const base::Json* v = lookup(data, base::trim_space(text));
    return script_json(v ? *v : base::Json());
  }));
  mustache::mustache tmpl(it->second);
  std::string out = tmpl.render(root);
  if (!tmpl.is_valid()) return base::fail("render {}: {}", name, tmpl.error_message());
  return out;
}

Response page(const TemplateSet* templates, Status status, std::string_view name, const base::Json& data) {
  if (templates == nullptr) return empty(Status::internal_server_error);
  auto out = templates->render(name, data);
  if (!out) {
    base::log::error("Failed to render page", {{"template", name}, {"error", out.error()}});
    return empty(Status::internal_server_error);
  }
  return html(status, std::move(*out));
}

}  // namespace cvbgp::http
