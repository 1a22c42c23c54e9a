// The legacy full sync as the admin API asks for it. The syncer that fetches
// the sync document and reconciles the BGP server with it implements this;
// the admin server holds it only through this interface.
#pragma once

#include "base/context.hpp"
#include "base/error.hpp"

namespace cvbgp::tavrin {

class Syncer {
 public:
  virtual ~Syncer() = default;

  // One full sync. Fails only when the sync document cannot be fetched or
  // decoded; failures on single peers are the syncer's own to log. Blocks on
  // HTTP: call it from a worker pool. Runs never overlap: a call made while
  // another runs starts after that one has ended.
  virtual base::Result<void> sync_all(const base::Context& ctx) = 0;
};

}  // namespace cvbgp::tavrin
