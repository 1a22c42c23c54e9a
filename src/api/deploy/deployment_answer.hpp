// The deployment as answers and "deploy.update" events show it: the secret
// that becomes the edge's API secret stays in the state file.
#pragma once

#include "base/json.hpp"
#include "deploy/deployment.hpp"

namespace cvbgp::api {

inline base::Json deployment_answer(const deploy::Deployment& d) {
  base::Json j = d;
  j.erase("secret");
  return j;
}

}  // namespace cvbgp::api
