// The system and configuration page: daemon status, validation and sync
// state, the configuration editor with save and restart, the update check,
// the deployer-access card and the prefix validation tool.

const SYS_STATUS_POLL_MS = 30000;
let sysSavedConfig = '';

const sysRow = (label, value) => `<tr><th>${escapeHtml(label)}</th><td>${value}</td></tr>`;
const sysText = (v) => (v === undefined || v === null || v === '' ? '-' : escapeHtml(v));
const sysStripDirty = (v) => String(v || '').replace(/-dirty$/, '');

// A time the server set: unset ones come as the first instant of year 1.
function sysTimeSet(value) {
  if (!value) return false;
  const t = Date.parse(value);
  return !Number.isNaN(t) && t > 0;
}

function sysDrawUpdate(status) {
  const u = status.update || {};
  const el = document.getElementById('sys-update');
  const button = document.getElementById('btn-update');
  const running = sysStripDirty(status.version || u.running_version);
  const channel = sysStripDirty(u.channel_version);
  el.removeAttribute('title');
  button.classList.remove('btn-primary');
  button.classList.add('btn-secondary');
  if (running && channel && running !== channel) {
    el.textContent = 'Available';
    el.className = 'stat-value text-warning';
    el.title = 'Channel build ' + channel;
    button.classList.replace('btn-secondary', 'btn-primary');
  } else if (!u.enabled) {
    el.textContent = 'Off (manual)';
    el.className = 'stat-value text-muted';
  } else if (u.last_error) {
    el.textContent = 'Error';
    el.className = 'stat-value text-danger';
    el.title = String(u.last_error);
  } else {
    el.textContent = 'OK';
    el.className = 'stat-value text-accent';
  }
}

function sysDrawInfo(s) {
  const u = s.update || {};
  document.getElementById('sys-info').innerHTML = [
    sysRow('Version', sysText(s.version)),
    sysRow('Build time', sysText(s.build_time)),
    sysRow('Host name', sysText(s.hostname)),
    sysRow('Local ASN', s.asn === undefined || s.asn === null ? '-' : 'AS' + escapeHtml(s.asn)),
    sysRow('Mode', sysText(s.mode)),
    sysRow('Configuration file', `<span class="mono">${escapeHtml(s.config_path || '(not set)')}</span>`),
    sysRow('Peers', `${formatCount(s.peers_up)} up / ${formatCount(s.peers_down)} down`),
    sysRow('WebSocket clients', sysText(s.ws_clients)),
    sysRow('Update channel', `<span class="mono">${escapeHtml(u.enabled ? (u.channel_url || '-') : 'disabled')}</span>`),
    sysRow('Channel version', sysText(u.channel_version)),
    sysRow('Last update check', escapeHtml(timeAgo(u.last_check))),
  ].join('');
}

async function sysValidationRows(s) {
  const rows = [];
  let rpki = null;
  try {
    rpki = await API.get('/rpki/status');
  } catch (err) {
    rpki = null;
  }
  if (!rpki || !rpki.enabled) {
    rows.push(sysRow('RPKI', 'Not available'));
  } else {
    const parts = [`${formatCount(rpki.roa_count)} ROAs`, rpki.enforce ? 'enforcing' : 'monitor only'];
    if (rpki.last_error) parts.push('sync error');
    else if (sysTimeSet(rpki.last_sync)) parts.push('synced ' + timeAgo(rpki.last_sync));
    else parts.push('first sync pending');
    rows.push(sysRow('RPKI', `<span id="rpki-state">${escapeHtml(parts.join(' \u00b7 '))}</span>`));
    if (rpki.last_error) rows.push(sysRow('RPKI feed error', `<span class="text-danger">${escapeHtml(rpki.last_error)}</span>`));
  }
  rows.push(sysRow('IRR', s.irr_enabled ? 'Enabled' : 'Disabled'));
  try {
    const c = await API.get('/policies/compile-status');
    if (!c || !sysTimeSet(c.applied_at)) {
      rows.push(sysRow('Policy filters', '<span id="policy-state">Not compiled yet</span>'));
    } else {
      const text = `${c.compiled || 0} / ${c.enabled_rules || 0} rules compiled \u00b7 ${timeAgo(c.applied_at)}`;
      rows.push(sysRow('Policy filters', `<span id="policy-state">${escapeHtml(text)}</span>`));
      for (const e of Array.isArray(c.errors) ? c.errors : []) {
        rows.push(sysRow(e.rule_name || e.rule_id || 'rule', `<span class="text-danger">${escapeHtml(e.error)}</span>`));
      }
      if (c.assign_error) rows.push(sysRow('Policy assignment', `<span class="text-danger">${escapeHtml(c.assign_error)}</span>`));
    }
  } catch (err) {
    rows.push(sysRow('Policy filters', '<span id="policy-state">Not available</span>'));
  }
  const cp = s.control_plane || {};
  const pops = cp.pops && typeof cp.pops === 'object' ? Object.keys(cp.pops).length : 0;
  rows.push(sysRow('Control-plane sync', cp.enabled ? `Enabled (${pops} POPs)` : 'Disabled'));
  rows.push(sysRow('Legacy Tavrin sync', s.tavrin_enabled ? 'Enabled' : 'Disabled'));
  return rows;
}

