#include "store/state.hpp"

#include <strings.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <type_traits>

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
    {"revoked_sessions", &State::revoked_sessions},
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

// A section as JSON text and back, through State's field for it.
struct SectionSlot {
  std::string_view key;
  base::Result<RawJson> (*get)(const State&);
  base::Result<void> (*set)(State&, const RawJson&);
};

template <auto Field>
base::Result<RawJson> list_json(const State& state) {
  const auto& values = state.*Field;
  if (values.empty()) return RawJson();
  try {
    return base::Json(values).dump(-1, ' ', false, base::Json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return base::fail("encoding JSON: {}", e.what());
  }
}

template <auto Field>
base::Result<void> set_list_json(State& state, const RawJson& text) {
  auto& values = state.*Field;
  if (text.empty()) {
    values.clear();
    return {};
  }
  std::remove_reference_t<decltype(values)> decoded;
  if (auto r = base::decode_json_text(text, decoded); !r) return base::fail(r.error());
  values = std::move(decoded);
  return {};
}

template <auto Field>
base::Result<RawJson> raw_json(const State& state) {
  return state.*Field;
}

template <auto Field>
base::Result<void> set_raw_json(State& state, const RawJson& text) {
  state.*Field = text;
  return {};
}

template <auto Field>
constexpr SectionSlot list_slot(std::string_view key) {
  return {key, &list_json<Field>, &set_list_json<Field>};
}

template <auto Field>
constexpr SectionSlot raw_slot(std::string_view key) {
  return {key, &raw_json<Field>, &set_raw_json<Field>};
}

// In load order.
constexpr SectionSlot kSlots[] = {
    list_slot<&State::edges>("edges"),
    list_slot<&State::fabrics>("fabrics"),
    list_slot<&State::static_routes>("static_routes"),
    list_slot<&State::communities>("communities"),
    list_slot<&State::customers>("customers"),
    list_slot<&State::routers>("routers"),
    list_slot<&State::policy_rules>("policy_rules"),
    list_slot<&State::adoptions>("adoptions"),
    list_slot<&State::deployments>("deployments"),
    raw_slot<&State::waves>("waves"),
    raw_slot<&State::wave_ipam>("wave_ipam"),
    raw_slot<&State::deployer_keys>("deployer_keys"),
    raw_slot<&State::deploy_templates>("deploy_templates"),
    raw_slot<&State::router_bgp>("router_bgp"),
    raw_slot<&State::bgp_templates>("bgp_templates"),
    raw_slot<&State::shared_lists>("shared_lists"),
    raw_slot<&State::shared_filters>("shared_filters"),
    raw_slot<&State::shared_sync>("shared_sync"),
    raw_slot<&State::revoked_sessions>("revoked_sessions"),
};

constexpr auto kLoadOrder = [] {
  std::array<std::string_view, std::size(kSlots)> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kSlots[i].key;
  return keys;
}();

const SectionSlot* find_slot(std::string_view key) {
  auto it = std::ranges::find(kSlots, key, &SectionSlot::key);
  return it == std::end(kSlots) ? nullptr : it;
}

}  // namespace

std::span<const std::string_view> state_load_order() { return kLoadOrder; }

bool is_state_key(std::string_view key) { return find_slot(key) != nullptr; }

base::Result<RawJson> section_json(const State& state, std::string_view key) {
  const auto* slot = find_slot(key);
  if (slot == nullptr) return base::fail("no state section {:?}", std::string(key));
  return slot->get(state);
}

base::Result<void> set_section_json(State& state, std::string_view key, const RawJson& text) {
  const auto* slot = find_slot(key);
  if (slot == nullptr) return base::fail("no state section {:?}", std::string(key));
  if (auto r = slot->set(state, text); !r) return base::fail(r.error().wrapf("section {:?}", std::string(key)));
  return {};
}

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
