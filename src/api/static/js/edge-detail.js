// The management page of one edge: the header's online state and tiles from
// the edge's remote status (asked every 15 s), the tab bar, and the edge
// info tab with its remove button.

const EDGE_STATUS_POLL_MS = 15000;
const edgeTabLoaders = {};

function edgeSetOnline(online) {
  document.getElementById('edge-dot').classList.toggle('online', online);
  const label = document.getElementById('edge-online');
  label.textContent = online ? 'Online' : 'Offline';
  label.className = 'badge ' + (online ? 'badge-up' : 'badge-down');
}

async function loadEdgeRemoteStatus() {
  const set = (id, v) => { document.getElementById(id).textContent = v; };
  let s;
  try {
    s = (await API.get(`/edges/${encodeURIComponent(edgeID)}/remote/status`)) || {};
  } catch (err) {
    edgeSetOnline(false);
    set('tile-version', '-');
    return;
  }
  edgeSetOnline(true);
  set('tile-version', s.version ? String(s.version) : '-');
  set('tile-peers', formatCount(s.peers_total));
  set('tile-established', formatCount(s.peers_established));
  set('tile-customers', formatCount(s.customers));
  set('tile-static', formatCount(s.static_routes));
}

function showEdgeTab(name) {
  document.querySelectorAll('#edge-tabs .tab-btn').forEach((b) => b.classList.toggle('active', b.dataset.tab === name));
  document.querySelectorAll('.tab-panel').forEach((p) => { p.style.display = p.id === 'tab-' + name ? '' : 'none'; });
  if (edgeTabLoaders[name]) edgeTabLoaders[name]();
}

async function removeEdge() {
  if (!confirm('Remove this edge from the central instance? The edge daemon itself keeps running.')) return;
  try {
    await API.del(`/edges/${encodeURIComponent(edgeID)}`);
    window.location.href = '/edges';
  } catch (err) {
    alertFailed(err);
  }
}

if (edge) {
  document.getElementById('info-id').textContent = edgeID;
  document.getElementById('edge-tabs').addEventListener('click', (ev) => {
    const b = ev.target.closest('.tab-btn');
    if (b) showEdgeTab(b.dataset.tab);
  });
  document.getElementById('btn-remove-edge').addEventListener('click', removeEdge);
  loadEdgeRemoteStatus();
  setInterval(loadEdgeRemoteStatus, EDGE_STATUS_POLL_MS);
}
