// Values the speaker's tests write as text, and the quiet pieces most of them
// share: one copy for every unit of the test binary.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.hpp"
#include "base/ip.hpp"
#include "base/log.hpp"
#include "speaker/codec/prefix_key.hpp"

namespace cvbgp::speaker {

inline base::IpAddress ip(const char* text) { return *base::IpAddress::parse(text); }
inline PrefixKey pfx(const char* text) { return PrefixKey::from(*base::Prefix::parse(text)); }

inline const base::Context ctx = base::Context::background();

// Drops every log line of the speaker under test.
struct NullSink : base::log::Sink {
  void write(std::string_view) override {}
};

}  // namespace cvbgp::speaker
