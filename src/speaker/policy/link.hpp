// Builds the snapshot the RIB evaluates from the registry's objects.
#pragma once

#include <memory>

#include "speaker/policy/registry.hpp"
#include "speaker/policy/snapshot.hpp"

namespace cvbgp::speaker::policy {

std::shared_ptr<const Snapshot> link(const Registry& registry);

}  // namespace cvbgp::speaker::policy
