// The peer page: the session's details, its prefixes and a search of its
// received routes, for the address in the path.

const peerIP = PAGE_DATA.peerIP;
const peerPath = '/peers/' + encodeURIComponent(peerIP);
document.getElementById('peer-heading').textContent = peerIP;

// Empty, zero or absent shows "-".
const peerInfoValue = (v) => (v === undefined || v === null || v === '' || v === 0 ? '-' : escapeHtml(v));
const peerYesNo = (v) => (v ? 'Yes' : 'No');

async function loadPeerDetail() {
  let detail, counts;
  try {
    [detail, counts] = await Promise.all([API.get(peerPath), API.get(peerPath + '/routes/count')]);
  } catch (err) {
    // An unknown address: the page has nothing to show or act on.
    if (err && err.status === 404) {
      document.getElementById('pd-body').hidden = true;
      document.getElementById('pd-not-found').hidden = false;
      return;
    }
    console.warn('Loading the peer failed', err);
    return;
  }
  const p = (detail && detail.peer) || {};
  const c = counts || {};
  document.getElementById('pd-status').innerHTML = statusBadge(p.status);
  document.getElementById('pd-asn').textContent = 'AS' + (p.peer_asn || 0);
  document.getElementById('pd-ipv4').textContent = formatCount(c.ipv4_count);
  document.getElementById('pd-ipv6').textContent = formatCount(c.ipv6_count);
  document.getElementById('pd-uptime').textContent = formatUptime(p.uptime_seconds);
  document.getElementById('pd-count').textContent = `${formatCount(c.total)} total prefixes received`;
  document.getElementById('pd-notice').innerHTML = Number(c.total) > 100
    ? `<div class="alert alert-info">This peer sends ${formatCount(c.total)} prefixes: use the search below to find single routes.</div>`
    : '';
  const rows = [
    ['Name', peerInfoValue(p.name)],
    ['Description', peerInfoValue(p.description)],
    ['Peer type', peerInfoValue(p.peer_type)],
    ['Neighbor address', peerInfoValue(p.neighbor_ip)],
    ['Local address', peerInfoValue(p.local_ip)],
    ['Multihop TTL', peerInfoValue(p.multihop_ttl)],
    ['IPv4 prefix limit', peerInfoValue(p.max_prefixes_v4)],
    ['IPv6 prefix limit', peerInfoValue(p.max_prefixes_v6)],
    ['Capabilities', peerInfoValue(Array.isArray(p.capabilities) ? p.capabilities.join(', ') : '')],
    ['Route-reflector client', peerYesNo(p.is_rr_client)],
    ['Enabled', peerYesNo(p.is_enabled)],
  ];
  document.getElementById('pd-info').innerHTML = rows.map(([k, v]) => `<tr><th>${k}</th><td>${v}</td></tr>`).join('');
  const prefixes = (detail && detail.prefixes) || [];
  document.getElementById('pd-prefixes').innerHTML = prefixes.length === 0
    ? '<tr><td colspan="5" class="empty-row">No authorised prefixes</td></tr>'
    : prefixes.map((x) => `<tr><td>${escapeHtml(x.prefix)}</td><td>${escapeHtml(x.prefix_type)}</td>
        <td>${x.max_length ? escapeHtml(x.max_length) : '-'}</td>
        <td>${x.is_active ? '<i class="fa-solid fa-check text-accent"></i>' : '<i class="fa-solid fa-xmark text-danger"></i>'}</td>
        <td><button class="btn btn-sm btn-danger pd-prefix-delete" data-id="${escapeHtml(x.id)}"><i class="fa-solid fa-trash"></i></button></td></tr>`).join('');
}

document.getElementById('pd-search-form').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  const q = document.getElementById('pd-search').value.trim();
  if (!q) return;
  const body = document.getElementById('pd-routes');
  body.innerHTML = '<tr><td colspan="7"><span class="spinner"></span></td></tr>';
  try {
    const res = (await API.get(`${peerPath}/routes/search?prefix=${encodeURIComponent(q)}`)) || {};
    const routes = res.routes || [];
    body.innerHTML = routes.length === 0
      ? `<tr><td colspan="7" class="empty-row">No routes match ${escapeHtml(q)}</td></tr>`
      : routes.map((r) => `<tr><td>${escapeHtml(r.prefix)}</td><td>${escapeHtml(r.next_hop)}</td>
          <td>${asPathHtml(r.as_path)}</td><td>${r.local_pref ? escapeHtml(r.local_pref) : ''}</td>
          <td>${r.med ? escapeHtml(r.med) : ''}</td><td>${communityTags(r.communities)}</td>
          <td>${r.best ? '<i class="fa-solid fa-check text-accent"></i>' : ''}</td></tr>`).join('');
  } catch (err) {
    body.innerHTML = `<tr><td colspan="7"><div class="alert alert-danger">${escapeHtml(err.message)}</div></td></tr>`;
  }
});

document.getElementById('pd-prefixes').addEventListener('click', async (ev) => {
  const del = ev.target.closest('.pd-prefix-delete');
  if (!del || !confirm('Remove this prefix?')) return;
  try {
    await API.del(`${peerPath}/prefixes/${encodeURIComponent(del.dataset.id)}`);
  } catch (err) {
    alertFailed(err);
  }
  await loadPeerDetail();
});

// An optional integer: null when empty.
const peerOptionalInt = (v) => {
  const n = parseInt(v, 10);
  return Number.isNaN(n) ? null : n;
};
document.getElementById('pd-prefix-open').addEventListener('click', () => consoleModal.open('pd-prefix-modal'));
document.getElementById('pd-prefix-cancel').addEventListener('click', () => consoleModal.close('pd-prefix-modal'));
document.getElementById('pd-prefix-form').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  const f = new FormData(ev.target);
  const body = {
    prefix: f.get('prefix'),
    max_length: peerOptionalInt(f.get('max_length')),
    local_pref: peerOptionalInt(f.get('local_pref')),
  };
  try {
    await API.post(peerPath + '/prefixes', body);
  } catch (err) {
    alertFailed(err);
    return;
  }
  consoleModal.close('pd-prefix-modal');
  ev.target.reset();
  await loadPeerDetail();
});

loadPeerDetail();
