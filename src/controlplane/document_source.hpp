// Where the syncer reads POP documents from: the control-plane client, or a
// test's stand-in.
#pragma once

#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "controlplane/document.hpp"

namespace cvbgp::controlplane {

class DocumentSource {
 public:
  virtual ~DocumentSource() = default;
  virtual base::Result<std::string> version(const base::Context& ctx, std::string_view pop) const = 0;
  virtual base::Result<Document> fetch(const base::Context& ctx, std::string_view pop) const = 0;
};

}  // namespace cvbgp::controlplane
