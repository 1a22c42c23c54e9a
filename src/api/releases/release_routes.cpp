/*
 * Serves the releases over HTTP: operators list, upload and delete them, and public routes give
 * the newest versions and stream the files. The handlers share one ReleaseStore and take its lock
 * themselves, shared to read and exclusive for a whole change. An upload is parsed and checked
 * before the lock is taken; then its files are moved into place and the index is saved last. A
 * download chooses its version and opens the file under the shared lock, then is hashed and
 * answered after the lock is released.
 */
#include "api/releases/release_routes.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "api/auth/session_user.hpp"
#include "api/downloads/executable_download.hpp"
#include "api/fixed_tables.hpp"
#include "api/releases/release_names.hpp"
#include "api/releases/release_versions.hpp"
#include "base/directories.hpp"
#include "base/log.hpp"
#include "http/blocking.hpp"
#include "http/spooled_form.hpp"

namespace cvbgp::api::releases {
namespace {

constexpr std::string_view kBadForm = "could not read upload (body too large or not multipart form-data)";
constexpr std::string_view kNoRelease = "no release for platform";
constexpr std::string_view kNoInstaller = "no installer for platform";

// Returns an owned copy, so the result does not depend on how long the argument lives.
std::string release_route_trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(ws) - first + 1));
}

// The request may carry its user under the same key as a SessionUser or as a plain string, so both
// types are tried. An empty name falls through to the next choice, and "admin" is the last resort.
std::string uploader_name(const http::Request& req) {
  if (const auto* user = req.value<SessionUser>(std::string(kUserKey)); user && !user->username.empty())
    return user->username;
  if (const auto* name = req.value<std::string>(std::string(kUserKey)); name && !name->empty()) return *name;
  return "admin";
}

// The version a public download asks for: the query's, when given and well
// formed; nothing, when not given; an error answer otherwise.
struct AskedVersion {
  bool ok = true;
  std::string version;  // empty: the latest
};

AskedVersion asked_version(const http::Request& req) {
  const std::string version = req.query("version").value_or("");
  // "?version=" with no value counts as not asked and so means the latest. A malformed version
  // makes the callers answer 404, the same as for a release that does not exist.
  if (!version.empty() && !matches(release_version_pattern(), version)) return {false, {}};
  return {true, version};
}

// The opened file as a download with the digest of exactly its bytes.
http::Response release_download(const OpenedRelease& opened, crypto::FileDigests& digests, std::string_view name,
                                std::string_view missing) {
  // Hashed through the open descriptor, because by now the path may name a newer upload. This runs
  // outside the store's lock, so hashing a large file does not hold back an upload or a delete.
  auto digest = digests.sha256_hex(opened.file->fd(), opened.path);
  if (!digest) return http::error(http::Status::not_found, missing);
  http::Response r = http::file(opened.file, "application/octet-stream");
  r.set_header("X-Checksum-SHA256", *digest);
  // An installer's name comes from the index file, so it is escaped here even though the upload
  // already cleaned it.
  r.set_header("Content-Disposition", attachment_disposition(name));
  return r;
}

base::Json latest_versions(const std::map<std::string, DeployerRelease>& latest) {
  base::Json out = base::Json::object();
  for (const auto& [platform, r] : latest) out[platform] = r.version;
  return out;
}

}  // namespace

void ReleaseRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  // Routes that only read the index run on the ordinary pool; those that move, delete or hash
  // release files run on the slow pool, where long file work does not delay short requests.
  routes.add(Access::api, Verb::get, "/deployer-releases",
             http::on_pool(ctx_.pool, [this](http::Request& req) { return handle_list(req); }));
  // The body limit comes to 513 MiB: two files of 256 MiB and 1 MiB for the rest of the form. The
  // body is spooled into the release directory, where the store's constructor clears leftovers
  // after a crash.
  routes.add(Access::api, Verb::post, "/deployer-releases",
             http::on_pool(ctx_.slow_pool, [this](http::Request& req) { return handle_upload(req); }),
             {.body_limit = kUploadBodyLimit,
              .answer_deadline = std::chrono::minutes(2),
              .spool_dir = store_.dir(),
              .read_timeout = kUploadReadTimeout});
  routes.add(Access::api, Verb::delete_, "/deployer-releases/:platform/:version",
             http::on_pool(ctx_.slow_pool, [this](http::Request& req) { return handle_delete(req); }));
  routes.add(Access::public_route, Verb::get, "/api/public/deployer/latest",
             http::on_pool(ctx_.pool, [this](http::Request& req) { return handle_public_latest(req); }));
  routes.add(Access::public_route, Verb::get, "/api/public/deployer/download/:platform",
             http::on_pool(ctx_.slow_pool, [this](http::Request& req) { return handle_public_download(req); }),
             {.answer_deadline = downloads::kDownloadAnswerDeadline});
  routes.add(Access::public_route, Verb::get, "/api/public/deployer/installer/:platform",
             http::on_pool(ctx_.slow_pool, [this](http::Request& req) { return handle_public_installer(req); }),
             {.answer_deadline = downloads::kDownloadAnswerDeadline});
}

http::Response ReleaseRoutes::handle_list(http::Request&) {
  // Stays empty when there is no readable index. The answer then has "releases": null and an empty
  // "latest" object, while an index with no entries gives "releases": [].
  std::optional<std::vector<DeployerRelease>> listed;
  {
    std::shared_lock lock(store_.mutex());
    listed = store_.load_listed();
  }
  base::Json releases = nullptr;
  std::map<std::string, DeployerRelease> latest;
  if (listed) {
    latest = latest_releases(*listed);
    // A copy is sorted for display; the index itself keeps its upload order.
    std::vector<DeployerRelease> sorted = *listed;
    std::stable_sort(sorted.begin(), sorted.end(), [](const DeployerRelease& a, const DeployerRelease& b) {
      if (a.platform != b.platform) return a.platform < b.platform;
      // The arguments are swapped to put the newest version of a platform first.
      return version_less(b.version, a.version);
    });
    releases = base::Json::array();
    for (const DeployerRelease& r : sorted) releases.push_back(r);
  }
  return http::json(base::Json{{"releases", releases}, {"latest", latest_versions(latest)}});
}