async function loadSystemStatus() {
  let s;
  try {
    s = (await API.get('/status')) || {};
  } catch (err) {
    console.error('Loading the daemon status failed', err);
    return;
  }
  document.getElementById('sys-version').textContent = s.version || '-';
  document.getElementById('sys-uptime').textContent = formatUptime(s.uptime_seconds);
  document.getElementById('sys-peers').textContent = `${s.peers_up || 0} / ${s.peers_total || 0}`;
  sysDrawUpdate(s);
  sysDrawInfo(s);
  document.getElementById('rpki-info').innerHTML = (await sysValidationRows(s)).join('');
  const actions = document.getElementById('sync-actions');
  actions.innerHTML = s.tavrin_enabled
    ? '<button class="btn btn-secondary btn-sm" id="btn-legacy-sync"><i class="fa-solid fa-arrows-rotate"></i> Legacy sync</button>' : '';
  const legacy = document.getElementById('btn-legacy-sync');
  if (legacy) legacy.addEventListener('click', forceSync);
  sysAddControlPlaneButton(actions, s.control_plane);
}

// The control-plane sync button, first in the row, only when that sync is on.
function sysAddControlPlaneButton(actions, cp) {
  if (!cp || !cp.enabled) return;
  const button = document.createElement('button');
  button.className = 'btn btn-secondary btn-sm';
  button.id = 'btn-cp-sync';
  button.innerHTML = '<i class="fa-solid fa-rotate"></i> Control-plane sync';
  button.addEventListener('click', async () => {
    try {
      await API.post('/control-plane/sync');
      alert('Control-plane sync started');
    } catch (err) {
      alertFailed(err);
    }
  });
  actions.prepend(button);
}

// ---- Configuration editor ----

function sysConfigError(text) {
  const box = document.getElementById('config-error');
  box.textContent = text || '';
  box.style.display = text ? '' : 'none';
}

function sysMarkUnsaved() {
  const editor = document.getElementById('config-editor');
  const unsaved = editor.value !== sysSavedConfig;
  editor.classList.toggle('unsaved', unsaved);
  document.getElementById('config-unsaved').style.display = unsaved ? '' : 'none';
}

async function loadSystemConfig() {
  try {
    const answer = (await API.get('/system/config')) || {};
    sysSavedConfig = answer.config || '';
    document.getElementById('config-editor').value = sysSavedConfig;
    document.getElementById('config-path').textContent = answer.path || '-';
    document.getElementById('config-size').textContent = `${sysSavedConfig.length} bytes`;
    sysConfigError('');
    sysMarkUnsaved();
  } catch (err) {
    sysConfigError('Could not load config: ' + err.message);
  }
}

