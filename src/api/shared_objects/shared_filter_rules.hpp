// The rules of shared firewall filters: what a clause, a term, a filter and a
// binding may hold, the one text form of a filter's body that routers are
// compared with and rebuilt from, its reader for lines read back from a
// router, and the commands that bring a router's copy in line. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "api/shared_objects/shared_filter.hpp"
#include "base/error.hpp"
#include "junos/firewall.hpp"

namespace cvbgp::api {

inline constexpr std::size_t kMaxFilterTerms = 256;
inline constexpr std::size_t kMaxClauseBytes = 512;
inline constexpr std::size_t kMaxAttachmentDescription = 256;

// One clause body; `kind` ("from", "then" or "filter-level") names it in the
// messages. Only a body gets through: never a line that starts a command of
// its own, holds a control character or leaves a quote open.
base::Result<void> validate_filter_clause(std::string_view kind, std::string_view text);

// Name, family, terms and filter-level lines; not the attachments.
base::Result<void> validate_shared_filter(const SharedFilter& filter);
// The same for a body whose terms may be null ("null term" at its place).
base::Result<void> validate_shared_filter(const SharedFilter& filter, const std::vector<bool>& null_terms);

// One binding on its own; on success its description is trimmed and cut to
// kMaxAttachmentDescription bytes, on a character boundary.
base::Result<void> validate_attachment(SharedFilterAttachment& attachment);
// `text` trimmed and cut to kMaxAttachmentDescription bytes without
// splitting a character.
std::string cut_attachment_description(std::string_view text);

// The canonical body, one line per statement, relative to "firewall family F
// filter N": each filter-level line, then each term's from and then lines.
// Clauses are trimmed; their inner blanks stay as written.
std::vector<std::string> shared_filter_set_lines(const SharedFilter& filter);

struct ParsedFilterLines {
  std::vector<std::string> extra;
  std::vector<SharedFilterTerm> terms;  // in the order of their first line
};
// The inverse of shared_filter_set_lines for a router's lines of one filter
// (what follows its name, single blanks). A line that is no term clause is
// kept whole among the filter-level lines.
ParsedFilterLines parse_filter_lines(const std::vector<std::string>& lines);

// Words joined by single blanks, as a router shows a line.
std::string collapse_blanks(std::string_view text);
// Same lines in the same order once runs of blanks are collapsed.
bool same_filter_body(const std::vector<std::string>& a, const std::vector<std::string>& b);

// "delete firewall family F filter N" when the router has the filter, then
// "set firewall family F filter N <line>" for every body line.
std::vector<std::string> shared_filter_rebuild_commands(const SharedFilter& filter, bool present_on_router);
std::string attach_command(const SharedFilter& filter, const SharedFilterAttachment& attachment);
// Names no filter: it takes whatever filter that unit has in that direction.
std::string detach_command(std::string_view family, std::string_view interface, std::string_view direction);
std::string filter_removal_command(const SharedFilter& filter);

struct FilterAttachmentDiff {
  std::vector<std::string> commands;  // attach commands, then detach commands
  int added = 0;
  int removed = 0;
};
// The central bindings of `router_id` against the router's bindings of this
// filter, by interface and direction; descriptions play no part.
FilterAttachmentDiff filter_attachment_diff(const SharedFilter& filter, std::string_view router_id,
                                            const std::vector<junos::FilterAttachment>& on_router);

// The same (router, interface, direction) keys, whatever the order.
bool attachments_equal(const std::vector<SharedFilterAttachment>& a, const std::vector<SharedFilterAttachment>& b);

}  // namespace cvbgp::api
