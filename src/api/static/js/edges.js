// The edge daemons page: fabrics, edge cards with their stats, the edge and
// fabric forms, the Junos and deploy windows of one edge, and the adoption
// wizard.

let edgeList = [];
let edgeFabrics = [];
let edgeEditingId = null;
let edgeJunosId = null;
let edgeJunosSeq = 0;
let edgeDeployTexts = null;
let edgeDeployTab = 'config';

const edgeRow = (label, value) => `<div class="fleet-row"><span class="label">${label}</span><span>${value}</span></div>`;

function edgeFabricBadge(fabricId) {
  if (!fabricId) return '<span class="badge">Standalone</span>';
  const f = edgeFabrics.find((x) => x.id === fabricId);
  return `<span class="badge badge-fabric">${escapeHtml(f ? f.name : fabricId)}</span>`;
}

function edgeRoutersCell(routers) {
  if (!routers || routers.length === 0) return '<span class="text-muted">none linked</span>';
  return routers.map((r) => `<a href="/routers/${encodeURIComponent(r.id)}">${escapeHtml(r.name || r.id)}</a>`).join(', ');
}

function edgeCard(e, routers) {
  const q = encodeURIComponent(e.id);
  const up = e.status === 'established';
  const peer = e.peer_ip || e.public_ipv4 || '-';
  const backbone = e.backbone_ip ? `<span class="mono">${escapeHtml(e.backbone_ip)}</span><span class="badge badge-mpls">MPLS</span>` : '-';
  const manage = e.api_url
    ? `<a class="btn btn-primary btn-sm edge-manage" href="/edges/${q}"><i class="fa-solid fa-sliders"></i> Manage</a>` : '';
  return `<div class="card edge-card" data-edge="${escapeHtml(e.id)}">
    <div class="card-header"><div><h3><a href="/edges/${q}">${escapeHtml(e.short_name)}</a></h3>
      <div class="edge-name">${escapeHtml(e.name)}</div></div>
      <span class="badge ${up ? 'badge-up' : 'badge-down'} edge-ibgp">${up ? 'iBGP UP' : 'iBGP DOWN'}</span></div>
    ${edgeRow('Location', escapeHtml(e.location || '-'))}
    ${edgeRow('Peer address', `<span class="mono">${escapeHtml(peer)}</span>`)}
    ${edgeRow('Backbone', backbone)}
    ${edgeRow('Fabric', `<span class="edge-fabric">${edgeFabricBadge(e.fabric_id)}</span>`)}
    ${edgeRow('Routers', `<span class="edge-routers">${edgeRoutersCell(routers)}</span>`)}
    ${edgeRow('Edge RR', `<span class="edge-rr">${e.api_url ? 'Connected' : 'Pending'}</span>`)}
    ${edgeRow('Prefixes', formatCount(e.prefixes_received))}
    ${edgeRow('Uptime', escapeHtml(formatUptime(e.uptime_seconds)))}
    <div class="edge-actions">${manage}
      <button class="btn btn-secondary btn-sm" data-action="deploy" data-id="${escapeHtml(e.id)}"><i class="fa-solid fa-rocket"></i> Deploy</button>
      <button class="btn btn-secondary btn-sm" data-action="junos" data-id="${escapeHtml(e.id)}"><i class="fa-solid fa-code"></i> Junos</button>
      <button class="btn btn-secondary btn-sm" data-action="edit" data-id="${escapeHtml(e.id)}"><i class="fa-solid fa-pen"></i> Edit</button>
      <button class="btn btn-danger btn-sm" data-action="delete" data-id="${escapeHtml(e.id)}"><i class="fa-solid fa-trash"></i></button>
    </div>
  </div>`;
}

function edgeFillFabricSelect() {
  const select = document.getElementById('edge-fabric');
  const current = select.value;
  select.innerHTML = '<option value="">Standalone (no fabric)</option>' +
    edgeFabrics.map((f) => `<option value="${escapeHtml(f.id)}">${escapeHtml(f.name)}</option>`).join('');
  select.value = edgeFabrics.some((f) => f.id === current) ? current : '';
}

