// The deploy-template and BGP-template stores on their own: what a state
// section gives back, what a save writes, and the orders of their lists.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/template_library/bgp_template_store.hpp"
#include "api/template_library/template_store.hpp"
#include "base/json.hpp"
#include "crypto/digest.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::api {
namespace {

// Exercises the two template stores without a server, calling put, get, remove, load and
// export_section directly on fresh stores. Two helpers reduce a list to its names so that its
// order can be compared in one step. load() takes a section as text and returns how many entries
// it took. Text that does not decode is logged once, after which the deploy store stays empty
// while the BGP store falls back to its built-ins; the log capture is therefore set up before the
// load.
std::vector<std::string> deploy_names(const TemplateStore& s) {
  std::vector<std::string> out;
  for (const auto& t : s.list()) out.push_back(t->name);
  return out;
}

std::vector<std::string> bgp_names(const BGPTemplateStore& s) {
  std::vector<std::string> out;
  for (const auto& t : s.list()) out.push_back(t->name);
  return out;
}

TEST(DeployTemplateName, Pattern) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The rows pin a length of 1 to 64, a letter or digit in front, and after it also dot,
  // underscore and hyphen. Slashes, spaces and bytes outside ASCII are refused.
  const std::vector<Case> cases = {
      {"a", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"", false},
      {".hidden", false},
      {"-dash", false},
      {"_under", false},
      {"0.conf_x-y", true},
      {"A.B", true},
      {"a/b", false},
      {"a b", false},
      {"..x", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_template_name(c.name), c.valid) << c.name;
}

TEST(DeployTemplateStore, PutHashesAndReplacesWhole) {
  TemplateStore s;
  auto first = s.put("a", "one", "alice");
  // The empty author replaces "alice" as well: a put carries nothing over from the record it
  // replaces.
  auto second = s.put("a", "second text", "");
  EXPECT_EQ(first->content, "one");  // a handed-out record never changes
  EXPECT_EQ(second->sha256, crypto::sha256_hex("second text"));
  EXPECT_EQ(second->size, 11);
  EXPECT_EQ(second->updated_by, "");
  EXPECT_EQ(deploy_names(s), std::vector<std::string>{"a"});
  EXPECT_EQ(s.get("a"), second);
  EXPECT_FALSE(s.get("b"));

  auto empty = s.put("e", "", "x");
  // The SHA-256 of empty input, written out so that this check does not lean on sha256_hex. Empty
  // content is hashed like any other.
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty->size, 0);

  EXPECT_TRUE(s.remove("a"));
  // The result tells whether there was something to remove, so the second call gives false.
  EXPECT_FALSE(s.remove("a"));
}

TEST(DeployTemplateStore, ListsInByteOrder) {
  TemplateStore s;
  // Byte values decide: '-' is 45, '.' 46, '0' 48, 'A' 65, '_' 95 and 'a' 97. An order that
  // ignored case would put "aA" and "aa" side by side.
  for (const char* n : {"aa", "a_", "aA", "a0", "a.x", "a-x"}) s.put(n, "", "");
  EXPECT_EQ(deploy_names(s), (std::vector<std::string>{"a-x", "a.x", "a0", "aA", "a_", "aa"}));
}

TEST(DeployTemplateStore, ExportIsEmptyWithoutTemplatesAndOmitsEmptyAuthor) {
  TemplateStore s;
  // With no templates the export is empty text, not "[]".
  EXPECT_EQ(s.export_section(), "");
  s.put("b", "B", "");
  s.put("a", "A", "bob");
  auto doc = base::parse_json(s.export_section());
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->is_array());
  ASSERT_EQ(doc->size(), 2u);
  EXPECT_EQ((*doc)[0]["name"], "a");
  EXPECT_EQ((*doc)[0]["content"], "A");
  EXPECT_EQ((*doc)[0]["updated_by"], "bob");
  EXPECT_EQ((*doc)[1]["name"], "b");
  // The member is left out altogether, not written as an empty string.
  EXPECT_FALSE((*doc)[1].contains("updated_by"));
}

TEST(DeployTemplateStore, LoadKeepsWhatWasStored) {
  test::LogCapture log;
  TemplateStore s;
  const std::string section = R"([
    {"name": "kept", "content": "x", "sha256": "not-recomputed", "size": 99,
     "updated_at": "2026-01-02T03:04:05.123456789Z", "updated_by": "carol"},
    null,
    {"name": ".hidden", "content": "y"},
    {"name": "", "content": "z"},
    {"name": "dup", "content": "first"},
    {"name": "dup", "content": "second"}
  ])";
  // Of six entries, the null and the two with invalid names are skipped. The count is of entries
  // taken, so it is 3 while only two names are stored.
  EXPECT_EQ(s.load(section), 3u);  // "dup" twice, the later one stays
  EXPECT_EQ(deploy_names(s), (std::vector<std::string>{"dup", "kept"}));
  auto kept = s.get("kept");
  // Digest and size are taken as written: size stays 99 although the content "x" is one byte.
  EXPECT_EQ(kept->sha256, "not-recomputed");
  EXPECT_EQ(kept->size, 99);
  EXPECT_EQ(base::format_rfc3339(kept->updated_at), "2026-01-02T03:04:05.123456789Z");
  EXPECT_EQ(kept->updated_by, "carol");
  EXPECT_EQ(s.get("dup")->content, "second");
  // Skipped entries are not a decoding failure, so nothing is logged for them.
  EXPECT_TRUE(log.with_message("Failed to parse persisted templates").empty());
}

