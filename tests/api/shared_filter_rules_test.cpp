// Shared firewall filters without routers: what a clause, a filter and a
// binding may hold, with their exact messages; the canonical body and its
// reader; the rebuild, binding and removal commands.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/shared_objects/shared_filter_rules.hpp"

namespace cvbgp::api {
namespace {

using Strings = std::vector<std::string>;

// One expected outcome: `what` labels the case in a failure, and `error` is compared with the
// whole message, not a part of it.
struct Refusal {
  std::string what;
  std::string error;  // empty: accepted
};

// The fatal assertion leaves this helper only, not the calling test, so a loop over cases goes on
// to the next one. It also keeps error() from being read on a result that succeeded.
void expect_result(const base::Result<void>& r, const Refusal& c) {
  if (c.error.empty()) {
    EXPECT_TRUE(r) << c.what << ": " << r.error().message();
  } else {
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
  }
}

// The kind is only the word the message opens with here; the same checks are shown for from, then
// and filter-level lines. Blanks and a newline at the ends are trimmed before the control
// character check, so "protocol tcp\n" passes while a newline in the middle is refused.
TEST(SharedFilterRules, ClausesAreBodiesOnly) {
  struct Case {
    std::string kind;
    std::string text;
    std::string error;
  };
  // "source-address " is 15 bytes and 497 more make 512, the longest body accepted. Four blanks
  // around it do not count, and one more letter is refused. The message quotes the first 40
  // characters, not bytes: "é" and 39 x's, although "é" takes two bytes.
  const std::string long_body = "source-address " + std::string(497, 'a');  // 512 bytes
  const std::vector<Case> cases = {
      {"from", "protocol tcp", ""},
      {"from", "Protocol tcp", ""},
      {"then", "accept", ""},
      {"filter-level", "interface-specific", ""},
      {"from", "  " + long_body + "  ", ""},
      {"from", "protocol tcp\n", ""},
      {"then", R"(syslog "two words")", ""},
      {"then", R"(syslog "an \" escaped quote")", ""},
      {"from", "", "empty from line"},
      {"then", " \t ", "empty then line"},
      {"from", long_body + "a",
       "from line too long (max 512): source-address aaaaaaaaaaaaaaaaaaaaaaaaa…"},
      {"from", "é" + std::string(512, 'x'), "from line too long (max 512): é" + std::string(39, 'x') + "…"},
      {"from", "protocol\ttcp", R"(from line contains a control character: "protocol\ttcp")"},
      {"from", "protocol\ntcp", R"(from line contains a control character: "protocol\ntcp")"},
      {"then", "accept\x7f", R"(then line contains a control character: "accept\x7f")"},
      {"then", "set firewall family inet filter X term a then accept",
       R"(then line must be the clause body only (starts with "set"): "set firewall family inet filter X term a then accept" — write e.g. "protocol tcp", not a full set command)"},
      {"from", "SET interfaces lo0 disable",
       R"(from line must be the clause body only (starts with "SET"): "SET interfaces lo0 disable" — write e.g. "protocol tcp", not a full set command)"},
      {"filter-level", "term B then accept",
       R"(filter-level line must be the clause body only (starts with "term"): "term B then accept" — write e.g. "protocol tcp", not a full set command)"},
      {"then", "Commit", R"(then line must be the clause body only (starts with "Commit"): "Commit" — write e.g. "protocol tcp", not a full set command)"},
      {"then", R"(syslog "open)", R"(then line has an unbalanced quote: "syslog \"open")"},
      {"then", R"(syslog "ends in \")", R"(then line has an unbalanced quote: "syslog \"ends in \\\"")"},
      // A second statement on the clause's line.
      {"then", "accept; delete interfaces", R"(then line has ';' outside quotes, which would end the clause: "accept; delete interfaces")"},
      {"from", "protocol tcp { }", R"(from line has '{' outside quotes, which would end the clause: "protocol tcp { }")"},
      {"then", "count c | display set", R"(then line has '|' outside quotes, which would end the clause: "count c | display set")"},
      {"then", "accept # note", R"(then line has '#' outside quotes, which would end the clause: "accept # note")"},
      {"then", R"(syslog "a; b {c} | #d")", ""},
      {"from", "destination-port [ 80 443 ]", ""},
  };
  // Kind and text together label a case, since the same text may be given for two kinds.
  for (const auto& c : cases) expect_result(validate_filter_clause(c.kind, c.text), {c.kind + " " + c.text, c.error});
}

// The valid filter that the tests below change in one place at a time. It has a filter-level line,
// a term with both clause kinds and a term with only a then clause, so each of these shapes is
// also covered by the unchanged case.
SharedFilter good_filter() {
  return SharedFilter{.name = "PROTECT-RE",
                      .family = "inet",
                      .extra = {"interface-specific"},
                      .terms = {{.name = "A", .from = {"protocol tcp"}, .then = {"accept"}},
                                {.name = "LAST", .then = {"discard"}}}};
}

// Cases with two faults fix the order of the checks: the name comes before the family, and the
// terms come before the filter-level lines. Term names are case-sensitive, so A and a may stand
// side by side.
TEST(SharedFilterRules, FiltersAreCheckedInOrder) {
  struct Case {
    std::string what;
    void (*change)(SharedFilter&);
    std::string error;
  };
  const std::vector<Case> cases = {
      {"as given", [](SharedFilter&) {}, ""},
      {"inet6", [](SharedFilter& f) { f.family = "inet6"; }, ""},
      {"A and a", [](SharedFilter& f) { f.terms.push_back({.name = "a", .then = {"accept"}}); }, ""},
      {"dotted term", [](SharedFilter& f) { f.terms.push_back({.name = "10-allow.ssh", .then = {"accept"}}); }, ""},
      {"256 terms",
       [](SharedFilter& f) {
         // Cleared first, so that the loop makes exactly 256 terms.
         f.terms.clear();
         for (int i = 0; i < 256; ++i) f.terms.push_back({.name = "t" + std::to_string(i), .then = {"accept"}});
       },
       ""},
      {"257 terms",
       [](SharedFilter& f) {
         // The two terms of good_filter stay, and 255 more make 257, one over the limit.
         for (int i = 0; i < 255; ++i) f.terms.push_back({.name = "t" + std::to_string(i), .then = {"accept"}});
       },
       "too many terms (max 256)"},
      {"name", [](SharedFilter& f) { f.name = "corv"; },
       "CORV is a managed convention list — edit it per-router via the BGP intent, not as a shared list"},
      {"bad name first", [](SharedFilter& f) { f.name = "9x"; f.family = "ip"; },
       R"(list name must match [A-Za-z][A-Za-z0-9_-]* (got "9x"))"},
      {"family", [](SharedFilter& f) { f.family = "inet4"; }, R"(family must be inet or inet6 (got "inet4"))"},
      {"no terms", [](SharedFilter& f) { f.terms.clear(); }, "a filter needs at least one term"},
      {"leading hyphen", [](SharedFilter& f) { f.terms[1].name = "-x"; }, R"(bad term name "-x" (Junos identifier, max 63))"},
      {"64 bytes", [](SharedFilter& f) { f.terms[1].name = std::string(64, 'n'); },
       "bad term name \"" + std::string(64, 'n') + "\" (Junos identifier, max 63)"},
      {"duplicate", [](SharedFilter& f) { f.terms[1].name = "A"; }, R"(duplicate term name "A")"},
      {"empty term", [](SharedFilter& f) { f.terms[1].then.clear(); }, R"(term "LAST" has no from/then content)"},
      {"bad clause", [](SharedFilter& f) { f.terms[0].then = {"then accept"}; },
       R"(term "A": then line must be the clause body only (starts with "then"): "then accept" — write e.g. "protocol tcp", not a full set command)"},
      {"terms before filter-level lines",
       [](SharedFilter& f) {
         // Both the filter-level line and the first term's from line are empty; the error expected
         // is the term's.
         f.extra = {""};
         f.terms[0].from = {""};
       },
       R"(term "A": empty from line)"},
      {"filter-level", [](SharedFilter& f) { f.extra.push_back(" "); }, "empty filter-level line"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh filter, so one change cannot leak into the next.
    auto f = good_filter();
    c.change(f);
    expect_result(validate_shared_filter(f), {c.what, c.error});
  }

  // A null term in a body, at its place among the terms.
  auto f = good_filter();
  // The second argument marks by position which terms were null in the body: here the second one,
  // LAST.
  expect_result(validate_shared_filter(f, {false, true}), {"null term", "null term"});
  // With a fault in the first term as well, the walk through the terms meets it before it reaches
  // the null at the second place.
  f.terms[0].name = "-x";
  expect_result(validate_shared_filter(f, {false, true}), {"bad term before the null one", R"(bad term name "-x" (Junos identifier, max 63))"});
}

TEST(SharedFilterRules, AttachmentsNameALogicalUnitAndADirection) {
  // An interface needs its unit, so ae0 alone fails. A channel in the port name, as in
  // xe-0/0/0:1.100, is allowed; a capital letter at the start or any text after the unit is not.
  // Direction is one of two exact words.
  const std::vector<std::pair<SharedFilterAttachment, std::string>> cases = {
      {{.router_id = "r1", .interface = "lo0.0", .direction = "input"}, ""},
      {{.router_id = "r1", .interface = "xe-0/0/0:1.100", .direction = "output"}, ""},
      {{.router_id = "r1", .interface = "et-0/0/1.0", .direction = "input"}, ""},
      {{.interface = "ae0.0", .direction = "input"}, "attachment needs a router_id"},
      {{.router_id = "r1", .interface = "ae0", .direction = "input"},
       R"(interface must be a logical unit like ae0.0 or et-0/0/1.0 (got "ae0"))"},
      {{.router_id = "r1", .interface = "Ae0.0", .direction = "input"},
       R"(interface must be a logical unit like ae0.0 or et-0/0/1.0 (got "Ae0.0"))"},
      {{.router_id = "r1", .interface = "ae0.0 family", .direction = "input"},
       R"(interface must be a logical unit like ae0.0 or et-0/0/1.0 (got "ae0.0 family"))"},
      {{.router_id = "r1", .interface = "ae0.0", .direction = "in"}, R"(direction must be input or output (got "in"))"},
  };
  // Bound by value because validate_attachment may write to the attachment, and the cases are
  // const.
  for (auto [a, error] : cases) expect_result(validate_attachment(a), {a.interface + " " + a.direction, error});
}

TEST(SharedFilterRules, DescriptionsAreTrimmedAndCutOnACharacterBoundary) {
  struct Case {
    std::string given;
    std::string want;
  };
  std::string e200;
  // "é" is two bytes in UTF-8, so this text has 400 bytes and 200 characters.
  for (int i = 0; i < 200; ++i) e200 += "é";
  const std::vector<Case> cases = {
      {"  uplink to pop2 ", "uplink to pop2"},
      {std::string(300, 'd'), std::string(256, 'd')},
      {e200, e200.substr(0, 256)},              // 128 whole characters
      {"a" + e200, "a" + e200.substr(0, 254)},  // 255 bytes: the 128th "é" would split
      {" " + std::string(256, 'd') + " ", std::string(256, 'd')},
  };
  for (const auto& c : cases) {
    // The description is changed in place: validation succeeds on an overlong text and leaves the
    // shortened one in the attachment. In the last case the text is 258 bytes with its blanks;
    // cutting before trimming would leave 255 letters instead of 256.
    SharedFilterAttachment a{.router_id = "r1", .interface = "ae0.0", .direction = "input", .description = c.given};
    ASSERT_TRUE(validate_attachment(a));
    EXPECT_EQ(a.description, c.want) << c.given.size();
    // The cut is also callable by itself and must agree with what validation stores.
    EXPECT_EQ(cut_attachment_description(c.given), c.want);
  }
}

TEST(SharedFilterRules, TheBodyReadsBackIntoTheSameTerms) {
  auto f = good_filter();
  // The blanks around this clause are gone in the lines below, so what is compared and sent
  // carries no stray blanks.
  f.terms[0].from.push_back("  source-prefix-list MGMT  ");
  // The order is fixed: filter-level lines first, then term by term, with a term's from lines
  // ahead of its then lines.
  EXPECT_EQ(shared_filter_set_lines(f), (Strings{"interface-specific", "term A from protocol tcp",
                                                 "term A from source-prefix-list MGMT", "term A then accept",
                                                 "term LAST then discard"}));

  // The reverse direction: a line starting with "term" and a name goes to that term with the two
  // words removed, and other lines become filter-level lines.
  auto example = parse_filter_lines({"interface-specific", "term A from protocol tcp", "term A then accept"});
  EXPECT_EQ(example.extra, Strings{"interface-specific"});
  EXPECT_EQ(example.terms, (std::vector<SharedFilterTerm>{{.name = "A", .from = {"protocol tcp"}, .then = {"accept"}}}));

  // A term line without a clause still creates the term. Such an empty term is then refused by
  // validate_shared_filter, as the "empty term" case above shows.
  auto lone = parse_filter_lines({"term B"});
  EXPECT_TRUE(lone.extra.empty());
  EXPECT_EQ(lone.terms, std::vector<SharedFilterTerm>{{.name = "B"}});

  // Terms keep the order of their first line; a third word that is neither
  // from nor then leaves the line whole among the filter-level lines, where
  // validation refuses it.
  auto mixed = parse_filter_lines({"term B then accept", "term A from protocol udp", "term B from port 53",
                                   "term A filter X", "term C then"});
  ASSERT_EQ(mixed.terms.size(), 3u);
  // B's two lines stood apart, with one of A between them, and are gathered in one term at the
  // place of the first.
  EXPECT_EQ(mixed.terms[0], (SharedFilterTerm{.name = "B", .from = {"port 53"}, .then = {"accept"}}));
  EXPECT_EQ(mixed.terms[1], (SharedFilterTerm{.name = "A", .from = {"protocol udp"}}));
  // "term C then" has the keyword but nothing after it, so C exists without an empty then clause.
  EXPECT_EQ(mixed.terms[2], SharedFilterTerm{.name = "C"});
  EXPECT_EQ(mixed.extra, Strings{"term A filter X"});
}

// Only the blanks are forgiven. The order of lines counts, because a filter's terms are evaluated
// in sequence, and so does the number of lines: a body that is the start of a longer one is not
// the same.
TEST(SharedFilterRules, BodiesCompareWithBlanksCollapsed) {
  EXPECT_EQ(collapse_blanks("  term A  from protocol   tcp "), "term A from protocol tcp");
  EXPECT_TRUE(same_filter_body({"term A from protocol  tcp"}, {"term A from protocol tcp"}));
  EXPECT_FALSE(same_filter_body({"term A then accept", "term B then discard"},
                                {"term B then discard", "term A then accept"}));
  EXPECT_FALSE(same_filter_body({"term A then accept"}, {"term A then accept", "term A then count x"}));
}

TEST(SharedFilterRules, CommandsRebuildTheWholeFilterAndMoveOnlyItsBindings) {
  auto f = good_filter();
  // One set command per body line, in body order. Without a filter on the router there is nothing
  // to delete, so the first-time form is these four lines alone.
  const Strings sets = {"set firewall family inet filter PROTECT-RE interface-specific",
                        "set firewall family inet filter PROTECT-RE term A from protocol tcp",
                        "set firewall family inet filter PROTECT-RE term A then accept",
                        "set firewall family inet filter PROTECT-RE term LAST then discard"};
  EXPECT_EQ(shared_filter_rebuild_commands(f, false), sets);
  // For a filter already on the router, the delete comes first and the same sets follow. Sets
  // alone would merge into the old body and leave its extra lines standing.
  auto replaced = shared_filter_rebuild_commands(f, true);
  ASSERT_EQ(replaced.size(), sets.size() + 1);
  EXPECT_EQ(replaced.front(), "delete firewall family inet filter PROTECT-RE");
  EXPECT_EQ(filter_removal_command(f), "delete firewall family inet filter PROTECT-RE");

  // Two bindings on r1 and one on r2; the diff below must pick out the ones of the router it is
  // asked about.
  f.attachments = {{.router_id = "r1", .interface = "ae0.0", .direction = "input"},
                   {.router_id = "r1", .interface = "xe-0/0/0:1.100", .direction = "output", .description = "x"},
                   {.router_id = "r2", .interface = "ae9.0", .direction = "input"}};
  // The interface is split at its dot, port on the left and unit on the right: xe-0/0/0:1.100
  // gives port xe-0/0/0:1 and unit 100.
  EXPECT_EQ(attach_command(f, f.attachments[1]),
            "set interfaces xe-0/0/0:1 unit 100 family inet filter output PROTECT-RE");
  // The command names no filter, only the place and direction. It removes whichever filter is
  // bound there, so it must be built from a current reading of the router.
  EXPECT_EQ(detach_command("inet6", "et-0/0/1.0", "input"), "delete interfaces et-0/0/1 unit 0 family inet6 filter input");

  // The router has one binding that is not wanted, ae1.0 output, and one that is, xe-0/0/0:1.100
  // output.
  const std::vector<junos::FilterAttachment> on_router = {{"ae1.0", "output"}, {"xe-0/0/0:1.100", "output"}};
  auto diff = filter_attachment_diff(f, "r1", on_router);
  // ae0.0 input is missing and gets set, ae1.0 output is deleted, and the shared binding yields no
  // command. ae9.0 is absent because it belongs to r2. Sets come before deletes.
  EXPECT_EQ(diff.commands, (Strings{"set interfaces ae0 unit 0 family inet filter input PROTECT-RE",
                                    "delete interfaces ae1 unit 0 family inet filter output"}));
  EXPECT_EQ(diff.added, 1);
  EXPECT_EQ(diff.removed, 1);
  // No binding is wanted on r3 and none is there, so there is nothing to send.
  auto none = filter_attachment_diff(f, "r3", {});
  EXPECT_TRUE(none.commands.empty());

  // Bindings compare as a set of router, interface and direction: another order or another
  // description is no change.
  auto reordered = f.attachments;
  std::swap(reordered[0], reordered[2]);
  reordered[1].description = "another";
  EXPECT_TRUE(attachments_equal(f.attachments, reordered));
  // A binding's direction is part of its identity, unlike its description.
  reordered[1].direction = "input";
  EXPECT_FALSE(attachments_equal(f.attachments, reordered));
  reordered.pop_back();
  EXPECT_FALSE(attachments_equal(f.attachments, reordered));
}

}  // namespace
}  // namespace cvbgp::api
