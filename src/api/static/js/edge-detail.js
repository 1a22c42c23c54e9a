// The management page of one edge: the header's online state and tiles from
// the edge's remote status (asked every 15 s and after each remote action),
// the edge's configuration file, its BGP sessions, the routers linked to it,
// its backbone health and SNMP settings, and the edge info tab with the
// re-link, update, restart and remove buttons.

const edgeID = PAGE_DATA.edgeID;
const edge = PAGE_DATA.edge;
const EDGE_STATUS_POLL_MS = 15000;
const EDGE_TOAST_MS = 3000;
const edgeRemote = `/edges/${encodeURIComponent(edgeID)}/remote`;
const edgeConfigState = { saved: '', dirty: false };
let edgeJunosTarget = null;
const edgeTurns = { status: newestOnly(), peers: newestOnly(), junos: newestOnly(), routers: newestOnly(), backbone: newestOnly() };

function edgeSetOnline(online) {
  document.getElementById('edge-dot').classList.toggle('online', online);
  const label = document.getElementById('edge-online');
  label.textContent = online ? 'Online' : 'Offline';
  label.className = 'badge ' + (online ? 'badge-up' : 'badge-down');
}

async function loadEdgeRemoteStatus() {
  const set = (id, v) => { document.getElementById(id).textContent = v; };
  const current = edgeTurns.status();
  let s;
  try {
    s = (await API.get(`${edgeRemote}/status`)) || {};
  } catch (err) {
    if (!current()) return;
    edgeSetOnline(false);
    set('tile-version', '-');
    return;
  }
  if (!current()) return;
  edgeSetOnline(true);
  set('tile-version', s.version ? String(s.version) : '-');
  set('tile-peers', formatCount(s.peers_total));
  set('tile-established', formatCount(s.peers_established));
  set('tile-customers', formatCount(s.customers));
  set('tile-static', formatCount(s.static_routes));
}

// A short confirmation at the bottom right that fades by itself.
function edgeToast(text) {
  const el = document.createElement('div');
  el.className = 'toast';
  el.textContent = text;
  document.getElementById('toast-area').appendChild(el);
  setTimeout(() => el.classList.add('toast-fade'), EDGE_TOAST_MS - 400);
  setTimeout(() => el.remove(), EDGE_TOAST_MS);
}

// Runs a remote action; the status is asked again whatever its outcome.
async function edgeRemoteAction(run, done) {
  try {
    const answer = await run();
    edgeToast(done);
    return answer || {};
  } catch (err) {
    alertFailed(err);
    return null;
  } finally {
    loadEdgeRemoteStatus();
  }
}

// ---- configuration tab ----

function edgeConfigMark() {
  const editor = document.getElementById('edge-config-editor');
  edgeConfigState.dirty = editor.value !== edgeConfigState.saved;
  document.getElementById('edge-config-unsaved').style.display = edgeConfigState.dirty ? '' : 'none';
  editor.classList.toggle('unsaved', edgeConfigState.dirty);
}

// Loads started by the page and by the tab can overlap: only the latest
// applies, and it never replaces an edit made while it was on its way
// unless the reload button asked for it.
let edgeConfigLoads = 0;

async function loadEdgeConfig(replaceEdits = false) {
  const box = document.getElementById('edge-config-error');
  const turn = ++edgeConfigLoads;
  try {
    const answer = (await API.get(`${edgeRemote}/config`)) || {};
    if (turn !== edgeConfigLoads || (edgeConfigState.dirty && !replaceEdits)) return;
    box.style.display = 'none';
    edgeConfigState.saved = typeof answer.config === 'string' ? answer.config : '';
    document.getElementById('edge-config-editor').value = edgeConfigState.saved;
    edgeConfigMark();
  } catch (err) {
    if (turn !== edgeConfigLoads) return;
    box.textContent = 'Could not load the edge configuration: ' + err.message;
    box.style.display = '';
  }
}

async function pushEdgeConfig(restart) {
  const text = document.getElementById('edge-config-editor').value;
  if (!text.trim()) {
    alert('Config is empty');
    return;
  }
  const what = restart ? 'Push this configuration to the edge and restart it?'
    : 'Push this configuration to the edge? It applies at the edge\'s next restart.';
  if (!confirm(what + ' The edge keeps a copy of its current file.')) return;
  const answer = await edgeRemoteAction(() => API.post(`${edgeRemote}/config`, { config: text, restart }),
    restart ? 'Configuration pushed; the edge restarts' : 'Configuration pushed');
  if (!answer) return;
  edgeConfigState.saved = text;
  edgeConfigMark();
}

// ---- daemon peers tab ----

