// The peers page: the daemon's sessions with type and status filters, the
// add form, and enable, disable and delete on each row.

// An integer field, or `fallback` when it is empty, not a number or 0.
function peerFormInt(value, fallback) {
  const n = parseInt(value, 10);
  return Number.isNaN(n) || n === 0 ? fallback : n;
}

async function loadPeerEdges() {
  let edges = [];
  try {
    edges = (await API.get('/edges')) || [];
  } catch (err) {
    console.warn('Loading the edges failed', err);
  }
  peerEdges = {};
  for (const e of edges) peerEdges[e.id] = e;
  document.getElementById('peer-edge-select').innerHTML = edges.map((e) =>
    `<option value="${escapeHtml(e.id)}">${escapeHtml(e.short_name)} - ${escapeHtml(e.location || e.name)}</option>`).join('');
}

// Adding an address that is already a peer replaces that peer: say which
// one and what goes with it before anything is sent.
async function peerReplaceConfirmed(ip) {
  const peers = (await API.get('/peers')) || [];
  const known = peers.find((p) => p.neighbor_ip === ip);
  if (!known) return true;
  const detail = (await API.get('/peers/' + encodeURIComponent(ip))) || {};
  const prefixes = Array.isArray(detail.prefixes) ? detail.prefixes.length : 0;
  return confirm(`Peer ${ip} exists: "${known.name}" with ${prefixes} authorised ` +
    `${prefixes === 1 ? 'prefix' : 'prefixes'}. Replace it?`);
}

document.getElementById('peer-search').addEventListener('input', (ev) => {
  const q = ev.target.value.toLowerCase();
  document.querySelectorAll('#peers-table tr').forEach((row) => {
    row.style.display = row.textContent.toLowerCase().includes(q) ? '' : 'none';
  });
});
document.getElementById('peer-type-filter').addEventListener('change', (ev) => loadPeers({ type: ev.target.value }));
document.getElementById('peer-status-filter').addEventListener('change', (ev) => loadPeers({ status: ev.target.value }));

document.getElementById('peers-table').addEventListener('click', async (ev) => {
  const toggle = ev.target.closest('.peer-toggle');
  if (toggle) {
    await togglePeer(toggle.dataset.ip, toggle.dataset.enabled === 'true');
    return;
  }
  const del = ev.target.closest('.peer-delete');
  if (!del) return;
  const ip = del.dataset.ip;
  if (!confirm(`Delete peer ${ip}?`)) return;
  try {
    await API.del(`/peers/${encodeURIComponent(ip)}`);
  } catch (err) {
    alertFailed(err);
  }
  await loadPeers();
});

document.getElementById('peer-add-open').addEventListener('click', () => consoleModal.open('peer-add-modal'));
document.getElementById('peer-add-cancel').addEventListener('click', () => consoleModal.close('peer-add-modal'));
document.getElementById('peer-add-form').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  const f = new FormData(ev.target);
  const body = {
    name: f.get('name'),
    peer_asn: parseInt(f.get('peer_asn'), 10),
    peer_type: f.get('peer_type'),
    neighbor_ip: f.get('neighbor_ip'),
    local_ip: f.get('local_ip'),
    password: f.get('password'),
    multihop_ttl: peerFormInt(f.get('multihop_ttl'), 5),
    max_prefixes_v4: peerFormInt(f.get('max_prefixes_v4'), 100),
    description: f.get('description'),
    edge_id: f.get('edge_id'),
    capabilities: ['unicast'],
  };
  try {
    if (!(await peerReplaceConfirmed(body.neighbor_ip))) return;
    const answer = await API.post('/peers', body);
    // Saved at the central either way; an edge that refused it lacks the peer.
    if (answer && answer.edge_push === 'failed')
      showToast(`Peer ${body.neighbor_ip} saved, but its edge did not take it: ${answer.edge_push_error || 'push failed'}`,
        'warning');
  } catch (err) {
    alertFailed(err);
    return;
  }
  consoleModal.close('peer-add-modal');
  ev.target.reset();
  await loadPeers();
});

loadPeerEdges().then(() => loadPeers());