async function saveSystemConfig(restart) {
  const text = document.getElementById('config-editor').value;
  if (!text.trim()) {
    alert('Config is empty');
    return;
  }
  const question = restart
    ? 'Save the configuration file and restart the central daemon? The current file is backed up first.'
    : 'Save the configuration file? The current file is backed up first; the change applies at the next restart.';
  if (!confirm(question)) return;
  let answer;
  try {
    answer = (await API.post('/system/config', { config: text, restart })) || {};
  } catch (err) {
    sysConfigError(err.message);
    return;
  }
  sysSavedConfig = text;
  sysConfigError('');
  document.getElementById('config-size').textContent = `${text.length} bytes`;
  sysMarkUnsaved();
  const backup = answer.backup || 'n/a';
  if (restart) {
    alert(`Configuration saved (backup: ${backup}). The daemon restarts now; the page reconnects shortly.`);
    setTimeout(() => window.location.reload(), 6000);
  } else {
    alert(`Configuration saved (backup: ${backup}). Restart the daemon to apply the change.`);
  }
}

// ---- Update check and restart ----

async function checkSystemUpdate() {
  const button = document.getElementById('btn-update');
  const label = button.innerHTML;
  button.disabled = true;
  button.innerHTML = '<span class="spinner"></span> Checking...';
  const restore = () => {
    button.disabled = false;
    button.innerHTML = label;
  };
  let r;
  try {
    r = (await API.post('/system/update')) || {};
  } catch (err) {
    alert('Update check failed: ' + err.message);
    restore();
    return;
  }
  if (r.update_applied) {
    alert(`Build ${r.channel_version} was downloaded and verified. The daemon restarts now.`);
    setTimeout(() => window.location.reload(), 8000);
    return;
  }
  if (r.up_to_date) alert(`The latest build is running (${r.running_version}).`);
  else alert(`Channel build ${r.channel_version || '-'}; running ${r.running_version || '-'}.`);
  restore();
  loadSystemStatus();
}

async function restartSystem() {
  if (!confirm('Restart the central daemon? The panel will be briefly unavailable.')) return;
  try {
    await API.post('/system/restart');
  } catch (err) {
    alertFailed(err);
    return;
  }
  alert('Restart signal sent. The page reloads shortly.');
  setTimeout(() => window.location.reload(), 6000);
}

// ---- Prefix validation ----

function sysVerdictBadge(result) {
  const r = String(result || '');
  const cls = r === 'valid' ? 'badge-up' : r === 'invalid' ? 'badge-down' : 'badge-idle';
  return `<span class="badge ${cls}">${escapeHtml(r || '-')}</span>`;
}

async function validatePrefix(ev) {
  ev.preventDefault();
  const prefix = document.getElementById('validate-prefix').value.trim();
  const asn = document.getElementById('validate-asn').value.trim();
  if (!prefix || !asn) {
    alert('Enter prefix and ASN');
    return;
  }
  const out = document.getElementById('validate-result');
  out.innerHTML = '<span class="spinner"></span>';
  const q = new URLSearchParams({ prefix, asn }).toString();
  const [rpki, irr] = await Promise.all([
    API.get('/validate/rpki?' + q).catch(() => null),
    API.get('/validate/irr?' + q).catch(() => null),
  ]);
  const rows = [];
  if (rpki) rows.push(`<tr data-check="rpki"><th>RPKI</th><td>${sysVerdictBadge(rpki.result)}</td></tr>`);
  if (irr) {
    rows.push(`<tr data-check="irr"><th>IRR</th><td>${irr.valid
      ? '<span class="badge badge-up">FOUND</span>' : '<span class="badge badge-down">NOT FOUND</span>'}</td></tr>`);
  }
  out.innerHTML = rows.length
    ? `<table class="detail-table">${rows.join('')}</table>`
    : '<div class="text-muted">No validator answered.</div>';
}

// ---- Deployer access ----

// "in 1h 1m", "in 5m"; a past expiry reads "in 0m".
function sysExpiresIn(value) {
  const minutes = Math.max(0, Math.floor((Date.parse(value) - Date.now()) / 60000) || 0);
  if (minutes >= 60) return `in ${Math.floor(minutes / 60)}h ${minutes % 60}m`;
  return `in ${minutes}m`;
}

function sysLastUse(k) {
  if (!sysTimeSet(k.last_used_at)) return 'never';
  const ago = timeAgo(k.last_used_at);
  return k.last_used_ip ? `${ago} · ${k.last_used_ip}` : ago;
}

