// The adoption install script for hostile names: it parses, shellcheck finds
// no warning, its configuration part runs without executing any value, and
// the file it writes loads back with every value as it was.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/adoption/install_script.hpp"
#include "base/chrono_literals.hpp"
#include "config/config.hpp"
#include "support/loopback.hpp"
#include "support/process.hpp"

namespace cvbgp::api {
namespace {

// The hostile names try to create this file, so its presence means that a shell executed a value.
// It is removed first, or a leftover from an earlier run would fail the test.
constexpr const char* kPwned = "/tmp/pwned";

// $(...), a backquote, both quotes, a backslash, a percent sign and a line break.
const std::string kHostile = "AMS $(touch /tmp/pwned) `touch /tmp/pwned` 'single' \"double\" \\ 100%\nnext line";

// The central on the case's address 1 and the adopting host on its 2: the
// script only names them.
std::string script_test_address(int host) {
  return test::CaseLoopback(test::LoopbackNet::kApiInstallScript).address(host);
}

// Each text field gets its own suffix, so values swapped between fields would not compare equal.
// The asn needs more than 16 bits, which catches a narrowing on the way through the file.
InstallScriptInput script_test_input() {
  return InstallScriptInput{.name = kHostile + " name",
                            .short_name = kHostile + " short",
                            .location = kHostile + " location",
                            .token = "0123456789abcdef0123456789abcdef",
                            .edge_id = "edge-AMS1-1900000000",
                            .secret = std::string(48, 'd'),
                            .central_rr = script_test_address(1),
                            .base_url = fmt::format("http://{}:8080", script_test_address(1)),
                            .asn = 65539,
                            .channel_url = "https://releases.example.net/cv-bgp"};
}

// The lines between the two markers, without them.
std::string script_config_part(const std::string& script) {
  // A missing marker gives an empty part. That would run without error, and the test would then
  // stop at the absent configuration file.
  auto begin = script.find(kConfigPartBegin);
  auto end = script.find(kConfigPartEnd);
  if (begin == std::string::npos || end == std::string::npos) return {};
  // Steps over the begin marker and the line break after it.
  begin += kConfigPartBegin.size() + 1;
  return script.substr(begin, end - begin);
}

// Works from cheap to costly: parse the whole script, lint it, look at its header, then run just
// the configuration part and load what it wrote. The full script is not executed, so nothing is
// installed on the test machine.
TEST(InstallScript, HostileValuesStayLiteralText) {
  test::TempDir dir;
  ::unlink(kPwned);
  const auto script = install_script(script_test_input());
  const auto path = dir.write("adopt.sh", script);

  std::string out, err;
  // With -n bash reads the script for syntax and runs none of it.
  EXPECT_EQ(test::Process::run({.args = {"/bin/bash", "-n", path}}, &out, &err, 20s), 0) << err;
  // The severity option makes shellcheck return non-zero for warnings and errors, but not for mere
  // style notes.
  EXPECT_EQ(test::Process::run({.args = {"/usr/bin/shellcheck", "-S", "warning", path}}, &out, &err, 60s), 0)
      << out << err;
  // The header comments stay comments, on one line each.
  EXPECT_NE(script.find("\n# Corvane Edge RR Adoption - AMS $(touch /tmp/pwned)"), std::string::npos);
  // The header shows the first eight characters of the token; the next check makes sure that no
  // line ends in the full one.
  EXPECT_NE(script.find("\n# Token: 01234567...\n"), std::string::npos);
  EXPECT_EQ(script.find("0123456789abcdef0123456789abcdef\n"), std::string::npos);

  // Ports, directory and service name vary together, so a value fixed in the script instead of
  // taken from its variables fails in at least one layout. Both directories lie under the
  // temporary one.
  const struct {
    const char* what;
    std::string bgp_port, metrics_port, api_port, install_dir, service;
  } layouts[] = {
      {"default", "179", "9179", "8081", dir.file("opt/cv-bgp"), "cv-bgp"},
      {"beside a central, 179 taken", "1179", "9180", "8082", dir.file("opt/cv-bgp-edge"), "cv-bgp-edge"},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.what);
    std::filesystem::create_directories(l.install_dir);
    const auto part = dir.write("config-part.sh", script_config_part(script));
    // The variables are passed in because the part runs alone, without the rest of the script to
    // set them. With -e a failing command ends the run with an error, and the assertion stops the
    // test before it reads a file that was not written properly.
    ASSERT_EQ(test::Process::run({.args = {"/bin/bash", "-e", part},
                                  .env = {{"INSTALL_DIR", l.install_dir},
                                          {"SERVICE_NAME", l.service},
                                          {"HOST_IP", script_test_address(2)},
                                          {"BGP_PORT", l.bgp_port},
                                          {"METRICS_PORT", l.metrics_port},
                                          {"API_PORT", l.api_port}}},
                                 &out, &err, 20s),
              0)
        << out << err;
    // Checked in each round, after the values have passed through a real shell.
    EXPECT_FALSE(std::filesystem::exists(kPwned));
    const auto file = l.install_dir + "/config.yaml";
    // Compares the whole mode, so the file must be exactly 0600: it holds the edge's secret, and a
    // read bit for group or others fails here.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Loading with the program's own reader proves the round trip: quoting for the shell and
    // quoting for YAML must both come undone to give the original text, line break included.
    auto cfg = config::load(file);
    ASSERT_TRUE(cfg) << cfg.error().message();
    const auto in = script_test_input();
    EXPECT_EQ(cfg->mode, "edge");
    EXPECT_EQ(cfg->edge.name, in.name);
    EXPECT_EQ(cfg->edge.short_name, in.short_name);
    EXPECT_EQ(cfg->edge.location, in.location);
    EXPECT_EQ(cfg->edge.central_rr, script_test_address(1));
    EXPECT_EQ(cfg->edge.central_secret, in.secret);
    EXPECT_EQ(cfg->server.asn, 65539u);
    // Router id and cluster id both come from HOST_IP, address 2, while the central stays at
    // address 1, so mixing up the two hosts shows.
    EXPECT_EQ(cfg->server.router_id, script_test_address(2));
    EXPECT_EQ(cfg->route_reflector.cluster_id, script_test_address(2));
    EXPECT_EQ(std::to_string(cfg->server.listen_port), l.bgp_port);
    EXPECT_EQ(cfg->metrics.listen, "0.0.0.0:" + l.metrics_port);
    EXPECT_EQ(cfg->edge.api_listen, "0.0.0.0:" + l.api_port);
    EXPECT_EQ(cfg->edge.state_path, l.install_dir + "/edge-state.json");
    EXPECT_EQ(cfg->update.binary_path, l.install_dir + "/cv-bgp");
    EXPECT_EQ(cfg->update.service_name, l.service);
    EXPECT_EQ(cfg->update.channel_url, "https://releases.example.net/cv-bgp");
    EXPECT_TRUE(cfg->update.enabled);
  }
}

// The description passes two readers. The heredoc's delimiter is unquoted, so the shell expands
// variables in it and would also run a command substitution that isn't escaped. systemd then
// treats a percent sign as the start of a specifier, so it has to be doubled.
TEST(InstallScript, TheUnitDescriptionIsEscapedForTheShellAndSystemd) {
  test::TempDir dir;
  ::unlink(kPwned);
  const auto script = install_script(script_test_input());
  // The unit heredoc alone, expanded as the script's shell would.
  const auto begin = script.find("<<CVBGP_UNIT\n");
  ASSERT_NE(begin, std::string::npos);
  // 13 is the length of the opening text: two angle brackets, ten letters of the delimiter and the
  // line break. Searching from there finds the closing delimiter instead of the opening one.
  const auto end = script.find("CVBGP_UNIT\n", begin + 13);
  // The body is put under a plain cat, so the expanded unit goes to standard output and no unit
  // file is written.
  const auto unit_part = "cat <<CVBGP_UNIT\n" + script.substr(begin + 13, end - begin - 13) + "CVBGP_UNIT\n";
  std::string out, err;
  ASSERT_EQ(test::Process::run({.args = {"/bin/bash", "-e", dir.write("unit.sh", unit_part)},
                                .env = {{"INSTALL_DIR", "/opt/cv-bgp-edge"}, {"SERVICE_NAME", "cv-bgp-edge"}}},
                               &out, &err, 20s),
            0)
      << err;
  EXPECT_FALSE(std::filesystem::exists(kPwned));
  // The line break in the name is gone, so "100%" and "next line" now touch. Kept, it would end
  // the Description line and let the rest of the name be read as another line of the unit.
  EXPECT_NE(out.find("\nDescription=Corvane BGP Edge RR - AMS $(touch /tmp/pwned) `touch /tmp/pwned` 'single' "
                     "\"double\" \\ 100%%next line short\n"),
            std::string::npos)
      << out;
  // Shows the other half: the script's own variables in the same heredoc are still expanded.
  EXPECT_NE(out.find("\nExecStart=/opt/cv-bgp-edge/cv-bgp -config /opt/cv-bgp-edge/config.yaml\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\nSyslogIdentifier=cv-bgp-edge\n"), std::string::npos) << out;
}

// ESC, BEL and NUL in a name: no raw control byte in any line, and a saved
// copy of the script still parses.
TEST(InstallScript, ControlCharactersAreWrittenEscaped) {
  test::TempDir dir;
  auto in = script_test_input();
  // The NUL is appended as a single character, because a string literal converted to std::string
  // would end at it and lose the rest.
  const std::string controls = std::string("AMS \x1b[31mred\x07 bell ") + '\0' + " nul\x7f";
  in.name = controls + " name";
  in.short_name = controls + " short";
  in.location = controls + " location";
  in.central_rr = controls;
  const auto script = install_script(in);
  for (std::size_t i = 0; i < script.size(); ++i) {
    // The unsigned type keeps bytes from 0x80 up out of the control range; as a signed char they
    // would be negative and fail the test. Line breaks are allowed because they separate the
    // script's own lines.
    const auto c = static_cast<unsigned char>(script[i]);
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << "raw byte " << int(c) << " at " << i;
  }
  EXPECT_NE(script.find("\n# Corvane Edge RR Adoption - AMS \\u001b[31mred\\u0007 bell \\u0000 nul\\u007f name"),
            std::string::npos)
      << script.substr(0, 200);
  // The value a variable gets is the name itself, escapes read back by bash.
  EXPECT_NE(script.find("\nCENTRAL_RR=$'AMS \\x1b[31mred\\x07 bell \\x00 nul\\x7f'\n"), std::string::npos);
  std::string out, err;
  EXPECT_EQ(test::Process::run({.args = {"/bin/bash", "-n", dir.write("adopt.sh", script)}}, &out, &err, 20s), 0)
      << err;
}

}  // namespace
}  // namespace cvbgp::api
