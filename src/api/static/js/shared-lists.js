// The shared prefix lists page: the background-sync bar, the counters, one
// card a list with its targets' badges, Check and Sync with their results,
// the create/edit form, the two-step delete, and the import and convert forms.

let slLists = [];
let slRouters = [];
let slEditing = null;
let slSync = null;

function slBadge(status) {
  if (!status) return '<span class="badge badge-idle" title="never synced">NEVER SYNCED</span>';
  const kind = { synced: 'badge-up', pending: 'badge-idle', drift: 'badge-idle', error: 'badge-down' }[status.status] || '';
  return `<span class="badge ${kind}" title="${escapeHtml(status.detail || '')}">${escapeHtml(String(status.status).toUpperCase())}</span>`;
}

function slCard(l) {
  const name = escapeHtml(l.name);
  const targets = Array.isArray(l.targets) ? l.targets : [];
  const prefixes = Array.isArray(l.prefixes) ? l.prefixes : [];
  const ids = Array.isArray(l.router_ids) ? l.router_ids : [];
  const scope = ids.length ? `${ids.length} selected router${ids.length === 1 ? '' : 's'}` : 'all onboarded routers';
  const chips = targets.length
    ? targets.map((t) => `<span class="chip sl-target" data-router="${escapeHtml(t.router_id)}">` +
        `<span class="sl-target-name">${escapeHtml(t.router_name)}</span> ${slBadge(t.status)}</span>`).join(' ')
    : '<span class="text-muted">no targets</span>';
  const source = l.source && l.source !== 'manual' ? `<div class="text-muted sl-source">${escapeHtml(l.source)}</div>` : '';
  return `<div class="card sl-card" data-list="${name}">
    <div class="card-header"><div><h3 class="sl-name">${name}</h3>
      <div class="text-muted"><span class="sl-count">${prefixes.length}</span> prefixes · <span class="sl-scope">${scope}</span></div>
      ${source}<div class="sl-description">${escapeHtml(l.description || '')}</div></div>
      <div>
        <button class="btn btn-secondary btn-sm" data-action="check"><i class="fa-solid fa-magnifying-glass"></i> Check</button>
        <button class="btn btn-primary btn-sm" data-action="sync"><i class="fa-solid fa-arrows-rotate"></i> Sync</button>
        <button class="btn btn-secondary btn-sm" data-action="edit" title="Edit"><i class="fa-solid fa-pen"></i></button>
        <button class="btn btn-danger btn-sm" data-action="delete" title="Delete"><i class="fa-solid fa-trash"></i></button>
      </div></div>
    <div class="sl-targets">${chips}</div>
    <details><summary>Prefixes</summary><pre class="mono sl-prefixes">${prefixes.map(escapeHtml).join('\n')}</pre></details>
  </div>`;
}

function slCounters() {
  let prefixes = 0;
  let pending = 0;
  let errors = 0;
  for (const l of slLists) {
    prefixes += (l.prefixes || []).length;
    for (const t of l.targets || []) {
      const s = t.status ? t.status.status : '';
      if (s === 'error') errors++;
      else if (s !== 'synced') pending++;
    }
  }
  document.getElementById('stat-lists').textContent = String(slLists.length);
  document.getElementById('stat-prefixes').textContent = String(prefixes);
  document.getElementById('stat-pending').textContent = String(pending);
  document.getElementById('stat-errors').textContent = String(errors);
}

async function slLoad() {
  try {
    const [lists, routers] = await Promise.all([API.get('/shared-lists'), API.get('/routers')]);
    slLists = Array.isArray(lists) ? lists : [];
    slRouters = Array.isArray(routers) ? routers : [];
  } catch (err) {
    console.error('Loading the shared lists failed', err);
    return;
  }
  slCounters();
  document.getElementById('lists-container').innerHTML = slLists.length
    ? slLists.map(slCard).join('')
    : '<div class="card text-muted">No shared lists yet.</div>';
}

