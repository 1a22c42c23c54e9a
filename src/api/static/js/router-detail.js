// The page of one router: the header's buttons, the information grid and the
// tabs, each loaded when it is opened. Everything the router or the inventory
// says goes into the page as text.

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
const routerCells = (values) => values.map((v) => `<td>${escapeHtml(v === undefined || v === null ? '' : v)}</td>`).join('');
const routerMinutesQuery = (params) => new URLSearchParams({ ...params, minutes: '5' }).toString();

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
  let h;
  try {
    h = (await routerApi('GET', routerPath + '/health')) || {};
  } catch (err) {
    routerFail(body, err);
    return;
  }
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
  const body = document.querySelector('#interfaces-table tbody');
  try {
    routerInterfaces = (await routerApi('GET', routerPath + '/interfaces')) || [];
  } catch (err) {
    body.innerHTML = `<tr><td colspan="7" class="alert alert-danger">${escapeHtml(err.message)}</td></tr>`;
    return;
  }
  body.innerHTML = routerInterfaces.length === 0 ? '<tr><td colspan="7" class="empty-row">No interfaces</td></tr>'
    : routerInterfaces.map((i, n) => `<tr data-iface="${escapeHtml(i.name)}">${routerCells([i.name, i.description,
      i.admin_status, i.oper_status, (i.ipv4_addresses || []).join(', '), (i.ipv6_addresses || []).join(', ')])}
      <td><button class="btn btn-secondary btn-sm" data-manage="${n}"><i class="fa-solid fa-sliders"></i> Manage</button></td></tr>`).join('');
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

async function loadBgpIntent() {
  const box = document.getElementById('bgp-intent');
  let intent = null;
  try {
    intent = await routerApi('GET', routerPath + '/bgp-intent');
  } catch (err) {
    if (err.status === 404) {
      box.innerHTML = '<span class="text-muted">No BGP intent yet: adopt the live neighbours or add an upstream.</span>';
    } else {
      routerFail(box, err);
    }
    return;
  }
  const i = intent || {};
  const ups = i.upstreams || [];
  const peers = i.peers || [];
  const row = (kind, x) => `<tr>${routerCells([kind, x.name, x.peer_asn, [x.neighbor_v4, x.neighbor_v6].filter(Boolean).join(', ')])}</tr>`;
  box.innerHTML = `<div class="text-muted" id="bgp-intent-summary">Local AS ${escapeHtml(i.local_asn || '-')} &middot; ${ups.length} upstreams &middot; ${peers.length} peers</div>
    <div class="table-wrapper"><table id="bgp-intent-table"><thead><tr><th>Kind</th><th>Name</th><th>AS</th><th>Neighbours</th></tr></thead>
    <tbody>${ups.map((u) => row('upstream', u)).join('')}${peers.map((p) => row('peer', p)).join('')}</tbody></table></div>`;
}

async function loadBgpSessions() {
  const body = document.querySelector('#bgp-sessions tbody');
  let rows;
  try {
    rows = (await routerApi('GET', routerPath + '/bgp')) || [];
  } catch (err) {
    body.innerHTML = `<tr><td colspan="7" class="alert alert-danger">${escapeHtml(err.message)}</td></tr>`;
    return;
  }
  body.innerHTML = rows.length === 0 ? '<tr><td colspan="7" class="empty-row">No sessions</td></tr>'
    : rows.map((n) => `<tr data-peer="${escapeHtml(n.peer_address)}">${routerCells([n.peer_address, n.peer_asn,
      n.description || n.group, n.state, n.received_prefixes, n.accepted_prefixes, n.uptime])}</tr>`).join('');
}

async function loadBgpTab() {
  await Promise.all([loadBgpIntent(), loadBgpSessions()]);
}

