// One row per path attribute: code, name, flags, decoder with its RFC 7606
// handling, encoder. The UPDATE decoder and builder walk this table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "speaker/codec/attributes.hpp"
#include "speaker/codec/notification.hpp"
#include "speaker/codec/update.hpp"
#include "speaker/codec/update_builder.hpp"

namespace cvbgp::speaker::internal {

// What the decoders fill in beyond the attribute set.
struct DecodeContext {
  const CodecOptions& options;
  Update& update;
  std::optional<AsPath> as4_path;
  std::optional<Aggregator> as4_aggregator;
};

enum class Verdict : std::uint8_t { discard, withdraw, reset };

struct Fault {
  Verdict verdict = Verdict::withdraw;
  std::string reason;
  Notification notification;  // for reset
};

struct AttributeDescriptor {
  std::uint8_t code;
  std::string_view name;
  std::uint8_t flags;  // the optional and transitive bits it must carry
  // How wrong flags are handled.
  Verdict on_bad_flags;
  // Validates and stores the value; nullopt when it was taken.
  std::optional<Fault> (*decode)(std::span<const std::uint8_t> value, DecodeContext& ctx);
  // Appends the whole attribute when the set has it; nullptr: the UPDATE
  // builder writes it itself (NEXT_HOP, MP_REACH_NLRI, MP_UNREACH_NLRI).
  void (*encode)(const Attributes& attributes, const EncodeOptions& options, std::vector<std::uint8_t>& out);
};

const AttributeDescriptor* find_attribute(std::uint8_t code);
std::span<const AttributeDescriptor> attribute_descriptors();

// Appends flags, code, length (extended when over 255) and value.
void put_attribute(std::vector<std::uint8_t>& out, std::uint8_t flags, std::uint8_t code,
                   std::span<const std::uint8_t> value);

}  // namespace cvbgp::speaker::internal