function edgeDrawFabrics() {
  const list = document.getElementById('fabrics-list');
  if (edgeFabrics.length === 0) {
    list.innerHTML = '<div class="text-muted">No fabrics yet: edges without a fabric are standalone.</div>';
    return;
  }
  list.innerHTML = edgeFabrics.map((f, i) => `<div class="fabric-row" data-fabric="${escapeHtml(f.id)}">
    <span class="badge badge-fabric">${escapeHtml(f.name)}</span>
    <span class="fabric-text text-muted">${escapeHtml(f.description || f.id)}</span>
    <button class="btn btn-danger btn-sm" data-fabric-delete="${i}" title="Delete fabric"><i class="fa-solid fa-trash"></i></button>
  </div>`).join('');
}

async function loadEdgePage() {
  try {
    edgeFabrics = (await API.get('/fabrics')) || [];
  } catch (err) {
    edgeFabrics = [];
  }
  edgeFillFabricSelect();
  edgeDrawFabrics();
  const container = document.getElementById('edges-container');
  try {
    edgeList = (await API.get('/edges')) || [];
  } catch (err) {
    container.innerHTML = `<div class="alert alert-danger">${escapeHtml(err.message)}</div>`;
    return;
  }
  const byEdge = {};
  try {
    for (const r of (await API.get('/routers')) || []) {
      if (!r || !r.edge_id) continue;
      (byEdge[r.edge_id] = byEdge[r.edge_id] || []).push(r);
    }
  } catch (err) {
    // Router links are extra: the cards show without them.
  }
  document.getElementById('stat-edges').textContent = String(edgeList.length);
  if (edgeList.length === 0) {
    container.innerHTML = '<div class="card text-muted">No edge daemons configured yet.</div>';
  } else {
    container.innerHTML = edgeList.map((e) => edgeCard(e, byEdge[e.id])).join('');
  }
  const up = edgeList.filter((e) => e.status === 'established').length;
  document.getElementById('stat-edges-up').textContent = String(up);
  document.getElementById('stat-edges-down').textContent = String(edgeList.length - up);
  document.getElementById('stat-edges-prefixes').textContent =
    formatCount(edgeList.reduce((sum, e) => sum + (Number(e.prefixes_received) || 0), 0));
}

// ---- Fabric form ----

function openFabricForm() {
  document.getElementById('fabric-form').reset();
  consoleModal.open('fabric-modal');
}

async function submitFabricForm(ev) {
  ev.preventDefault();
  const body = {
    name: document.getElementById('fabric-name').value.trim(),
    description: document.getElementById('fabric-description').value.trim(),
  };
  try {
    await API.post('/fabrics', body);
    consoleModal.close('fabric-modal');
    await loadEdgePage();
  } catch (err) {
    alertFailed(err);
  }
}

async function deleteFabric(index) {
  const f = edgeFabrics[index];
  if (!f) return;
  if (!confirm(`Delete fabric "${f.name}"? Its edges become standalone.`)) return;
  try {
    await API.del(`/fabrics/${encodeURIComponent(f.id)}`);
    await loadEdgePage();
  } catch (err) {
    alertFailed(err);
  }
}

// ---- Edge form ----

const EDGE_FORM_FIELDS = {
  'edge-name': 'name', 'edge-short-name': 'short_name', 'edge-location': 'location', 'edge-peer-ip': 'peer_ip',
  'edge-backbone-ip': 'backbone_ip', 'edge-fabric': 'fabric_id', 'edge-description': 'description',
  'edge-api-url': 'api_url', 'edge-api-secret': 'api_secret',
};

function openEdgeForm() {
  edgeEditingId = null;
  document.getElementById('edge-form').reset();
  document.getElementById('edge-fabric').value = '';
  document.getElementById('edge-modal-title').textContent = 'Add edge';
  document.getElementById('edge-secret-note').style.display = 'none';
  consoleModal.open('edge-modal');
}

