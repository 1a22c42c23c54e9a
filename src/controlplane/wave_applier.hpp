// What the control-plane syncer hands the waves of a POP document to.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "controlplane/wave.hpp"

namespace cvbgp::controlplane {

class WaveApplier {
 public:
  virtual ~WaveApplier() = default;
  // Adds the waves the registry does not know yet; known ones stay as they are.
  virtual base::Result<void> apply_waves(const base::Context& ctx, std::string_view pop,
                                         const std::vector<Wave>& waves) = 0;
};

}  // namespace cvbgp::controlplane
