// The dashboard page: the fleet of the central instance and its edges, and
// the peer summary.

// The fleet: the central card, then one card per edge; edges with a daemon
// API are asked for their remote status all at once and drawn when every
// answer is in.
const fleetRow = (label, value) => `<div class="fleet-row"><span class="label">${label}</span><span>${value}</span></div>`;

function fleetUpdateStat(update) {
  const el = document.getElementById('stat-update');
  const u = update || {};
  el.removeAttribute('title');
  if (!u.enabled) {
    el.textContent = 'Off';
    el.className = 'stat-value text-muted';
  } else if (u.last_error) {
    el.textContent = 'Error';
    el.className = 'stat-value text-danger';
    el.title = String(u.last_error);
  } else {
    el.textContent = u.channel_version || 'OK';
    el.className = 'stat-value text-accent';
  }
}

function fleetCentralCard(status) {
  const u = status.update || {};
  let update;
  if (!u.enabled) update = 'Disabled';
  else if (u.last_error) update = `<span class="text-danger" title="${escapeHtml(u.last_error)}">Error</span>`;
  else if (!u.checks) update = 'Waiting';
  else update = `OK ${escapeHtml(timeAgo(u.last_check))}`;
  const cp = status.control_plane && status.control_plane.enabled ? 'Enabled' : 'Off';
  return `<div class="fleet-card fleet-central">
    <div class="fleet-card-head"><span class="fleet-dot green"></span><strong>CENTRAL</strong>
      <span>${escapeHtml(status.hostname || 'central')}</span><span class="text-muted">route server</span>
      <span class="badge badge-up">Online</span></div>
    ${fleetRow('Version', escapeHtml(status.version || '-'))}
    ${fleetRow('Uptime', escapeHtml(formatUptime(status.uptime_seconds)))}
    ${fleetRow('Peers', `${formatCount(status.peers_up)} / ${formatCount(status.peers_total)} established`)}
    ${fleetRow('Auto-update', update)}
    ${fleetRow('Control plane', cp)}
    <a class="btn btn-secondary btn-sm" href="/config">Configuration</a>
  </div>`;
}

// `remote`: undefined while pending, null when it failed, else the status.
function fleetEdgeCard(edge, remote) {
  const managed = !!edge.api_url;
  let dot = 'amber';
  let badge = '<span class="badge badge-idle" title="No daemon API attached">iBGP only</span>';
  let daemon = 'not adopted';
  if (managed) {
    if (remote === undefined) {
      badge = '<span class="badge badge-idle">Checking...</span>';
      daemon = '-';
    } else if (remote === null) {
      dot = 'red';
      badge = '<span class="badge badge-down">Unreachable</span>';
      daemon = '-';
    } else {
      dot = 'green';
      badge = '<span class="badge badge-up">Online</span>';
      daemon = escapeHtml(remote.version || '?');
    }
  }
  const r = remote || null;
  const peers = r ? `${formatCount(r.peers_established)} / ${formatCount(r.peers_total)} established` : '-';
  const customers = r && r.customers !== undefined && r.customers !== null ? formatCount(r.customers) : '-';
  const link = managed
    ? `<a class="btn btn-secondary btn-sm" href="/edges/${encodeURIComponent(edge.id)}">Manage</a>`
    : '<a class="btn btn-primary btn-sm" href="/edges">Adopt</a>';
  return `<div class="fleet-card fleet-edge" data-edge="${escapeHtml(edge.id)}">
    <div class="fleet-card-head"><span class="fleet-dot ${dot}"></span><strong>${escapeHtml(edge.short_name)}</strong>
      <span>${escapeHtml(edge.name)}</span>${edge.location ? `<span class="text-muted">${escapeHtml(edge.location)}</span>` : ''}
      ${badge}</div>
    ${fleetRow('Daemon', daemon)}
    ${fleetRow('iBGP', edge.status === 'established' ? 'UP' : 'DOWN')}
    ${fleetRow('Peers', peers)}
    ${fleetRow('Customers', customers)}
    ${fleetRow('Prefixes received', formatCount(edge.prefixes_received))}
    ${link}
  </div>`;
}

// The control-plane card: one row per POP the syncer knows, shown only when
// control-plane sync is on.
function fleetControlPlaneCard(cp) {
  const card = document.getElementById('cp-card');
  if (!cp || !cp.enabled) {
    card.style.display = 'none';
    return;
  }
  card.style.display = '';
  const pops = cp.pops && typeof cp.pops === 'object' ? Object.keys(cp.pops).sort() : [];
  const body = document.getElementById('cp-pops');
  if (pops.length === 0) {
    body.innerHTML = '<tr><td colspan="6" class="text-muted">No POP document has been synced yet.</td></tr>';
    return;
  }
  body.innerHTML = pops.map((pop) => {
    const p = cp.pops[pop] || {};
    const version = p.version ? String(p.version).slice(0, 12) : '-';
    const state = p.last_error
      ? `<span class="badge badge-down" title="${escapeHtml(p.last_error)}">Error</span>`
      : '<span class="badge badge-up">OK</span>';
    return `<tr data-pop="${escapeHtml(pop)}"><td><strong>${escapeHtml(pop.toUpperCase())}</strong></td>
      <td>${formatCount(p.customers)}</td><td><code>${escapeHtml(version)}</code></td>
      <td>${escapeHtml(timeAgo(p.last_sync))}</td><td>${escapeHtml(timeAgo(p.last_change))}</td><td>${state}</td></tr>`;
  }).join('');
}

document.getElementById('cp-sync').addEventListener('click', async () => {
  try {
    await API.post('/control-plane/sync');
  } catch (err) {
    alertFailed(err);
    return;
  }
  showToast('Control-plane sync started', undefined, 3000);
  setTimeout(loadFleet, 3000);
});

async function loadFleet() {
  const grid = document.getElementById('fleet-grid');
  let status, edges;
  try {
    status = (await API.get('/status')) || {};
    document.getElementById('stat-up').textContent = String(status.peers_up || 0);
    document.getElementById('stat-down').textContent = String(status.peers_down || 0);
    document.getElementById('stat-total').textContent = String(status.peers_total || 0);
    fleetUpdateStat(status.update);
    fleetControlPlaneCard(status.control_plane);
    edges = (await API.get('/edges')) || [];
  } catch (err) {
    grid.innerHTML = `<div class="alert alert-danger">${escapeHtml(err.message)}</div>`;
    return;
  }
  const draw = (remotes) => {
    grid.innerHTML = fleetCentralCard(status) + edges.map((e) => fleetEdgeCard(e, remotes[e.id])).join('');
  };
  draw({});
  const managed = edges.filter((e) => e.api_url);
  const answers = await Promise.all(managed.map((e) =>
    API.get(`/edges/${encodeURIComponent(e.id)}/remote/status`).then((s) => s || {}, () => null)));
  const remotes = {};
  managed.forEach((e, i) => { remotes[e.id] = answers[i]; });
  draw(remotes);
  const answered = answers.filter((a) => a !== null).length;
  document.getElementById('stat-daemons').textContent = `${answered} / ${managed.length}`;
}

document.getElementById('dashboard-refresh').addEventListener('click', () => {
  loadDashboard();
  loadFleet();
});
loadDashboard();
loadFleet();
setInterval(loadFleet, 30000);
