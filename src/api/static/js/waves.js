// The backbone waves page: figures, the topology drawing, the address pools
// and one card per wave with its checks, previews, turn-ups and lifecycle.

let waveRecords = [];
let waveEditing = '';  // the code being edited; empty: a new wave

const WAVE_END_FIELDS = [
  ['pop', 'POP'], ['router', 'Router host'], ['interface', 'Interface'], ['address', 'Address (/31)'],
  ['backboneIp', 'Backbone loopback'], ['switch', 'Switch'], ['switchPort', 'Switch port (carrier)'],
  ['routerPort', 'Switch port (router)'], ['vlanId', 'Hand-off VLAN'],
];
const WAVE_HEALTH_COLOURS = { up: '#22c55e', degraded: '#eab308', down: '#ef4444', zombie: '#a855f7', unknown: '#9ca3af' };
// Moves the page offers from each status.
const WAVE_MOVES = {
  planned: [['turning_up', 'Start turn-up']],
  turning_up: [['live', 'Mark live'], ['planned', 'Back to planned']],
  live: [['decommissioned', 'Decommission']],
  decommissioned: [['planned', 'Back to planned']],
};
const WAVE_ZERO_TIME = '0001-01-01T00:00:00Z';

function waveInt(value, fallback) {
  const n = parseInt(String(value).trim(), 10);
  return Number.isNaN(n) ? fallback : n;
}

function waveFigures(records) {
  const count = (pred) => records.filter(pred).length;
  document.getElementById('wave-stat-total').textContent = String(records.length);
  document.getElementById('wave-stat-up').textContent = String(count((r) => (r.health || {}).state === 'up'));
  document.getElementById('wave-stat-down').textContent =
    String(count((r) => ['down', 'degraded'].includes((r.health || {}).state)));
  const total = records.reduce((sum, r) => sum + (Number((r.wave || {}).capacityGbps) || 0), 0);
  document.getElementById('wave-stat-capacity').textContent = `${total}G`;
}

// Built with DOM calls: every text goes in as text, never as markup.
function waveTopology(records) {
  const svg = document.getElementById('wave-topology');
  const ns = 'http://www.w3.org/2000/svg';
  svg.replaceChildren();
  const pops = [...new Set(records.flatMap((r) => [(r.wave.local || {}).pop, (r.wave.remote || {}).pop]))]
    .filter((p) => p !== undefined && p !== '').map(String).sort();
  const place = {};
  pops.forEach((p, i) => {
    const a = (2 * Math.PI * i) / pops.length - Math.PI / 2;
    place[p] = { x: 300 + 240 * Math.cos(a), y: 160 + 120 * Math.sin(a) };
  });
  const el = (name, attrs, text) => {
    const n = document.createElementNS(ns, name);
    for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, String(v));
    if (text !== undefined) n.textContent = text;
    svg.appendChild(n);
    return n;
  };
  for (const r of records) {
    const a = place[String((r.wave.local || {}).pop)];
    const b = place[String((r.wave.remote || {}).pop)];
    if (!a || !b) continue;
    const state = (r.health || {}).state || 'unknown';
    const width = Math.min(7, Math.max(2, (Number(r.wave.capacityGbps) || 0) / 20));
    const line = el('line', { x1: a.x, y1: a.y, x2: b.x, y2: b.y, stroke: WAVE_HEALTH_COLOURS[state] || WAVE_HEALTH_COLOURS.unknown,
      'stroke-width': width, class: 'wave-line', 'data-wave': r.wave.code, 'data-state': state });
    if (r.wave.status !== 'live') line.setAttribute('stroke-dasharray', '8 6');
    el('text', { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 - 6, 'text-anchor': 'middle', class: 'wave-capacity', fill: 'currentColor' },
      `${r.wave.capacityGbps}G`);
  }
  for (const p of pops) {
    el('circle', { cx: place[p].x, cy: place[p].y, r: 18, class: 'wave-pop', fill: '#1f2937', stroke: '#60a5fa' });
    el('text', { x: place[p].x, y: place[p].y + 4, 'text-anchor': 'middle', class: 'wave-pop-label', fill: '#e5e7eb' }, p);
  }
}

