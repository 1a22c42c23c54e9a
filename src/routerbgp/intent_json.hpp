// The stored and API JSON form of the intent records.
#pragma once

#include "base/json.hpp"
#include "routerbgp/intent.hpp"

namespace cvbgp::routerbgp {

void to_json(base::Json& j, const ImportPrefix& v);
void to_json(base::Json& j, const PrependRule& v);
void to_json(base::Json& j, const PrefixList& v);
void to_json(base::Json& j, const RetiredSet& v);
void to_json(base::Json& j, const Upstream& v);
void to_json(base::Json& j, const Peer& v);
void to_json(base::Json& j, const Intent& v);

base::Result<void> decode_json(const base::Json& j, ImportPrefix& out);
base::Result<void> decode_json(const base::Json& j, PrependRule& out);
base::Result<void> decode_json(const base::Json& j, PrefixList& out);
base::Result<void> decode_json(const base::Json& j, RetiredSet& out);
base::Result<void> decode_json(const base::Json& j, Upstream& out);
base::Result<void> decode_json(const base::Json& j, Peer& out);
base::Result<void> decode_json(const base::Json& j, Intent& out);

}  // namespace cvbgp::routerbgp
