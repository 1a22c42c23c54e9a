#include "api/hub/hub.hpp"

#include <mutex>
#include <vector>

namespace cvbgp::api {

void WSHub::broadcast(const WSMessage& message) {
  std::string encoded;
  try {
    encoded = message.to_json().dump();
  } catch (const std::exception&) {
    return;  // not encodable (a text that is not UTF-8)
  }
  broadcast_encoded(std::make_shared<const std::string>(std::move(encoded)));
}

void WSHub::broadcast_encoded(std::shared_ptr<const std::string> encoded) {
  std::vector<std::shared_ptr<WSClient>> behind;
  {
    std::shared_lock lock(mutex_);
    for (const auto& client : clients_) {
      if (client->offer(encoded) == WSClient::Offer::full) behind.push_back(client);
    }
  }
  // Removal needs the write lock, so it waits until the read lock is gone.
  for (const auto& client : behind) remove_client(client);
}

void WSHub::add_client(std::shared_ptr<WSClient> client) {
  std::unique_lock lock(mutex_);
  clients_.insert(std::move(client));
}

void WSHub::remove_client(const std::shared_ptr<WSClient>& client) {
  std::unique_lock lock(mutex_);
  if (clients_.erase(client) == 0) return;
  // Under the write lock, so no broadcast can queue on a closed client.
  client->close();
}

std::size_t WSHub::close_session(std::string_view fingerprint) {
  if (fingerprint.empty()) return 0;
  std::unique_lock lock(mutex_);
  std::size_t closed = 0;
  for (auto it = clients_.begin(); it != clients_.end();) {
    if ((*it)->session() != fingerprint) {
      ++it;
      continue;
    }
    (*it)->close();
    it = clients_.erase(it);
    ++closed;
  }
  return closed;
}

void WSHub::close_all() {
  std::unique_lock lock(mutex_);
  for (const auto& client : clients_) client->close();
  clients_.clear();
}

std::size_t WSHub::client_count() const {
  std::shared_lock lock(mutex_);
  return clients_.size();
}

}  // namespace cvbgp::api