async function editEdge(id) {
  let edges;
  try {
    edges = (await API.get('/edges')) || [];
  } catch (err) {
    alertFailed(err);
    return;
  }
  const e = edges.find((x) => x.id === id);
  if (!e) return;
  edgeEditingId = id;
  document.getElementById('edge-form').reset();
  const values = { ...e, peer_ip: e.peer_ip || e.public_ipv4 || '' };
  for (const [el, key] of Object.entries(EDGE_FORM_FIELDS)) {
    // The secret is write-only: its box stays empty and keeps the stored one.
    if (key === 'api_secret') continue;
    document.getElementById(el).value = values[key] || '';
  }
  document.getElementById('edge-modal-title').textContent = `Edit ${e.short_name}`;
  document.getElementById('edge-secret-note').style.display = '';
  consoleModal.open('edge-modal');
}

async function submitEdgeForm(ev) {
  ev.preventDefault();
  const body = {};
  for (const [el, key] of Object.entries(EDGE_FORM_FIELDS)) {
    const v = document.getElementById(el).value;
    body[key] = key === 'api_secret' ? v : v.trim();
  }
  try {
    if (edgeEditingId) await API.put(`/edges/${encodeURIComponent(edgeEditingId)}`, body);
    else await API.post('/edges', body);
    consoleModal.close('edge-modal');
    // The typed secret does not stay behind in the closed window.
    document.getElementById('edge-form').reset();
    await loadEdgePage();
  } catch (err) {
    alertFailed(err);
  }
}

async function deleteEdge(id) {
  const e = edgeList.find((x) => x.id === id);
  if (!e) return;
  if (!confirm(`Delete edge ${e.short_name}? Its iBGP session with the central instance is torn down.`)) return;
  try {
    await API.del(`/edges/${encodeURIComponent(id)}`);
    await loadEdgePage();
  } catch (err) {
    alertFailed(err);
  }
}

// ---- Junos window ----

function openJunos(id) {
  const e = edgeList.find((x) => x.id === id);
  if (!e) return;
  edgeJunosId = id;
  document.getElementById('junos-title').textContent = 'JunOS Config - ' + e.short_name;
  document.getElementById('junos-bfd').checked = true;
  document.getElementById('junos-flowspec').checked = true;
  document.getElementById('junos-password').value = '';
  consoleModal.open('junos-modal');
  loadJunosConfig();
}

function junosQuery() {
  const q = new URLSearchParams();
  if (!document.getElementById('junos-bfd').checked) q.set('bfd', 'false');
  if (!document.getElementById('junos-flowspec').checked) q.set('flowspec', 'false');
  const password = document.getElementById('junos-password').value;
  if (password) q.set('password', password);
  return q;
}

async function showJunos(query, failPrefix) {
  const out = document.getElementById('junos-config');
  // Only the latest request draws: answers to earlier ticks may come late.
  const seq = ++edgeJunosSeq;
  const qs = query.toString();
  try {
    const answer = await API.get(`/edges/${encodeURIComponent(edgeJunosId)}/config${qs ? '?' + qs : ''}`);
    if (seq === edgeJunosSeq) out.textContent = (answer && answer.config) || '';
  } catch (err) {
    if (seq === edgeJunosSeq) out.textContent = failPrefix + err.message;
  }
}

const loadJunosConfig = () => showJunos(junosQuery(), 'Error loading config: ');
const loadJunosTeardown = () => showJunos(new URLSearchParams({ format: 'delete' }), 'Error: ');

// ---- Deploy window ----

function edgeShowDeployTab(tab) {
  edgeDeployTab = tab;
  document.querySelectorAll('#deploy-tabs .tab-btn').forEach((b) => b.classList.toggle('active', b.dataset.tab === tab));
  if (edgeDeployTexts) document.getElementById('deploy-text').textContent = edgeDeployTexts[tab] || '';
}

