// The customer list: counters, one card a customer with its live session
// badges from the edges, and the add/edit and add-prefix forms. Customers of
// the control plane are read-only here: they link to their Tavrin page.

const customerPage = { list: [], edges: [], editing: null, prefixFor: null };
const customerTavrinURL = typeof PAGE_DATA.tavrinConsoleURL === 'string' ? PAGE_DATA.tavrinConsoleURL : '';

function customerIsControlPlane(c) {
  return c.source === 'control-plane' || String(c.id || '').startsWith('cp-');
}

// "cp-<pop>-<asn>": the POP (which may hold "-") and the AS number segment.
function customerIdSegments(id) {
  const text = String(id || '');
  if (!text.startsWith('cp-')) return { pop: '', asn: '' };
  const rest = text.slice(3);
  const dash = rest.lastIndexOf('-');
  if (dash <= 0) return { pop: '', asn: '' };
  return { pop: rest.slice(0, dash), asn: rest.slice(dash + 1) };
}

function customerTavrinLink(c) {
  const { pop, asn } = customerIdSegments(c.id);
  if (!pop) return `${customerTavrinURL}/infra/ipam/bgp/peer`;
  return `${customerTavrinURL}/infra/ipam/bgp/peer/${encodeURIComponent(asn)}?location=${encodeURIComponent(pop)}`;
}

function customerPopBadge(pop) {
  const edge = customerPage.edges.find((e) => String(e.short_name || '').toLowerCase() === pop.toLowerCase());
  const label = escapeHtml(pop.toUpperCase());
  if (edge) return `<a class="badge badge-peer customer-pop" href="/edges/${encodeURIComponent(edge.id)}">${label}</a>`;
  return `<span class="badge badge-idle customer-pop" title="No registered edge matches this POP">${label}</span>`;
}

function customerCard(c) {
  const id = escapeHtml(c.id);
  const cp = customerIsControlPlane(c);
  const ips = Array.isArray(c.neighbor_ips) ? c.neighbor_ips : [];
  const prefixes = Array.isArray(c.prefixes) ? c.prefixes : [];
  const badges = [];
  if (cp) badges.push('<span class="badge badge-internal customer-cp">Control Plane</span>');
  const { pop } = customerIdSegments(c.id);
  if (pop) badges.push(customerPopBadge(pop));
  if (String(c.description || '').includes('[pending cutover]')) {
    badges.push('<span class="badge badge-idle customer-cutover">Pending Cutover</span>');
  }
  badges.push(c.is_enabled
    ? '<span class="badge badge-up customer-state">Active</span>'
    : '<span class="badge badge-down customer-state">Disabled</span>');
  badges.push(`<span class="badge customer-ip-count">${ips.length} IPs</span>`);

  const ipRows = ips.map((ip) => `<div class="customer-neighbor"><span class="mono customer-ip">${escapeHtml(ip)}</span>
    <span class="badge live-badge" data-ip="${escapeHtml(ip)}" style="display:none"></span></div>`).join('')
    || '<span class="text-muted">none</span>';
  const prefixRows = prefixes.map((p) => {
    const max = p.max_length !== undefined && p.max_length !== null ? ` (/${escapeHtml(p.max_length)})` : '';
    return `<span class="community-tag customer-prefix">${escapeHtml(p.prefix)}${max}</span>`;
  }).join(' ') || '<span class="text-muted">none</span>';
  const addPrefix = cp ? '' : ` <button class="btn btn-secondary btn-sm" data-action="add-prefix" data-id="${id}" title="Add prefix"><i class="fa-solid fa-plus"></i></button>`;

  const actions = [];
  if (cp) {
    if (customerTavrinURL) {
      actions.push(`<a class="btn btn-secondary btn-sm customer-tavrin" href="${escapeHtml(customerTavrinLink(c))}" target="_blank" rel="noopener noreferrer"><i class="fa-solid fa-arrow-up-right-from-square"></i> Edit in Tavrin</a>`);
    }
    actions.push(`<button class="btn btn-primary btn-sm" data-action="sync" data-id="${id}"><i class="fa-solid fa-arrows-rotate"></i> Re-push to Edge</button>`);
  } else {
    actions.push(`<button class="btn btn-primary btn-sm" data-action="sync" data-id="${id}"><i class="fa-solid fa-arrows-rotate"></i> Sync to Edge</button>`);
    actions.push(`<button class="btn btn-secondary btn-sm" data-action="edit" data-id="${id}"><i class="fa-solid fa-pen"></i> Edit</button>`);
    actions.push(`<button class="btn btn-danger btn-sm" data-action="delete" data-id="${id}"><i class="fa-solid fa-trash"></i> Delete</button>`);
  }
  return `<div class="card edge-card customer-card" data-customer="${id}">
    <div class="card-header"><div><h3><span class="customer-name">${escapeHtml(c.name)}</span>
      <span class="text-muted customer-asn">AS${escapeHtml(c.peer_asn)}</span></h3>
      <div class="text-muted customer-description">${escapeHtml(c.description)}</div></div>
      <div class="customer-badges">${badges.join(' ')}</div></div>
    <div class="fleet-row"><span class="label">Neighbors</span><span>${ipRows}</span></div>
    <div class="fleet-row"><span class="label">Prefix limit</span><span class="customer-limit">${escapeHtml(c.max_prefixes || 100)}</span></div>
    <div class="fleet-row"><span class="label">Prefixes</span><span class="customer-prefixes">${prefixRows}${addPrefix}</span></div>
    <div class="edge-actions">${actions.join('')}</div>
  </div>`;
}

