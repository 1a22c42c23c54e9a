/*
 * Registers one public route that answers with the executable and its digest, on the slow pool and
 * under the download's own ten-minute answer deadline.
 */
#include "api/downloads/download_routes.hpp"

#include "api/downloads/executable_download.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api::downloads {

void DownloadRoutes::add_to(RouteTable& routes) {
  routes.add(
      Access::public_route, http::Verb::get, "/update/binary",
      http::on_pool(ctx_.slow_pool, [this](http::Request&) { return update_executable(d_.binary_file, d_.digests); }),
      {.answer_deadline = kDownloadAnswerDeadline});
}

}  // namespace cvbgp::api::downloads
