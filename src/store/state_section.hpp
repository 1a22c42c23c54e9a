// One section of the central state file as its store sees it: the store (or
// a small adapter beside it) registers one with the StateFile, which alone
// knows the document.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "store/state.hpp"

namespace cvbgp::store {

class StateSection {
 public:
  virtual ~StateSection() = default;

  // The document key; one of state_load_order().
  virtual std::string_view key() const = 0;
  // The store's contents as one JSON value; empty when there is nothing to
  // write. Taken under the store's own lock. An error fails the whole save.
  virtual base::Result<RawJson> export_json() const = 0;
  // Called once at start-up with the section as the file held it (empty
  // when absent), after every section of the file has decoded. Logs what it
  // restored and what it could not.
  virtual void import_json(const RawJson& raw) = 0;
  // True while the section read at start-up could not be parsed and the
  // store has not changed since: the file then keeps that text.
  virtual bool load_failed() const { return false; }
};

// A list section: records exported and imported as a whole.
template <typename T>
class ListSection final : public StateSection {
 public:
  using List = std::function<base::Result<std::vector<T>>()>;
  using Import = std::function<void(std::vector<T>)>;

  ListSection(std::string key, List list, Import import)
      : key_(std::move(key)), list_(std::move(list)), import_(std::move(import)) {}

  std::string_view key() const override { return key_; }

  base::Result<RawJson> export_json() const override {
    auto values = list_();
    if (!values) return base::fail(values.error());
    if (values->empty()) return RawJson();
    try {
      return base::Json(*values).dump(-1, ' ', false, base::Json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
      return base::fail("encoding JSON: {}", e.what());
    }
  }

  // An empty list is not handed to the store.
  void import_json(const RawJson& raw) override {
    if (raw.empty()) return;
    std::vector<T> values;
    if (auto r = base::decode_json_text(raw, values); !r) {
      base::log::error("Failed to restore state section", {{"section", key_}, {"error", r.error()}});
      return;
    }
    if (!values.empty()) import_(std::move(values));
  }

 private:
  std::string key_;
  List list_;
  Import import_;
};

// A raw section: a store that encodes and parses its own JSON text.
class RawSection final : public StateSection {
 public:
  struct Hooks {
    std::function<std::string()> export_json;
    // Always called at start-up, also with an empty section.
    std::function<void(std::string_view)> import_json;
    std::function<bool()> load_failed;  // null: never
  };

  RawSection(std::string key, Hooks hooks) : key_(std::move(key)), hooks_(std::move(hooks)) {}

  std::string_view key() const override { return key_; }
  base::Result<RawJson> export_json() const override { return hooks_.export_json(); }
  void import_json(const RawJson& raw) override { hooks_.import_json(raw); }
  bool load_failed() const override { return hooks_.load_failed && hooks_.load_failed(); }

 private:
  std::string key_;
  Hooks hooks_;
};

}  // namespace cvbgp::store
