// Fixed tables of the admin package, built once before any mode runs and
// read-only afterwards (safe from any thread).
#pragma once

#include <span>
#include <string_view>

#include <re2/re2.h>

#include "base/error.hpp"
#include "base/ip.hpp"

namespace cvbgp::api {

// Bogon networks of the per-ASN lookup, in their fixed order.
std::span<const base::Prefix> bogon_nets();
// True when `text` is a prefix whose network address lies in a bogon network;
// a text that is no prefix is no bogon.
bool is_bogon(std::string_view text);

// Backbone iBGP group names, the first one the default.
std::span<const std::string_view> backbone_groups();
bool is_backbone_group(std::string_view name);

// Name patterns, each matched against the whole text.
const RE2& release_platform_pattern();
const RE2& release_version_pattern();
const RE2& release_commit_pattern();
const RE2& announce_prefix_pattern();
const RE2& bridge_domain_name_pattern();
const RE2& trunk_port_pattern();
const RE2& filter_term_name_pattern();
const RE2& filter_attachment_pattern();
const RE2& shared_list_name_pattern();
const RE2& template_name_pattern();
bool matches(const RE2& pattern, std::string_view text);

// Wave lifecycle statuses.
std::span<const std::string_view> wave_statuses();
// Stages the field deployer may report for a wave end.
std::span<const std::string_view> deployer_stages();

// The one "wave already exists" error: the wave registry returns this value
// and the creation handlers compare against it to answer 409.
const base::Error& err_wave_exists();

}  // namespace cvbgp::api