function slSyncBarText(s) {
  const settings = s.settings || {};
  if (!settings.enabled) return 'Background sync is off: changes stay central until someone clicks Sync.';
  const parts = [`Background sync is on: pushes ${escapeHtml(settings.debounce_seconds)} s after an edit`,
    `full pass every ${escapeHtml(settings.interval_minutes)} min`];
  if (s.next_pass) parts.push(`next pass ${escapeHtml(new Date(s.next_pass).toLocaleString())}`);
  parts.push(`${escapeHtml((s.pending || []).length)} queued`);
  const last = Array.isArray(s.events) && s.events.length ? s.events[0] : null;
  if (last) {
    const errs = Number(last.errors) || 0;
    const updated = Number(last.changed) || 0;
    const what = errs ? `${errs} router error${errs === 1 ? '' : 's'}`
      : updated ? `updated ${updated} router${updated === 1 ? '' : 's'}` : 'in sync';
    parts.push(`last: ${escapeHtml(last.kind)} ${escapeHtml(last.name)} at ${escapeHtml(new Date(last.at).toLocaleString())}, ${what}`);
  }
  return parts.join(' · ');
}

async function slLoadSyncBar() {
  const text = document.getElementById('sync-bar-text');
  try {
    slSync = await API.get('/shared-sync');
  } catch (err) {
    slSync = null;
    text.textContent = 'Background sync status unavailable.';
    return;
  }
  text.innerHTML = slSyncBarText(slSync || {});
  const on = Boolean(slSync && slSync.settings && slSync.settings.enabled);
  document.getElementById('sync-bar-toggle').textContent = on ? 'Turn off' : 'Turn on';
}

async function slRunReconcile() {
  try {
    const a = await API.post('/shared-sync/run', {});
    showToast((a && a.note) || 'Full reconcile queued');
  } catch (err) {
    alertFailed(err);
  }
  slLoadSyncBar();
}

async function slToggleSync() {
  if (!slSync || !slSync.settings) return;
  const current = slSync.settings;
  const enabled = !current.enabled;
  if (!enabled && !confirm('Turn background sync off? Edits then stay central until someone clicks Sync.')) return;
  try {
    await API.put('/shared-sync', { enabled, interval_minutes: current.interval_minutes, debounce_seconds: current.debounce_seconds });
  } catch (err) {
    alertFailed(err);
  }
  slLoadSyncBar();
}

function slShowResults(title, answer) {
  document.getElementById('results-title').textContent = title;
  const body = document.getElementById('results-body');
  if (answer && answer.note) {
    body.innerHTML = `<p class="sl-note">${escapeHtml(answer.note)}</p>`;
  } else {
    const rows = ((answer && answer.results) || []).map((r) => {
      let detail;
      if (r.error) detail = `<div class="sl-error">${escapeHtml(r.error)}</div>`;
      else if (Array.isArray(r.commands) && r.commands.length) {
        detail = `<details><summary>Commands</summary><pre class="mono">${r.commands.map(escapeHtml).join('\n')}</pre></details>`;
      } else detail = '<div class="text-muted">already in sync</div>';
      return `<div class="sl-result" data-router="${escapeHtml(r.router_id)}"><strong class="sl-result-name">${escapeHtml(r.router_name)}</strong> ` +
        `${slBadge({ status: r.status })} <span class="text-muted">+${escapeHtml(r.added || 0)} / -${escapeHtml(r.removed || 0)}</span>${detail}</div>`;
    });
    body.innerHTML = `<p class="sl-status">${escapeHtml(answer ? answer.status : '')}</p>` + rows.join('');
  }
  consoleModal.open('results-modal');
}

async function slSyncList(name, dryRun) {
  if (!dryRun && !confirm(`Push "${name}" to its routers with commit confirmed (5 minutes)?`)) return;
  let answer;
  try {
    answer = await API.post(`/shared-lists/${encodeURIComponent(name)}/sync`, dryRun ? { dry_run: true } : { minutes: 5 });
  } catch (err) {
    alertFailed(err);
    return;
  }
  slShowResults(dryRun ? `Check of ${name}` : `Sync of ${name}`, answer);
  slLoad();
}