// Control-plane customers first, then by id.
function customerOrder(a, b) {
  const cpa = customerIsControlPlane(a) ? 0 : 1;
  const cpb = customerIsControlPlane(b) ? 0 : 1;
  if (cpa !== cpb) return cpa - cpb;
  return String(a.id) < String(b.id) ? -1 : String(a.id) > String(b.id) ? 1 : 0;
}

async function loadCustomerPage() {
  const container = document.getElementById('customers-container');
  try {
    const [list, edges] = await Promise.all([API.get('/customers'), API.get('/edges').catch(() => [])]);
    customerPage.list = (list || []).slice().sort(customerOrder);
    customerPage.edges = edges || [];
  } catch (err) {
    container.innerHTML = `<div class="alert alert-danger">${escapeHtml(err.message)}</div>`;
    return;
  }
  const list = customerPage.list;
  document.getElementById('stat-customers').textContent = String(list.length);
  document.getElementById('stat-enabled').textContent = String(list.filter((c) => c.is_enabled).length);
  document.getElementById('stat-prefixes').textContent =
    String(list.reduce((n, c) => n + (Array.isArray(c.prefixes) ? c.prefixes.length : 0), 0));
  document.getElementById('stat-control-plane').textContent = String(list.filter(customerIsControlPlane).length);
  container.innerHTML = list.length === 0
    ? '<div class="card text-muted">No customers yet: add one with "Add Customer".</div>'
    : list.map(customerCard).join('');
  customerLiveBadges();
}

// Each edge's view of its sessions; an edge that fails leaves its badges hidden.
async function customerLiveBadges() {
  const edges = customerPage.edges.filter((e) => e.api_url);
  await Promise.all(edges.map(async (edge) => {
    let peers;
    try {
      peers = (await API.get(`/edges/${encodeURIComponent(edge.id)}/remote/peers`)) || [];
    } catch (_) {
      return;
    }
    for (const p of peers) {
      const state = String(p.status || '').toLowerCase() || 'unknown';
      const up = state === 'established';
      const text = `${edge.short_name || edge.name}: ${state}${up ? ` (${Number(p.prefixes_received) || 0} pfx)` : ''}`;
      document.querySelectorAll('.live-badge').forEach((el) => {
        if (el.dataset.ip !== p.neighbor_ip) return;
        el.textContent = text;
        el.classList.toggle('badge-up', up);
        el.classList.toggle('badge-down', !up);
        el.style.display = '';
      });
    }
  }));
}

function openCustomerForm(c) {
  customerPage.editing = c ? c.id : null;
  document.getElementById('customer-form').reset();
  document.getElementById('customer-modal-title').textContent = c ? `Edit ${c.name}` : 'Add Customer';
  const set = (id, v) => { document.getElementById(id).value = v; };
  if (c) {
    set('cust-name', c.name || '');
    set('cust-asn', String(c.peer_asn || ''));
    set('cust-ips', (c.neighbor_ips || []).join(', '));
    set('cust-max', String(c.max_prefixes || 100));
    set('cust-prefixes', (c.prefixes || []).map((p) => p.prefix).join('\n'));
    set('cust-description', c.description || '');
  } else {
    set('cust-max', '100');
  }
  document.getElementById('cust-password-note').style.display = c && c.has_password ? '' : 'none';
  consoleModal.open('customer-modal');
}