http::Response ReleaseRoutes::handle_upload(http::Request& req) {
  auto bad = [](std::string_view text) { return http::error(http::Status::bad_request, text); };
  // The form is parsed from the spooled file, so a request without one cannot be handled.
  if (req.body_file().empty()) return bad(kBadForm);
  // The parts are written to the release directory too, so that moving them into a platform folder
  // can be a rename within one file system instead of a copy.
  auto form = http::SpooledForm::parse(req.header("Content-Type"), req.body_file(), store_.dir(),
                                       {.file_mode = 0644});
  if (!form) return bad(kBadForm);

  const std::string platform = release_route_trim(form->field("platform").value_or(""));
  // The form's "version" is the build's own text and is stored as source_version. It does not
  // choose the release version, which the server assigns below.
  const std::string source_version = release_route_trim(form->field("version").value_or(""));
  const std::string notes = release_route_trim(form->field("notes").value_or(""));
  if (!matches(release_platform_pattern(), platform)) return bad("platform must look like darwin-aarch64");
  if (!source_version.empty() && !matches(release_version_pattern(), source_version)) return bad("invalid version");
  // Success can still mean an empty commit, which later rules out sharing a version with another
  // upload.
  auto commit = normalize_commit(form->field("commit").value_or(""));
  if (!commit) return bad(commit.error().message());

  http::SpooledPart* binary = form->file("binary");
  if (binary == nullptr) return bad("missing binary file field");
  // Accepts 1 byte up to and including 256 MiB (268435456 bytes).
  if (binary->size < 1 || binary->size > kMaxReleaseFileBytes) return bad("binary size out of range");
  // The installer is optional: a form without that part is fine, but a part that is present and
  // empty is refused.
  http::SpooledPart* installer = form->file("installer");
  if (installer != nullptr && (installer->size < 1 || installer->size > kMaxReleaseFileBytes))
    return bad("installer size out of range");
  const std::string installer_name = installer ? installer_served_name(installer->filename) : std::string();

  // Held until the function returns. Choosing the version, moving the files and saving the index
  // must be one step, or two uploads could read the same index and take the same next version.
  std::unique_lock lock(store_.mutex());
  auto entries = store_.load_for_change();
  if (!entries) return http::error(http::Status::internal_server_error, entries.error());

  std::string version;
  // Builds of one commit share a version across platforms. If the commit is already listed as
  // version 7 for one platform, an upload for another platform also becomes 7, and a repeat for
  // the same platform replaces its 7.
  if (!commit->empty()) {
    auto same = std::find_if(entries->begin(), entries->end(),
                             [&](const DeployerRelease& e) { return e.commit == *commit; });
    if (same != entries->end()) version = same->version;
  }
  // Reached for a new commit and for any upload that names no commit, so repeating an upload
  // without a commit makes a new release.
  if (version.empty()) version = next_release_version(*entries);
  // An adopted version comes from the index: check it before it names a file.
  if (!ReleaseStore::valid_names(platform, version))
    return http::error(http::Status::internal_server_error, "release index holds an invalid version");

  // The first upload for a platform has no folder yet, and the renames below need one.
  if (auto made = base::create_directories(store_.platform_dir(platform), 0755); !made)
    return http::error(http::Status::internal_server_error, made.error());
  // Renamed into place: a download already running keeps the bytes it opened.
  if (auto moved = binary->file.rename_to(store_.bin_path(platform, version)); !moved)
    return http::error(http::Status::internal_server_error, moved.error());
  // When an upload replaces a version and brings no installer, the file left from before is
  // removed, because the new entry will not mention one.
  if (installer != nullptr) {
    if (auto moved = installer->file.rename_to(store_.installer_path(platform, version)); !moved)
      return http::error(http::Status::internal_server_error, moved.error());
  } else {
    ::unlink(store_.installer_path(platform, version).c_str());
  }

  DeployerRelease entry{.platform = platform,
                        .version = version,
                        .commit = *commit,
                        .source_version = source_version,
                        .sha256 = binary->sha256,
                        .size = static_cast<std::int64_t>(binary->size),
                        .notes = notes,
                        .uploaded_by = uploader_name(req),
                        .uploaded_at = ctx_.clock.wall()};
  // These fields stay empty together otherwise, and has_installer() then reports false.
  if (installer != nullptr) {
    entry.installer_name = installer_name;
    entry.installer_sha256 = installer->sha256;
    entry.installer_size = static_cast<std::int64_t>(installer->size);
  }
  // Keeps one entry for a platform and version. The replacement goes to the end, so the index
  // stays in upload order.
  std::erase_if(*entries, [&](const DeployerRelease& e) { return e.platform == platform && e.version == version; });
  entries->push_back(entry);
  // Saved after the files are in place, so a new entry does not appear in the index before its
  // executable exists.
  if (auto saved = store_.save(*entries); !saved) return http::error(http::Status::internal_server_error, saved.error());

  base::log::info("deployer release uploaded", {{"platform", entry.platform},
                                                {"version", entry.version},
                                                {"commit", entry.commit},
                                                {"sha256", entry.sha256},
                                                {"by", entry.uploaded_by}});
  return http::json(http::Status::created, entry);
}

http::Response ReleaseRoutes::handle_delete(http::Request& req) {
  const std::string platform(req.param("platform"));
  const std::string version(req.param("version"));
  // Both names come from the URL and become parts of file paths below, so they are checked before
  // a path is built.
  if (!ReleaseStore::valid_names(platform, version)) return http::error(http::Status::not_found, "release not found");
  std::unique_lock lock(store_.mutex());
  auto entries = store_.load_for_change();
  if (!entries) return http::error(http::Status::internal_server_error, entries.error());
  const auto removed =
      std::erase_if(*entries, [&](const DeployerRelease& e) { return e.platform == platform && e.version == version; });
  // An unlisted release is refused before a file is touched. The results of the unlinks are
  // ignored, so a file that is already gone does not stop its entry from being removed.
  if (removed == 0) return http::error(http::Status::not_found, "release not found");
  ::unlink(store_.bin_path(platform, version).c_str());
  ::unlink(store_.installer_path(platform, version).c_str());
  if (auto saved = store_.save(*entries); !saved) return http::error(http::Status::internal_server_error, saved.error());
  return http::json(base::Json{{"status", "deleted"}});
}