function slRouterChoices(selected) {
  document.getElementById('list-routers').innerHTML = slRouters.map((r) =>
    `<label class="inline-check"><input type="checkbox" class="sl-router-choice" value="${escapeHtml(r.id)}"${selected.includes(r.id) ? ' checked' : ''}> ` +
    `${escapeHtml(r.name)}${r.is_onboarded ? '' : ' <span class="text-muted">(not onboarded)</span>'}</label>`).join('');
}

function slOpenForm(list) {
  slEditing = list ? list.name : null;
  document.getElementById('list-form').reset();
  document.getElementById('list-modal-title').textContent = list ? `Edit ${list.name}` : 'New shared list';
  const name = document.getElementById('list-name');
  name.value = list ? list.name : '';
  name.readOnly = !!list;
  document.getElementById('list-description').value = list ? list.description || '' : '';
  document.getElementById('list-prefixes').value = list ? (list.prefixes || []).join('\n') : '';
  const ids = list && Array.isArray(list.router_ids) ? list.router_ids : [];
  document.getElementById(ids.length ? 'list-scope-some' : 'list-scope-all').checked = true;
  slRouterChoices(ids);
  consoleModal.open('list-modal');
}

async function slSaveForm(ev) {
  ev.preventDefault();
  const name = slEditing || document.getElementById('list-name').value.trim();
  const prefixes = document.getElementById('list-prefixes').value.split('\n').map((s) => s.trim()).filter((s) => s !== '');
  const some = document.getElementById('list-scope-some').checked;
  const routerIds = some ? [...document.querySelectorAll('.sl-router-choice:checked')].map((c) => c.value) : [];
  try {
    await API.put('/shared-lists/' + encodeURIComponent(name), {
      description: document.getElementById('list-description').value,
      prefixes,
      router_ids: routerIds,
    });
  } catch (err) {
    alertFailed(err);
    return;
  }
  consoleModal.close('list-modal');
  slLoad();
}

async function slDelete(name) {
  let remove = confirm(`Delete "${name}"?\n\nOK also removes the prefix list from its routers; Cancel keeps it there.`);
  if (!remove && !confirm(`Forget "${name}" centrally and leave the prefix list on the routers, no longer managed?`)) return;
  let answer;
  try {
    answer = await API.del(`/shared-lists/${encodeURIComponent(name)}?remove_from_routers=${remove ? 'true' : 'false'}`);
  } catch (err) {
    alertFailed(err);
    return;
  }
  if (answer && Array.isArray(answer.router_errors) && answer.router_errors.length) {
    alert(`${answer.note}\n\n` + answer.router_errors.map((e) => `${e.router_name}: ${e.error}`).join('\n'));
  }
  slLoad();
}

function slOnboardedOptions(id) {
  document.getElementById(id).innerHTML = '<option value="">Choose a router</option>' +
    slRouters.filter((r) => r.is_onboarded).map((r) => `<option value="${escapeHtml(r.id)}">${escapeHtml(r.name)}</option>`).join('');
}

async function slImportRouterChanged() {
  const id = document.getElementById('import-router').value;
  const select = document.getElementById('import-list');
  select.innerHTML = '';
  if (!id) return;
  try {
    const lists = await API.get(`/routers/${encodeURIComponent(id)}/prefix-lists`);
    const names = (Array.isArray(lists) ? lists : []).map((l) => (typeof l === 'string' ? l : l.name));
    select.innerHTML = names.map((n) => `<option value="${escapeHtml(n)}">${escapeHtml(n)}</option>`).join('');
  } catch (err) {
    alertFailed(err);
  }
}

async function slImport(ev) {
  ev.preventDefault();
  const body = {
    router_id: document.getElementById('import-router').value,
    list: document.getElementById('import-list').value,
    name: document.getElementById('import-name').value.trim(),
    attach_all: document.getElementById('import-all').checked,
  };
  try {
    await API.post('/shared-lists-import', body);
  } catch (err) {
    alertFailed(err);
    return;
  }
  consoleModal.close('import-modal');
  slLoad();
}

let slTerms = [];

