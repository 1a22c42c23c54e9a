// The ASN Lookup page: one AS number's customers, its sessions on every edge
// and the verdict on each route they sent. Every text from the server is
// escaped: names, descriptions, communities and errors come from operators,
// edges and the control plane.

function asnLookupNumber(text) {
  return String(text || '').trim().replace(/^as/i, '');
}

function asnStateClass(state) {
  if (state === 'established') return 'badge-up';
  if (state === 'edge_unreachable') return 'badge-down';
  return 'badge-idle';
}

function asnCustomerCard(c) {
  const rows = [];
  if (c.pop) rows.push(['POP', `<span class="badge badge-edge asn-customer-pop">${escapeHtml(String(c.pop).toUpperCase())}</span>`]);
  if (c.as_set) {
    rows.push(['AS-set', `<span class="mono asn-customer-asset">${escapeHtml(c.as_set)}</span>
      <span class="text-muted">cone ${escapeHtml(c.cone_size)} ASNs, ${escapeHtml(c.irr_prefixes)} IRR prefixes</span>`]);
  } else {
    rows.push(['AS-set', '<span class="text-muted asn-customer-asset">none: only declared prefixes</span>']);
  }
  rows.push(['Declared prefixes', `<span class="asn-customer-declared">${escapeHtml(c.declared_prefixes)}</span>`]);
  rows.push(['State', c.enabled
    ? '<span class="badge badge-up asn-customer-state">enabled</span>'
    : '<span class="badge badge-down asn-customer-state">disabled / pending cutover</span>']);
  const ips = Array.isArray(c.neighbor_ips) ? c.neighbor_ips : [];
  rows.push(['Neighbors', ips.map((ip) => `<span class="mono asn-customer-ip">${escapeHtml(ip)}</span>`).join(' ')
    || '<span class="text-muted">none</span>']);
  return `<div class="card asn-customer" data-customer="${escapeHtml(c.id)}">
    <div class="card-header"><div><h3 class="asn-customer-name">${escapeHtml(c.name)}</h3>
      <div class="text-muted asn-customer-description">${escapeHtml(c.description)}</div></div></div>
    ${rows.map(([label, value]) => `<div class="fleet-row"><span class="label">${label}</span><span>${value}</span></div>`).join('')}
  </div>`;
}

function asnRpkiCell(state) {
  const cls = state === 'valid' ? 'text-accent' : state === 'invalid' ? 'text-danger' : 'text-muted';
  return `<span class="asn-rpki ${cls}">${escapeHtml(state)}</span>`;
}

function asnRouteRow(r) {
  const notes = [];
  if (r.reason) notes.push(`<div class="asn-reason">${escapeHtml(r.reason)}</div>`);
  for (const w of (Array.isArray(r.warnings) ? r.warnings : [])) {
    notes.push(`<div class="asn-warning text-warning">\u26a0 ${escapeHtml(w)}</div>`);
  }
  const stateClass = r.state === 'accepted' ? 'badge-up' : r.state === 'filtered' ? 'badge-down' : 'badge-idle';
  const origin = r.origin_asn ? `AS${escapeHtml(r.origin_asn)}` : '';
  const path = Array.isArray(r.as_path) ? r.as_path.map((a) => escapeHtml(a)).join(' ') : '';
  return `<tr class="asn-route" data-prefix="${escapeHtml(r.prefix)}">
    <td class="mono">${escapeHtml(r.prefix)}</td>
    <td><span class="badge ${stateClass} asn-route-state">${escapeHtml(r.state)}</span></td>
    <td>${asnRpkiCell(r.rpki)}</td>
    <td class="asn-auth">${escapeHtml(r.auth_source)}</td>
    <td class="mono asn-origin">${origin}</td>
    <td class="mono asn-path">${path}</td>
    <td class="asn-notes">${notes.join('')}</td></tr>`;
}

function asnSessionCard(s) {
  const uptime = s.uptime_seconds ? ` <span class="text-muted asn-uptime">up ${escapeHtml(formatUptime(s.uptime_seconds))}</span>` : '';
  const edge = s.edge ? escapeHtml(String(s.edge).toUpperCase()) : '\u2014';
  const parts = [`<div class="card-header"><div class="asn-session-head"><h3 class="asn-session-edge">${edge}</h3>
    <span class="mono asn-session-ip">${escapeHtml(s.neighbor_ip)}</span></div>
    <div><span class="badge ${asnStateClass(s.state)} asn-session-state">${escapeHtml(s.state)}</span>${uptime}</div></div>`];
  if (s.error) parts.push(`<div class="text-danger asn-session-error">${escapeHtml(s.error)}</div>`);
  const routes = Array.isArray(s.routes) ? s.routes : [];
  if (routes.length) {
    parts.push(`<div class="asn-counts text-muted">accepted <strong class="asn-accepted">${escapeHtml(s.accepted)}</strong>,
      filtered <strong class="asn-filtered">${escapeHtml(s.filtered)}</strong>,
      not received <strong class="asn-not-received">${escapeHtml(s.not_received)}</strong></div>`);
    parts.push(`<div class="table-wrapper"><table class="asn-routes"><thead><tr><th>Prefix</th><th>State</th><th>RPKI</th>
      <th>Auth</th><th>Origin</th><th>AS Path</th><th>Reason / Warnings</th></tr></thead>
      <tbody>${routes.map(asnRouteRow).join('')}</tbody></table></div>`);
  }
  return `<div class="card asn-session" data-edge="${escapeHtml(s.edge)}" data-ip="${escapeHtml(s.neighbor_ip)}">${parts.join('')}</div>`;
}

function asnDrawReport(d) {
  const out = [];
  if (!d.rpki_available) {
    out.push(`<div class="alert alert-warning asn-no-roa"><i class="fa-solid fa-triangle-exclamation"></i>
      The RPKI validator has no ROA cache: the RPKI column shows "unknown".</div>`);
  }
  const customers = Array.isArray(d.customers) ? d.customers : [];
  if (!customers.length) {
    out.push(`<div class="card asn-no-customer">No customer with AS${escapeHtml(d.asn)} is in the customer store.</div>`);
  }
  out.push(...customers.map(asnCustomerCard));
  const sessions = Array.isArray(d.sessions) ? d.sessions : [];
  if (!sessions.length) out.push('<div class="card text-muted asn-no-session">No session of this AS on any edge.</div>');
  out.push(...sessions.map(asnSessionCard));
  document.getElementById('asn-results').innerHTML = out.join('');
}

async function asnLookup(text) {
  const number = asnLookupNumber(text);
  const results = document.getElementById('asn-results');
  results.innerHTML = '<div class="card"><span class="spinner"></span> Looking up...</div>';
  try {
    const d = await API.get('/asn/' + encodeURIComponent(number));
    history.replaceState(null, '', '/asn-lookup?asn=' + encodeURIComponent(d.asn));
    asnDrawReport(d);
  } catch (err) {
    results.innerHTML = `<div class="alert alert-danger asn-failed">${escapeHtml('Lookup failed: ' + err.message)}</div>`;
  }
}

document.addEventListener('DOMContentLoaded', () => {
  const input = document.getElementById('asn-input');
  document.getElementById('asn-form').addEventListener('submit', (event) => {
    event.preventDefault();
    asnLookup(input.value);
  });
  const asked = new URLSearchParams(window.location.search).get('asn');
  if (asked) {
    input.value = asked;
    asnLookup(asked);
  }
});
