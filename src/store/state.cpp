#include "store/state.hpp"

#include <strings.h>

#include "base/json_text.hpp"

namespace cvbgp::store {

namespace {

struct RawKey {
  const char* key;
  RawJson State::*field;
};

constexpr RawKey kRawKeys[] = {
    {"waves", &State::waves},
    {"wave_ipam", &State::wave_ipam},
    {"deployer_keys", &State::deployer_keys},
    {"deploy_templates", &State::deploy_templates},
    {"router_bgp", &State::router_bgp},
    {"bgp_templates", &State::bgp_templates},
    {"shared_lists", &State::shared_lists},
    {"shared_filters", &State::shared_filters},
    {"shared_sync", &State::shared_sync},
};

class DocumentWriter {
 public:
  DocumentWriter() { out_ = "{"; }

  template <typename T>
  void list(const char* key, const std::vector<T>& values, bool always) {
    if (values.empty() && !always) return;
    std::string text = base::Json(values).dump(2, ' ', false, base::Json::error_handler_t::replace);
    // The dump escapes newlines inside strings, so each one left is a line break.
    std::string indented;
    indented.reserve(text.size() + text.size() / 4);
    for (char c : text) {
      indented += c;
      if (c == '\n') indented += "  ";
    }
    member(key, indented);
  }

  base::Result<void> raw(const char* key, const RawJson& value) {
    if (value.empty()) return {};
    auto text = base::reindent_json(value, 1);
    if (!text) return base::fail(text.error().wrapf("section {:?}", std::string(key)));
    member(key, *text);
    return {};
  }

  std::string finish() && {
    out_ += "\n}";
    return std::move(out_);
  }

 private:
  void member(const char* key, std::string_view value) {
    if (out_.size() > 1) out_ += ",";
    out_ += "\n  \"";
    out_ += key;
    out_ += "\": ";
    out_ += value;
  }

  std::string out_;
};

// The exact key if present (the last one of duplicates), else the first that
// matches without regard to case: the rule every lenient read follows.
const std::string_view* find_member(const std::vector<base::JsonMember>& members, std::string_view key) {
  const std::string_view* exact = nullptr;
  const std::string_view* folded = nullptr;
  for (const auto& m : members) {
    if (m.key == key)
      exact = &m.value;
    else if (folded == nullptr && m.key.size() == key.size() && strncasecmp(m.key.data(), key.data(), key.size()) == 0)
      folded = &m.value;
  }
  return exact != nullptr ? exact : folded;
}

}  // namespace

base::Result<std::string> encode_state(const State& state) {
  DocumentWriter w;
  try {
    w.list("edges", state.edges, true);
    w.list("fabrics", state.fabrics, true);
    w.list("static_routes", state.static_routes, true);
    w.list("communities", state.communities, true);
    w.list("adoptions", state.adoptions, false);
    w.list("customers", state.customers, false);
    w.list("policy_rules", state.policy_rules, false);
    w.list("routers", state.routers, false);
    w.list("deployments", state.deployments, false);
  } catch (const nlohmann::json::exception& e) {
    return base::fail("encoding JSON: {}", e.what());
  }
  for (const auto& raw : kRawKeys) {
    if (auto r = w.raw(raw.key, state.*raw.field); !r) return base::fail(r.error());
  }
  return std::move(w).finish();
}

base::Result<State> decode_state(std::string_view text) {
  auto doc = base::parse_json(text);
  if (!doc) return base::fail(doc.error());
  State state;
  auto r = base::ObjectReader(*doc)
               .field("edges", state.edges)
               .field("fabrics", state.fabrics)
               .field("static_routes", state.static_routes)
               .field("communities", state.communities)
               .field("adoptions", state.adoptions)
               .field("customers", state.customers)
               .field("policy_rules", state.policy_rules)
               .field("routers", state.routers)
               .field("deployments", state.deployments)
               .finish();
  if (!r) return base::fail(r.error());
  if (!doc->is_object()) return state;
  auto members = base::json_object_members(text);
  if (!members) return base::fail(members.error());
  for (const auto& raw : kRawKeys) {
    if (const auto* value = find_member(*members, raw.key)) state.*raw.field = RawJson(*value);
  }
  return state;
}

}  // namespace cvbgp::store