async function loadDeployerKeys() {
  const body = document.getElementById('deployer-keys');
  let keys;
  try {
    keys = (await API.get('/deployer-keys')) || [];
  } catch (err) {
    body.innerHTML = `<tr><td colspan="5" class="text-danger">${escapeHtml(err.message)}</td></tr>`;
    return;
  }
  if (!Array.isArray(keys) || keys.length === 0) {
    body.innerHTML = '<tr><td colspan="5" class="text-muted">No active keys.</td></tr>';
    return;
  }
  body.innerHTML = keys.map((k) => `<tr data-id="${escapeHtml(k.id)}">
    <td>${escapeHtml(k.name)}</td><td>${sysText(k.created_by)}</td><td>${escapeHtml(sysExpiresIn(k.expires_at))}</td>
    <td>${escapeHtml(sysLastUse(k))}</td>
    <td><button class="btn btn-danger btn-sm deployer-card-revoke" type="button" data-id="${escapeHtml(k.id)}"
      data-name="${escapeHtml(k.name)}">Revoke</button></td></tr>`).join('');
}

function sysWidget() {
  return window.DeployerWidget || { stash() {}, refresh() {} };
}

async function generateDeployerKey(ev) {
  ev.preventDefault();
  const input = document.getElementById('deployer-name');
  let minted;
  try {
    minted = await API.post('/deployer-keys', { name: input.value.trim() });
  } catch (err) {
    alertFailed(err);
    return;
  }
  document.getElementById('deployer-minted-key').textContent = minted.key;
  document.getElementById('deployer-minted').style.display = '';
  input.value = window.CV_USER || '';
  sysWidget().stash(minted);
  sysWidget().refresh();
  loadDeployerKeys();
}

async function copyDeployerKey() {
  const key = document.getElementById('deployer-minted-key').textContent;
  try {
    if (window.isSecureContext && navigator.clipboard) {
      await navigator.clipboard.writeText(key);
      return;
    }
  } catch (_) {
    // shown below instead
  }
  prompt('Deployer key:', key);
}

async function revokeDeployerKey(id, name) {
  if (!confirm(`Revoke the deployer key "${name}"? A deployer using it is logged out at once.`)) return;
  try {
    await API.del('/deployer-keys/' + encodeURIComponent(id));
  } catch (err) {
    alertFailed(err);
    return;
  }
  sysWidget().refresh();
  loadDeployerKeys();
}

async function voidDeployerKeys() {
  if (!confirm("Void every deployer key? Every user's keys go, and deployers using them are logged out at once.")) return;
  let answer;
  try {
    answer = (await API.del('/deployer-keys')) || {};
  } catch (err) {
    alertFailed(err);
    return;
  }
  const n = Number(answer.count) || 0;
  alert(`Voided ${n} ${n === 1 ? 'key' : 'keys'}`);
  sysWidget().refresh();
  loadDeployerKeys();
}

// ---- Wiring ----

document.getElementById('deployer-name').value = window.CV_USER || '';
document.getElementById('deployer-form').addEventListener('submit', generateDeployerKey);
document.getElementById('btn-deployer-copy').addEventListener('click', copyDeployerKey);
document.getElementById('btn-deployer-void').addEventListener('click', voidDeployerKeys);
document.getElementById('deployer-keys').addEventListener('click', (ev) => {
  const btn = ev.target.closest('.deployer-card-revoke');
  if (btn) revokeDeployerKey(btn.dataset.id, btn.dataset.name);
});

document.getElementById('config-editor').addEventListener('input', sysMarkUnsaved);
document.getElementById('btn-config-reload').addEventListener('click', loadSystemConfig);
document.getElementById('btn-config-save').addEventListener('click', () => saveSystemConfig(false));
document.getElementById('btn-config-save-restart').addEventListener('click', () => saveSystemConfig(true));
document.getElementById('btn-update').addEventListener('click', checkSystemUpdate);
document.getElementById('btn-restart').addEventListener('click', restartSystem);
document.getElementById('validate-form').addEventListener('submit', validatePrefix);
document.addEventListener('keydown', (ev) => {
  if ((ev.ctrlKey || ev.metaKey) && !ev.altKey && String(ev.key).toLowerCase() === 's') {
    ev.preventDefault();
    saveSystemConfig(false);
  }
});

loadSystemStatus();
loadSystemConfig();
loadDeployerKeys();
setInterval(loadSystemStatus, SYS_STATUS_POLL_MS);
