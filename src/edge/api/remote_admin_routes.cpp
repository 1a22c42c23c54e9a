/*
 * Lets the central read and replace the edge's configuration file, restart the process and bounce
 * the session with the central route reflector. A pushed text is first checked as plain YAML, then
 * loaded as a full configuration from a staged file before it may replace the target. Writing it
 * does not change the running process, so a restart request has to follow. Pushes run one at a
 * time under push_mu_. The constructor fills in whichever of the executable lookup, HTTP client
 * and process end the caller left out.
 */
#include "edge/api/remote_admin_routes.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "config/config.hpp"
#include "config/file_replace.hpp"
#include "config/pushed_paths.hpp"
#include "config/secret_keys.hpp"
#include "http/blocking.hpp"

namespace cvbgp::edge::api {

namespace fs = std::filesystem;

namespace {

std::string remote_admin_errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

base::Result<std::string> remote_admin_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail("open {}: {}", path, remote_admin_errno_text(errno));
  std::ostringstream text;
  text << in.rdbuf();
  // Only a real read error sets badbit on the input. An empty file sets failbit on `text` instead,
  // so it comes back as an empty string and not as a failure.
  if (in.bad()) return base::fail("read {}: {}", path, remote_admin_errno_text(errno));
  return text.str();
}

// The value of a required text field of a JSON object body.
base::Result<std::string> remote_admin_body_text(const http::Request& req, const char* key) {
  auto doc = base::parse_json(req.body());
  if (!doc) return base::fail(doc.error());
  if (!doc->is_object()) return base::fail("request body must be a JSON object");
  auto it = doc->find(key);
  // A missing field, one of another type and an empty one share this answer. The order matters:
  // the iterator is tested before it is followed, and the type before the text is taken.
  if (it == doc->end() || !it->is_string() || it->get<std::string>().empty())
    return base::fail("'{}' is required", key);
  return it->get<std::string>();
}

// Letter case is ignored, so "Mode" counts as "mode". Only the keys of this one mapping are looked
// at, not those of nested ones, and a key that is itself a list or mapping is passed over.
bool remote_admin_has_key(const YAML::Node& map, std::string_view key) {
  for (const auto& item : map) {
    if (item.first.IsScalar() && base::iequals(item.first.Scalar(), key)) return true;
  }
  return false;
}

}  // namespace

void end_process_soon() {
  // The thread is detached because the caller has to return its answer while this one sleeps;
  // joining it would end the process before the answer left.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // _Exit runs no static destructors and no atexit handlers, so objects that other threads are
    // still using are not torn down beneath them.
    std::_Exit(0);
  }).detach();
}

RemoteAdminRoutes::RemoteAdminRoutes(Server& edge, base::WorkerPool& pool, RemoteAdminOptions options)
    : edge_(edge), pool_(pool), options_(std::move(options)) {
  if (!options_.executable_path) {
    options_.executable_path = []() -> base::Result<std::string> {
      std::error_code ec;
      // The kernel keeps this link to the running program, so the lookup depends neither on the
      // command line nor on the working directory.
      auto p = fs::read_symlink("/proc/self/exe", ec);
      if (ec) return base::fail("{}", ec.message());
      return p.string();
    };
  }
  if (!options_.client) options_.client = std::make_shared<http::CurlClient>();
  if (!options_.end_process) options_.end_process = end_process_soon;
}

void RemoteAdminRoutes::add_to(http::Group& api) {
  api.get("/config", http::on_pool(pool_, [this](http::Request& r) { return handle_get_config(r); }));
  api.post("/config", http::on_pool(pool_, [this](http::Request& r) { return handle_push_config(r); }));
  // Not sent to the pool: the handler only logs and asks for the process end, which by default
  // returns at once. A restart can thus be answered even while all pool threads are busy.
  api.post("/restart", [this](http::Request& r) { return handle_restart(r); });
  api.post("/relink-central", http::on_pool(pool_, [this](http::Request& r) { return handle_relink(r); }));
  // The download may take minutes; the listener's 30 s would drop the answer.
  api.post("/update", http::on_pool(options_.download_pool ? *options_.download_pool : pool_, [this](http::Request& r) { return handle_update(r); }),
           http::RouteOptions{.answer_deadline = std::chrono::minutes(11)});
}

