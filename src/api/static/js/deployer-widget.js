// The deployer-key widget: a pill in the page header with the signed-in
// operator's newest key and its time left, and a panel to mint, copy and
// revoke 24-hour keys. The plain key of the last key minted in this browser
// stays in local storage until it is revoked here or leaves the list.
'use strict';

const DeployerWidget = (() => {
  const STORAGE_KEY = 'cvbgp_deployer_key';
  const RELOAD_MS = 60000;
  const HOUR_MS = 3600000;

  let keys = [];
  let root = null;
  let pill = null;
  let panel = null;
  let shown = false;

  const esc = (v) => {
    if (v === undefined || v === null) return '';
    return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  };

  function stored() {
    try {
      const v = JSON.parse(localStorage.getItem(STORAGE_KEY) || 'null');
      return v && typeof v.id === 'string' && typeof v.key === 'string' ? v : null;
    } catch (_) {
      return null;
    }
  }

  function stash(minted) {
    if (!minted || typeof minted.id !== 'string' || typeof minted.key !== 'string') return;
    const entry = { id: minted.id, key: minted.key, name: minted.name, expires_at: minted.expires_at };
    localStorage.setItem(STORAGE_KEY, JSON.stringify(entry));
  }

  function forget(id) {
    const s = stored();
    if (s && (id === undefined || s.id === id)) localStorage.removeItem(STORAGE_KEY);
  }

  const msLeft = (k) => Date.parse(k.expires_at) - Date.now();

  function timeLeft(ms) {
    if (!(ms > 0)) return 'expired';
    const s = Math.floor(ms / 1000);
    if (s >= 3600) return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
    if (s >= 600) return `${Math.floor(s / 60)}m`;
    return `${Math.floor(s / 60)}m ${s % 60}s`;
  }

  function urgency(ms) {
    if (!(ms > 0)) return 'expired';
    if (ms < HOUR_MS) return 'danger';
    if (ms < 6 * HOUR_MS) return 'warning';
    return 'fine';
  }

  function lastUse(k) {
    const t = Date.parse(k.last_used_at);
    if (!(t > 0)) return 'never';
    return new Date(t).toLocaleString();
  }

  async function request(method, path, body) {
    const options = { method, headers: { Accept: 'application/json' }, credentials: 'same-origin' };
    if (body !== undefined) {
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body);
    }
    const res = await fetch(path, options);
    let data = null;
    try {
      data = await res.json();
    } catch (_) {
      data = null;
    }
    if (!res.ok) {
      const err = new Error(data && typeof data.error === 'string' ? data.error : `status ${res.status}`);
      err.status = res.status;
      throw err;
    }
    return data;
  }

  function drawPill() {
    if (!pill) return;
    const k = keys[0];
    pill.className = 'deployer-pill';
    if (!k) {
      pill.innerHTML = '<i class="fa-solid fa-key"></i> <span class="deployer-pill-label">Deployer</span>';
      pill.title = 'No deployer key: issue one for the field deployer';
      return;
    }
    const ms = msLeft(k);
    pill.classList.add('urgency-' + urgency(ms));
    pill.innerHTML = `<i class="fa-solid fa-key"></i> <span class="deployer-pill-label">${esc(k.name)}</span>`
      + ` \u00b7 <span class="deployer-pill-left">${esc(timeLeft(ms))}</span>`;
    const more = keys.length - 1;
    pill.title = more > 0 ? `Deployer key; ${more} more key${more === 1 ? '' : 's'}` : 'Deployer key';
  }

  function drawPanel() {
    if (!panel) return;
    const mine = stored();
    const items = keys.map((k) => {
      const ms = msLeft(k);
      const copy = mine && mine.id === k.id
        ? `<button type="button" class="btn btn-secondary btn-sm deployer-copy" data-id="${esc(k.id)}">Copy key</button>`
        : '<span class="text-muted deployer-elsewhere">Minted in another browser</span>';
      return `<li class="deployer-key" data-id="${esc(k.id)}">
        <div class="deployer-key-head"><span class="deployer-key-name">${esc(k.name)}</span>
          <span class="deployer-left urgency-${urgency(ms)}" data-expires="${esc(k.expires_at)}">${esc(timeLeft(ms))}</span></div>
        <div class="deployer-key-meta text-muted">by ${esc(k.created_by || '-')} \u00b7 last use ${esc(lastUse(k))}${k.last_used_ip ? ' from ' + esc(k.last_used_ip) : ''}</div>
        <div class="deployer-key-actions">${copy}
          <button type="button" class="btn btn-danger btn-sm deployer-revoke" data-id="${esc(k.id)}">Revoke</button></div>
      </li>`;
    }).join('');
    panel.querySelector('.deployer-list').innerHTML = items || '<li class="text-muted">No active keys.</li>';
  }

  // The time left changes every second; the rest only with the list.
  function tick() {
    if (keys.some((k) => msLeft(k) <= 0)) {
      refresh();
      return;
    }
    drawPill();
    if (!panel) return;
    panel.querySelectorAll('.deployer-left').forEach((el) => {
      const ms = Date.parse(el.dataset.expires) - Date.now();
      el.textContent = timeLeft(ms);
      el.className = `deployer-left urgency-${urgency(ms)}`;
    });
  }

  function setShown(on) {
    shown = on;
    if (root) root.hidden = !on;
    if (!on) setOpen(false);
  }

  function setOpen(on) {
    if (!panel) return;
    panel.hidden = !on;
    if (pill) pill.setAttribute('aria-expanded', on ? 'true' : 'false');
  }

  async function refresh() {
    try {
      const list = await request('GET', '/api/deployer-keys?mine=1');
      keys = Array.isArray(list) ? list : [];
    } catch (_) {
      keys = [];
      setShown(false);
      return;
    }
    const mine = stored();
    if (mine && !keys.some((k) => k.id === mine.id)) forget(mine.id);
    setShown(true);
    drawPill();
    drawPanel();
  }

  async function copy(key) {
    try {
      if (window.isSecureContext && navigator.clipboard) {
        await navigator.clipboard.writeText(key);
        return;
      }
    } catch (_) {
      // falls back to showing the key
    }
    window.prompt('Deployer key (shown in this browser only):', key);
  }

  async function mint(form) {
    const input = form.querySelector('input');
    const name = input.value.trim() || String(window.CV_USER || '').trim();
    if (!name) {
      window.alert('Enter a name for the key.');
      return;
    }
    let minted;
    try {
      minted = await request('POST', '/api/deployer-keys', { name });
    } catch (err) {
      window.alert('Failed to mint key: ' + err.message);
      return;
    }
    stash(minted);
    await refresh();
    await copy(minted.key);
  }

  async function revoke(id) {
    if (!window.confirm('Revoke this deployer key? Any deployer using it is logged out at once.')) return;
    try {
      await request('DELETE', '/api/deployer-keys/' + encodeURIComponent(id));
    } catch (err) {
      window.alert('Failed to revoke key: ' + err.message);
      return;
    }
    forget(id);
    await refresh();
  }

  function mount() {
    root = document.createElement('div');
    root.className = 'deployer-widget';
    root.hidden = true;
    root.innerHTML = `<button type="button" class="deployer-pill" aria-haspopup="true" aria-expanded="false"></button>
      <div class="deployer-panel" hidden>
        <h4>Deployer keys</h4>
        <ul class="deployer-list"></ul>
        <form class="deployer-mint">
          <label class="text-muted" for="deployer-mint-name">New 24-hour key</label>
          <input id="deployer-mint-name" maxlength="64" autocomplete="off">
          <button type="submit" class="btn btn-primary btn-sm">Mint key</button>
        </form>
        <a href="/config" class="deployer-config-link">All keys on the system page</a>
      </div>`;
    const header = document.querySelector('.page-header');
    if (header) header.appendChild(root);
    else {
      root.classList.add('deployer-floating');
      document.body.appendChild(root);
    }
    pill = root.querySelector('.deployer-pill');
    panel = root.querySelector('.deployer-panel');
    panel.querySelector('input').value = String(window.CV_USER || '');

    pill.addEventListener('click', (e) => {
      e.stopPropagation();
      setOpen(panel.hidden);
    });
    panel.addEventListener('click', (e) => {
      e.stopPropagation();
      const btn = e.target.closest('button');
      if (!btn) return;
      if (btn.classList.contains('deployer-revoke')) revoke(btn.dataset.id);
      if (btn.classList.contains('deployer-copy')) {
        const s = stored();
        if (s && s.id === btn.dataset.id) copy(s.key);
      }
    });
    panel.querySelector('form').addEventListener('submit', (e) => {
      e.preventDefault();
      mint(e.target);
    });
    document.addEventListener('click', () => setOpen(false));
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') setOpen(false);
    });
    window.addEventListener('hashchange', () => {
      if (shown && window.location.hash === '#deployer') setOpen(true);
    });
  }

  async function start() {
    if (window.location.pathname === '/login') return;
    mount();
    await refresh();
    if (shown && window.location.hash === '#deployer') setOpen(true);
    setInterval(tick, 1000);
    setInterval(refresh, RELOAD_MS);
  }

  if (window.location.pathname !== '/login') {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
    else start();
  }

  return { refresh, stash, timeLeft };
})();
window.DeployerWidget = DeployerWidget;