TEST(DeployTemplateStore, UndecodableSectionStoresNothing) {
  // An object instead of an array, a size given as text, a number as an entry, and text that
  // breaks off. Unlike a null entry, which is skipped, one bad entry here rejects the whole
  // section.
  for (std::string section : {"{\"name\": \"a\"}", "[{\"name\": \"a\", \"size\": \"big\"}]", "[1]", "[{"}) {
    test::LogCapture log;
    TemplateStore s;
    EXPECT_EQ(s.load(section), 0u) << section;
    EXPECT_TRUE(s.list().empty()) << section;
    EXPECT_EQ(log.with_message("Failed to parse persisted templates").size(), 1u) << section;
  }
  TemplateStore s;
  EXPECT_EQ(s.load(""), 0u);
}

TEST(BGPTemplateStore, SeedsTheBuiltInsInListOrder) {
  BGPTemplateStore s;
  EXPECT_EQ(s.load(""), 4u);
  // Customer comes before peer and peer before upstream; within a role the names are in order.
  EXPECT_EQ(bgp_names(s), (std::vector<std::string>{"Customer \u2014 Default Route", "Customer \u2014 Full Table",
                                                    "Peer \u2014 Settlement-Free", "Upstream \u2014 Standard Transit"}));
  auto upstream = base::Json(*s.get("Upstream \u2014 Standard Transit"));
  // Taken out so that the comparison does not depend on a time.
  upstream.erase("updated_at");
  // Comparing the dumped text pins the order of the members too, and shows that unset ones are
  // left out: there is no "export_mode" here and no prefix list in the next one.
  EXPECT_EQ(upstream.dump(),
            R"({"name":"Upstream — Standard Transit","role":"upstream","description":"Standard transit: export )"
            R"(CORV/CORV6 + customer & internal routes, remove-private.","built_in":true,"export_prefix_list_v4":)"
            R"("CORV","export_prefix_list_v6":"CORV6","export_communities":["CUSTOMER_ROUTES","INTERNAL_ROUTES"]})");
  auto full = base::Json(*s.get("Customer \u2014 Full Table"));
  full.erase("updated_at");
  EXPECT_EQ(full.dump(),
            R"({"name":"Customer — Full Table","role":"customer","description":"Standard BGP customer: full table )"
            R"(out, /24+/48 import ceiling, bogons rejected.","built_in":true,"export_mode":"full",)"
            R"("import_max_len_v4":24,"import_max_len_v6":48})");
}

TEST(BGPTemplateStore, LoadSkipsEmptyNamesAndNullsAndTakesTheMemberName) {
  test::LogCapture log;
  BGPTemplateStore s;
  EXPECT_EQ(s.load(R"({"": {"role": "peer"}, "gone": null,
                       "b": {"name": "other", "role": "peer", "updated_at": "2025-05-05T05:05:05Z"},
                       "A": {"role": "peer"}, "z": {"role": "customer"}})"),
            3u);
  // Role goes before name: "z" is a customer and leads the two peers, which then follow byte
  // order, 'A' (65) before 'b' (98).
  EXPECT_EQ(bgp_names(s), (std::vector<std::string>{"z", "A", "b"}));
  // The member name "b" wins over the "name" inside the entry, so "other" is not found below.
  EXPECT_EQ(s.get("b")->name, "b");
  EXPECT_EQ(base::format_rfc3339(s.get("b")->updated_at), "2025-05-05T05:05:05Z");
  EXPECT_FALSE(s.get("other"));
  EXPECT_TRUE(log.with_message("Failed to parse persisted BGP templates").empty());
}

TEST(BGPTemplateStore, UndecodableSectionSeedsTheBuiltIns) {
  for (std::string section : {"[]", "{\"a\": {\"role\": 5}}", "{\"a\": {\"updated_at\": \"garbage\"}}", "{"}) {
    test::LogCapture log;
    BGPTemplateStore s;
    // The 4 counts the built-ins, so the return value alone does not tell this fallback from a
    // good load; the log message does.
    EXPECT_EQ(s.load(section), 4u) << section;
    EXPECT_FALSE(s.get("a")) << section;
    EXPECT_EQ(log.with_message("Failed to parse persisted BGP templates").size(), 1u) << section;
    // The seeded built-ins are part of the export, just like stored templates.
    EXPECT_NE(s.export_section(), "") << section;
  }
}

TEST(BGPTemplateStore, EmptyStoreExportsNothingAndPutStampsTheTime) {
  BGPTemplateStore s;
  EXPECT_EQ(s.export_section(), "");
  BGPTemplate t;
  t.name = "x";
  t.role = "peer";
  // put() has to overwrite this zero time, or the comparison with before would fail.
  t.updated_at = base::zero_time();
  auto before = base::now();
  auto stored = s.put(t);
  // Not strictly greater, because both clock readings may be equal.
  EXPECT_GE(stored->updated_at, before);
  auto doc = base::parse_json(s.export_section());
  ASSERT_TRUE(doc);
  // The section is an object keyed by template name, where the deploy store writes an array. The
  // three fields counted next are name, role and updated_at.
  EXPECT_EQ((*doc)["x"]["role"], "peer");
  // Empty fields are not written.
  EXPECT_EQ((*doc)["x"].size(), 3u) << doc->dump();
  EXPECT_TRUE(s.remove("x"));
  // Removing the last template empties the export again; the built-ins do not come back by
  // themselves.
  EXPECT_EQ(s.export_section(), "");
}

}  // namespace
}  // namespace cvbgp::api