async function slConvertRouterChanged() {
  const id = document.getElementById('convert-router').value;
  const select = document.getElementById('convert-term');
  select.innerHTML = '';
  slTerms = [];
  if (!id) return;
  try {
    const terms = await API.get(`/routers/${encodeURIComponent(id)}/firewall-terms`);
    // Only terms with inline addresses can be converted.
    slTerms = (Array.isArray(terms) ? terms : []).filter((t) => t.addresses && Object.keys(t.addresses).length);
  } catch (err) {
    alertFailed(err);
    return;
  }
  select.innerHTML = slTerms.map((t, i) => `<option value="${i}">${escapeHtml(t.family)} ${escapeHtml(t.filter)}/${escapeHtml(t.term)}</option>`).join('');
  slConvertTermChanged();
}

function slConvertTermChanged() {
  const t = slTerms[Number(document.getElementById('convert-term').value)];
  const fields = t && t.addresses && typeof t.addresses === 'object' ? Object.entries(t.addresses) : [];
  document.getElementById('convert-field').innerHTML = fields.map(([field, entries]) =>
    `<option value="${escapeHtml(field)}">${escapeHtml(field)} (${escapeHtml((entries || []).length)})</option>`).join('');
}

async function slConvert(dryRun) {
  const t = slTerms[Number(document.getElementById('convert-term').value)];
  if (!t) return;
  if (!dryRun && !confirm('Convert the term to the shared list with commit confirmed (5 minutes)?')) return;
  const body = {
    router_id: document.getElementById('convert-router').value,
    family: t.family,
    filter: t.filter,
    term: t.term,
    field: document.getElementById('convert-field').value,
    name: document.getElementById('convert-name').value.trim(),
    attach_all: document.getElementById('convert-all').checked,
    dry_run: dryRun,
    minutes: 5,
  };
  let answer;
  try {
    answer = await API.post('/shared-lists-convert-filter', body);
  } catch (err) {
    alertFailed(err);
    return;
  }
  if (dryRun) {
    const pre = document.getElementById('convert-preview');
    pre.textContent = ((answer && answer.commands) || []).join('\n');
    pre.style.display = 'block';
    return;
  }
  consoleModal.close('convert-modal');
  slLoad();
}

document.getElementById('btn-add-list').addEventListener('click', () => slOpenForm(null));
document.getElementById('list-form').addEventListener('submit', slSaveForm);
document.getElementById('sync-bar-run').addEventListener('click', slRunReconcile);
document.getElementById('sync-bar-toggle').addEventListener('click', slToggleSync);
document.getElementById('btn-import-list').addEventListener('click', () => {
  slOnboardedOptions('import-router');
  document.getElementById('import-list').innerHTML = '';
  consoleModal.open('import-modal');
});
document.getElementById('import-router').addEventListener('change', slImportRouterChanged);
document.getElementById('import-form').addEventListener('submit', slImport);
document.getElementById('btn-convert-term').addEventListener('click', () => {
  slOnboardedOptions('convert-router');
  document.getElementById('convert-preview').style.display = 'none';
  consoleModal.open('convert-modal');
});
document.getElementById('convert-router').addEventListener('change', slConvertRouterChanged);
document.getElementById('convert-term').addEventListener('change', slConvertTermChanged);
document.getElementById('convert-preview-btn').addEventListener('click', () => slConvert(true));
document.getElementById('convert-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  slConvert(false);
});
document.getElementById('lists-container').addEventListener('click', (ev) => {
  const button = ev.target instanceof Element ? ev.target.closest('button[data-action]') : null;
  if (!button) return;
  const card = button.closest('.sl-card');
  const list = slLists.find((l) => l.name === card.dataset.list);
  if (!list) return;
  const action = button.dataset.action;
  if (action === 'check') slSyncList(list.name, true);
  else if (action === 'sync') slSyncList(list.name, false);
  else if (action === 'edit') slOpenForm(list);
  else if (action === 'delete') slDelete(list.name);
});

slLoad();
slLoadSyncBar();
setInterval(slLoadSyncBar, 30000);
