// The console's shared script: the live event stream, the API helper, the
// formatting helpers every page uses, and the frame's start-up.
'use strict';

// What the server hands the scripts: the JSON of a <script type="application/json">
// element (never run, so the policy allows no inline script at all), null when
// absent or unreadable.
function readPageJson(id) {
  const el = document.getElementById(id);
  if (!el) return null;
  try {
    return JSON.parse(el.textContent);
  } catch (err) {
    console.warn(`Skipping the page's ${id} data that is not JSON`, err);
    return null;
  }
}

// The signed-in user's name (page scripts and the deployer-key widget prefill
// names with it) and the page's own keys (the detail pages' ids).
window.CV_USER = readPageJson('cv-user') || '';
const PAGE_DATA = readPageJson('page-data') || {};

// The WebSocket client: reconnects by itself, waiting 1, 2, 4, ... seconds,
// at most 30, until a connection opens again.
class BGPWebSocket {
  constructor() {
    this.handlers = {};
    this.reconnectDelay = 1000;
    this.maxDelay = 30000;
    this.socket = null;
  }

  connect() {
    const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(`${scheme}//${window.location.host}/ws`);
    this.socket = socket;
    socket.onopen = () => {
      this.reconnectDelay = 1000;
      this.setIndicators(true);
      this.emit('connected', null, null);
    };
    socket.onmessage = (event) => {
      let msg;
      try {
        msg = JSON.parse(event.data);
      } catch (err) {
        console.warn('Skipping a WebSocket message that is not JSON', err);
        return;
      }
      if (msg && typeof msg.type === 'string') this.emit(msg.type, msg.data, msg.time);
    };
    socket.onclose = () => {
      this.setIndicators(false);
      this.emit('disconnected', null, null);
      const delay = this.reconnectDelay;
      this.reconnectDelay = Math.min(delay * 2, this.maxDelay);
      setTimeout(() => this.connect(), delay);
    };
  }

  // Handlers of one type run in registration order; none replaces another.
  on(type, handler) {
    (this.handlers[type] = this.handlers[type] || []).push(handler);
  }

  emit(type, data, time) {
    for (const handler of this.handlers[type] || []) {
      try {
        handler(data, time);
      } catch (err) {
        console.warn(`Handler of ${type} failed`, err);
      }
    }
  }

  setIndicators(live) {
    document.querySelectorAll('.ws-dot').forEach((el) => el.classList.toggle('connected', live));
    document.querySelectorAll('.ws-text').forEach((el) => { el.textContent = live ? 'Live' : 'Disconnected'; });
  }
}

const ws = new BGPWebSocket();

// The error of a failed answer: "API error 404: edge not found", or
// "API error: 502" when the answer carries no `error` text.
async function apiFail(res) {
  let text = '';
  try {
    const body = await res.json();
    if (body && typeof body.error === 'string') text = body.error;
  } catch (_) {
    // not JSON
  }
  const err = new Error(text ? `API error ${res.status}: ${text}` : `API error: ${res.status}`);
  err.status = res.status;
  return err;
}

async function apiRequest(method, path, body) {
  const options = { method, headers: { Accept: 'application/json' } };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const res = await fetch('/api' + path, options);
  if (!res.ok) throw await apiFail(res);
  const text = await res.text();
  return text ? JSON.parse(text) : null;
}

const API = {
  get: (path) => apiRequest('GET', path),
  post: (path, body) => apiRequest('POST', path, body),
  put: (path, body) => apiRequest('PUT', path, body),
  del: (path) => apiRequest('DELETE', path),
};

