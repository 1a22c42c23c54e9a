// The speaker's path calls and soft resets, served by the RIB.
#include "speaker/internal/speaker_impl.hpp"

namespace cvbgp::speaker {
using base::fail;
using base::Result;

Result<void> Speaker::add_path(const base::Context& ctx, const PathSpec&) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  return fail("local paths are not supported yet");
}

Result<void> Speaker::delete_path(const base::Context& ctx, const PathSpec&) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  return fail("path not found");
}

Result<void> Speaker::list_path(const base::Context& ctx, const ListPathRequest&, const DestinationCallback&) {
  if (auto r = check_context(ctx); !r) return r;
  return fail("path listings are not supported yet");
}

Result<void> Speaker::soft_reset(const base::Context& ctx, std::string_view address, SoftResetDirection,
                                 std::string_view) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  auto found = impl_->lookup(address);
  if (!found) return fail(found.error());
  return {};
}

}  // namespace cvbgp::speaker
