// The router list: counters, one card a router with its key and connection
// buttons, and the add/edit form with the edge picker.

let routerList = [];
let routerEdges = [];
let routerEditingId = null;

const routerRow = (label, value) => `<div class="fleet-row"><span class="label">${label}</span><span>${value}</span></div>`;

function routerCard(r) {
  const id = escapeHtml(r.id);
  const q = encodeURIComponent(r.id);
  const model = r.model ? escapeHtml(r.model) : '<span class="text-muted">not discovered</span>';
  const rows = [
    routerRow('Host', `<span class="mono router-host">${escapeHtml(r.host)}${r.port && r.port !== 22 ? ':' + escapeHtml(r.port) : ''}</span>`),
    routerRow('Platform', escapeHtml(r.platform || '-')),
    routerRow('Model', `<span class="router-model">${model}</span>`),
    routerRow('Role', escapeHtml(r.role || '-')),
  ];
  if (r.hostname) rows.push(routerRow('Host name', `<span class="router-hostname">${escapeHtml(r.hostname)}</span>`));
  if (r.edge_id) {
    rows.push(routerRow('Edge', `<a class="router-edge" href="/edges/${encodeURIComponent(r.edge_id)}">${escapeHtml(r.edge_name || r.edge_id)}</a>`));
  }
  if (r.location) rows.push(routerRow('Location', `<span class="router-location">${escapeHtml(r.location)}</span>`));
  if (r.version) rows.push(routerRow('Junos', escapeHtml(r.version)));
  const buttons = [];
  if (!r.is_onboarded) {
    buttons.push(`<button class="btn btn-primary btn-sm" data-action="install" data-id="${id}"><i class="fa-solid fa-key"></i> Install key</button>`);
    if (!r.key_path) {
      buttons.push(`<button class="btn btn-secondary btn-sm" data-action="keygen" data-id="${id}"><i class="fa-solid fa-wand-magic-sparkles"></i> Generate key</button>`);
    } else {
      buttons.push(`<button class="btn btn-secondary btn-sm" data-action="test" data-id="${id}"><i class="fa-solid fa-plug"></i> Test connection</button>`);
    }
  }
  buttons.push(`<button class="btn btn-secondary btn-sm" data-action="edit" data-id="${id}"><i class="fa-solid fa-pen"></i> Edit</button>`);
  buttons.push(`<button class="btn btn-danger btn-sm" data-action="delete" data-id="${id}"><i class="fa-solid fa-trash"></i></button>`);
  // The name is the card's link; its box covers the card, so a click
  // anywhere opens the router while the buttons and links above it still act.
  return `<div class="card edge-card router-card" data-router="${id}">
    <div class="card-header"><div><h3><span class="status-dot ${r.is_onboarded ? 'online' : ''}"></span>
      <a class="router-card-link" href="/routers/${q}"><span class="router-name">${escapeHtml(r.name)}</span></a></h3></div>
      <span class="badge ${r.is_onboarded ? 'badge-up' : 'badge-idle'} router-status">${r.is_onboarded ? 'Onboarded' : 'Not onboarded'}</span></div>
    ${rows.join('')}
    <div class="edge-actions">${buttons.join('')}</div>
  </div>`;
}

async function loadRouterPage() {
  const container = document.getElementById('routers-container');
  try {
    routerList = (await API.get('/routers')) || [];
  } catch (err) {
    container.innerHTML = `<div class="alert alert-danger">${escapeHtml(err.message)}</div>`;
    return;
  }
  const onboarded = routerList.filter((r) => r.is_onboarded).length;
  document.getElementById('stat-routers').textContent = String(routerList.length);
  document.getElementById('stat-onboarded').textContent = String(onboarded);
  document.getElementById('stat-pending').textContent = String(routerList.length - onboarded);
  container.innerHTML = routerList.length === 0
    ? '<div class="card text-muted">No routers yet: add one with "Add router".</div>'
    : routerList.map(routerCard).join('');
}

async function routerFillEdges(selected) {
  try {
    routerEdges = (await API.get('/edges')) || [];
  } catch (err) {
    routerEdges = [];
  }
  const select = document.getElementById('router-edge');
  select.innerHTML = '<option value="">None</option>' + routerEdges.map((e) =>
    `<option value="${escapeHtml(e.id)}">${escapeHtml(e.name)} (${escapeHtml(e.short_name)})</option>`).join('');
  select.value = routerEdges.some((e) => e.id === selected) ? selected : '';
}

async function openRouterForm(router) {
  const r = router || {};
  routerEditingId = router ? router.id : null;
  document.getElementById('router-form').reset();
  document.getElementById('router-modal-title').textContent = router ? `Edit ${r.name}` : 'Add router';
  document.getElementById('router-name').value = r.name || '';
  document.getElementById('router-location').value = r.location || '';
  document.getElementById('router-host').value = r.host || '';
  document.getElementById('router-port').value = String(r.port || 22);
  document.getElementById('router-platform').value = r.platform || 'juniper';
  document.getElementById('router-role').value = r.role || 'core';
  // No default community: a pre-filled one would be a built-in credential.
  document.getElementById('router-snmp').value = '';
  document.getElementById('router-snmp-note').style.display = router && r.snmp_community_set ? '' : 'none';
  await routerFillEdges(r.edge_id || '');
  consoleModal.open('router-modal');
}

async function submitRouterForm(ev) {
  ev.preventDefault();
  const port = parseInt(document.getElementById('router-port').value, 10);
  const body = {
    name: document.getElementById('router-name').value.trim(),
    location: document.getElementById('router-location').value.trim(),
    host: document.getElementById('router-host').value.trim(),
    port: Number.isInteger(port) ? port : 22,
    platform: document.getElementById('router-platform').value,
    role: document.getElementById('router-role').value,
    edge_id: document.getElementById('router-edge').value,
  };
  // The community is write-only: sent when typed, "" only through the clear box.
  const community = document.getElementById('router-snmp').value;
  if (community !== '') body.snmp_community = community;
  else if (document.getElementById('router-snmp-clear').checked) body.snmp_community = '';
  try {
    if (routerEditingId) await API.put(`/routers/${encodeURIComponent(routerEditingId)}`, body);
    else await API.post('/routers', body);
    consoleModal.close('router-modal');
  } catch (err) {
    alertFailed(err);
  }
  await loadRouterPage();
}

async function deleteRouter(r) {
  if (!confirm(`Delete router ${r.name}? Its key file and BGP intent go with it.`)) return;
  try {
    await API.del(`/routers/${encodeURIComponent(r.id)}`);
  } catch (err) {
    alertFailed(err);
  }
  await loadRouterPage();
}

document.getElementById('routers-container').addEventListener('click', (ev) => {
  const button = ev.target.closest('button[data-action]');
  if (!button) return;
  const r = routerList.find((x) => x.id === button.dataset.id);
  if (!r) return;
  ({
    install: () => routerOpenInstall(r.id),
    keygen: () => routerGenerateKey(r.id, r.is_onboarded),
    test: () => routerTestConnection(r.id),
    edit: () => openRouterForm(r),
    delete: () => deleteRouter(r),
  })[button.dataset.action]();
});
document.getElementById('btn-add-router').addEventListener('click', () => openRouterForm(null));
document.getElementById('router-form').addEventListener('submit', submitRouterForm);
routerKeysAfterChange = loadRouterPage;
loadRouterPage();