async function waveLoadIpam() {
  const summary = document.getElementById('wave-ipam-summary');
  let v;
  try {
    v = (await API.get('/wave-ipam')) || {};
  } catch (err) {
    summary.textContent = 'Failed: ' + err.message;
    return;
  }
  const pools = v.pools || {};
  const ptp = Array.isArray(v.ptp) ? v.ptp : [];
  const los = Array.isArray(v.loopbacks) ? v.loopbacks : [];
  const next = v.next_ptp ? `next pair ${v.next_ptp.local} / ${v.next_ptp.remote}` : `next pair: ${v.next_ptp_error || '-'}`;
  summary.textContent = `Point-to-point pool ${pools.ptp_pool || '-'}, loopback pool ${pools.loopback_pool || '-'}; ` +
    `${ptp.length} /31 allocated, ${los.length} loopbacks; ${next}`;
  document.getElementById('wave-ipam-ptp').value = pools.ptp_pool || '';
  document.getElementById('wave-ipam-loopback').value = pools.loopback_pool || '';
  const rows = (list, key) => list.map((r) => `<tr><td class="mono">${escapeHtml(r[key])}</td><td>${escapeHtml(r.owner)}</td></tr>`).join('');
  document.querySelector('#wave-ipam-ptp-table tbody').innerHTML = rows(ptp, 'subnet');
  document.querySelector('#wave-ipam-lo-table tbody').innerHTML = rows(los, 'ip');
}

async function waveSavePools(ev) {
  ev.preventDefault();
  try {
    await API.put('/wave-ipam', {
      ptp_pool: document.getElementById('wave-ipam-ptp').value.trim(),
      loopback_pool: document.getElementById('wave-ipam-loopback').value.trim(),
    });
    showToast('Wave pools saved', 'success');
  } catch (err) {
    alertFailed(err);
  }
  waveLoadIpam();
}

function waveHealthBadge(h) {
  const state = h.state || 'unknown';
  let extra = '';
  if (state === 'up') extra = h.ibgp_up ? ' (iBGP up)' : ' (iBGP down)';
  if (state === 'degraded') extra = h.isis_up ? ' (IS-IS up)' : ' (IS-IS down)';
  return `<span class="badge wave-health wave-health-${escapeHtml(state)}">${escapeHtml(state + extra)}</span>`;
}

function waveEndHtml(label, e) {
  const sw = e.switch ? `<div>Switch ${escapeHtml(e.switch)} carrier port ${escapeHtml(e.switchPort)} router port ` +
    `${escapeHtml(e.routerPort)} VLAN ${escapeHtml(e.vlanId || '-')}</div>` : '';
  return `<div class="wave-end"><strong>${label} ${escapeHtml(e.pop)}</strong>` +
    `<div>Router ${escapeHtml(e.router)} ${escapeHtml(e.interface)}</div>` +
    `<div class="mono">${escapeHtml(e.address)} &middot; lo ${escapeHtml(e.backboneIp)}</div>${sw}</div>`;
}

function waveDeployLogHtml(log) {
  if (!Array.isArray(log) || log.length === 0) return '';
  const last = log[log.length - 1];
  const rows = log.slice(-15).map((e) => `<tr><td>${escapeHtml(e.time)}</td><td>${escapeHtml(e.actor)}</td>` +
    `<td>${escapeHtml(e.pop)}</td><td>${escapeHtml(e.stage)}</td><td>${e.ok ? 'ok' : 'failed'}</td>` +
    `<td>${escapeHtml(e.message)}</td></tr>`).join('');
  return `<details class="wave-deploy-log"><summary>${log.length} deploy reports, last: ${escapeHtml(last.stage)}</summary>` +
    `<table><tbody>${rows}</tbody></table></details>`;
}

