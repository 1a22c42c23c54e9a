// What the fabric import filter asks of the backbone checker. The checker
// itself comes later; an edge without one treats every backbone as up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cvbgp::edge {

// One other edge of the fabric whose backbone address is watched.
struct BackboneTarget {
  std::string edge_name;
  std::string backbone_ip;
  std::string community;
  friend bool operator==(const BackboneTarget&, const BackboneTarget&) = default;
};

class BackboneHealth {
 public:
  virtual ~BackboneHealth() = default;
  // A target not polled yet has the local router's last state (down before
  // the first poll).
  virtual bool is_backbone_up(std::string_view backbone_ip) const = 0;
  // Replaces the watched targets, in order.
  virtual void set_targets(std::vector<BackboneTarget> targets) = 0;
};

}  // namespace cvbgp::edge
