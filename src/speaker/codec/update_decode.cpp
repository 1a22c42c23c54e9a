#include <algorithm>
#include <bitset>

#include <fmt/format.h>

#include "speaker/codec/internal/attribute_descriptors.hpp"
#include "speaker/codec/internal/nlri.hpp"
#include "speaker/codec/internal/reader.hpp"
#include "speaker/codec/open.hpp"
#include "speaker/codec/update.hpp"

namespace cvbgp::speaker {
namespace {

std::unexpected<Notification> update_failure(std::uint8_t subcode, std::span<const std::uint8_t> data = {}) {
  return std::unexpected(Notification::make(ErrorCode::update_message, subcode,
                                            std::vector<std::uint8_t>(data.begin(), data.end())));
}

std::string attribute_label(std::uint8_t code) {
  const auto* descriptor = internal::find_attribute(code);
  return descriptor ? fmt::format("attribute {} ({})", code, descriptor->name) : fmt::format("attribute {}", code);
}

class AttributeWalk {
 public:
  AttributeWalk(Update& update, const CodecOptions& options) : update_(update), ctx_{options, update, {}, {}} {}

  // Walks the path attributes; an error is a session reset.
  std::expected<void, Notification> run(std::span<const std::uint8_t> attrs) {
    internal::Reader reader(attrs);
    while (!reader.empty()) {
      const std::size_t start = reader.position();
      std::uint8_t flags = 0;
      std::uint8_t code = 0;
      std::uint16_t length = 0;
      std::uint8_t short_length = 0;
      bool ok = reader.u8(flags) && reader.u8(code);
      if (ok) ok = (flags & attribute_flag::kExtendedLength) ? reader.u16(length) : reader.u8(short_length);
      if (!(flags & attribute_flag::kExtendedLength)) length = short_length;
      std::span<const std::uint8_t> value;
      if (!ok || !reader.bytes(length, value)) {
        // The rest cannot be read; the NLRI field is still found by the
        // total attribute length (RFC 7606 section 4).
        overrun_ = true;
        withdraw("attribute list", "an attribute overruns the path attributes", 0);
        break;
      }
      const auto whole = attrs.subspan(start, reader.position() - start);
      if (auto step = one(flags, code, value, whole); !step) return step;
    }
    return {};
  }

  std::expected<void, Notification> finish() {
    merge_as4();
    // Equal sets intern together whatever order the peer sent them in.
    auto& unknown = update_.attributes.unknown;
    std::stable_sort(unknown.begin(), unknown.end(),
                     [](const RawAttribute& a, const RawAttribute& b) { return a.code < b.code; });
    if (overrun_ && !update_.mp_reach && !update_.mp_unreach && update_.nlri.empty()) {
      // Nothing found to withdraw: the routes may sit in what was unreadable.
      return update_failure(update_error::kMalformedAttributeList);
    }
    if (update_.announces()) {
      require(attribute_code::kOrigin, update_.attributes.origin.has_value());
      require(attribute_code::kAsPath, update_.attributes.as_path.has_value());
      if (!update_.nlri.empty()) require(attribute_code::kNextHop, update_.attributes.next_hop.has_value());
    }
    if (withdraw_) {
      update_.treat_as_withdraw = true;
      update_.attributes = Attributes{};
    }
    if (update_.withdrawn.empty() && update_.nlri.empty() && !update_.mp_reach && update_.mp_unreach &&
        update_.mp_unreach->empty() && attribute_count_ == 1) {
      update_.end_of_rib = update_.mp_unreach->family;
    }
    return {};
  }

