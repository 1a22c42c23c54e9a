/*
 * Converts a release record to JSON and back, for the index file and for HTTP answers. Writing
 * leaves out optional fields that are empty, and reading fills the record field by field, with the
 * upload time parsed last.
 */
#include "api/releases/deployer_release.hpp"

#include "api/auth/deployer_key.hpp"

namespace cvbgp::api::releases {

void to_json(base::Json& j, const DeployerRelease& r) {
  // nlohmann's ordered object keeps insertion order: the order written here.
  j = base::Json::object();
  j["platform"] = r.platform;
  j["version"] = r.version;
  if (!r.commit.empty()) j["commit"] = r.commit;
  if (!r.source_version.empty()) j["source_version"] = r.source_version;
  j["sha256"] = r.sha256;
  j["size"] = r.size;
  if (!r.notes.empty()) j["notes"] = r.notes;
  if (!r.uploaded_by.empty()) j["uploaded_by"] = r.uploaded_by;
  j["uploaded_at"] = deployer_key_time(r.uploaded_at);
  if (!r.installer_name.empty()) j["installer_name"] = r.installer_name;
  if (!r.installer_sha256.empty()) j["installer_sha256"] = r.installer_sha256;
  // Each installer field is tested by itself, not through has_installer(), so a partly filled
  // record is written as it stands.
  if (r.installer_size != 0) j["installer_size"] = r.installer_size;
}

base::Result<void> decode_json(const base::Json& j, DeployerRelease& out) {
  // Read as text first, because the record holds a base::Time and the conversion can fail
  // separately.
  std::string uploaded_at;
  auto read = base::ObjectReader(j)
                  .field("platform", out.platform)
                  .field("version", out.version)
                  .field("commit", out.commit)
                  .field("source_version", out.source_version)
                  .field("sha256", out.sha256)
                  .field("size", out.size)
                  .field("notes", out.notes)
                  .field("uploaded_by", out.uploaded_by)
                  .field("uploaded_at", uploaded_at)
                  .field("installer_name", out.installer_name)
                  .field("installer_sha256", out.installer_sha256)
                  .field("installer_size", out.installer_size)
                  .finish();
  if (!read) return read;
  // An empty time is accepted and becomes the zero time; other text must parse as RFC 3339.
  if (uploaded_at.empty()) {
    out.uploaded_at = base::zero_time();
    return {};
  }
  auto t = base::parse_rfc3339(uploaded_at);
  // The other fields of `out` are already filled here, so a caller must drop the record on
  // failure.
  if (!t) return base::fail(t.error().wrap("field \"uploaded_at\""));
  out.uploaded_at = *t;
  return {};
}

}  // namespace cvbgp::api::releases