// The configured path wins, then the first candidate that exists, then config.yaml in the folder
// of the state file. A state path of /data/edge/state.json gives /data/edge/config.yaml.
std::string RemoteAdminRoutes::read_path() const {
  if (!options_.config_path.empty()) return options_.config_path;
  // With an error code passed in, exists() does not throw: a candidate that cannot be examined
  // counts as absent and the next one is tried.
  std::error_code ec;
  for (const auto& c : options_.config_candidates)
    if (fs::exists(c, ec)) return c;
  const std::string& state = edge_.config().edge.state_path;
  auto slash = state.rfind('/');
  return (slash == std::string::npos ? std::string() : state.substr(0, slash)) + "/config.yaml";
}

// Differs from read_path() only in the last step. With no candidate present, the push creates the
// first one, and read_path() finds it there afterwards because it tries the candidates before the
// state folder.
std::string RemoteAdminRoutes::push_path() const {
  if (!options_.config_path.empty()) return options_.config_path;
  std::error_code ec;
  for (const auto& c : options_.config_candidates)
    if (fs::exists(c, ec)) return c;
  return options_.config_candidates.empty() ? std::string("/opt/cv-bgp/config.yaml") : options_.config_candidates[0];
}

http::Response RemoteAdminRoutes::handle_get_config(http::Request&) {
  std::string path = read_path();
  auto text = remote_admin_read_file(path);
  if (!text) return http::error(http::Status::internal_server_error, "failed to read config: " + text.error().message());
  return http::json({{"config", *text}, {"config_path", path}, {"edge", edge_.config().edge.short_name}});
}