http::Response ReleaseRoutes::handle_public_latest(http::Request&) {
  std::map<std::string, DeployerRelease> latest;
  {
    std::shared_lock lock(store_.mutex());
    // load() gives an empty list when the index cannot be read, so the feed then answers with an
    // empty "platforms" object. The answer is built from this copy after the lock is released.
    latest = latest_releases(store_.load());
  }
  base::Json platforms = base::Json::object();
  for (const auto& [platform, r] : latest) {
    // The url names no version, so it leads to whichever release is newest when it is fetched.
    base::Json p = {{"version", r.version},
                    {"sha256", r.sha256},
                    {"size", r.size},
                    {"url", "/api/public/deployer/download/" + platform}};
    if (!r.commit.empty()) p["commit"] = r.commit;
    // Describes the newest release only. If version 8 has no installer and version 7 has one,
    // these keys are absent, although the installer route would still serve 7.
    if (r.has_installer()) {
      p["installer_name"] = r.installer_name;
      p["installer_sha256"] = r.installer_sha256;
      p["installer_size"] = r.installer_size;
      p["installer_url"] = "/api/public/deployer/installer/" + platform;
    }
    platforms[platform] = std::move(p);
  }
  return http::json(base::Json{{"platforms", platforms}});
}

http::Response ReleaseRoutes::handle_public_download(http::Request& req) {
  const std::string platform(req.param("platform"));
  const AskedVersion asked = asked_version(req);
  if (!asked.ok || !matches(release_platform_pattern(), platform)) return http::error(http::Status::not_found, kNoRelease);
  std::string version = asked.version;
  std::optional<OpenedRelease> opened;
  {
    std::shared_lock lock(store_.mutex());
    // The index is consulted only when no version was asked for; an asked version is served if its
    // file can be opened. Lookup and opening share one lock, so a delete cannot come between them.
    if (version.empty()) {
      const auto latest = latest_releases(store_.load());
      if (auto it = latest.find(platform); it != latest.end()) version = it->second.version;
    }
    if (!version.empty()) opened = store_.open_bin(platform, version);
  }
  if (!opened) return http::error(http::Status::not_found, kNoRelease);
  // Gives a name such as "tlo-darwin-aarch64-7".
  return release_download(*opened, digests_, "tlo-" + platform + "-" + version, kNoRelease);
}

http::Response ReleaseRoutes::handle_public_installer(http::Request& req) {
  const std::string platform(req.param("platform"));
  const AskedVersion asked = asked_version(req);
  if (!asked.ok || !matches(release_platform_pattern(), platform))
    return http::error(http::Status::not_found, kNoInstaller);
  std::optional<DeployerRelease> chosen;
  std::optional<OpenedRelease> opened;
  {
    std::shared_lock lock(store_.mutex());
    // Unlike the executable's route, this one goes through the index even for an asked version,
    // because the installer's file name is stored there.
    for (DeployerRelease& e : store_.load()) {
      if (e.platform != platform || !e.has_installer()) continue;
      if (!asked.version.empty() && e.version != asked.version) continue;
      // Keeps the highest version that has an installer: entries 3, 5, 4 select 3, then 5, and 4
      // does not replace it. Moving from `e` is fine because load() returned a temporary list and
      // the entry is not read again.
      if (!chosen || version_less(chosen->version, e.version)) chosen = std::move(e);
    }
    // Opened under the same lock as the search, so the file belongs to the chosen entry.
    if (chosen) opened = store_.open_installer(platform, chosen->version);
  }
  if (!opened) return http::error(http::Status::not_found, kNoInstaller);
  return release_download(*opened, digests_, chosen->installer_name, kNoInstaller);
}

}  // namespace cvbgp::api::releases
