#include "api/adoption/install_script.hpp"

#include <fmt/format.h>

#include "api/adoption/adoption_token.hpp"
#include "api/deploy/edge_config_yaml.hpp"
#include "base/json.hpp"
#include "base/text_quote.hpp"
#include "deploy/install_layout.hpp"

namespace cvbgp::api {
namespace {

// What router_id and cluster_id hold until the script puts the address there.
constexpr std::string_view kHostAddressCommand =
    R"($(hostname -I | tr ' ' '\n' | grep -m1 -E '^[0-9]+(\.[0-9]+){3}$'))";

// Text inside an unquoted heredoc: the shell expands "$", "`" and "\"
// there, and systemd expands "%" in a unit. Control characters are written
// escaped, as on every line of the script.
std::string script_unit_escaped(std::string_view value) {
  std::string out;
  for (char c : base::script_line_text(value)) {
    if (c == '$' || c == '`' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// The deployed edge's configuration without its leading comment lines.
std::string script_config_block(const InstallScriptInput& in) {
  auto yaml = edge_config_yaml(EdgeConfigInput{.local_asn = in.asn,
                                               .name = in.name,
                                               .short_name = in.short_name,
                                               .location = in.location,
                                               .central_rr = in.central_rr,
                                               .secret = in.secret,
                                               .primary_ip = std::string(kHostAddressCommand),
                                               .bgp_port = 179,
                                               .install_dir = "/opt/cv-bgp",
                                               .channel_url = in.channel_url});
  std::string_view rest = yaml;
  while (rest.starts_with("#")) rest.remove_prefix(rest.find('\n') + 1);
  return std::string(rest);
}

constexpr std::string_view kScriptHead = R"SH(set -e

SHORT_NAME={short_name}
CENTRAL_RR={central_rr}
DOWNLOAD_URL={download_url}
CONFIRM_URL={confirm_url}
EDGE_ID_JSON={edge_id_json}

echo "========================================"
echo "Corvane Edge RR - $SHORT_NAME"
echo "Adopting into central: $CENTRAL_RR"
echo "========================================"

if [ "$(id -u)" -ne 0 ]; then
  echo "Error: Must run as root"
  exit 1
fi

# The same file (device and inode) as a running process's executable, so a
# process of another mount namespace never counts.
cvbgp_in_use() {{
  local exe
  for exe in /proc/[0-9]*/exe; do
    if [ "$exe" -ef "$1" ]; then
      return 0
    fi
  done 2>/dev/null
  return 1
}}

INSTALL_DIR=/opt/cv-bgp
SERVICE_NAME=cv-bgp
API_PORT=8081
if [ -f /opt/cv-bgp/cv-bgp ] && {{ cvbgp_in_use /opt/cv-bgp/cv-bgp || systemctl is-active --quiet cv-bgp 2>/dev/null; }}; then
  echo "Detected running cv-bgp at /opt/cv-bgp, installing edge to /opt/cv-bgp-edge"
  INSTALL_DIR=/opt/cv-bgp-edge
  SERVICE_NAME=cv-bgp-edge
  API_PORT=8082
fi
if systemctl is-active --quiet "$SERVICE_NAME" 2>/dev/null; then
  echo "Stopping existing $SERVICE_NAME for upgrade..."
  systemctl stop "$SERVICE_NAME" || true
  sleep 1
fi

echo "[1/5] Creating directories..."
mkdir -p "$INSTALL_DIR" /var/log/cv-bgp

echo "[2/5] Downloading cv-bgp binary..."
BINARY="$INSTALL_DIR/cv-bgp"
HEADERS=$(mktemp)
trap 'rm -f "$HEADERS" "$BINARY.download"' EXIT
if ! curl -fL --progress-bar -D "$HEADERS" -o "$BINARY.download" "$DOWNLOAD_URL"; then
  echo "Error: Failed to download binary from $DOWNLOAD_URL"
  echo "Check that the central RR is reachable and the token is valid."
  exit 1
fi
EXPECTED_SHA=$(grep -i '^x-checksum-sha256:' "$HEADERS" | tail -n 1 | cut -d: -f2 | tr -d ' \r' || true)
if [ -z "$EXPECTED_SHA" ]; then
  echo "Error: the download carried no X-Checksum-SHA256 header"
  exit 1
fi
ACTUAL_SHA=$(sha256sum "$BINARY.download" | cut -d' ' -f1)
if [ "$ACTUAL_SHA" != "$EXPECTED_SHA" ]; then
  echo "Error: checksum mismatch (expected $EXPECTED_SHA, got $ACTUAL_SHA)"
  exit 1
fi
chmod 0755 "$BINARY.download"
mv -f "$BINARY.download" "$BINARY"
echo "Binary downloaded ($(du -h "$BINARY" | cut -f1))"

echo "[3/5] Writing configuration..."
HOST_IP=$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -m1 -E '^[0-9]+(\.[0-9]+){{3}}$' || true)
if [ -z "$HOST_IP" ]; then
  echo "Error: the host reports no IPv4 address (hostname -I)"
  exit 1
fi
BGP_PORT=179
if (ss -tln 2>/dev/null || netstat -tln 2>/dev/null) | grep -q ':179 '; then
  echo "Warning: Port 179 already in use, using 1179 for BGP"
  BGP_PORT=1179
fi
METRICS_PORT=9179
if [ "$BGP_PORT" != 179 ]; then
  METRICS_PORT=9180
fi
)SH";

// Replaces whole lines only: a value is one double-quoted scalar and never
// holds a line break, so it cannot match.
constexpr std::string_view kConfigEdits = R"SH(HOST_ADDRESS_PLACEHOLDER={placeholder}
CONFIG_FILE="$INSTALL_DIR/config.yaml"
# Readable by root only before the secret is in it.
install -m 0600 /dev/null "$CONFIG_FILE"
cat > "$CONFIG_FILE" <<'CVBGP_EDGE_CONFIG'
{block}CVBGP_EDGE_CONFIG
config=$'\n'"$(cat "$CONFIG_FILE")"$'\n'
set_config_line() {{
  local old=$'\n'"$1"$'\n' new=$'\n'"$2"$'\n'
  config=${{config//"$old"/"$new"}}
}}
set_config_line "  router_id: $HOST_ADDRESS_PLACEHOLDER" "  router_id: \"$HOST_IP\""
set_config_line "  cluster_id: $HOST_ADDRESS_PLACEHOLDER" "  cluster_id: \"$HOST_IP\""
set_config_line "  listen_port: 179" "  listen_port: $BGP_PORT"
set_config_line "  api_listen: \"0.0.0.0:8081\"" "  api_listen: \"0.0.0.0:$API_PORT\""
set_config_line "  state_path: \"/opt/cv-bgp/edge-state.json\"" "  state_path: \"$INSTALL_DIR/edge-state.json\""
set_config_line "  binary_path: \"/opt/cv-bgp/cv-bgp\"" "  binary_path: \"$INSTALL_DIR/cv-bgp\""
set_config_line "  service_name: \"cv-bgp\"" "  service_name: \"$SERVICE_NAME\""
set_config_line "  listen: \"0.0.0.0:9179\"" "  listen: \"0.0.0.0:$METRICS_PORT\""
printf '%s' "${{config:1}}" > "$CONFIG_FILE"
)SH";

constexpr std::string_view kScriptTail = R"SH(
echo "[4/5] Installing systemd service..."
cat > "/etc/systemd/system/$SERVICE_NAME.service" <<CVBGP_UNIT
{unit}CVBGP_UNIT
chmod 0644 "/etc/systemd/system/$SERVICE_NAME.service"
systemctl daemon-reload
systemctl enable "$SERVICE_NAME"

echo "[5/5] Starting Edge RR..."
systemctl restart "$SERVICE_NAME"
sleep 3
if ! systemctl is-active --quiet "$SERVICE_NAME"; then
  echo "Error: Service failed to start"
  journalctl -u "$SERVICE_NAME" -n 20 --no-pager
  exit 1
fi

echo ""
echo "========================================"
echo "Edge RR $SHORT_NAME is running!"
echo "  BGP port:     $BGP_PORT"
echo "  Metrics port: $METRICS_PORT"
echo "  API port:     $API_PORT (http://$HOST_IP:$API_PORT/health)"
echo "  Central RR:   $CENTRAL_RR"
echo "========================================"

echo "Registering with central..."
if curl -sf -X POST -H 'Content-Type: application/json' \
  -d "{{\"ip\":\"$HOST_IP\",\"edge_id\":$EDGE_ID_JSON,\"api_port\":$API_PORT}}" "$CONFIRM_URL" >/dev/null; then
  echo "Registered with central!"
else
  echo "Warning: Could not register with central (you can add it manually in the UI)"
fi
exit 0
)SH";

}  // namespace

std::string install_script(const InstallScriptInput& in) {
  // bash words: a control character is written escaped, never raw.
  using base::bash_quoted;
  using base::script_line_text;
  std::string out = "#!/bin/bash\n";
  out += fmt::format("# Corvane Edge RR Adoption - {} ({})\n", script_line_text(in.name),
                     script_line_text(in.short_name));
  out += fmt::format("# Token: {}\n", script_line_text(token_prefix(in.token)));
  out += fmt::format(
      fmt::runtime(kScriptHead), fmt::arg("short_name", bash_quoted(in.short_name)),
      fmt::arg("central_rr", bash_quoted(in.central_rr)),
      fmt::arg("download_url", bash_quoted(fmt::format("{}/adopt/{}/binary", in.base_url, in.token))),
      fmt::arg("confirm_url", bash_quoted(fmt::format("{}/adopt/{}/confirm", in.base_url, in.token))),
      fmt::arg("edge_id_json",
               bash_quoted(base::Json(in.edge_id).dump(-1, ' ', false, base::Json::error_handler_t::replace))));
  out += kConfigPartBegin;
  out += '\n';
  out += fmt::format(fmt::runtime(kConfigEdits), fmt::arg("block", script_config_block(in)),
                     fmt::arg("placeholder", bash_quoted(base::yaml_quoted(kHostAddressCommand))));
  out += kConfigPartEnd;
  out += '\n';
  out += fmt::format(
      fmt::runtime(kScriptTail),
      fmt::arg("unit", deploy::service_unit(script_unit_escaped(in.short_name), "$INSTALL_DIR", "$SERVICE_NAME")));
  return out;
}

}  // namespace cvbgp::api