async function openDeploy(id) {
  const e = edgeList.find((x) => x.id === id);
  if (!e) return;
  edgeDeployTexts = null;
  document.getElementById('deploy-title').textContent = 'Deploy Edge RR - ' + e.short_name;
  document.getElementById('deploy-text').textContent = 'Loading...';
  edgeShowDeployTab('config');
  consoleModal.open('deploy-modal');
  try {
    const answer = (await API.get(`/edges/${encodeURIComponent(id)}/edge-config`)) || {};
    edgeDeployTexts = { config: answer.config, service: answer.service, install_script: answer.install_script };
    edgeShowDeployTab('config');
  } catch (err) {
    document.getElementById('deploy-text').textContent = 'Error: ' + err.message;
  }
}

// ---- Adoption wizard ----

const ADOPT_POLL_MS = 3000;
// The running wizard: the typed short name, the poll timer, and whether the
// edge is up. Only what the window shows is kept from the answer; its
// `secret` goes no further than the answer itself.
let edgeAdopt = null;
// Bumped by every open and close, so that a late answer to an earlier run
// draws nothing.
let edgeAdoptSeq = 0;

function adoptShowStep(step) {
  const s = String(step);
  document.querySelectorAll('#adopt-modal .adopt-step').forEach((el) => { el.style.display = el.dataset.step === s ? '' : 'none'; });
  document.querySelectorAll('#adopt-steps .tab-btn').forEach((el) => el.classList.toggle('active', el.dataset.step === s));
}

function adoptSetCheck(id, done) {
  const el = document.getElementById(id);
  el.classList.toggle('done', done);
  el.querySelector('i').className = done ? 'fa-solid fa-circle-check' : 'fa-regular fa-circle';
}

function adoptStopPolling() {
  if (edgeAdopt && edgeAdopt.timer) clearInterval(edgeAdopt.timer);
  if (edgeAdopt) edgeAdopt.timer = null;
}

// Back to an empty first step; the one-liner holds the token, a credential,
// so it does not stay in the page.
function adoptReset() {
  adoptStopPolling();
  edgeAdopt = null;
  edgeAdoptSeq++;
  document.getElementById('adopt-form').reset();
  document.getElementById('adopt-one-liner').textContent = '';
  document.getElementById('adopt-expires').textContent = '';
  adoptSetCheck('adopt-check-registered', false);
  adoptSetCheck('adopt-check-ibgp', false);
  const manage = document.getElementById('adopt-manage');
  manage.style.display = 'none';
  manage.removeAttribute('href');
  document.getElementById('adopt-wait-note').style.display = '';
  adoptShowStep(1);
}

function openAdoptWizard() {
  adoptReset();
  consoleModal.open('adopt-modal');
}

function closeAdoptWizard() {
  adoptReset();
  consoleModal.close('adopt-modal');
  loadEdgePage();
}
consoleModal.onDismiss('adopt-modal', closeAdoptWizard);

// The expiry in the browser's own form and zone, or nothing for a time it
// cannot read.
function adoptExpiryText(value) {
  const at = new Date(value);
  if (!value || Number.isNaN(at.getTime())) return '';
  return ` (at ${at.toLocaleString()})`;
}

async function submitAdoptForm(ev) {
  ev.preventDefault();
  const seq = edgeAdoptSeq;
  const body = {
    name: document.getElementById('adopt-name').value.trim(),
    short_name: document.getElementById('adopt-short-name').value.trim(),
    location: document.getElementById('adopt-location').value.trim(),
  };
  let answer;
  try {
    answer = (await API.post('/adopt', body)) || {};
  } catch (err) {
    if (seq === edgeAdoptSeq) alertFailed(err);
    return;
  }
  if (seq !== edgeAdoptSeq) return;
  edgeAdopt = { shortName: body.short_name, timer: null, done: false };
  document.getElementById('adopt-one-liner').textContent = typeof answer.one_liner === 'string' ? answer.one_liner : '';
  document.getElementById('adopt-expires').textContent = adoptExpiryText(answer.expires_at);
  adoptShowStep(2);
}