function customerEdgeSyncNote(answer) {
  const sync = answer && typeof answer.edge_sync === 'string' ? answer.edge_sync : '';
  if (sync === 'ok') alert('Customer saved and pushed to the edges.');
  else if (sync) alert(`Customer saved, but the edge push failed: ${sync}`);
}

async function submitCustomerForm(ev) {
  ev.preventDefault();
  const max = parseInt(document.getElementById('cust-max').value, 10);
  const body = {
    name: document.getElementById('cust-name').value.trim(),
    peer_asn: parseInt(document.getElementById('cust-asn').value, 10) || 0,
    neighbor_ips: document.getElementById('cust-ips').value.split(',').map((s) => s.trim()).filter(Boolean),
    max_prefixes: Number.isInteger(max) ? max : 100,
    prefixes: document.getElementById('cust-prefixes').value.split('\n').map((s) => s.trim()).filter(Boolean)
      .map((prefix) => ({ prefix })),
    description: document.getElementById('cust-description').value.trim(),
    is_enabled: true,
  };
  // Write-only: sent only when typed, so an edit keeps the stored one.
  const password = document.getElementById('cust-password').value;
  if (password !== '') body.password = password;
  let answer;
  try {
    if (customerPage.editing) answer = await API.put(`/customers/${encodeURIComponent(customerPage.editing)}`, body);
    else answer = await API.post('/customers', body);
    consoleModal.close('customer-modal');
  } catch (err) {
    alertFailed(err);
    return;
  }
  customerEdgeSyncNote(answer);
  await loadCustomerPage();
}

function openPrefixForm(c) {
  customerPage.prefixFor = c.id;
  document.getElementById('prefix-form').reset();
  document.getElementById('prefix-modal-title').textContent = `Add Prefix to ${c.name}`;
  consoleModal.open('prefix-modal');
}

async function submitPrefixForm(ev) {
  ev.preventDefault();
  const maxText = document.getElementById('prefix-maxlen').value.trim();
  const body = {
    prefix: document.getElementById('prefix-value').value.trim(),
    max_length: maxText === '' ? null : parseInt(maxText, 10),
  };
  try {
    const answer = await API.post(`/customers/${encodeURIComponent(customerPage.prefixFor)}/prefixes`, body);
    consoleModal.close('prefix-modal');
    if (answer && answer.edge_sync) alert(`Prefix added, but the edge push failed: ${answer.edge_sync}`);
  } catch (err) {
    alertFailed(err);
    return;
  }
  await loadCustomerPage();
}

async function syncCustomer(c) {
  try {
    await API.post(`/customers/${encodeURIComponent(c.id)}/sync`);
    showToast(`${c.name} pushed to the edges`);
  } catch (err) {
    alertFailed(err);
  }
}

async function deleteCustomer(c) {
  if (!confirm(`Delete customer ${c.name}? Its BGP sessions will be removed from the edges.`)) return;
  try {
    await API.del(`/customers/${encodeURIComponent(c.id)}`);
  } catch (err) {
    alertFailed(err);
  }
  await loadCustomerPage();
}

async function syncAllCustomers() {
  try {
    const r = await API.post('/customers/sync-all');
    alert(`Sync complete: ${Number(r.synced) || 0} synced, ${Number(r.failed) || 0} failed.`);
  } catch (err) {
    alertFailed(err);
  }
}

document.getElementById('customers-container').addEventListener('click', (ev) => {
  const button = ev.target.closest('button[data-action]');
  if (!button) return;
  const c = customerPage.list.find((x) => x.id === button.dataset.id);
  if (!c) return;
  ({
    sync: () => syncCustomer(c),
    edit: () => openCustomerForm(c),
    delete: () => deleteCustomer(c),
    'add-prefix': () => openPrefixForm(c),
  })[button.dataset.action]();
});
document.getElementById('btn-add-customer').addEventListener('click', () => openCustomerForm(null));
document.getElementById('btn-sync-all').addEventListener('click', syncAllCustomers);
document.getElementById('customer-form').addEventListener('submit', submitCustomerForm);
document.getElementById('prefix-form').addEventListener('submit', submitPrefixForm);
loadCustomerPage();
