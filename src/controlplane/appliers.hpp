// What the control-plane syncer hands a POP's document to, beside the
// WaveApplier of wave_applier.hpp. The central's admin server offers all.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "controlplane/document.hpp"
#include "store/customer.hpp"

namespace cvbgp::controlplane {

// The POPs to sync, asked anew at every pass; may be empty.
using PopLister = std::function<std::vector<std::string>()>;

class Applier {
 public:
  virtual ~Applier() = default;
  // The POP's customers, whole: stored, the ones no longer listed retired, pushed.
  virtual base::Result<void> apply_pop(const base::Context& ctx, std::string_view pop,
                                       const std::vector<store::Customer>& customers) = 0;
};

class PolicyApplier {
 public:
  virtual ~PolicyApplier() = default;
  virtual base::Result<void> apply_policy(const base::Context& ctx, std::string_view pop, const Policy& policy) = 0;
};

}  // namespace cvbgp::controlplane
