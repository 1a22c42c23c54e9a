// The page of one router: the header's buttons, the information grid and the
// tabs, each loaded when it is opened. Everything the router or the inventory
// says goes into the page as text.

const routerID = PAGE_DATA.routerID;
const routerPath = `/routers/${encodeURIComponent(routerID)}`;
let routerRecord = null;
let routerInterfaces = [];
let routerIface = null;

// Errors read as the answer's own `error` text, else the HTTP status.
async function routerApi(method, path, body) {
  const options = { method, headers: { Accept: 'application/json' } };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const res = await fetch('/api' + path, options);
  const text = await res.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch (_) {
    data = null;
  }
  if (!res.ok) {
    const err = new Error(data && typeof data.error === 'string' ? data.error : `HTTP ${res.status}`);
    err.status = res.status;
    throw err;
  }
  return data;
}

const routerSet = (id, value) => { document.getElementById(id).textContent = value === undefined || value === null || value === '' ? '-' : String(value); };
const routerFail = (el, err) => { el.innerHTML = `<div class="alert alert-danger">${escapeHtml(err.message)}</div>`; };
// GET `path` for a tab: the answer (or `fallback` when empty), else null with
// the API's error shown in `el`.
async function routerGet(el, path, fallback) {
  try {
    return (await routerApi('GET', path)) || fallback;
  } catch (err) {
    routerFail(el, err);
    return null;
  }
}
// A table body: one row a record, else the empty row.
function fillTable(body, columns, rows, empty, rowHtml) {
  body.innerHTML = rows.length === 0 ? `<tr><td colspan="${columns}" class="empty-row">${empty}</td></tr>`
    : rows.map(rowHtml).join('');
}

function failTable(body, columns, err) {
  body.innerHTML = `<tr><td colspan="${columns}" class="alert alert-danger">${escapeHtml(err.message)}</td></tr>`;
}

// Fills the table body at `selector` from one GET below /api: the error row,
// the empty row or the rows; `pick` takes the records out of the answer.
// Returns the records, or null when the request failed.
async function loadTable(selector, columns, path, empty, rowHtml, pick = (data) => data || []) {
  const body = document.querySelector(selector);
  let rows;
  try {
    rows = pick(await routerApi('GET', path));
  } catch (err) {
    failTable(body, columns, err);
    return null;
  }
  fillTable(body, columns, rows, empty, rowHtml);
  return rows;
}

const routerCells = (values) => values.map((v) => `<td>${escapeHtml(v === undefined || v === null ? '' : v)}</td>`).join('');
const routerMinutesQuery = (params) => new URLSearchParams({ ...params, minutes: '5' }).toString();
const routerValue = (id) => document.getElementById(id).value.trim();
const routerWords = (id) => routerValue(id).split(/[\s,]+/).filter(Boolean);

// What a pushed change answered: its status, note and commands, then the router's output.
function routerPushText(res) {
  const lines = [res.status || 'done'];
  if (res.note) lines.push(res.note);
  if (res.detail) lines.push(res.detail);
  if (res.commands && res.commands.length) lines.push('', ...res.commands);
  if (res.output) lines.push('', res.output);
  return lines.join('\n');
}

// Sends one change form as a dry run or for real (a commit confirmed of 5
// minutes) and shows the answer in `out`; `after` reloads the tab once applied.
async function routerPushForm(out, path, body, dryRun, after) {
  out.textContent = dryRun ? 'Building...' : 'Applying...';
  try {
    const res = (await routerApi('POST', routerPath + path, { ...body, minutes: 5, dry_run: dryRun })) || {};
    out.textContent = routerPushText(res);
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
    return;
  }
  if (!dryRun && after) await after();
}

function routerFormRunner(formId, run) {
  document.getElementById(formId).addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-run]');
    if (b) run(b.dataset.run === 'preview');
  });
}

async function loadRouterInfo() {
  try {
    routerRecord = await routerApi('GET', routerPath);
  } catch (err) {
    const box = document.getElementById('router-error');
    box.textContent = err.message;
    box.style.display = '';
    document.getElementById('router-heading').textContent = 'Router';
    return false;
  }
  const r = routerRecord || {};
  document.getElementById('router-heading').textContent = r.name || routerID;
  document.getElementById('router-dot').classList.toggle('online', !!r.is_onboarded);
  routerSet('info-host', r.port && r.port !== 22 ? `${r.host}:${r.port}` : r.host);
  routerSet('info-model', `${r.platform || '-'} / ${r.model || '-'}`);
  routerSet('info-hostname', r.hostname || 'not discovered');
  routerSet('info-version', r.version);
  routerSet('info-location', r.location);
  const edge = document.getElementById('info-edge');
  if (r.edge_id) {
    edge.innerHTML = `<a href="/edges/${encodeURIComponent(r.edge_id)}">${escapeHtml(r.edge_name || r.edge_id)}</a>`;
  } else {
    edge.textContent = '-';
  }
  routerSet('info-status', r.is_onboarded ? 'Onboarded' : 'Pending');
  routerSet('info-seen', timeAgo(r.last_seen));
  document.getElementById('router-body').style.display = '';
  return true;
}