function waveCard(r, index) {
  const w = r.wave || {};
  const h = r.health || {};
  const live = w.status === 'live';
  const btn = (action, label, extra = '') =>
    `<button class="btn btn-secondary btn-sm" data-wave-action="${action}" data-index="${index}"${extra}>${label}</button>`;
  const ends = [['local', w.local || {}], ['remote', w.remote || {}]];
  const buttons = [btn('check', 'Health check'), btn('junos', 'Junos preview')];
  if (!live) for (const [side, e] of ends) buttons.push(btn('turnup', `Turn up ${escapeHtml(e.pop)}`, ` data-side="${side}"`));
  if (ends.some(([, e]) => e.switch)) buttons.push(btn('switch-junos', 'Switch preview'));
  if (!live) for (const [side, e] of ends) {
    if (e.switch) buttons.push(btn('switch-turnup', `Push switch ${escapeHtml(e.pop)}`, ` data-side="${side}"`));
  }
  buttons.push(btn('edit', 'Edit'));
  for (const [to, label] of WAVE_MOVES[w.status] || []) buttons.push(btn('status', label, ` data-to="${to}"`));
  if (w.status === 'decommissioned') buttons.push(btn('delete', 'Delete'));
  const checked = h.checked_at && h.checked_at !== WAVE_ZERO_TIME
    ? `Checked ${escapeHtml(h.checked_at)}${h.checked_via ? ' via ' + escapeHtml(h.checked_via) : ''}` : 'Never checked';
  const extra = [['Provider', w.provider], ['Circuit', w.circuitId], ['Notes', w.notes]]
    .filter(([, v]) => v).map(([k, v]) => `<div>${k}: ${escapeHtml(v)}</div>`).join('');
  return `<div class="card wave-card" data-wave="${escapeHtml(w.code)}">` +
    `<div class="card-header"><div><h3>${escapeHtml(w.name)} <span class="text-muted mono">${escapeHtml(w.code)}</span></h3>` +
    `<div class="text-muted">${escapeHtml(w.capacityGbps)}G &middot; ${escapeHtml(w.mplsMode)} &middot; metric ${escapeHtml(w.isisMetric)}</div></div>` +
    `<div><span class="badge wave-status">${escapeHtml(w.status)}</span> ${waveHealthBadge(h)}</div></div>` +
    `<div class="wave-ends">${ends.map(([side, e]) => waveEndHtml(side === 'local' ? 'A' : 'Z', e)).join('')}</div>` +
    `<div class="text-muted">${checked}${h.error ? ' &middot; ' + escapeHtml(h.error) : ''}</div>${extra}` +
    `${waveDeployLogHtml(r.deploy_log)}<div class="wave-actions">${buttons.join(' ')}</div></div>`;
}

async function loadWaves() {
  let list;
  try {
    list = await API.get('/waves');
  } catch (err) {
    document.getElementById('wave-cards').textContent = 'Failed: ' + err.message;
    return;
  }
  waveRecords = (Array.isArray(list) ? list : []).filter((r) => r && r.wave);
  waveFigures(waveRecords);
  waveTopology(waveRecords);
  const out = document.getElementById('wave-cards');
  out.innerHTML = waveRecords.length === 0 ? '<div class="card text-muted">No waves are registered.</div>'
    : waveRecords.map(waveCard).join('');
  waveLoadIpam();
}

function waveShowOutput(text) {
  const out = document.getElementById('wave-output');
  out.style.display = '';
  out.textContent = text;
}

async function waveAction(action, r, data) {
  const code = encodeURIComponent(r.wave.code);
  const end = data.side ? (r.wave[data.side] || {}).pop : '';
  try {
    if (action === 'edit') return waveOpenForm(r);
    if (action === 'check') {
      waveShowOutput(JSON.stringify(await API.post(`/waves/${code}/check`), null, 2));
    } else if (action === 'junos' || action === 'switch-junos') {
      waveShowOutput(JSON.stringify(await API.get(`/waves/${code}/${action}`), null, 2));
    } else if (action === 'turnup' || action === 'switch-turnup') {
      if (!confirm(`Push the ${action === 'turnup' ? 'router' : 'switch'} configuration of wave ${r.wave.name} to ${end}? ` +
        'It is committed with a 10 minute confirmation window and confirmed automatically.')) return;
      waveShowOutput(JSON.stringify(await API.post(`/waves/${code}/${action}`,
        { pop: end, minutes: 10, auto_confirm: true }), null, 2));
    } else if (action === 'status') {
      const to = data.to;
      if (to === 'live' && !confirm(`Mark ${r.wave.code} live? Its loopbacks move the edges' next hops.`)) return;
      if (to === 'decommissioned' && !confirm(`Decommission ${r.wave.code}?`)) return;
      await API.post(`/waves/${code}/status`, { status: to });
    } else if (action === 'delete') {
      if (!confirm(`Delete ${r.wave.code}? Its addresses are freed.`)) return;
      await API.del(`/waves/${code}`);
    }
  } catch (err) {
    alertFailed(err);
  }
  loadWaves();
}

