/*
 * Checks the three texts generated to set up an edge by hand: the daemon's config, the systemd
 * unit and the install script that carries both. The tests use the real consumers where they can:
 * the daemon's loader reads the config, bash runs the script inside a temporary folder, and
 * systemd-analyze looks at the unit if the host has it. Names full of shell syntax go through all
 * of it and must come out as plain text. Values that can't be written on one line of a unit are
 * refused with the field's name.
 */
#include "api/edges/edge_instance_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.hpp"
#include "support/process.hpp"

namespace cvbgp::api {
namespace {

EdgeInstanceInputs inputs(std::string short_name) {
  EdgeInstanceInputs in;
  in.edge.id = "edge-x-1";
  // The name is built before short_name is moved from on the next line; the other way round it
  // would read an emptied string.
  in.edge.name = "Houston " + short_name;
  in.edge.short_name = std::move(short_name);
  in.edge.location = "Houston, TX";
  in.edge.peer_ip = "192.0.2.10";
  in.asn = 65550;
  in.central_router_id = "10.0.0.1";
  in.central_secret = "s3cret";
  return in;
}

// Names a hostile operator might type; the marker file must never appear.
const char* const kNames[] = {
    "HOU", "\"$(touch MARKER)", "'; touch MARKER; '", "`touch MARKER`", "CONFIGEOF touch MARKER", "50%n\\x",
};

std::string with_marker(std::string text, const std::string& marker) {
  // The search starts over after each replacement and ends when no MARKER is left, so the path put
  // in must not contain that word itself. The callers pass a file named "marker" in lower case.
  // The 6 is the length of the word.
  for (std::size_t at; (at = text.find("MARKER")) != std::string::npos;) text.replace(at, 6, marker);
  return text;
}

// Standard error is collected apart and dropped, so a command whose messages matter has to add
// 2>&1, as the systemd check does.
int run(const std::string& command, std::string* out = nullptr) {
  std::string err;
  return test::Process::run({{"/bin/bash", "-c", command}, {}, {}}, out, &err);
}

TEST(EdgeInstanceFiles, ConfigLoadsWithTheDaemonsLoader) {
  test::TempDir dir;
  for (const char* raw : kNames) {
    // Here the names are only data for the loader and nothing is run; the path just makes them the
    // same texts as in the script test.
    auto in = inputs(with_marker(raw, dir.file("marker")));
    auto files = edge_instance_files(in);
    ASSERT_TRUE(files) << raw << ": " << files.error().message();
    auto cfg = config::load(dir.write("config.yaml", files->config));
    ASSERT_TRUE(cfg) << raw << ": " << cfg.error().message() << "\n" << files->config;
    EXPECT_TRUE(cfg->is_edge());
    // The comparison is with the input after the marker was put in, so quotes, backticks and
    // backslashes must all come back unchanged.
    EXPECT_EQ(cfg->edge.short_name, in.edge.short_name);
    EXPECT_EQ(cfg->edge.name, in.edge.name);
    EXPECT_EQ(cfg->edge.central_secret, "s3cret");
    EXPECT_EQ(cfg->edge.central_rr, "10.0.0.1");
    EXPECT_EQ(cfg->server.router_id, "192.0.2.10");
    EXPECT_EQ(cfg->server.asn, 65550u);
    EXPECT_EQ(cfg->route_reflector.cluster_id, "192.0.2.10");
    EXPECT_EQ(cfg->edge.api_listen, "0.0.0.0:8081");
  }
}

// Without a secret the text asks for one and the loader takes the empty
// value, so the edge comes up refusing every /api request; with one, that
// value and no note.
TEST(EdgeInstanceFiles, EmptySecretIsWrittenWithANoteAndLoads) {
  test::TempDir dir;
  for (const char* secret : {"", "edge-secret-1"}) {
    SCOPED_TRACE(secret);
    auto in = inputs("HOU");
    in.central_secret = secret;
    auto files = edge_instance_files(in);
    ASSERT_TRUE(files) << files.error().message();
    // The note must be there exactly when the secret is empty: missing it in the first round and
    // showing it in the second both fail.
    const bool noted = files->config.find("# Set central_secret to this edge's API secret") != std::string::npos;
    EXPECT_EQ(noted, in.central_secret.empty()) << files->config;
    auto cfg = config::load(dir.write("config.yaml", files->config));
    ASSERT_TRUE(cfg) << cfg.error().message() << "\n" << files->config;
    EXPECT_EQ(cfg->edge.central_secret, secret);
    EXPECT_EQ(files->install_script.find("fill-in-your-own"), std::string::npos);
  }
}

TEST(EdgeInstanceFiles, AddressFallsBackToThePublicAddressThenAPlaceholder) {
  auto in = inputs("HOU");
  // The address comes from peer_ip, then public_ipv4, then a placeholder. Clearing them one after
  // the other steps through that order.
  in.edge.peer_ip.clear();
  in.edge.public_ipv4 = "198.51.100.7";
  EXPECT_EQ(edge_instance_address(in.edge), "198.51.100.7");
  in.edge.public_ipv4.clear();
  EXPECT_EQ(edge_instance_address(in.edge), "<EDGE_PUBLIC_IP>");
  // The placeholder isn't refused: the files are still generated and the operator can see in
  // router_id what to fill in.
  EXPECT_NE(edge_instance_files(in)->config.find("router_id: \"<EDGE_PUBLIC_IP>\""), std::string::npos);
}

TEST(EdgeInstanceFiles, ScriptPassesShellcheckAndRunsNothingFromTheNames) {
  for (const char* raw : kNames) {
    // A new folder for each name, so a marker left by one name can't be blamed on the next.
    test::TempDir dir;
    const auto marker = dir.file("marker");
    auto in = inputs(with_marker(raw, marker));
    auto generated = edge_instance_files(in);
    ASSERT_TRUE(generated) << raw << ": " << generated.error().message();
    const auto& files = *generated;
    const auto script = dir.write("install.sh", files.install_script);
    // With -n bash only parses the script, so a quoting mistake is found before anything runs.
    EXPECT_EQ(run("bash -n " + script), 0) << raw;
    if (std::filesystem::exists("/usr/bin/shellcheck")) {
      std::string out;
      EXPECT_EQ(run("shellcheck -s bash " + script, &out), 0) << raw << "\n" << out;
    }

    // Run it for real inside the folder: its paths moved there, and stand-ins
    // for the service manager, curl and sleep.
    const auto root = dir.path() + "/root";
    // The script's own mkdir makes the /opt and /var/log folders but not this one, which its unit
    // file is written into.
    std::filesystem::create_directories(root + "/etc/systemd/system");
    std::filesystem::create_directories(dir.path() + "/bin");
    for (const char* tool : {"systemctl", "curl", "sleep"})
      dir.write(std::string("bin/") + tool, "#!/bin/sh\nexit 0\n"),
          std::filesystem::permissions(dir.file(std::string("bin/") + tool), std::filesystem::perms::owner_all);
    // The script copies ./cv-bgp from the current folder, which is why it is started after a cd
    // into this one.
    dir.write("cv-bgp", "binary");
    // Only the commands' own paths move; the here-documents stay as written.
    auto sandboxed = files.install_script;
    for (std::string command : {"mkdir -p /opt/cv-bgp /var/log/cv-bgp", "cp ./cv-bgp /opt/cv-bgp/cv-bgp",
                                "chmod +x /opt/cv-bgp/cv-bgp", "cat > /opt/cv-bgp/config.yaml",
                                "cat > /etc/systemd/system/cv-bgp.service"}) {
      // The leading line break ties the match to the start of a line, so the same words inside
      // another line aren't taken for the command. A command that changed its wording stops the
      // test, since otherwise it would run against the real system paths.
      auto at = sandboxed.find("\n" + command);
      ASSERT_NE(at, std::string::npos) << command;
      auto moved = command;
      // The replacement contains the old path again, so the index jumps past root and path
      // together; searching right behind the match start would find it over and over. In the cp
      // command, /opt/cv-bgp is found at 12 and ./cv-bgp is left alone.
      for (std::string from : {"/opt/cv-bgp", "/var/log/cv-bgp", "/etc/systemd/system"})
        for (std::size_t i = 0; (i = moved.find(from, i)) != std::string::npos; i += root.size() + from.size())
          moved.replace(i, from.size(), root + from);
      // The match began at the line break, so the command itself starts one further on.
      sandboxed.replace(at + 1, command.size(), moved);
    }
    const auto sandboxed_path = dir.write("sandboxed.sh", sandboxed);
    std::string out;
    ASSERT_EQ(run("cd " + dir.path() + " && PATH=" + dir.path() + "/bin:$PATH bash " + sandboxed_path, &out), 0)
        << raw << "\n" << out;
    EXPECT_FALSE(std::filesystem::exists(marker)) << raw;
    EXPECT_NE(out.find("Installing cv-bgp Edge RR for " + in.edge.short_name + "..."), std::string::npos) << out;

    std::ifstream written(root + "/opt/cv-bgp/config.yaml");
    std::string config((std::istreambuf_iterator<char>(written)), {});
    // Equality byte for byte shows that the here-document expanded nothing and didn't end early.
    // The name with CONFIGEOF in it tests the latter: the word only ends the document when it
    // stands alone on a line.
    EXPECT_EQ(config, files.config) << raw;
    std::ifstream unit(root + "/etc/systemd/system/cv-bgp.service");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(unit)), {}), files.service) << raw;
  }
}