// ---- Health ----

async function loadHealthTab() {
  const body = document.getElementById('health-body');
  body.textContent = 'Loading...';
  const h = await routerGet(body, routerPath + '/health', {});
  if (!h) return;
  const row = (label, value, id) => `<tr><th>${label}</th><td id="${id}">${escapeHtml(value === undefined || value === '' ? '-' : value)}</td></tr>`;
  body.innerHTML = `<table class="detail-table">
    ${row('Reachable', h.reachable ? 'yes' : 'no', 'health-reachable')}
    ${row('Host name', h.hostname, 'health-hostname')}
    ${row('Model', h.model, 'health-model')}
    ${row('Version', h.version, 'health-version')}
    ${row('Uptime', h.uptime, 'health-uptime')}
    ${row('BGP peers (established / total)', `${formatCount(h.bgp_established)} / ${formatCount(h.bgp_peers)}`, 'health-bgp')}
    ${row('IPv4 routes', formatCount(h.ipv4_routes), 'health-v4')}
    ${row('IPv6 routes', formatCount(h.ipv6_routes), 'health-v6')}
    ${h.error ? row('Error', h.error, 'health-error') : ''}
  </table>${h.alarms ? `<pre class="code-box" id="health-alarms">${escapeHtml(h.alarms)}</pre>` : ''}`;
}

// ---- Interfaces ----

async function loadInterfacesTab() {
  const rows = await loadTable('#interfaces-table tbody', 7, routerPath + '/interfaces', 'No interfaces',
    (i, n) => `<tr data-iface="${escapeHtml(i.name)}">${routerCells([i.name, i.description,
      i.admin_status, i.oper_status, (i.ipv4_addresses || []).join(', '), (i.ipv6_addresses || []).join(', ')])}
      <td><button class="btn btn-secondary btn-sm" data-manage="${n}"><i class="fa-solid fa-sliders"></i> Manage</button></td></tr>`);
  if (rows) routerInterfaces = rows;
}

function manageInterface(i) {
  routerIface = i;
  document.getElementById('iface-manage-title').textContent = `Manage ${i.name}`;
  document.getElementById('iface-desc').value = i.description || '';
  document.getElementById('iface-ip').value = '';
  document.getElementById('iface-result').textContent = '';
  document.getElementById('iface-manage').style.display = '';
}

async function routerIfaceChange(run) {
  const out = document.getElementById('iface-result');
  out.textContent = 'Working...';
  try {
    const res = (await run()) || {};
    out.textContent = `${res.status || 'done'}${res.output ? '\n' + res.output : ''}`;
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
  }
}

function ifaceAddAddress() {
  const ip = document.getElementById('iface-ip').value.trim();
  if (!ip) return;
  routerIfaceChange(() => routerApi('POST', routerPath + '/interface-ip', { interface: routerIface.name, ip, minutes: 5 }));
}

function ifaceRemoveAddress() {
  const ip = document.getElementById('iface-ip').value.trim();
  if (!ip) return;
  routerIfaceChange(() => routerApi('DELETE', `${routerPath}/interface-ip?${routerMinutesQuery({ interface: routerIface.name, ip })}`));
}

