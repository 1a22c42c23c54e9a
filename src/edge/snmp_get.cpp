/*
 * Polls one router with a single blocking SNMP v2c request and turns the answer into optional
 * uptime and name values. The host is checked before any library call, then the library is set up
 * once per process, and each request opens and closes its own session. Failures before a session
 * exists are marked `at_open`, and later ones, such as a timeout, are not. Two local guards
 * release the response and the session on every return path.
 */
#include "edge/snmp_get.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/ip.hpp"

namespace cvbgp::edge {
namespace {

const oid kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const oid kSysName[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};

// The library's first session sets up its globals; later ones only read
// them. init_snmp() is never called: it would load MIBs and snmp.conf.
void snmp_get_library_once() {
  // Callers racing on the first request wait here until the setup is complete. The options must be
  // set before the probe session, whose initialization is what starts the library.
  static std::once_flag once;
  std::call_once(once, [] {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_session probe;
    snmp_sess_init(&probe);
  });
}

// The comparison covers the length too, so an id that merely begins with the wanted one does not
// match.
bool snmp_get_same_oid(const netsnmp_variable_list* v, const oid* want, std::size_t len) {
  return snmp_oid_compare(v->name, v->name_length, want, len) == 0;
}

// snmp_error allocates the text and leaves it to the caller, so it is copied and then released
// with free().
std::string snmp_get_session_error(netsnmp_session* s) {
  int sys_errno = 0, snmp_errno = 0;
  char* text = nullptr;
  snmp_error(s, &sys_errno, &snmp_errno, &text);
  std::string out = text ? text : "unknown SNMP error";
  free(text);
  return out;
}

}  // namespace

base::Result<void> check_snmp_host(std::string_view host) {
  // Addresses go first because the colons of an IPv6 address would fail the name test below. That
  // test turns away "unix:/tmp/x" for its colon and slash, and "a..b" for its empty label.
  if (base::IpAddress::parse(host)) return {};
  bool plain = !host.empty() && host.size() <= 253 && host.front() != '-' && host.front() != '.' &&
               host.back() != '-' && host.find("..") == std::string_view::npos &&
               std::ranges::all_of(host, [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.';
               });
  if (!plain) return base::fail("SNMP host {:?} is neither an IP address nor a host name", host);
  return {};
}

std::string snmp_peer_name(std::string_view host, int port) {
  // The brackets keep the colons of the address apart from the port: "2001:db8::1" with 161 gives
  // "udp6:[2001:db8::1]:161".
  if (auto ip = base::IpAddress::parse(host); ip && ip->is_v6()) return fmt::format("udp6:[{}]:{}", host, port);
  return fmt::format("udp:{}:{}", host, port);
}

std::expected<SnmpReading, SnmpFailure> snmp_get_system(const SNMPConfig& target, SnmpTiming timing) {
  if (auto ok = check_snmp_host(target.host); !ok) return std::unexpected(SnmpFailure{true, ok.error().message()});
  snmp_get_library_once();
  const int port = target.port == 0 ? 161 : target.port;
  // `settings` only points into these two strings, so they must stay alive and unchanged until the
  // session has been opened.
  std::string peer = snmp_peer_name(target.host, port);
  std::string community = target.community;

  netsnmp_session settings;
  snmp_sess_init(&settings);
  settings.version = SNMP_VERSION_2c;
  settings.peername = peer.data();
  settings.community = reinterpret_cast<u_char*>(community.data());
  settings.community_len = community.size();
  // The library counts in microseconds: the default 5000 ms becomes 5,000,000. With one retry a
  // silent router takes about 10 seconds to fail.
  settings.timeout = static_cast<long>(timing.timeout.count()) * 1000;
  settings.retries = timing.retries;
  void* session = snmp_sess_open(&settings);
  // With no session to ask, the error is read from the settings that were passed in.
  if (session == nullptr) return std::unexpected(SnmpFailure{true, snmp_get_session_error(&settings)});
  struct Closer {
    void* s;
    ~Closer() { snmp_sess_close(s); }
  } closer{session};

  netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
  snmp_add_null_var(request, kSysUpTime, std::size(kSysUpTime));
  snmp_add_null_var(request, kSysName, std::size(kSysName));
  netsnmp_pdu* response = nullptr;
  const int status = snmp_sess_synch_response(session, request, &response);  // frees the request
  // Declared after `closer`, this guard is destroyed first, so the response is freed before its
  // session closes.
  struct PduFree {
    netsnmp_pdu*& p;
    ~PduFree() {
      if (p) snmp_free_pdu(p);
    }
  } pdu_free{response};

  if (status == STAT_TIMEOUT) return std::unexpected(SnmpFailure{false, "Timeout"});
  if (status != STAT_SUCCESS || response == nullptr)
    return std::unexpected(SnmpFailure{false, snmp_get_session_error(snmp_sess_session(session))});
  // Any answer shows the router alive, whatever its variables or error status.

  SnmpReading reading;
  // Values are found by type and id, not by position. A variable the router does not have comes
  // back with another type and leaves its field empty.
  for (auto* v = response->variables; v != nullptr; v = v->next_variable) {
    // TimeTicks are 32-bit hundredths of a second, so the value wraps to 0 after about 497 days; a
    // smaller reading alone does not prove a restart.
    if (v->type == ASN_TIMETICKS && snmp_get_same_oid(v, kSysUpTime, std::size(kSysUpTime)) && v->val.integer)
      reading.uptime_ticks = static_cast<std::uint32_t>(*v->val.integer);
    else if (v->type == ASN_OCTET_STR && snmp_get_same_oid(v, kSysName, std::size(kSysName)))
      reading.sys_name = std::string(reinterpret_cast<const char*>(v->val.string), v->val_len);
  }
  return reading;
}

}  // namespace cvbgp::edge