async function loadEdgePeers() {
  const body = document.getElementById('edge-peers');
  const current = edgeTurns.peers();
  let peers;
  try {
    peers = (await API.get(`${edgeRemote}/peers`)) || [];
  } catch (err) {
    if (!current()) return;
    body.innerHTML = `<tr><td colspan="8" class="text-danger">${escapeHtml('Could not load peers: ' + err.message)}</td></tr>`;
    return;
  }
  if (!current()) return;
  if (!peers.length) {
    body.innerHTML = '<tr><td colspan="8" class="empty-row">No peers on this edge</td></tr>';
    return;
  }
  body.innerHTML = peers.map((p) => {
    const ip = escapeHtml(p.neighbor_ip);
    const junos = p.peer_type === 'internal'
      ? `<button type="button" class="btn btn-secondary btn-sm" data-act="junos" data-ip="${ip}" data-name="${escapeHtml(p.name)}">JunOS</button>` : '';
    const toggle = p.is_enabled
      ? `<button type="button" class="btn btn-secondary btn-sm" data-act="disable" data-ip="${ip}">Disable</button>`
      : `<button type="button" class="btn btn-secondary btn-sm" data-act="enable" data-ip="${ip}">Enable</button>`;
    return `<tr data-ip="${ip}"><td>${escapeHtml(p.name)}</td><td class="mono">${ip}</td><td class="mono">${escapeHtml(p.peer_asn)}</td>
      <td>${typeBadge(p.peer_type)}</td><td>${statusBadge(p.status)}</td><td>${formatCount(p.prefixes_received)}</td>
      <td>${escapeHtml(formatUptime(p.uptime_seconds))}</td>
      <td class="button-row">${junos}${toggle}<button type="button" class="btn btn-danger btn-sm" data-act="delete" data-ip="${ip}">Delete</button></td></tr>`;
  }).join('');
}

async function edgePeerAction(act, ip, name) {
  const path = `${edgeRemote}/peers/${encodeURIComponent(ip)}`;
  if (act === 'junos') {
    openRouterJunos(ip, name);
    return;
  }
  if (act === 'delete') {
    if (!confirm(`Delete the session with ${ip} on this edge?`)) return;
    await edgeRemoteAction(() => API.del(path), `Peer ${ip} removed`);
  } else {
    await edgeRemoteAction(() => API.post(`${path}/${act}`), `Peer ${ip} ${act}d`);
  }
  loadEdgePeers();
}

const EDGE_PEER_FORM_TITLES = { internal: 'Add core router', customer: 'Add customer', peer: 'Add peer' };

function openEdgePeerForm(kind) {
  document.getElementById('peer-form').reset();
  document.getElementById('peer-form').dataset.kind = kind;
  document.getElementById('peer-modal-title').textContent = EDGE_PEER_FORM_TITLES[kind];
  document.getElementById('peer-type-group').style.display = kind === 'peer' ? '' : 'none';
  if (kind === 'internal') document.getElementById('peer-asn').value = String(edge.ASN || '');
  consoleModal.open('peer-modal');
}

async function submitEdgePeer(ev) {
  ev.preventDefault();
  const kind = ev.target.dataset.kind;
  const val = (id) => document.getElementById(id).value.trim();
  const body = {
    name: val('peer-name'),
    neighbor_ip: val('peer-ip'),
    peer_asn: Number(val('peer-asn')),
    peer_type: kind === 'peer' ? val('peer-type') : kind,
    description: val('peer-description'),
    is_enabled: true,
  };
  if (val('peer-password')) body.password = document.getElementById('peer-password').value;
  if (val('peer-max-v4')) body.max_prefixes_v4 = Number(val('peer-max-v4'));
  const answer = await edgeRemoteAction(() => API.post(`${edgeRemote}/peers`, body), `Peer ${body.neighbor_ip} added`);
  if (!answer) return;
  consoleModal.close('peer-modal');
  loadEdgePeers();
  if (kind === 'internal') openRouterJunos(body.neighbor_ip, body.name);
}

// ---- Junos window for a core router ----

function openRouterJunos(ip, name) {
  edgeJunosTarget = { ip, name: name || 'MX204' };
  document.getElementById('router-junos-title').textContent = `JunOS Config - ${edgeJunosTarget.name} (${ip})`;
  document.getElementById('router-junos-bfd').checked = true;
  document.getElementById('router-junos-flowspec').checked = true;
  document.getElementById('router-junos-password').value = '';
  consoleModal.open('router-junos-modal');
  loadRouterJunos();
}