function ifaceSetDescription() {
  const text = document.getElementById('iface-desc').value;
  // The description goes in double quotes: a quote or a backslash would end
  // it early, a line break would start another command.
  if (/["\\\r\n]/.test(text)) {
    document.getElementById('iface-result').textContent =
      'A description cannot hold a double quote, a backslash or a line break.';
    return;
  }
  const name = routerIface.name;
  routerIfaceChange(() => routerApi('POST', routerPath + '/commit-confirmed', {
    commands: [`set interfaces ${name} description "${text}"`], minutes: 5, comment: `description of ${name}`,
  }));
}

function ifaceConfirm() {
  routerIfaceChange(() => routerApi('POST', routerPath + '/confirm-commit'));
}

// ---- BGP ----

const routerCount = (v) => (Array.isArray(v) ? v.length : 0);

let routerIntent = null;

async function loadBgpIntent() {
  const box = document.getElementById('bgp-intent');
  routerIntent = null;
  try {
    routerIntent = await routerApi('GET', routerPath + '/bgp-intent');
  } catch (err) {
    if (err.status === 404) {
      box.innerHTML = '<span class="text-muted">No BGP intent yet: adopt the live neighbours or add an upstream.</span>';
    } else {
      routerFail(box, err);
    }
    return;
  }
  const i = routerIntent || {};
  const ups = i.upstreams || [];
  const peers = i.peers || [];
  const row = (kind, x, asn, neighbours) => `<tr data-intent="${escapeHtml(x.id)}">${routerCells([kind, x.name, asn, neighbours.filter(Boolean).join(', ')])}
    <td><button class="btn btn-secondary btn-sm" data-intent-edit="${kind}:${escapeHtml(x.id)}"><i class="fa-solid fa-pen"></i></button>
    <button class="btn btn-danger btn-sm" data-intent-delete="${kind}:${escapeHtml(x.id)}"><i class="fa-solid fa-trash"></i></button></td></tr>`;
  box.innerHTML = `<div class="text-muted" id="bgp-intent-summary">Local AS ${escapeHtml(i.local_asn || '-')} &middot; ${ups.length} upstreams &middot; ${peers.length} peers</div>
    <div class="table-wrapper"><table id="bgp-intent-table"><thead><tr><th>Kind</th><th>Name</th><th>AS</th><th>Neighbours</th><th></th></tr></thead>
    <tbody>${ups.map((u) => row('upstream', u, u.peer_asn, [u.neighbor_v4, u.neighbor_v6])).join('')}${
  peers.map((p) => row(p.kind === 'peer' ? 'peer' : 'customer', p, p.asn, [...(p.neighbors_v4 || []), ...(p.neighbors_v6 || [])])).join('')}</tbody></table></div>`;
}

async function loadBgpSessions() {
  await loadTable('#bgp-sessions tbody', 7, routerPath + '/bgp', 'No sessions',
    (n) => `<tr data-peer="${escapeHtml(n.peer_address)}">${routerCells([n.peer_address, n.peer_asn,
      n.description || n.group, n.state, n.received_prefixes, n.accepted_prefixes, n.uptime])}</tr>`);
}

async function loadBgpTab() {
  await Promise.all([loadBgpIntent(), loadBgpSessions()]);
}

// Apply writes to the router: offered only after a preview that found work,
// and taken back by any change of the intent or an apply.
function bgpApplyReady(ready) {
  document.getElementById('bgp-apply').disabled = !ready;
}

async function bgpAction(run) {
  bgpApplyReady(false);
  const out = document.getElementById('bgp-result');
  out.textContent = 'Working...';
  try {
    out.textContent = await run();
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
  }
  await loadBgpIntent();
}

async function bgpAdopt() {
  await bgpAction(async () => {
    const live = (await routerApi('GET', routerPath + '/bgp-live')) || {};
    const keys = (live.neighbors || []).filter((n) => !n.managed).map((n) => n.key);
    if (keys.length === 0) return 'No unmanaged live neighbours to adopt.';
    const res = (await routerApi('POST', routerPath + '/bgp-intent/adopt', { neighbors: keys })) || {};
    return `Adopted ${res.count || 0} neighbours.${res.note ? '\n' + res.note : ''}`;
  });
}

// The neighbour dialog edits one upstream or peer of the intent. Stored keys
// come back as the mask, which sent back unchanged keeps them.
let routerIntentEdit = null;

function intentRecord(kind, id) {
  const i = routerIntent || {};
  const list = kind === 'upstream' ? i.upstreams : i.peers;
  return (list || []).find((x) => x.id === id) || null;
}

function peerDialogKind(kind) {
  document.getElementById('peer-kind').value = kind;
  document.querySelectorAll('#peer-form [data-kind]').forEach((el) => {
    el.style.display = (el.dataset.kind === 'upstream') === (kind === 'upstream') ? '' : 'none';
  });
}

function openPeerDialog(kind, record) {
  routerIntentEdit = record ? { kind, id: record.id } : null;
  const r = record || {};
  const set = (id, v) => { document.getElementById(id).value = v === undefined || v === null ? '' : String(v); };
  document.getElementById('peer-modal-title').textContent = record ? `Edit ${r.name}` : 'Add neighbour';
  document.getElementById('peer-kind').disabled = !!record;
  peerDialogKind(kind);
  set('peer-name', r.name);
  set('peer-asn', kind === 'upstream' ? r.peer_asn : r.asn);
  set('peer-description', r.description);
  set('peer-policy', r.policy_name);
  set('peer-v4', r.neighbor_v4);
  set('peer-v6', r.neighbor_v6);
  set('peer-md5-v4', r.md5_v4);
  set('peer-md5-v6', r.md5_v6);
  set('peer-neighbors-v4', (r.neighbors_v4 || []).join(', '));
  set('peer-neighbors-v6', (r.neighbors_v6 || []).join(', '));
  set('peer-md5', r.md5);
  set('peer-export', r.export_mode);
  set('peer-as-set', r.as_set);
  document.getElementById('peer-result').textContent = '';
  consoleModal.open('peer-modal');
}

const peerField = (id) => document.getElementById(id).value.trim();
const peerList = (id) => peerField(id).split(/[\s,]+/).filter(Boolean);

function peerDialogBody(kind) {
  const common = { name: peerField('peer-name'), description: peerField('peer-description') };
  const asn = Number(peerField('peer-asn')) || 0;
  if (kind === 'upstream') {
    const body = { ...common, policy_name: peerField('peer-policy'), peer_asn: asn, neighbor_v4: peerField('peer-v4'),
      neighbor_v6: peerField('peer-v6'), md5_v4: document.getElementById('peer-md5-v4').value,
      md5_v6: document.getElementById('peer-md5-v6').value };
    body.enabled_v4 = body.neighbor_v4 !== '';
    body.enabled_v6 = body.neighbor_v6 !== '';
    return body;
  }
  return { ...common, kind, asn, neighbors_v4: peerList('peer-neighbors-v4'), neighbors_v6: peerList('peer-neighbors-v6'),
    md5: document.getElementById('peer-md5').value, export_mode: document.getElementById('peer-export').value,
    as_set: peerField('peer-as-set') };
}

async function savePeerDialog(ev) {
  ev.preventDefault();
  const kind = routerIntentEdit ? routerIntentEdit.kind : document.getElementById('peer-kind').value;
  const body = peerDialogBody(kind);
  const base = `${routerPath}/bgp-intent/${kind === 'upstream' ? 'upstreams' : 'peers'}`;
  try {
    if (routerIntentEdit) await routerApi('PUT', `${base}/${encodeURIComponent(routerIntentEdit.id)}`, body);
    else await routerApi('POST', base, body);
  } catch (err) {
    document.getElementById('peer-result').textContent = 'Failed: ' + err.message;
    return;
  }
  consoleModal.close('peer-modal');
  await bgpAction(async () => `${kind} ${body.name} ${routerIntentEdit ? 'saved' : 'added'} in the intent; preview and apply to send it to the router.`);
}

async function deleteIntentNeighbour(kind, id) {
  const record = intentRecord(kind, id);
  if (!record || !confirm(`Delete the ${kind} ${record.name} from the intent?`)) return;
  await bgpAction(async () => {
    const res = (await routerApi('DELETE',
      `${routerPath}/bgp-intent/${kind === 'upstream' ? 'upstreams' : 'peers'}/${encodeURIComponent(id)}`)) || {};
    return `${kind} ${record.name} deleted from the intent.${res.note ? '\n' + res.note : ''}`;
  });
}

function bgpRemovalCount(p) {
  let neighbours = 0;
  for (const list of Object.values(p.remove_neighbors || {})) neighbours += routerCount(list);
  return { neighbours, lists: routerCount(p.remove_prefix_lists), policies: routerCount(p.remove_policies) };
}

function bgpPreviewText(p) {
  if (p.empty) return 'The router already matches the intent.';
  const r = bgpRemovalCount(p);
  const lines = [
    `Add: ${routerCount(p.add_neighbors)} neighbours, ${routerCount(p.add_prefix_lists)} prefix lists, ${routerCount(p.add_policies)} policies`,
    `Modify: ${routerCount(p.modify_neighbors)} neighbours, ${routerCount(p.modify_prefix_lists)} prefix lists, ${routerCount(p.modify_policies)} policies`,
    `Remove: ${r.neighbours} neighbours, ${r.lists} prefix lists, ${r.policies} policies`,
  ];
  for (const w of p.warnings || []) lines.push('Warning: ' + w);
  return lines.join('\n') + '\n\n' + (p.commands || []).join('\n');
}

async function bgpPreview() {
  await bgpAction(async () => {
    const p = (await routerApi('GET', routerPath + '/bgp-sync/preview')) || {};
    const shown = bgpPreviewText(p);
    bgpApplyReady(!p.empty);
    return shown;
  });
}

async function bgpApply() {
  const out = document.getElementById('bgp-result');
  let p;
  try {
    p = (await routerApi('GET', routerPath + '/bgp-sync/preview')) || {};
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
    return;
  }
  out.textContent = bgpPreviewText(p);
  if (p.empty) return;
  const r = bgpRemovalCount(p);
  if (!confirm(`Apply the BGP sync? It removes ${r.neighbours} neighbours, ${r.lists} prefix lists and ${r.policies} policies.`)) return;
  await bgpAction(async () => {
    const res = (await routerApi('POST', routerPath + '/bgp-sync/apply', { minutes: 5 })) || {};
    return `${res.status || 'done'}${res.note ? '\n' + res.note : ''}${res.output ? '\n' + res.output : ''}`;
  });
  await loadBgpSessions();
}

const baselineList = (id) => document.getElementById(id).value.split(/[\s,]+/).filter(Boolean);

async function baselinePreview() {
  const out = document.getElementById('baseline-output');
  const apply = document.getElementById('baseline-apply');
  apply.disabled = true;
  out.textContent = 'Reading the router...';
  const q = new URLSearchParams({ corv: document.getElementById('baseline-corv').value,
    corv6: document.getElementById('baseline-corv6').value });
  try {
    const res = (await routerApi('GET', `${routerPath}/baseline-preview?${q}`)) || {};
    out.textContent = res.empty ? 'The router already has the full baseline.'
      : `${(res.commands || []).join('\n')}${res.note ? '\n\n' + res.note : ''}`;
    apply.disabled = !!res.empty || !(res.commands || []).length;
    apply.dataset.lines = String((res.commands || []).length);
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
  }
}

async function baselineApply() {
  const out = document.getElementById('baseline-output');
  const apply = document.getElementById('baseline-apply');
  if (!confirm(`Apply the edge baseline (${apply.dataset.lines} lines) as a commit confirmed of 5 minutes?`)) return;
  apply.disabled = true;
  out.textContent = 'Applying...';
  try {
    const res = (await routerApi('POST', routerPath + '/baseline-apply',
      { minutes: 5, corv: baselineList('baseline-corv'), corv6: baselineList('baseline-corv6') })) || {};
    out.textContent = `${res.status || 'done'}${res.note ? '\n' + res.note : ''}${res.output ? '\n' + res.output : ''}`;
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
  }
}

async function loadBgpTemplates() {
  await loadTable('#templates-table tbody', 4, '/bgp-templates', 'No templates',
    (tpl) => `<tr data-template="${escapeHtml(tpl.name)}">${routerCells([tpl.name, tpl.role, tpl.description])}
      <td><button class="btn btn-danger btn-sm" data-template-delete="${escapeHtml(tpl.name)}"><i class="fa-solid fa-trash"></i></button></td></tr>`);
}

async function saveBgpTemplate(ev) {
  ev.preventDefault();
  const name = document.getElementById('template-name').value.trim();
  const result = document.getElementById('templates-result');
  try {
    await routerApi('PUT', `/bgp-templates/${encodeURIComponent(name)}`, {
      role: document.getElementById('template-role').value,
      description: document.getElementById('template-description').value.trim(),
    });
    result.textContent = `Saved ${name}`;
    document.getElementById('template-form').reset();
  } catch (err) {
    result.textContent = 'Failed: ' + err.message;
  }
  await loadBgpTemplates();
}

async function deleteBgpTemplate(name) {
  if (!confirm(`Delete the policy template ${name}?`)) return;
  try {
    await routerApi('DELETE', `/bgp-templates/${encodeURIComponent(name)}`);
  } catch (err) {
    document.getElementById('templates-result').textContent = 'Failed: ' + err.message;
  }
  await loadBgpTemplates();
}

// ---- Backbone ----

async function loadBackboneTab() {
  const error = document.getElementById('bb-error');
  error.innerHTML = '<span class="text-muted">Loading...</span>';
  const b = await routerGet(error, routerPath + '/backbone', {});
  if (!b) return;
  error.innerHTML = '';
  routerSet('bb-loopback', b.loopback_ip);
  routerSet('bb-net', b.net ? `${b.net}${b.net_ok ? '' : ' (differs from the expected NET)'}` : '');
  routerSet('bb-expected', b.expected_net);
  fillTable(document.querySelector('#bb-adjacencies tbody'), 4, b.adjacencies || [], 'No adjacencies',
    (a) => `<tr>${routerCells([a.interface, a.system, a.level, a.state])}</tr>`);
  fillTable(document.querySelector('#bb-ibgp tbody'), 6, b.ibgp || [], 'No backbone iBGP neighbours', (n) => {
      const live = n.live || {};
      return `<tr data-neighbor="${escapeHtml(n.neighbor)}">${routerCells([n.group, n.neighbor, live.state || 'not in summary',
        live.received, live.uptime])}<td><button class="btn btn-danger btn-sm" data-ibgp-remove="${escapeHtml(n.neighbor)}"
        data-group="${escapeHtml(n.group)}" title="Fill the form to remove this neighbour"><i class="fa-solid fa-minus"></i></button></td></tr>`;
  });
}

function backboneConfigure(dryRun) {
  const body = { loopback_ip: routerValue('bb-cfg-loopback'), isis_area: routerValue('bb-cfg-area'),
    add_interfaces: [], remove_interfaces: routerWords('bb-cfg-remove') };
  if (routerValue('bb-cfg-add')) {
    body.add_interfaces.push({ interface: routerValue('bb-cfg-add'), metric: Number(routerValue('bb-cfg-metric')) || 0,
      mpls_mode: document.getElementById('bb-cfg-mpls').value });
  }
  routerPushForm(document.getElementById('bb-result'), '/backbone/configure', body, dryRun, loadBackboneTab);
}

function backboneIBGP(dryRun) {
  const action = document.getElementById('bb-ibgp-action').value;
  const body = { action, group: document.getElementById('bb-ibgp-group').value, neighbor: routerValue('bb-ibgp-neighbor') };
  if (action === 'add') {
    body.description = routerValue('bb-ibgp-description');
    body.ensure_group = document.getElementById('bb-ibgp-ensure').checked;
    if (body.ensure_group) {
      body.local_address = routerValue('bb-ibgp-local');
      body.local_pref = Number(routerValue('bb-ibgp-pref')) || 0;
    }
  }
  routerPushForm(document.getElementById('bb-result'), '/backbone/ibgp', body, dryRun, loadBackboneTab);
}

function backboneIBGPRemoveRow(b) {
  document.getElementById('bb-ibgp-action').value = 'remove';
  document.getElementById('bb-ibgp-group').value = b.dataset.group;
  document.getElementById('bb-ibgp-neighbor').value = b.dataset.ibgpRemove;
  document.getElementById('bb-result').textContent = `Preview or apply to remove ${b.dataset.ibgpRemove}.`;
}

// ---- IP prefixes ----

const routerJoin = (rows, key) => (Array.isArray(rows) ? rows.map((r) => r[key]).join(', ') : '');

async function loadIPPrefixesTab() {
  const announced = document.querySelector('#ipp-announced tbody');
  let v;
  try {
    v = (await routerApi('GET', routerPath + '/ip-prefixes')) || {};
  } catch (err) {
    failTable(announced, 5, err);
    return;
  }
  const rows = [];
  for (const [list, entries] of Object.entries(v.announced || {})) {
    for (const e of entries || []) {
      rows.push(`<tr data-announced="${escapeHtml(e.prefix)}">${routerCells([list, e.prefix, e.originated ? (e.origin_type || 'yes') : 'no',
        routerJoin(e.gateways, 'address')])}<td><button class="btn btn-danger btn-sm" data-withdraw="${escapeHtml(e.prefix)}">
        <i class="fa-solid fa-ban"></i> Withdraw</button></td></tr>`);
    }
  }
  fillTable(announced, 5, rows, 'No announced prefixes', (row) => row);
  fillTable(document.querySelector('#ipp-domains tbody'), 5, v.bridge_domains || [], 'No bridge domains',
    (d) => `<tr data-domain="${escapeHtml(d.name)}">${routerCells([d.name, d.vlan_id, d.routing_interface,
      d.description, routerJoin(d.gateways, 'address')])}</tr>`);
  fillTable(document.querySelector('#ipp-trunks tbody'), 3, v.trunk_ports || [], 'No bridge ports',
    (p) => `<tr>${routerCells([p.interface, p.mode, (p.vlan_ids || []).join(', ')])}</tr>`);
  document.getElementById('ipp-inner-wan').value = v.inner_wan_port || '';
}

function ipPrefixAnnounce(dryRun) {
  const prefix = routerValue('ipp-prefix');
  if (!prefix) return;
  routerPushForm(document.getElementById('ipp-result'), '/ip-prefixes/announce',
    { prefix, method: document.getElementById('ipp-method').value }, dryRun, loadIPPrefixesTab);
}

function ipPrefixWithdraw(prefix) {
  if (!confirm(`Withdraw ${prefix}? It leaves the list and is no longer originated.`)) return;
  routerPushForm(document.getElementById('ipp-result'), '/ip-prefixes/withdraw', { prefix }, false, loadIPPrefixesTab);
}

function bridgeDomainCreate(dryRun) {
  const body = { name: routerValue('ipp-dom-name'), vlan_id: Number(routerValue('ipp-dom-vlan')) || 0,
    trunk_ports: routerWords('ipp-dom-ports'), gateway: routerValue('ipp-dom-gw'), gateway6: routerValue('ipp-dom-gw6'),
    description: routerValue('ipp-dom-description') };
  routerPushForm(document.getElementById('ipp-result'), '/bridge-domains', body, dryRun, loadIPPrefixesTab);
}

async function saveInnerWanPort() {
  const out = document.getElementById('ipp-inner-result');
  try {
    await routerApi('PUT', routerPath, { inner_wan_port: document.getElementById('ipp-inner-wan').value.trim() });
    out.textContent = 'Saved';
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
  }
}

// ---- Prefix lists ----

let routerPrefixList = null;

async function loadPrefixListsTab() {
  const box = document.getElementById('plist-names');
  const names = await routerGet(box, routerPath + '/prefix-lists', []);
  if (!names) return;
  box.innerHTML = names.length === 0 ? '<span class="text-muted">No prefix lists</span>'
    : names.map((n) => `<button type="button" class="btn btn-secondary btn-sm" data-list="${escapeHtml(n)}">${escapeHtml(n)}</button>`).join('');
  if (routerPrefixList && names.includes(routerPrefixList)) await openPrefixList(routerPrefixList);
}

async function openPrefixList(name) {
  routerPrefixList = name;
  document.getElementById('plist-title').textContent = name;
  document.getElementById('plist-detail').style.display = '';
  document.querySelector('#plist-entries tbody').innerHTML = '<tr><td colspan="2">Loading...</td></tr>';
  await loadTable('#plist-entries tbody', 2, `${routerPath}/prefix-lists/${encodeURIComponent(name)}`, 'No entries',
    (e) => `<tr data-prefix="${escapeHtml(e.prefix)}"><td class="mono">${escapeHtml(e.prefix)}</td>
      <td><button class="btn btn-danger btn-sm" data-remove="${escapeHtml(e.prefix)}"><i class="fa-solid fa-trash"></i></button></td></tr>`,
    (res) => (res || {}).entries || []);
}

async function prefixEntryChange(run) {
  const out = document.getElementById('plist-result');
  out.textContent = 'Working...';
  try {
    const res = (await run()) || {};
    out.textContent = `${res.status || 'done'}${res.output ? '\n' + res.output : ''}`;
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
  }
  await openPrefixList(routerPrefixList);
}

function prefixEntryAdd() {
  const prefix = document.getElementById('plist-prefix').value.trim();
  if (!prefix) return;
  const originate = document.getElementById('plist-originate').checked;
  prefixEntryChange(() => routerApi('POST', routerPath + '/prefix-entry',
    { list: routerPrefixList, prefix, minutes: 5, originate }));
}

function prefixEntryRemove(prefix) {
  const originate = document.getElementById('plist-originate').checked ? 'true' : 'false';
  prefixEntryChange(() => routerApi('DELETE',
    `${routerPath}/prefix-entry?${routerMinutesQuery({ list: routerPrefixList, prefix, originate })}`));
}

// The router's own lists, which each router keeps for itself.
function prefixListShareable(name) {
  const upper = String(name).toUpperCase();
  return !['CORV', 'CORV6', 'BOGON-LIST'].includes(upper) && !upper.startsWith('AS-');
}

async function prefixListShare() {
  const list = routerPrefixList;
  if (!prefixListShareable(list)) {
    alert(`${list} is kept per router and cannot become a shared list.`);
    return;
  }
  const name = prompt('Shared list name', list);
  if (name === null || name.trim() === '') return;
  const attachAll = confirm('Attach the shared list to all onboarded routers?');
  try {
    await routerApi('POST', '/shared-lists-import', { router_id: routerID, list, name: name.trim(), attach_all: attachAll });
    window.location.href = '/shared-lists';
  } catch (err) {
    alertFailed(err);
  }
}

// ---- Routes ----

async function loadRoutesTab() {
  await loadTable('#routes-table tbody', 6, routerPath + '/routes', 'No routing tables',
    (t) => `<tr>${routerCells([t.table, formatCount(t.destinations), formatCount(t.routes),
      formatCount(t.active_routes), formatCount(t.holddown), formatCount(t.hidden)])}</tr>`);
}

async function routeLookup() {
  const prefix = document.getElementById('lookup-prefix').value.trim();
  if (!prefix) return;
  const out = document.getElementById('lookup-output');
  out.textContent = 'Looking up...';
  try {
    const res = (await routerApi('GET', `${routerPath}/route-lookup?prefix=${encodeURIComponent(prefix)}`)) || {};
    out.textContent = res.output || '';
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
  }
}

// ---- History ----

async function loadHistoryTab() {
  await loadTable('#history-table tbody', 6, routerPath + '/config-versions', 'No stored versions yet',
    (v) => `<tr>${routerCells([v.timestamp ? new Date(v.timestamp).toLocaleString() : '-', v.source, v.user,
      v.comment, `${((Number(v.size) || 0) / 1024).toFixed(1)} KiB`, String(v.hash || '').slice(0, 12)])}</tr>`);
}

async function historyBackup() {
  try {
    await routerApi('POST', routerPath + '/config-backup');
  } catch (err) {
    alertFailed(err);
  }
  await loadHistoryTab();
}

async function rollbackCompare() {
  const out = document.getElementById('rollback-output');
  out.textContent = 'Comparing...';
  try {
    const res = (await routerApi('GET', `${routerPath}/rollback-compare?id=${document.getElementById('rollback-id').value}`)) || {};
    out.textContent = res.diff !== undefined ? res.diff : (res.output || '');
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
  }
}

async function rollbackGo() {
  const id = Number(document.getElementById('rollback-id').value);
  if (!confirm(`Roll the router back to rollback ${id}? This commits at once.`)) return;
  const out = document.getElementById('rollback-output');
  try {
    const res = (await routerApi('POST', routerPath + '/rollback', { rollback_id: id })) || {};
    out.textContent = `${res.status || 'done'}${res.output ? '\n' + res.output : ''}`;
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
  }
  await loadHistoryTab();
}

// ---- Config and CLI ----

// Only the newest of overlapping requests is shown.
let routerConfigSeq = 0;

async function loadConfigTab() {
  const seq = ++routerConfigSeq;
  const out = document.getElementById('config-text');
  out.textContent = 'Loading...';
  const q = new URLSearchParams({ section: document.getElementById('config-section').value,
    format: document.getElementById('config-format').value });
  try {
    const res = (await routerApi('GET', `${routerPath}/config?${q}`)) || {};
    if (seq === routerConfigSeq) out.textContent = res.config || '';
  } catch (err) {
    if (seq === routerConfigSeq) out.textContent = 'Failed: ' + err.message;
  }
}

async function runCommand(command) {
  const text = String(command || '').trim();
  if (!text) return;
  document.getElementById('cli-command').value = text;
  const out = document.getElementById('cli-output');
  out.textContent = 'Running...';
  try {
    const res = (await routerApi('POST', routerPath + '/command', { command: text })) || {};
    out.textContent = res.output || '';
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
  }
}

// ---- Tabs and start-up ----

const routerTabLoaders = {
  health: loadHealthTab,
  interfaces: loadInterfacesTab,
  bgp: loadBgpTab,
  backbone: loadBackboneTab,
  'ip-prefixes': loadIPPrefixesTab,
  'prefix-lists': loadPrefixListsTab,
  routes: loadRoutesTab,
  history: loadHistoryTab,
  config: loadConfigTab,
  cli: () => {},
};
let routerTab = null;

function showRouterTab(name) {
  routerTab = name;
  document.querySelectorAll('#router-tabs .tab-btn').forEach((b) => b.classList.toggle('active', b.dataset.tab === name));
  document.querySelectorAll('.tab-panel').forEach((p) => { p.style.display = p.id === 'tab-' + name ? '' : 'none'; });
  routerTabLoaders[name]();
}

async function refreshRouterPage() {
  if (await loadRouterInfo()) showRouterTab(routerTab || 'health');
}

document.getElementById('router-tabs').addEventListener('click', (ev) => {
  const b = ev.target.closest('.tab-btn');
  if (b) showRouterTab(b.dataset.tab);
});
document.querySelector('#interfaces-table tbody').addEventListener('click', (ev) => {
  const b = ev.target.closest('button[data-manage]');
  if (b) manageInterface(routerInterfaces[Number(b.dataset.manage)]);
});
document.getElementById('iface-ip-add').addEventListener('click', ifaceAddAddress);
document.getElementById('iface-ip-remove').addEventListener('click', ifaceRemoveAddress);
document.getElementById('iface-desc-set').addEventListener('click', ifaceSetDescription);
document.getElementById('iface-confirm').addEventListener('click', ifaceConfirm);
document.getElementById('plist-names').addEventListener('click', (ev) => {
  const b = ev.target.closest('button[data-list]');
  if (b) openPrefixList(b.dataset.list);
});
document.querySelector('#plist-entries tbody').addEventListener('click', (ev) => {
  const b = ev.target.closest('button[data-remove]');
  if (b) prefixEntryRemove(b.dataset.remove);
});
document.getElementById('bgp-adopt').addEventListener('click', bgpAdopt);
document.getElementById('bgp-preview').addEventListener('click', bgpPreview);
document.getElementById('bgp-apply').addEventListener('click', bgpApply);
document.getElementById('bgp-baseline').addEventListener('click', () => {
  document.getElementById('baseline-output').textContent = '';
  document.getElementById('baseline-apply').disabled = true;
  consoleModal.open('baseline-modal');
});
document.getElementById('baseline-preview').addEventListener('click', baselinePreview);
document.getElementById('baseline-apply').addEventListener('click', baselineApply);
document.getElementById('bgp-templates').addEventListener('click', () => {
  document.getElementById('templates-result').textContent = '';
  consoleModal.open('templates-modal');
  loadBgpTemplates();
});
document.getElementById('template-form').addEventListener('submit', saveBgpTemplate);
document.querySelector('#templates-table tbody').addEventListener('click', (ev) => {
  const b = ev.target.closest('button[data-template-delete]');
  if (b) deleteBgpTemplate(b.dataset.templateDelete);
});
document.getElementById('bgp-add').addEventListener('click', () => openPeerDialog('upstream', null));
document.getElementById('peer-kind').addEventListener('change', (ev) => peerDialogKind(ev.target.value));
document.getElementById('peer-form').addEventListener('submit', savePeerDialog);
document.getElementById('bgp-intent').addEventListener('click', (ev) => {
  const edit = ev.target.closest('button[data-intent-edit]');
  const del = ev.target.closest('button[data-intent-delete]');
  const [kind, id] = ((edit || del) ? (edit ? edit.dataset.intentEdit : del.dataset.intentDelete) : ':').split(/:(.*)/s);
  if (edit) openPeerDialog(kind, intentRecord(kind, id));
  else if (del) deleteIntentNeighbour(kind, id);
});
document.getElementById('ipp-inner-save').addEventListener('click', saveInnerWanPort);
routerFormRunner('bb-configure-form', backboneConfigure);
routerFormRunner('bb-ibgp-form', backboneIBGP);
routerFormRunner('ipp-announce-form', ipPrefixAnnounce);
routerFormRunner('ipp-domain-form', bridgeDomainCreate);
document.querySelector('#bb-ibgp tbody').addEventListener('click', (ev) => {
  const b = ev.target.closest('button[data-ibgp-remove]');
  if (b) backboneIBGPRemoveRow(b);
});
document.querySelector('#ipp-announced tbody').addEventListener('click', (ev) => {
  const b = ev.target.closest('button[data-withdraw]');
  if (b) ipPrefixWithdraw(b.dataset.withdraw);
});
document.getElementById('plist-add').addEventListener('click', prefixEntryAdd);
document.getElementById('plist-share').addEventListener('click', prefixListShare);
document.getElementById('lookup-go').addEventListener('click', routeLookup);
document.getElementById('history-backup').addEventListener('click', historyBackup);
document.getElementById('rollback-compare').addEventListener('click', rollbackCompare);
document.getElementById('rollback-go').addEventListener('click', rollbackGo);
document.getElementById('config-load').addEventListener('click', loadConfigTab);
document.getElementById('config-section').addEventListener('change', loadConfigTab);
document.getElementById('config-format').addEventListener('change', loadConfigTab);
document.getElementById('cli-quick').addEventListener('click', (ev) => {
  const b = ev.target.closest('button[data-command]');
  if (b) runCommand(b.dataset.command);
});
document.getElementById('cli-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  runCommand(document.getElementById('cli-command').value);
});
document.getElementById('btn-refresh').addEventListener('click', refreshRouterPage);
document.getElementById('btn-reonboard').addEventListener('click', () => routerTestConnection(routerID));
document.getElementById('btn-reinstall').addEventListener('click', () => routerOpenInstall(routerID));
routerKeysAfterChange = loadRouterInfo;
refreshRouterPage();