TEST(EdgeInstanceFiles, ServiceUnit) {
  auto files = edge_instance_files(inputs("HOU"));
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->service.starts_with("[Unit]\nDescription=Corvane BGP Edge RR - HOU\n"));
  EXPECT_NE(files->service.find("\n\n[Service]\nType=simple\nUser=root\n"), std::string::npos);
  EXPECT_TRUE(files->service.ends_with("[Install]\nWantedBy=multi-user.target\n"));
  // A percent sign would be a systemd specifier.
  auto hostile = edge_instance_files(inputs("50%n;ExecStartPre=/bin/false"));
  ASSERT_TRUE(hostile);
  // The doubled percent sign is how systemd writes a literal one. The semicolon and what follows
  // stay part of the description, so no ExecStartPre setting comes of it.
  EXPECT_NE(hostile->service.find("Description=Corvane BGP Edge RR - 50%%n;ExecStartPre=/bin/false\n"),
            std::string::npos);
}

// A line break would start a new unit setting or end a here-document, a
// trailing backslash would join the next unit line: such values are refused,
// whichever input holds them.
TEST(EdgeInstanceFiles, RefusesControlCharactersAndATrailingBackslash) {
  struct Case {
    const char* value;
    const char* reason;
  };
  const Case cases[] = {
      {"50%n\nExecStartPre=/bin/false", "holds a control character"},
      {"a\nCONFIGEOF\ntouch x", "holds a control character"},
      {"cr\r", "holds a control character"},
      {"tab\there", "holds a control character"},
      {"esc\x1b[2J", "holds a control character"},
      {"del\x7f", "holds a control character"},
      {"joins\\", "ends with a backslash"},
  };
  using Set = void (*)(EdgeInstanceInputs&, const std::string&);
  // The first member is the name the error message starts with, so it has to match the generator's
  // wording and not the C++ member: the secret is "secret", not central_secret.
  const std::pair<const char*, Set> fields[] = {
      {"name", [](EdgeInstanceInputs& in, const std::string& v) { in.edge.name = v; }},
      {"short_name", [](EdgeInstanceInputs& in, const std::string& v) { in.edge.short_name = v; }},
      {"location", [](EdgeInstanceInputs& in, const std::string& v) { in.edge.location = v; }},
      {"peer_ip", [](EdgeInstanceInputs& in, const std::string& v) { in.edge.peer_ip = v; }},
      {"public_ipv4", [](EdgeInstanceInputs& in, const std::string& v) { in.edge.public_ipv4 = v; }},
      {"central_router_id", [](EdgeInstanceInputs& in, const std::string& v) { in.central_router_id = v; }},
      {"secret", [](EdgeInstanceInputs& in, const std::string& v) { in.central_secret = v; }},
  };
  // Seven values in seven fields give 49 inputs, each with one bad field. The public_ipv4 rows
  // matter most: inputs() sets peer_ip, so the address isn't even used, and it is refused all the
  // same.
  for (const auto& c : cases) {
    for (const auto& [field, set] : fields) {
      auto in = inputs("HOU");
      set(in, c.value);
      auto files = edge_instance_files(in);
      ASSERT_FALSE(files) << field << " " << c.value;
      EXPECT_EQ(files.error().message(), std::string(field) + ": " + c.reason);
    }
  }
  // A backslash inside a value is only text.
  auto in = inputs("HOU");
  // Only a backslash at the very end continues a unit line, so this one is accepted.
  in.edge.name = "a\\b";
  EXPECT_TRUE(edge_instance_files(in));
}

TEST(EdgeInstanceFiles, UnitPassesSystemdVerifyWhereAvailable) {
  if (run("systemd-analyze --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze";
  test::TempDir dir;
  auto files = edge_instance_files(inputs("HOU"));
  ASSERT_TRUE(files);
  // verify wants the executable to exist: point it at one that does.
  auto unit = files->service;
  // The 18 characters are the path /opt/cv-bgp/cv-bgp alone. The search includes " -config" to
  // find the start command, but that argument stays in place after /bin/true.
  unit.replace(unit.find("/opt/cv-bgp/cv-bgp -config"), 18, "/bin/true");
  const auto path = dir.write("cv-bgp.service", unit);
  std::string out;
  int status = run("systemd-analyze verify " + path + " 2>&1", &out);
  // In a container the tool may be installed while systemd isn't running. That says nothing about
  // the unit, so the test is skipped and not failed.
  if (out.find("System has not been booted with systemd") != std::string::npos ||
      out.find("Failed to initialize") != std::string::npos)
    GTEST_SKIP() << out;
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
}  // namespace cvbgp::api
