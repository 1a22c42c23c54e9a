#include "deploy/engine.hpp"

#include <libssh/libssh.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/ascii.hpp"
#include "base/directories.hpp"
#include "base/time.hpp"
#include "crypto/random.hpp"
#include "deploy/deploy_key.hpp"
#include "deploy/ssh_remote.hpp"
#include "deploy/target_names.hpp"

namespace cvbgp::deploy {
namespace {

std::string lower_text(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Engine::Engine() = default;

Engine::~Engine() {
  shut_down();
  wait_for_runs();
}

void Engine::wait_for_runs() {
  std::unique_lock lock(runs_mu_);
  runs_cv_.wait(lock, [&] { return runs_ == 0; });
}

base::Result<Deployment> Engine::new_deployment(const std::string& name, const std::string& short_name,
                                                const std::string& location, const std::string& host,
                                                std::int64_t port, const std::string& user) {
  const std::string login = user.empty() ? "root" : user;
  if (auto ok = check_user(login); !ok) return std::unexpected(ok.error());
  if (auto ok = check_short_name(short_name); !ok) return std::unexpected(ok.error());
  if (port < 0 || port > 65535) return base::fail("invalid port");

  if (auto ok = base::create_directories(key_dir, 0700); !ok) return base::fail(ok.error().wrap("create key dir"));
  const std::string id = crypto::random_hex(6);
  const std::string comment = fmt::format("cv-bgp-deploy-{}-{}", lower_text(short_name), id);
  auto key = make_deploy_key(comment);
  if (!key) return std::unexpected(key.error());
  const std::string key_path = (std::filesystem::path(key_dir) / fmt::format("deploy-{}.key", id)).string();
  auto written = base::write_file_atomic(key_path, key->private_pem, {.what = "deploy key", .mode = 0600});
  if (!written) return base::fail(written.error().wrap("write private key"));

  Deployment d;
  d.id = id;
  d.name = name;
  d.short_name = short_name;
  d.location = location;
  d.host = host;
  d.port = port == 0 ? 22 : port;
  d.user = login;
  d.key_path = key_path;
  d.public_key = key->public_line;
  d.secret = crypto::random_hex(24);
  d.status = "pending_key";
  d.created_at = d.updated_at = base::now();
  {
    std::lock_guard lock(mu_);
    items_[id] = d;
  }
  if (on_update) on_update(d);
  return d;
}

void Engine::import(std::vector<Deployment> records) {
  std::lock_guard lock(mu_);
  for (auto& d : records) {
    if (d.status == "deploying") {
      d.status = "failed";
      d.error = "central daemon restarted mid-deploy — run again";
    }
    std::string id = d.id;
    items_[id] = std::move(d);
  }
}

std::optional<Deployment> Engine::get(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::vector<Deployment> Engine::list() const {
  std::vector<Deployment> out;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, d] : items_) out.push_back(d);
  }
  std::ranges::stable_sort(out, [](const Deployment& a, const Deployment& b) { return a.created_at > b.created_at; });
  return out;
}

void Engine::set_edge_id(const std::string& id, const std::string& edge_id) {
  mutate(id, [&](Deployment& d) { d.edge_id = edge_id; });
}

bool Engine::remove(const std::string& id) {
  std::string key_path;
  {
    std::lock_guard lock(mu_);
    auto it = items_.find(id);
    if (it == items_.end()) return false;
    key_path = it->second.key_path;
    items_.erase(it);
  }
  if (!key_path.empty()) {
    std::error_code ec;
    std::filesystem::remove(key_path, ec);
  }
  return true;
}

void Engine::shut_down() {
  std::lock_guard lock(mu_);
  halted_ = true;
}

bool Engine::halted() const {
  std::lock_guard lock(mu_);
  return halted_;
}

bool Engine::mutate(const std::string& id, const std::function<void(Deployment&)>& change) {
  Deployment copy;
  {
    std::lock_guard lock(mu_);
    if (halted_) return false;
    auto it = items_.find(id);
    if (it == items_.end()) return false;
    change(it->second);
    it->second.updated_at = base::now();
    copy = it->second;
  }
  if (on_update) on_update(copy);
  return true;
}

base::Result<std::unique_ptr<junos::Client>> Engine::dial(const std::string& id) {
  auto d = get(id);
  if (!d) return base::fail("deployment not found");

  std::ifstream file(d->key_path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  if (!file || file.bad()) return base::fail("read deploy key: open {}: {}", d->key_path, std::strerror(errno));
  std::string pem = text.str();
  ssh_key parsed = nullptr;
  int imported = ssh_pki_import_privkey_base64(pem.c_str(), nullptr, nullptr, nullptr, &parsed);
  OPENSSL_cleanse(pem.data(), pem.size());
  if (imported != SSH_OK) return base::fail("parse deploy key: not an unencrypted OpenSSH private key");
  ssh_key_free(parsed);

  junos::ClientConfig config{.host = d->host,
                             .port = static_cast<int>(d->port),
                             .username = d->user,
                             .key_path = d->key_path,
                             .connect_timeout = timeout};
  const std::string first_pin = d->host_key_fp;
  config.check_host_key = [this, id, first_pin](const std::string& presented) -> base::Result<void> {
    std::string pinned = first_pin;
    if (pinned.empty()) {
      // First contact: the pin is stored (and saved) before any login is tried.
      bool found = mutate(id, [&](Deployment& rec) {
        if (rec.host_key_fp.empty()) rec.host_key_fp = presented;
        pinned = rec.host_key_fp;
      });
      if (!found) return base::fail("deployment not found");
    }
    if (pinned != presented)
      return base::fail(
          "host key mismatch: pinned {}, got {} (host reinstalled? delete and re-create the deployment to "
          "re-pin)",
          pinned, presented);
    return {};
  };
  auto client = std::make_unique<junos::Client>(std::move(config));
  if (auto ok = client->connect(); !ok) return std::unexpected(ok.error());
  return client;
}

base::Result<std::unique_ptr<Remote>> Engine::open_remote(const std::string& id) {
  if (dialer) return dialer(id);
  auto client = dial(id);
  if (!client) return std::unexpected(client.error());
  auto d = get(id);
  if (!d) return base::fail("deployment not found");
  return std::unique_ptr<Remote>(std::make_unique<SshRemote>(std::move(*client), d->user));
}

}  // namespace cvbgp::deploy