 private:
  std::expected<void, Notification> one(std::uint8_t flags, std::uint8_t code, std::span<const std::uint8_t> value,
                                        std::span<const std::uint8_t> whole) {
    ++attribute_count_;
    const bool mp = code == attribute_code::kMpReachNlri || code == attribute_code::kMpUnreachNlri;
    if (seen_[code]) {
      if (mp) return update_failure(update_error::kMalformedAttributeList);
      discard(code, "repeated; the first one counts");
      return {};
    }
    seen_[code] = true;

    const auto* descriptor = internal::find_attribute(code);
    if (!descriptor) {
      if (!(flags & attribute_flag::kOptional))
        return update_failure(update_error::kUnrecognizedWellKnownAttribute, whole);
      if (flags & attribute_flag::kTransitive) {
        update_.attributes.unknown.push_back(RawAttribute{
            static_cast<std::uint8_t>((flags | attribute_flag::kPartial) & ~attribute_flag::kExtendedLength), code,
            std::vector<std::uint8_t>(value.begin(), value.end())});
      }
      return {};
    }

    const std::uint8_t kinds = flags & (attribute_flag::kOptional | attribute_flag::kTransitive);
    if (kinds != descriptor->flags) {
      const std::string reason = fmt::format("flags 0x{:02x}, expected 0x{:02x}", flags, descriptor->flags);
      if (descriptor->on_bad_flags == internal::Verdict::discard) {
        discard(code, reason);
        return {};
      }
      withdraw(attribute_label(code), reason, code);
      // MP attributes are still read: their NLRI are what gets withdrawn.
      if (!mp) return {};
    }

    auto fault = descriptor->decode(value, ctx_);
    if (!fault) return {};
    switch (fault->verdict) {
      case internal::Verdict::reset: {
        Notification n = std::move(fault->notification);
        n.data.assign(whole.begin(), whole.end());
        return std::unexpected(std::move(n));
      }
      case internal::Verdict::withdraw:
        withdraw(attribute_label(code), fault->reason, code);
        break;
      case internal::Verdict::discard:
        discard(code, fault->reason);
        break;
    }
    return {};
  }

  void merge_as4() {
    if (ctx_.options.four_octet_as) return;
    auto& attrs = update_.attributes;
    if (ctx_.as4_aggregator) {
      if (attrs.aggregator && attrs.aggregator->asn != kAsTrans) {
        // The aggregate was formed by a 2-octet speaker: AS4 data is stale.
        discard(attribute_code::kAs4Aggregator, "AGGREGATOR is not AS_TRANS");
        if (ctx_.as4_path) discard(attribute_code::kAs4Path, "AGGREGATOR is not AS_TRANS");
        return;
      }
      if (attrs.aggregator) attrs.aggregator = ctx_.as4_aggregator;
    }
    if (ctx_.as4_path && attrs.as_path) {
      if (attrs.as_path->length() < ctx_.as4_path->length()) {
        discard(attribute_code::kAs4Path, "longer than AS_PATH");
      }
      attrs.as_path = merge_as4_path(*attrs.as_path, *ctx_.as4_path);
    }
  }

  void require(std::uint8_t code, bool present) {
    if (present || seen_[code]) return;  // a malformed one was reported already
    withdraw(attribute_label(code), "missing well-known attribute", code);
  }

  void withdraw(const std::string& label, const std::string& reason, std::uint8_t code) {
    withdraw_ = true;
    update_.issues.push_back(AttributeIssue{code, Handling::treat_as_withdraw, fmt::format("{}: {}", label, reason)});
  }

  void discard(std::uint8_t code, std::string_view reason) {
    update_.issues.push_back(
        AttributeIssue{code, Handling::attribute_discard, fmt::format("{}: {}", attribute_label(code), reason)});
  }

  Update& update_;
  internal::DecodeContext ctx_;
  std::bitset<256> seen_;
  std::size_t attribute_count_ = 0;
  bool withdraw_ = false;
  bool overrun_ = false;
};

}  // namespace

std::expected<Update, Notification> decode_update(std::span<const std::uint8_t> body, const CodecOptions& options) {
  internal::Reader reader(body);
  std::uint16_t withdrawn_length = 0;
  std::uint16_t attributes_length = 0;
  std::span<const std::uint8_t> withdrawn;
  std::span<const std::uint8_t> attributes;
  if (!reader.u16(withdrawn_length) || !reader.bytes(withdrawn_length, withdrawn) || !reader.u16(attributes_length) ||
      !reader.bytes(attributes_length, attributes)) {
    return update_failure(update_error::kMalformedAttributeList);
  }
  const auto nlri = reader.rest();

  Update update;
  if (!internal::decode_prefixes(withdrawn, false, update.withdrawn) ||
      !internal::decode_prefixes(nlri, false, update.nlri)) {
    return update_failure(update_error::kInvalidNetworkField);
  }
  if (withdrawn.empty() && attributes.empty() && nlri.empty()) {
    update.end_of_rib = kIpv4Unicast;
    return update;
  }
  AttributeWalk walk(update, options);
  if (auto walked = walk.run(attributes); !walked) return std::unexpected(walked.error());
  if (auto finished = walk.finish(); !finished) return std::unexpected(finished.error());
  return update;
}

}  // namespace cvbgp::speaker