async function loadRouterJunos() {
  if (!edgeJunosTarget) return;
  const q = new URLSearchParams({ router_ip: edgeJunosTarget.ip, router_name: edgeJunosTarget.name });
  if (!document.getElementById('router-junos-bfd').checked) q.set('bfd', 'false');
  if (!document.getElementById('router-junos-flowspec').checked) q.set('flowspec', 'false');
  const key = document.getElementById('router-junos-password').value;
  if (key) q.set('password', key);
  const box = document.getElementById('router-junos-text');
  const current = edgeTurns.junos();
  try {
    const answer = (await API.get(`/edges/${encodeURIComponent(edgeID)}/config?${q}`)) || {};
    if (current()) box.textContent = answer.config || '';
  } catch (err) {
    if (current()) box.textContent = 'Error: ' + err.message;
  }
}

// ---- routers tab ----

async function loadEdgeRouters() {
  const body = document.getElementById('edge-routers');
  const select = document.getElementById('router-link-select');
  const current = edgeTurns.routers();
  let routers;
  try {
    routers = (await API.get('/routers')) || [];
  } catch (err) {
    if (!current()) return;
    body.innerHTML = `<tr><td colspan="5" class="text-danger">${escapeHtml('Could not load routers: ' + err.message)}</td></tr>`;
    return;
  }
  if (!current()) return;
  const linked = routers.filter((r) => r.edge_id === edgeID);
  const badge = document.getElementById('routers-count');
  badge.textContent = String(linked.length);
  badge.style.display = linked.length ? '' : 'none';
  body.innerHTML = linked.length ? linked.map((r) => `<tr><td><a href="/routers/${encodeURIComponent(r.id)}">${escapeHtml(r.name)}</a></td>
      <td class="mono">${escapeHtml(r.host)}</td><td>${escapeHtml(r.role)}</td><td>${escapeHtml(r.model || '-')}</td>
      <td><button type="button" class="btn btn-secondary btn-sm" data-unlink="${escapeHtml(r.id)}">Unlink</button></td></tr>`).join('')
    : '<tr><td colspan="5" class="empty-row">No router is linked to this edge</td></tr>';
  const others = routers.filter((r) => r.edge_id !== edgeID);
  select.innerHTML = others.map((r) => `<option value="${escapeHtml(r.id)}">${escapeHtml(r.name)} (${escapeHtml(r.host)})</option>`).join('');
  document.getElementById('btn-router-link').disabled = !others.length;
}

async function setRouterEdge(id, edgeId, done) {
  try {
    await API.put(`/routers/${encodeURIComponent(id)}`, { edge_id: edgeId });
    edgeToast(done);
  } catch (err) {
    alertFailed(err);
  }
  loadEdgeRouters();
}

// ---- backbone tab ----

// Both answers are drawn together, the settings first: a box filled while the
// health answer is shown is never emptied by a settings answer coming later.
async function loadEdgeBackbone() {
  const box = document.getElementById('backbone-health');
  const current = edgeTurns.backbone();
  const [health, settings] = await Promise.allSettled([
    API.get(`${edgeRemote}/backbone-health`), API.get(`${edgeRemote}/backbone-config`)]);
  if (!current()) return;
  if (settings.status === 'fulfilled') {
    const c = settings.value || {};
    document.getElementById('backbone-host').value = c.host || '';
    document.getElementById('backbone-port').value = c.port ? String(c.port) : '';
  } else {
    console.warn('backbone settings:', settings.reason.message);
  }
  document.getElementById('backbone-community').value = '';
  if (health.status === 'rejected') {
    box.innerHTML = `<div class="alert alert-danger">${escapeHtml('Could not load backbone health: ' + health.reason.message)}</div>`;
    return;
  }
  const h = health.value || {};
  if (!h.configured) {
    box.innerHTML = `<div class="text-muted">${escapeHtml(h.message || 'Backbone health checker not configured.')}</div>`;
    return;
  }
  const rows = (h.targets || []).map((t) => `<tr><td>${escapeHtml(t.edge_name || '-')}</td>
    <td class="mono">${escapeHtml(t.backbone_ip)}</td>
    <td>${t.is_up ? '<span class="badge badge-up">UP</span>' : '<span class="badge badge-down">DOWN</span>'}</td>
    <td>${escapeHtml(t.method || '-')}</td><td>${escapeHtml(t.sys_name || '-')}</td><td>${escapeHtml(t.uptime || '-')}</td>
    <td>${escapeHtml(timeAgo(t.last_check))}</td><td>${formatCount(t.check_count)} / ${formatCount(t.fail_count)}</td>
    <td class="text-danger">${escapeHtml(t.error || '')}</td></tr>`);
  box.innerHTML = `<div class="table-wrapper"><table id="backbone-targets"><thead><tr><th>Target</th><th>Address</th>
    <th>State</th><th>Method</th><th>System name</th><th>Uptime</th><th>Last check</th><th>Checks / failures</th><th></th></tr></thead>
    <tbody>${rows.join('') || '<tr><td colspan="9" class="empty-row">No targets yet</td></tr>'}</tbody></table></div>`;
}