function waveBuildEndFields() {
  for (const side of ['local', 'remote']) {
    const box = document.getElementById(`wave-end-${side}`);
    for (const [key, label] of WAVE_END_FIELDS) {
      const div = document.createElement('div');
      div.className = 'form-group';
      const l = document.createElement('label');
      l.htmlFor = `wave-${side}-${key}`;
      l.textContent = label;
      const input = document.createElement('input');
      input.id = `wave-${side}-${key}`;
      if (key === 'pop') input.required = true;
      div.append(l, input);
      box.appendChild(div);
    }
  }
}

function waveOpenForm(r) {
  const w = (r && r.wave) || {};
  waveEditing = w.code || '';
  document.getElementById('wave-form').reset();
  document.getElementById('wave-form-title').textContent = waveEditing ? `Edit wave ${waveEditing}` : 'Add wave';
  const code = document.getElementById('wave-code');
  code.value = w.code || '';
  code.readOnly = waveEditing !== '';
  const set = (id, v, fallback = '') => { document.getElementById(id).value = v === undefined || v === null ? fallback : v; };
  set('wave-name', w.name);
  set('wave-status', w.status, 'planned');
  set('wave-capacity', w.capacityGbps, 100);
  set('wave-metric', w.isisMetric, 10);
  set('wave-mpls', w.mplsMode, 'ldp');
  set('wave-provider', w.provider);
  set('wave-circuit', w.circuitId);
  set('wave-notes', w.notes);
  for (const side of ['local', 'remote']) {
    for (const [key] of WAVE_END_FIELDS) set(`wave-${side}-${key}`, ((w[side] || {})[key]) || '');
  }
  consoleModal.open('wave-modal');
}

function waveFormBody() {
  const val = (id) => document.getElementById(id).value.trim();
  const body = {
    code: val('wave-code'), name: val('wave-name'), status: val('wave-status'),
    capacityGbps: waveInt(val('wave-capacity'), 0), isisMetric: waveInt(val('wave-metric'), 0),
    mplsMode: val('wave-mpls'), provider: val('wave-provider'), circuitId: val('wave-circuit'), notes: val('wave-notes'),
  };
  for (const side of ['local', 'remote']) {
    const end = {};
    for (const [key] of WAVE_END_FIELDS) end[key] = val(`wave-${side}-${key}`);
    end.vlanId = Math.max(0, waveInt(end.vlanId, 0));
    body[side] = end;
  }
  return body;
}

async function waveSave(ev) {
  ev.preventDefault();
  const body = waveFormBody();
  let res;
  try {
    res = waveEditing ? await API.put(`/waves/${encodeURIComponent(waveEditing)}`, body) : await API.post('/waves', body);
  } catch (err) {
    alertFailed(err);
    return;
  }
  consoleModal.close('wave-modal');
  const notes = (res && Array.isArray(res.allocated)) ? res.allocated : [];
  if (notes.length > 0) waveShowOutput('Allocated:\n' + notes.join('\n'));
  loadWaves();
}

document.addEventListener('DOMContentLoaded', () => {
  waveBuildEndFields();
  document.getElementById('wave-add-btn').addEventListener('click', () => waveOpenForm(null));
  document.getElementById('wave-reload-btn').addEventListener('click', loadWaves);
  document.getElementById('wave-form').addEventListener('submit', waveSave);
  document.getElementById('wave-ipam-form').addEventListener('submit', waveSavePools);
  document.getElementById('wave-cards').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-wave-action]');
    if (!b) return;
    const r = waveRecords[Number(b.dataset.index)];
    if (r) waveAction(b.dataset.waveAction, r, b.dataset);
  });
  // Another operator's change, the deployer or a probe: show it.
  ws.on('wave.update', () => loadWaves());
  loadWaves();
});
