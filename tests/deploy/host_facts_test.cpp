/*
 * Checks both ends of the host probe: parse_host_facts is first given hand-written output, then
 * the output of fact_probe_command() run by a real shell, so the lines the probe prints and the
 * lines the parser reads are tested together. Scripts in a scratch folder stand in for the host's
 * tools, which lets the test choose the addresses. The last test covers how a command is wrapped
 * for a login other than root, first as text and then by letting a shell split it.
 */
#include "deploy/host_facts_probe.hpp"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/text_quote.hpp"
#include "deploy/ssh_remote.hpp"
#include "support/program_output.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::deploy {
namespace {

const base::Time kAt = base::parse_rfc3339("2026-12-15T07:00:00Z").value();

// A repeated key takes its last value, so edge2 replaces edge1; lines without a known key change
// nothing.
TEST(HostFacts, ReadsKeysAndIgnoresTheRest) {
  auto f = parse_host_facts(
      "  hostname=edge1  \nnoise\narch=x86_64\nos=Debian GNU/Linux 12 (bookworm)\nip=192.0.2.7\nsystemd=yes\n"
      "port179=busy\nexisting=yes\nrunning=yes\nother=1\nhostname=edge2\n",
      kAt);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(*f, (HostFacts{.hostname = "edge2", .os = "Debian GNU/Linux 12 (bookworm)", .arch = "x86_64",
                           .primary_ip = "192.0.2.7", .has_systemd = true, .port_179_in_use = true,
                           .existing_install = true, .existing_running = true, .checked_at = kAt}));
}

TEST(HostFacts, RefusesHostsWithoutAnIpv4AddressOrSystemd) {
  struct Case {
    const char* output;
    // nullptr means the output must parse. A trailing space after the address is tolerated, so
    // that case gets as far as the systemd error, while a trailing quote makes the address
    // invalid.
    const char* error;
  } cases[] = {
      {"hostname=h\narch=x86_64\nip=\nsystemd=yes\nport179=busy\nexisting=yes\nrunning=yes\n",
       "could not determine host primary IP (hostname -I empty)"},
      {"hostname=h\narch=x86_64\nsystemd=yes\n", "could not determine host primary IP (hostname -I empty)"},
      {"hostname=h\narch=x86_64\nip=2001:db8::5\nsystemd=yes\n",
       "could not determine host primary IP (hostname -I empty)"},
      {"hostname=h\narch=x86_64\nip=192.0.2.7\nrouter_id: evil\nsystemd=yes\n", nullptr},
      {"hostname=h\narch=x86_64\nip=192.0.2.7 \n", "host has no systemd — automated deploy requires a systemd distro"},
      {"hostname=h\narch=x86_64\nip=192.0.2.7\"\nsystemd=yes\n",
       "could not determine host primary IP (hostname -I empty)"},
  };
  for (const auto& c : cases) {
    auto f = parse_host_facts(c.output, kAt);
    if (!c.error) {
      EXPECT_TRUE(f) << c.output;
      continue;
    }
    ASSERT_FALSE(f) << c.output;
    EXPECT_EQ(f.error().message(), c.error) << c.output;
  }
}

// The probe run by a real shell, with `hostname` and `systemctl` of the
// test's own on PATH.
TEST(HostFacts, TheProbePicksTheFirstIpv4AddressOfTheHost) {
  test::ScratchDir dir;
  auto tool = [&](const std::string& name, const std::string& body) {
    std::ofstream(dir / name) << "#!/bin/sh\n" << body << "\n";
    ::chmod((dir / name).c_str(), 0755);
  };
  // Fails whatever it is asked, so systemd=yes below can't depend on a call succeeding, and
  // running=yes must not appear.
  tool("systemctl", "exit 3");
  struct Case {
    const char* addresses;
    const char* primary;
  } cases[] = {{"2001:db8::5 fe80::1 192.0.2.7 198.51.100.1", "192.0.2.7"},
               {"198.51.100.1 192.0.2.7", "198.51.100.1"},
               {"2001:db8::5", ""},
               {"", ""}};
  for (const auto& c : cases) {
    // Rewritten for each case. With no addresses, echo still succeeds and prints a blank line, so
    // the probe-host branch isn't taken for -I.
    tool("hostname", std::string("[ \"$1\" = -I ] && echo '") + c.addresses + "' || echo probe-host");
    auto r = test::program_output("PATH=" + dir.path().string() + ":/usr/bin:/bin sh -c " +
                                  base::shell_quoted(fact_probe_command()));
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("hostname=probe-host\n"), std::string::npos) << r.out;
    // The newlines on both sides pin the whole line: an empty primary demands a bare "ip=" line.
    EXPECT_NE(r.out.find(std::string("\nip=") + c.primary + "\n"), std::string::npos) << c.addresses << "\n" << r.out;
    EXPECT_NE(r.out.find("systemd=yes"), std::string::npos);
    EXPECT_EQ(r.out.find("running=yes"), std::string::npos);
    auto f = parse_host_facts(r.out, kAt);
    EXPECT_EQ(f.has_value(), *c.primary != '\0') << r.out;
    if (f) {
      EXPECT_EQ(f->primary_ip, c.primary);
    }
  }
}

TEST(SshRemote, OtherUsersRunEachCommandThroughSudo) {
  EXPECT_EQ(command_for_user("root", "systemctl restart cv-bgp"), "systemctl restart cv-bgp");
  // Each inner quote becomes '\'' (close, escaped quote, reopen), so the whole pipeline runs under
  // sudo, not just its first command.
  EXPECT_EQ(command_for_user("ubuntu", "sha256sum /opt/x | awk '{print $1}'"),
            "sudo -n sh -c 'sha256sum /opt/x | awk '\\''{print $1}'\\'''");
  // The quoted command is one word for the shell: it prints, it doesn't run.
  auto r = test::program_output("sh -c " + base::shell_quoted("set -- " + command_for_user("u", "echo a; echo 'b c'") +
                                                               "; echo $#; echo \"$5\""));
  // The five words are sudo, -n, sh, -c and the command; set only stores them, so sudo isn't
  // started.
  EXPECT_EQ(r.out, "5\necho a; echo 'b c'\n");
}

}  // namespace
}  // namespace cvbgp::deploy