function adoptCopyOneLiner() {
  const text = document.getElementById('adopt-one-liner').textContent;
  if (text) copyText(text, document.getElementById('adopt-copy-hint'));
}

// The edge of this run: the short name as typed, letter case aside, with an
// API address; an established one first when several match.
function adoptFindEdge(edges, shortName) {
  const want = shortName.toLowerCase();
  const found = edges.filter((e) => e && e.api_url && String(e.short_name || '').toLowerCase() === want);
  return found.find((e) => e.status === 'established') || found[0] || null;
}

async function adoptPoll() {
  const run = edgeAdopt;
  if (!run || run.done) return;
  let edges;
  try {
    edges = (await API.get('/edges')) || [];
  } catch (err) {
    console.warn('Adoption: loading the edges failed', err);
    return;
  }
  if (edgeAdopt !== run || run.done) return;
  const e = adoptFindEdge(edges, run.shortName);
  if (!e) return;
  adoptSetCheck('adopt-check-registered', true);
  const manage = document.getElementById('adopt-manage');
  manage.href = `/edges/${encodeURIComponent(e.id)}`;
  manage.style.display = '';
  if (e.status !== 'established') return;
  adoptSetCheck('adopt-check-ibgp', true);
  run.done = true;
  adoptStopPolling();
  document.getElementById('adopt-wait-note').style.display = 'none';
  loadEdgePage();
}

function adoptStartWaiting() {
  if (!edgeAdopt || edgeAdopt.timer || edgeAdopt.done) return;
  adoptShowStep(3);
  edgeAdopt.timer = setInterval(adoptPoll, ADOPT_POLL_MS);
  adoptPoll();
}

// ---- Wiring ----

document.getElementById('btn-add-edge').addEventListener('click', openEdgeForm);
document.getElementById('btn-adopt-edge').addEventListener('click', openAdoptWizard);
document.getElementById('adopt-form').addEventListener('submit', submitAdoptForm);
document.getElementById('adopt-one-liner').addEventListener('click', adoptCopyOneLiner);
document.getElementById('adopt-wait').addEventListener('click', adoptStartWaiting);
document.querySelectorAll('#adopt-modal [data-adopt-close]').forEach((b) => b.addEventListener('click', closeAdoptWizard));
document.getElementById('btn-add-fabric').addEventListener('click', openFabricForm);
document.getElementById('fabric-form').addEventListener('submit', submitFabricForm);
document.getElementById('edge-form').addEventListener('submit', submitEdgeForm);
document.getElementById('fabrics-list').addEventListener('click', (ev) => {
  const b = ev.target.closest('[data-fabric-delete]');
  if (b) deleteFabric(Number(b.dataset.fabricDelete));
});
document.getElementById('edges-container').addEventListener('click', (ev) => {
  const b = ev.target.closest('button[data-action]');
  if (!b) return;
  const actions = { deploy: openDeploy, junos: openJunos, edit: editEdge, delete: deleteEdge };
  actions[b.dataset.action](b.dataset.id);
});
for (const id of ['junos-bfd', 'junos-flowspec']) document.getElementById(id).addEventListener('change', loadJunosConfig);
document.getElementById('junos-password').addEventListener('input', loadJunosConfig);
document.getElementById('junos-teardown').addEventListener('click', loadJunosTeardown);
document.getElementById('junos-copy').addEventListener('click', (ev) =>
  copyText(document.getElementById('junos-config').textContent, ev.currentTarget));
document.getElementById('deploy-tabs').addEventListener('click', (ev) => {
  const b = ev.target.closest('.tab-btn');
  if (b) edgeShowDeployTab(b.dataset.tab);
});
document.getElementById('deploy-copy').addEventListener('click', (ev) =>
  copyText(document.getElementById('deploy-text').textContent, ev.currentTarget));

loadEdgePage();