async function saveEdgeBackbone(ev) {
  ev.preventDefault();
  const body = { host: document.getElementById('backbone-host').value.trim() };
  const port = document.getElementById('backbone-port').value.trim();
  if (port) body.port = Number(port);
  // Empty keeps the community the edge has.
  body.community = document.getElementById('backbone-community').value;
  const answer = await edgeRemoteAction(() => API.post(`${edgeRemote}/backbone-config`, body), 'SNMP settings saved');
  if (answer) loadEdgeBackbone();
}

// ---- edge info tab ----

async function removeEdge() {
  if (!confirm('Remove this edge from the central instance? The edge daemon itself keeps running.')) return;
  try {
    await API.del(`/edges/${encodeURIComponent(edgeID)}`);
    window.location.href = '/edges';
  } catch (err) {
    alertFailed(err);
  }
}

const EDGE_INFO_ACTIONS = {
  'btn-relink': { path: 'relink-central', ask: 'Reset this edge\'s session to the central route reflector?', done: 'Re-link to the central requested' },
  'btn-update': { path: 'update', ask: 'Send this edge the central\'s executable? The edge replaces its own and restarts.', done: 'Update sent' },
  'btn-restart': { path: 'restart', ask: 'Restart this edge daemon? Its sessions drop until it is back.', done: 'Restart sent' },
};

const edgeTabLoaders = { config: loadEdgeConfig, peers: loadEdgePeers, routers: loadEdgeRouters, backbone: loadEdgeBackbone };

function showEdgeTab(name) {
  document.querySelectorAll('#edge-tabs .tab-btn').forEach((b) => b.classList.toggle('active', b.dataset.tab === name));
  document.querySelectorAll('.tab-panel').forEach((p) => { p.style.display = p.id === 'tab-' + name ? '' : 'none'; });
  // The editor's unsaved text stays when its tab is shown again.
  if (name === 'config' && edgeConfigState.dirty) return;
  if (edgeTabLoaders[name]) edgeTabLoaders[name]();
}

if (edge) {
  document.getElementById('info-id').textContent = edgeID;
  document.getElementById('edge-tabs').addEventListener('click', (ev) => {
    const b = ev.target.closest('.tab-btn');
    if (b) showEdgeTab(b.dataset.tab);
  });
  document.getElementById('btn-remove-edge').addEventListener('click', removeEdge);
  for (const [id, a] of Object.entries(EDGE_INFO_ACTIONS)) {
    document.getElementById(id).addEventListener('click', () => {
      if (confirm(a.ask)) edgeRemoteAction(() => API.post(`${edgeRemote}/${a.path}`), a.done);
    });
  }
  document.getElementById('edge-config-editor').addEventListener('input', edgeConfigMark);
  document.getElementById('btn-config-reload').addEventListener('click', () => {
    if (!edgeConfigState.dirty || confirm('Drop the unsaved changes and reload the edge\'s file?'))
      loadEdgeConfig(true);
  });
  document.getElementById('btn-config-push').addEventListener('click', () => pushEdgeConfig(false));
  document.getElementById('btn-config-push-restart').addEventListener('click', () => pushEdgeConfig(true));
  window.addEventListener('beforeunload', (ev) => {
    if (!edgeConfigState.dirty) return;
    ev.preventDefault();
    ev.returnValue = '';
  });
  document.querySelectorAll('[data-peer-form]').forEach((b) => b.addEventListener('click', () => openEdgePeerForm(b.dataset.peerForm)));
  document.getElementById('peer-form').addEventListener('submit', submitEdgePeer);
  document.getElementById('edge-peers').addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-act]');
    if (b) edgePeerAction(b.dataset.act, b.dataset.ip, b.dataset.name);
  });
  ['router-junos-bfd', 'router-junos-flowspec', 'router-junos-password'].forEach((id) =>
    document.getElementById(id).addEventListener(id.endsWith('password') ? 'input' : 'change', loadRouterJunos));
  document.getElementById('btn-router-junos-copy').addEventListener('click', (ev) =>
    copyText(document.getElementById('router-junos-text').textContent, ev.currentTarget));
  document.getElementById('edge-routers').addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-unlink]');
    if (b && confirm('Unlink this router from the edge?')) setRouterEdge(b.dataset.unlink, '', 'Router unlinked');
  });
  document.getElementById('btn-router-link').addEventListener('click', () => {
    const id = document.getElementById('router-link-select').value;
    if (id) setRouterEdge(id, edgeID, 'Router linked');
  });
  document.getElementById('backbone-form').addEventListener('submit', saveEdgeBackbone);
  loadEdgeRemoteStatus();
  loadEdgeConfig();
  loadEdgeRouters();
  setInterval(loadEdgeRemoteStatus, EDGE_STATUS_POLL_MS);
}
