// The seam between the RIB and the policy engine: the RIB asks, per path,
// what import and export policy make of it. Evaluation runs on the RIB's
// threads while management calls change policy, so an implementation reads
// an immutable snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/ip.hpp"
#include "speaker/codec/attributes.hpp"
#include "speaker/codec/family.hpp"
#include "speaker/path.hpp"

namespace cvbgp::speaker {

struct PolicySubject {
  Family family = kIpv4Unicast;
  const Nlri* nlri = nullptr;
  // Import: the neighbour the path came from (null for a local path).
  // Export: the neighbour it is sent to.
  const base::IpAddress* neighbor = nullptr;
  // The session's local address: the next hop "self" stands for.
  const base::IpAddress* local_address = nullptr;
};

enum class Verdict : std::uint8_t { accept, reject };

// What export policy can tell apart about a neighbour, as an opaque value:
// neighbours of equal shape under one policy version get the same outcome
// for every path.
using ExportShape = std::vector<std::uintptr_t>;

class RoutePolicy {
 public:
  virtual ~RoutePolicy() = default;
  // `changed` is set only when an action changed the attributes; it then
  // holds the attributes to use instead of `in`.
  virtual Verdict evaluate_import(const PolicySubject& subject, const Attributes& in,
                                  std::optional<Attributes>& changed) const = 0;
  virtual Verdict evaluate_export(const PolicySubject& subject, const Attributes& in,
                                  std::optional<Attributes>& changed) const = 0;
  // True when no assignment applies: the RIB skips evaluation altogether.
  virtual bool import_is_trivial(const base::IpAddress* neighbor) const = 0;
  virtual bool export_is_trivial() const = 0;
  // False when import of `neighbor`'s paths can't tell apart the prefixes of
  // one attribute set: the RIB may then judge each set once and reuse the
  // outcome for every path of the family that carries it.
  virtual bool import_reads_nlri(const base::IpAddress* /*neighbor*/) const { return true; }
  // The same for export towards `neighbor`.
  virtual bool export_reads_nlri(const base::IpAddress* /*neighbor*/) const { return true; }
  // Null when export towards `neighbor` may differ from export towards any
  // other neighbour: the RIB then gives it an Adj-RIB-Out of its own.
  virtual std::optional<ExportShape> export_shape(const base::IpAddress& /*neighbor*/) const { return std::nullopt; }
  // Changes with every change of policy; what was judged under another
  // version is judged again.
  virtual std::uint64_t version() const { return 0; }
};

// Accepts everything unchanged.
class AcceptAll final : public RoutePolicy {
 public:
  Verdict evaluate_import(const PolicySubject&, const Attributes&, std::optional<Attributes>&) const override {
    return Verdict::accept;
  }
  Verdict evaluate_export(const PolicySubject&, const Attributes&, std::optional<Attributes>&) const override {
    return Verdict::accept;
  }
  bool import_is_trivial(const base::IpAddress*) const override { return true; }
  bool export_is_trivial() const override { return true; }
  bool import_reads_nlri(const base::IpAddress*) const override { return false; }
  bool export_reads_nlri(const base::IpAddress*) const override { return false; }
  std::optional<ExportShape> export_shape(const base::IpAddress&) const override { return ExportShape{}; }
};

}  // namespace cvbgp::speaker