async function bgpAction(run) {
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

async function bgpAddUpstream(ev) {
  ev.preventDefault();
  const body = {
    name: document.getElementById('ups-name').value.trim(),
    policy_name: document.getElementById('ups-policy').value.trim(),
    peer_asn: Number(document.getElementById('ups-asn').value.trim()) || 0,
    neighbor_v4: document.getElementById('ups-v4').value.trim(),
    neighbor_v6: document.getElementById('ups-v6').value.trim(),
  };
  body.enabled_v4 = body.neighbor_v4 !== '';
  body.enabled_v6 = body.neighbor_v6 !== '';
  await bgpAction(async () => {
    await routerApi('POST', routerPath + '/bgp-intent/upstreams', body);
    document.getElementById('bgp-upstream-form').reset();
    return `Upstream ${body.name} added to the intent; preview and apply to send it to the router.`;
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
  await bgpAction(async () => bgpPreviewText((await routerApi('GET', routerPath + '/bgp-sync/preview')) || {}));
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

async function baselinePreview() {
  const out = document.getElementById('baseline-output');
  out.textContent = 'Reading the router...';
  const q = new URLSearchParams({ corv: document.getElementById('baseline-corv').value,
    corv6: document.getElementById('baseline-corv6').value });
  try {
    const res = (await routerApi('GET', `${routerPath}/baseline-preview?${q}`)) || {};
    out.textContent = res.empty ? 'The router already has the full baseline.'
      : `${(res.commands || []).join('\n')}${res.note ? '\n\n' + res.note : ''}`;
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
  }
}

async function loadBgpTemplates() {
  const body = document.querySelector('#templates-table tbody');
  let list;
  try {
    list = (await routerApi('GET', '/bgp-templates')) || [];
  } catch (err) {
    body.innerHTML = `<tr><td colspan="4" class="alert alert-danger">${escapeHtml(err.message)}</td></tr>`;
    return;
  }
  body.innerHTML = list.length === 0 ? '<tr><td colspan="4" class="empty-row">No templates</td></tr>'
    : list.map((tpl) => `<tr data-template="${escapeHtml(tpl.name)}">${routerCells([tpl.name, tpl.role, tpl.description])}
      <td><button class="btn btn-danger btn-sm" data-template-delete="${escapeHtml(tpl.name)}"><i class="fa-solid fa-trash"></i></button></td></tr>`).join('');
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
  let b;
  try {
    b = (await routerApi('GET', routerPath + '/backbone')) || {};
  } catch (err) {
    routerFail(error, err);
    return;
  }
  error.innerHTML = '';
  routerSet('bb-loopback', b.loopback_ip);
  routerSet('bb-net', b.net ? `${b.net}${b.net_ok ? '' : ' (differs from the expected NET)'}` : '');
  routerSet('bb-expected', b.expected_net);
  const adj = b.adjacencies || [];
  document.querySelector('#bb-adjacencies tbody').innerHTML = adj.length === 0
    ? '<tr><td colspan="4" class="empty-row">No adjacencies</td></tr>'
    : adj.map((a) => `<tr>${routerCells([a.interface, a.system, a.level, a.state])}</tr>`).join('');
  const ibgp = b.ibgp || [];
  document.querySelector('#bb-ibgp tbody').innerHTML = ibgp.length === 0
    ? '<tr><td colspan="5" class="empty-row">No backbone iBGP neighbours</td></tr>'
    : ibgp.map((n) => {
      const live = n.live || {};
      return `<tr data-neighbor="${escapeHtml(n.neighbor)}">${routerCells([n.group, n.neighbor, live.state || 'not in summary',
        live.received, live.uptime])}</tr>`;
    }).join('');
}

// ---- IP prefixes ----

const routerJoin = (rows, key) => (Array.isArray(rows) ? rows.map((r) => r[key]).join(', ') : '');

async function loadIPPrefixesTab() {
  const announced = document.querySelector('#ipp-announced tbody');
  let v;
  try {
    v = (await routerApi('GET', routerPath + '/ip-prefixes')) || {};
  } catch (err) {
    announced.innerHTML = `<tr><td colspan="4" class="alert alert-danger">${escapeHtml(err.message)}</td></tr>`;
    return;
  }
  const rows = [];
  for (const [list, entries] of Object.entries(v.announced || {})) {
    for (const e of entries || []) {
      rows.push(`<tr>${routerCells([list, e.prefix, e.originated ? (e.origin_type || 'yes') : 'no', routerJoin(e.gateways, 'address')])}</tr>`);
    }
  }
  announced.innerHTML = rows.length ? rows.join('') : '<tr><td colspan="4" class="empty-row">No announced prefixes</td></tr>';
  const domains = v.bridge_domains || [];
  document.querySelector('#ipp-domains tbody').innerHTML = domains.length === 0
    ? '<tr><td colspan="5" class="empty-row">No bridge domains</td></tr>'
    : domains.map((d) => `<tr data-domain="${escapeHtml(d.name)}">${routerCells([d.name, d.vlan_id, d.routing_interface,
      d.description, routerJoin(d.gateways, 'address')])}</tr>`).join('');
  const trunks = v.trunk_ports || [];
  document.querySelector('#ipp-trunks tbody').innerHTML = trunks.length === 0
    ? '<tr><td colspan="3" class="empty-row">No bridge ports</td></tr>'
    : trunks.map((p) => `<tr>${routerCells([p.interface, p.mode, (p.vlan_ids || []).join(', ')])}</tr>`).join('');
  document.getElementById('ipp-inner-wan').value = v.inner_wan_port || '';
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
  let names;
  try {
    names = (await routerApi('GET', routerPath + '/prefix-lists')) || [];
  } catch (err) {
    routerFail(box, err);
    return;
  }
  box.innerHTML = names.length === 0 ? '<span class="text-muted">No prefix lists</span>'
    : names.map((n) => `<button type="button" class="btn btn-secondary btn-sm" data-list="${escapeHtml(n)}">${escapeHtml(n)}</button>`).join('');
  if (routerPrefixList && names.includes(routerPrefixList)) await openPrefixList(routerPrefixList);
}

async function openPrefixList(name) {
  routerPrefixList = name;
  document.getElementById('plist-title').textContent = name;
  document.getElementById('plist-detail').style.display = '';
  const body = document.querySelector('#plist-entries tbody');
  body.innerHTML = '<tr><td colspan="2">Loading...</td></tr>';
  let res;
  try {
    res = (await routerApi('GET', `${routerPath}/prefix-lists/${encodeURIComponent(name)}`)) || {};
  } catch (err) {
    body.innerHTML = `<tr><td colspan="2" class="alert alert-danger">${escapeHtml(err.message)}</td></tr>`;
    return;
  }
  const entries = res.entries || [];
  body.innerHTML = entries.length === 0 ? '<tr><td colspan="2" class="empty-row">No entries</td></tr>'
    : entries.map((e) => `<tr data-prefix="${escapeHtml(e.prefix)}"><td class="mono">${escapeHtml(e.prefix)}</td>
      <td><button class="btn btn-danger btn-sm" data-remove="${escapeHtml(e.prefix)}"><i class="fa-solid fa-trash"></i></button></td></tr>`).join('');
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
  const body = document.querySelector('#routes-table tbody');
  let tables;
  try {
    tables = (await routerApi('GET', routerPath + '/routes')) || [];
  } catch (err) {
    body.innerHTML = `<tr><td colspan="6" class="alert alert-danger">${escapeHtml(err.message)}</td></tr>`;
    return;
  }
  body.innerHTML = tables.length === 0 ? '<tr><td colspan="6" class="empty-row">No routing tables</td></tr>'
    : tables.map((t) => `<tr>${routerCells([t.table, formatCount(t.destinations), formatCount(t.routes),
      formatCount(t.active_routes), formatCount(t.holddown), formatCount(t.hidden)])}</tr>`).join('');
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
  const body = document.querySelector('#history-table tbody');
  let versions;
  try {
    versions = (await routerApi('GET', routerPath + '/config-versions')) || [];
  } catch (err) {
    body.innerHTML = `<tr><td colspan="6" class="alert alert-danger">${escapeHtml(err.message)}</td></tr>`;
    return;
  }
  body.innerHTML = versions.length === 0 ? '<tr><td colspan="6" class="empty-row">No stored versions yet</td></tr>'
    : versions.map((v) => `<tr>${routerCells([v.timestamp ? new Date(v.timestamp).toLocaleString() : '-', v.source, v.user,
      v.comment, `${((Number(v.size) || 0) / 1024).toFixed(1)} KiB`, String(v.hash || '').slice(0, 12)])}</tr>`).join('');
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
  consoleModal.open('baseline-modal');
});
document.getElementById('baseline-preview').addEventListener('click', baselinePreview);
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
document.getElementById('bgp-upstream-form').addEventListener('submit', bgpAddUpstream);
document.getElementById('ipp-inner-save').addEventListener('click', saveInnerWanPort);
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
