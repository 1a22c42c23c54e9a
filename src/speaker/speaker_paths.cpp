// The speaker's path calls and soft resets, served by the RIB.
#include "speaker/internal/speaker_impl.hpp"

namespace cvbgp::speaker {

namespace {
base::Result<rib::Rib*> running_rib(const Speaker::Impl& impl) {
  if (!impl.rib) return base::fail("speaker not running");
  return impl.rib.get();
}
}  // namespace

base::Result<void> Speaker::add_path(const base::Context& ctx, const OriginatedPath& path) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  auto rib = running_rib(*impl_);
  if (!rib) return base::fail(rib.error());
  return (*rib)->add_path(path);
}

base::Result<void> Speaker::delete_path(const base::Context& ctx, const OriginatedPath& path) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  auto rib = running_rib(*impl_);
  if (!rib) return base::fail(rib.error());
  return (*rib)->delete_path(path);
}

base::Result<void> Speaker::list_path(const base::Context& ctx, const ListPathRequest& request,
                                      const DestinationCallback& callback) {
  return list_path_while(ctx, request, [&](const Destination& d) {
    if (callback) callback(d);
    return true;
  });
}

base::Result<void> Speaker::list_path_while(const base::Context& ctx, const ListPathRequest& request,
                                            const DestinationVisitor& visit) {
  if (auto r = check_context(ctx); !r) return r;
  rib::Rib* table = nullptr;
  {
    std::lock_guard lock(impl_->management);
    auto rib = running_rib(*impl_);
    if (!rib) return base::fail(rib.error());
    table = *rib;
  }
  if (request.table == TableType::adj_in) {
    auto a = base::IpAddress::parse(request.neighbor);
    if (!a || !impl_->find(*a)) return base::fail("peer {} not found", request.neighbor);
  }
  bool cancelled = false;
  auto r = table->list_each(
      request, [&](Destination&& d) { return !visit || visit(d); },
      [&] { return cancelled = cancelled || ctx.done(); });
  if (!r) return base::fail(r.error());
  if (cancelled) return base::fail("cancelled");
  return {};
}

base::Result<void> Speaker::soft_reset(const base::Context& ctx, std::string_view address, SoftResetDirection direction,
                                       std::string_view) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  auto found = impl_->lookup(address);
  if (!found) return base::fail(found.error());
  if (impl_->rib) impl_->rib->soft_reset(found->first, direction);
  return {};
}

void Speaker::wait_idle() {
  std::shared_ptr<rib::Rib> rib;
  {
    std::lock_guard lock(impl_->management);
    rib = impl_->rib;
  }
  if (rib) rib->wait_idle();
}

}  // namespace cvbgp::speaker