http::Response RemoteAdminRoutes::handle_push_config(http::Request& req) {
  auto text = remote_admin_body_text(req, "config");
  if (!text) return http::bad_request(text.error());
  YAML::Node doc;
  try {
    doc = YAML::Load(*text);
  } catch (const YAML::Exception& e) {
    return http::error(http::Status::bad_request, fmt::format("invalid YAML: {}", e.what()));
  }
  // The key checks below iterate over a mapping, so a list, a plain scalar or an empty document
  // has to be turned away first.
  if (!doc.IsMap()) return http::error(http::Status::bad_request, "invalid YAML: the top level is not a mapping");
  // These two checks name the missing field in the answer before any file is touched; the full
  // load happens later, on the staged file.
  if (!remote_admin_has_key(doc, "mode")) return http::error(http::Status::bad_request, "config missing 'mode' field");
  if (!remote_admin_has_key(doc, "server"))
    return http::error(http::Status::bad_request, "config missing 'server' field");
  if (auto r = config::check_secret_anchors(*text); !r) return http::bad_request(r.error());

  // Taken after the checks that need no file and held to the end, so the choice of target, the
  // staged file and the backup of one push cannot mix with those of another.
  std::lock_guard lock(push_mu_);
  const std::string target = push_path();
  // The files the text names stay in the install folder or beside the config file.
  auto exe = options_.executable_path();
  // A failed lookup of the executable does not fail the push; the folder list is then worked out
  // with an empty executable path.
  const auto folders = config::pushed_file_folders(target, exe ? *exe : std::string());
  // The previous file goes to config-history/<name>.<unix seconds> beside it:
  // it holds the central secret, hence the narrow rights.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // The callbacks below refer to `target` and `folders` on this stack frame, so the replacement
  // must be carried out before this function returns and not be kept for later.
  config::FileReplacement replacement{
      .path = target,
      .staged_suffix = ".tmp",
      .mode = 0600,
      // A text this daemon could not start with is refused before it replaces anything.
      .validate = [&folders, &target](const std::string& staged) -> base::Result<void> {
        auto loaded = config::load(staged);
        if (!loaded) return base::fail(loaded.error());
        // The configuration now on disk is handed to the path check for comparison. It stays empty
        // when there is no such file or it no longer loads, and neither case is an error here.
        std::optional<config::Config> held;
        std::error_code ec;
        if (fs::exists(target, ec)) {
          if (auto c = config::load(target)) held = std::move(*c);
        }
        return config::check_pushed_file_paths(*loaded, folders, held ? &*held : nullptr);
      },
      .old_text = [&target]() -> base::Result<std::optional<std::string>> {
        std::error_code ec;
        // No old file is a normal first push with nothing to back up. An old file that exists but
        // cannot be read is an error instead, so it is not replaced without a backup.
        if (!fs::exists(target, ec)) return std::nullopt;
        return remote_admin_read_file(target);
      },
      .backup = {.folder = (fs::path(target).parent_path() / "config-history").string(),
                 .folder_mode = 0700,
                 .make_parents = false,
                 .name = fmt::format("{}.{}", fs::path(target).filename().string(), secs.count()),
                 .next_free_name = false,
                 .mode = 0600,
                 .keep_newest = config::kKeptConfigBackups,
                 .keep_prefix = fs::path(target).filename().string() + "."},
  };
  auto replaced = config::replace_file(replacement, *text);
  if (!replaced) {
    const auto& f = replaced.error();
    std::string why;
    // Only a failed validation is the sender's doing and answers 400; the other steps answer 500.
    // Stage, rename and backup_file describe the failure by errno in `err`, while read_old and
    // backup_folder bring a ready message in `error`.
    switch (f.step) {
      case config::ReplaceStep::validate:
        return http::error(http::Status::bad_request, "invalid config: " + f.error.message());
      case config::ReplaceStep::rename:
        return http::error(http::Status::internal_server_error,
                           "failed to rename config: " + remote_admin_errno_text(f.err));
      case config::ReplaceStep::stage:
        why = remote_admin_errno_text(f.err);
        break;
      case config::ReplaceStep::read_old:
      case config::ReplaceStep::backup_folder:
        why = f.error.message();
        break;
      case config::ReplaceStep::backup_file:
        why = fmt::format("write {}: {}", f.path, remote_admin_errno_text(f.err));
        break;
    }
    return http::error(http::Status::internal_server_error, "failed to write config: " + why);
  }
  log::info("Config pushed from central", {{"path", target}});
  return http::json({{"status", "written"}, {"config_path", target}});
}

http::Response RemoteAdminRoutes::handle_restart(http::Request&) {
  log::warn("Restart requested from central - exiting for systemd restart");
  options_.end_process();
  return http::json({{"status", "restarting"}});
}

http::Response RemoteAdminRoutes::handle_relink(http::Request& req) {
  const std::string& central = edge_.config().edge.central_rr;
  if (central.empty()) return http::error(http::Status::bad_request, "this edge has no central RR configured");
  const auto& ctx = req.context();
  auto& bgp = *edge_.bgp();
  bool re_added = false;
  // The neighbour has to exist before it can be reset, so a missing one is added first. If that
  // fails there is nothing to bounce and the request ends with 502.
  if (!bgp.get_neighbor(ctx, central)) {
    if (auto added = bgp.add_ibgp_neighbor(ctx, central, "Central RR", "Central Route Reflector"); !added)
      return http::error(http::Status::bad_gateway, "re-add central RR neighbor: " + added.error().message());
    re_added = true;
  }
  // A failed reset does not fail the request, because the neighbour is known to exist by now. The
  // answer still says "relinked", with `reset` false and the reason in the note.
  auto reset = bgp.get_server()->hard_reset(ctx, central, "");
  std::string note = reset ? std::string("central RR neighbor bounced; the iBGP session is re-establishing")
                           : "central RR neighbor ensured; hard reset skipped (" + reset.error().message() +
                                 ") — the session will come up on the next connect retry";
  log::info("Re-link to central RR requested",
            {{"central", central}, {"re_added", re_added}, {"reset", reset.has_value()}});
  return http::json({{"status", "relinked"},
                     {"central", central},
                     {"re_added", re_added},
                     {"reset", reset.has_value()},
                     {"note", note}});
}

}  // namespace cvbgp::edge::api