function escapeHtml(value) {
  if (value === undefined || value === null) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function formatUptime(seconds) {
  const total = Math.floor(Number(seconds) || 0);
  if (total <= 0) return '-';
  const days = Math.floor(total / 86400);
  const hours = Math.floor((total % 86400) / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  if (days > 0) return `${days}d ${hours}h ${minutes}m`;
  if (hours > 0) return `${hours}h ${minutes}m`;
  return `${minutes}m`;
}

function statusBadge(state) {
  const s = String(state || '').toLowerCase();
  if (s === 'established') return '<span class="badge badge-up">UP</span>';
  if (s === 'idle' || s === 'active' || s === 'connect') {
    return `<span class="badge badge-idle">${s.toUpperCase()}</span>`;
  }
  return '<span class="badge badge-down">DOWN</span>';
}

const PEER_TYPE_BADGES = {
  customer: '<span class="badge badge-customer">Customer</span>',
  upstream: '<span class="badge badge-upstream">Upstream</span>',
  peer: '<span class="badge badge-peer">Peer</span>',
  internal: '<span class="badge badge-internal">Internal</span>',
};

function typeBadge(type) {
  if (type === undefined || type === null || type === '') return '-';
  return PEER_TYPE_BADGES[String(type).toLowerCase()] || `<span class="badge">${escapeHtml(type)}</span>`;
}

function asPathHtml(path) {
  if (!Array.isArray(path) || path.length === 0) return '-';
  return `<span class="as-path">${path.map((as) => `<span class="as-chip">${escapeHtml(as)}</span>`).join('')}</span>`;
}

function communityTags(communities) {
  if (!Array.isArray(communities) || communities.length === 0) return '-';
  return communities.map((c) => `<span class="community-tag">${escapeHtml(c)}</span>`).join(' ');
}

// The entry whose link is the path, or a prefix of it other than "/".
function markActiveNav() {
  const path = window.location.pathname;
  document.querySelectorAll('.nav-item').forEach((el) => {
    el.classList.remove('active');
    const link = el.getAttribute('href');
    if (link === path || (link !== '/' && (path === link || path.startsWith(link + '/')))) el.classList.add('active');
  });
}

document.addEventListener('DOMContentLoaded', () => {
  ws.connect();
  ws.on('peers.status', (data) => {
    const d = data || {};
    const set = (id, v) => {
      const el = document.getElementById(id);
      if (el) el.textContent = String(v || 0);
    };
    set('stat-total', d.total);
    set('stat-up', d.established);
    set('stat-down', d.down);
  });
  markActiveNav();
});

// ---- Overview and peer pages: dashboard, daemon peers, peer detail ----

// Digit grouping: 12345 -> "12,345"; absent or not a number -> "0".
function formatCount(value) {
  const n = Number(value);
  return (Number.isFinite(n) ? n : 0).toLocaleString('en-US');
}

// "59s ago", "59m ago", "25h ago" (hours stay hours); "-" for a time that is
// absent, unparsable, in the future, or not after the epoch (the server
// writes a never-set time as the first instant of year 1).
function timeAgo(value) {
  if (value === undefined || value === null || value === '') return '-';
  const at = new Date(value).getTime();
  if (!Number.isFinite(at) || at <= 0) return '-';
  const seconds = Math.floor((Date.now() - at) / 1000);
  if (seconds < 0) return '-';
  if (seconds < 60) return `${seconds}s ago`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  return `${Math.floor(seconds / 3600)}h ago`;
}

// A failed action: "Failed: API error 400: ...".
function alertFailed(err) {
  alert('Failed: ' + (err && err.message ? err.message : String(err)));
}

// A note at the bottom right that fades by itself after `ms` (4 s; a
// 'warning' `kind` 10 s, drawn as a warning). The area is made on first use.
function showToast(text, kind, ms) {
  let area = document.getElementById('toast-area');
  if (!area) {
    area = document.createElement('div');
    area.className = 'toast-area';
    area.id = 'toast-area';
    document.body.appendChild(area);
  }
  const el = document.createElement('div');
  el.className = kind === 'warning' ? 'toast toast-warning' : 'toast';
  el.setAttribute('role', kind === 'warning' ? 'alert' : 'status');
  el.textContent = text;
  area.appendChild(el);
  const shown = ms || (kind === 'warning' ? 10000 : 4000);
  setTimeout(() => el.classList.add('toast-fade'), Math.max(shown - 400, 0));
  setTimeout(() => el.remove(), shown);
}

// For a view that several loads may fill at once (tab clicks, actions, a
// timer): answers can come back in any order, so only the newest load draws.
//   const peersTurn = newestOnly();
//   const current = peersTurn(); const rows = await API.get(...); if (!current()) return;
function newestOnly() {
  let last = 0;
  return () => {
    const mine = ++last;
    return () => mine === last;
  };
}

// Modal overlays by id, written hidden (style="display:none"). An open
// dialog holds the focus: it moves in on open, Tab and Shift+Tab go round
// inside, Escape or a click on the dim backdrop closes it, and the focus
// goes back to what opened it. Closing empties its forms, so a reopened form
// starts blank (pages fill it again after opening to edit).
const MODAL_FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), ' +
  'select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

const consoleModal = {
  stack: [],  // open dialogs, newest last: {id, opener}
  dismissers: {},

  open(id) {
    const el = document.getElementById(id);
    if (!el) return;
    const box = el.querySelector('.modal') || el;
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    const title = box.querySelector('h3');
    if (title && !box.hasAttribute('aria-label')) {
      if (!title.id) title.id = id + '-title';
      box.setAttribute('aria-labelledby', title.id);
    }
    if (!this.stack.some((m) => m.id === id)) {
      const opener = document.activeElement && document.activeElement !== document.body ? document.activeElement : null;
      this.stack.push({ id, opener });
    }
    el.style.display = 'flex';
    const first = this.focusables(el)[0];
    if (first) first.focus();
    else {
      box.setAttribute('tabindex', '-1');
      box.focus();
    }
  },

  close(id) {
    const el = document.getElementById(id);
    if (!el) return;
    el.style.display = 'none';
    el.querySelectorAll('form').forEach((f) => f.reset());
    const at = this.stack.findIndex((m) => m.id === id);
    if (at < 0) return;
    const [{ opener }] = this.stack.splice(at, 1);
    if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
  },

  // A page whose dialog needs more than close() on Escape or a backdrop
  // click (a wizard that stops its polling) names its own way out.
  onDismiss(id, fn) {
    this.dismissers[id] = fn;
  },

  dismiss(id) {
    if (this.dismissers[id]) this.dismissers[id]();
    else this.close(id);
  },

  top() {
    for (let i = this.stack.length - 1; i >= 0; i--) {
      const el = document.getElementById(this.stack[i].id);
      if (el && el.style.display !== 'none') return el;
    }
    return null;
  },

  focusables(el) {
    return [...el.querySelectorAll(MODAL_FOCUSABLE)].filter((e) => e.getClientRects().length > 0);
  },
};

document.addEventListener('keydown', (ev) => {
  const el = consoleModal.top();
  if (!el) return;
  if (ev.key === 'Escape') {
    ev.preventDefault();
    consoleModal.dismiss(el.id);
    return;
  }
  if (ev.key !== 'Tab') return;
  const items = consoleModal.focusables(el);
  if (items.length === 0) {
    ev.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const inside = el.contains(document.activeElement);
  if (ev.shiftKey && (!inside || document.activeElement === first)) {
    ev.preventDefault();
    last.focus();
  } else if (!ev.shiftKey && (!inside || document.activeElement === last)) {
    ev.preventDefault();
    first.focus();
  }
});

// A click on the backdrop itself closes; one that began inside the dialog
// (a text selection dragged out) does not.
let modalPressTarget = null;
document.addEventListener('mousedown', (ev) => { modalPressTarget = ev.target; });
document.addEventListener('click', (ev) => {
  const el = ev.target;
  if (!el.classList || !el.classList.contains('modal-overlay') || modalPressTarget !== el) return;
  if (el.style.display !== 'none') consoleModal.dismiss(el.id);
});

// A button marked data-close-modal="<id>" closes that dialog: the pages
// carry no inline handlers.
document.addEventListener('click', (ev) => {
  const button = ev.target instanceof Element ? ev.target.closest('[data-close-modal]') : null;
  if (button) consoleModal.close(button.dataset.closeModal);
});

function peerLink(ip) {
  return `<a href="/peers/${encodeURIComponent(ip || '')}">${escapeHtml(ip)}</a>`;
}

// The dashboard's peer summary: the first 20 peers.
async function loadDashboard() {
  const body = document.getElementById('peers-summary');
  if (!body) return;
  try {
    const peers = (await API.get('/peers')) || [];
    if (peers.length === 0) {
      body.innerHTML = '<tr><td colspan="7" class="empty-row">No peers configured</td></tr>';
      return;
    }
    body.innerHTML = peers.slice(0, 20).map((p) => `<tr>
      <td>${peerLink(p.neighbor_ip)}</td><td>${escapeHtml(p.name)}</td><td>${escapeHtml(p.peer_asn)}</td>
      <td>${typeBadge(p.peer_type)}</td><td>${statusBadge(p.status)}</td>
      <td>${formatCount(p.prefixes_received)}</td><td>${escapeHtml(formatUptime(p.uptime_seconds))}</td></tr>`).join('');
  } catch (err) {
    console.warn('Loading the peer summary failed', err);
  }
}

// The peers page: edge id -> edge, and the one filter that asked last.
let peerEdges = {};
let peerFilter = {};

function peerEdgeCell(edgeId) {
  if (!edgeId) return '-';
  const edge = peerEdges[edgeId];
  if (edge) return `<span class="badge badge-edge">${escapeHtml(edge.short_name)}</span>`;
  return escapeHtml(edgeId);
}

// `filter`: {type} or {status} from a filter, nothing for the full list.
async function loadPeers(filter) {
  const body = document.getElementById('peers-table');
  if (!body) return;
  peerFilter = filter || {};
  const query = new URLSearchParams();
  for (const [k, v] of Object.entries(peerFilter)) if (v) query.set(k, v);
  const qs = query.toString();
  try {
    const peers = (await API.get('/peers' + (qs ? '?' + qs : ''))) || [];
    if (peers.length === 0) {
      body.innerHTML = '<tr><td colspan="9" class="empty-row">No peers yet: add one with "Add Peer"</td></tr>';
      return;
    }
    body.innerHTML = peers.map((p) => {
      const ip = escapeHtml(p.neighbor_ip);
      const toggle = p.is_enabled
        ? `<button class="btn btn-sm btn-secondary peer-toggle" title="Disable" data-ip="${ip}" data-enabled="true"><i class="fa-solid fa-pause"></i></button>`
        : `<button class="btn btn-sm btn-secondary peer-toggle" title="Enable" data-ip="${ip}" data-enabled="false"><i class="fa-solid fa-play"></i></button>`;
      return `<tr>
      <td>${peerLink(p.neighbor_ip)}</td><td>${escapeHtml(p.name)}</td><td>${escapeHtml(p.peer_asn)}</td>
      <td>${typeBadge(p.peer_type)}</td><td>${peerEdgeCell(p.edge_id)}</td><td>${statusBadge(p.status)}</td>
      <td>${formatCount(p.prefixes_received)}</td><td>${escapeHtml(formatUptime(p.uptime_seconds))}</td>
      <td>${toggle} <button class="btn btn-sm btn-danger peer-delete" title="Delete" data-ip="${ip}"><i class="fa-solid fa-trash"></i></button></td></tr>`;
    }).join('');
  } catch (err) {
    console.warn('Loading the peers failed', err);
  }
}

async function togglePeer(ip, enabled) {
  try {
    await API.post(`/peers/${encodeURIComponent(ip)}/${enabled ? 'disable' : 'enable'}`);
  } catch (err) {
    alertFailed(err);
  }
  await loadPeers();
}

// ---- Looking glass, communities and policies ----

// The looking glass: one search of the central table and of what the edges
// announced, drawn into `lg-results`.
async function searchRoutes(text) {
  const query = String(text === undefined ? (document.getElementById('lg-prefix') || {}).value || '' : text);
  if (query === '') return;
  const out = document.getElementById('lg-results');
  if (!out) return;
  out.innerHTML = '<div class="card"><span class="spinner"></span></div>';
  let data;
  try {
    data = await API.get('/looking-glass?prefix=' + encodeURIComponent(query));
  } catch (err) {
    out.innerHTML = `<div class="alert alert-danger">${escapeHtml(err.message)}</div>`;
    return;
  }
  const d = data || {};
  let info = `Found ${escapeHtml(d.route_count || 0)} routes for ${escapeHtml(query)}`;
  if (d.rpki !== null && d.rpki !== undefined) info += ` · RPKI: ${escapeHtml(d.rpki)}`;
  let html = `<div class="alert alert-info lg-info">${info}</div>`;
  const routes = Array.isArray(d.routes) ? d.routes : [];
  if (routes.length > 0) {
    const rows = routes.map((r) => {
      const source = r.source_edge
        ? `<span class="text-accent">${escapeHtml(r.source_edge)}</span>`
        : `<span class="text-muted">${escapeHtml(r.peer_ip)}</span>`;
      return `<tr><td class="mono">${escapeHtml(r.prefix)}</td><td>${source}</td>` +
        `<td class="mono">${escapeHtml(r.next_hop)}</td><td>${asPathHtml(r.as_path)}</td>` +
        `<td>${r.local_pref ? escapeHtml(r.local_pref) : ''}</td><td>${r.med ? escapeHtml(r.med) : ''}</td>` +
        `<td>${communityTags(r.communities)}</td>` +
        `<td>${r.best ? '<i class="fa-solid fa-check text-accent"></i>' : ''}</td></tr>`;
    }).join('');
    html += '<div class="card"><div class="table-wrapper"><table id="lg-table"><thead><tr><th>Prefix</th>' +
      '<th>Source</th><th>Next hop</th><th>AS path</th><th>Local pref</th><th>MED</th><th>Communities</th>' +
      `<th>Best</th></tr></thead><tbody>${rows}</tbody></table></div></div>`;
  }
  out.innerHTML = html;
}

// ---- Edge and system pages ----

// Puts `text` on the clipboard; the button reads "Copied!" for 2 s.
async function copyText(text, button) {
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
    } else {
      const area = document.createElement('textarea');
      area.value = text;
      document.body.appendChild(area);
      area.select();
      document.execCommand('copy');
      area.remove();
    }
  } catch (err) {
    alertFailed(err);
    return;
  }
  if (!button) return;
  if (!button.dataset.label) button.dataset.label = button.innerHTML;
  button.textContent = 'Copied!';
  clearTimeout(button.copyTimer);
  button.copyTimer = setTimeout(() => { button.innerHTML = button.dataset.label; }, 2000);
}

// The legacy full sync.
async function forceSync() {
  try {
    await API.post('/sync');
    alert('Sync requested');
  } catch (err) {
    alert('Sync failed: ' + (err && err.message ? err.message : String(err)));
  }
}

// Buttons with data-close="<modal id>" close their window.
document.addEventListener('click', (ev) => {
  const el = ev.target.closest ? ev.target.closest('[data-close]') : null;
  if (el) consoleModal.close(el.dataset.close);
});
