// The shared firewall filters page: the background-sync bar, the counters,
// one card a filter (targets, bindings, the terms in brace form), Check Drift
// and Sync with their results, the editor with its guided term rows, the
// attach dialog, the two-step delete and the import from a router.

let sfFilters = [];
let sfRouters = [];
let sfLists = [];
let sfEditing = null;
let sfSync = null;
let sfAttaching = null;
let sfUnits = [];
let sfImportable = [];

// Guided keywords: `value` is none (the keyword alone), text, list (a prefix
// list name), protocol or icmp (a known value or a typed one), or a fixed
// choice among `choices`.
const SF_MATCH = [
  { kw: 'source-prefix-list', value: 'list' },
  { kw: 'destination-prefix-list', value: 'list' },
  { kw: 'prefix-list', value: 'list' },
  { kw: 'source-address', value: 'text' },
  { kw: 'destination-address', value: 'text' },
  { kw: 'address', value: 'text' },
  { kw: 'protocol', value: 'protocol' },
  { kw: 'next-header', value: 'protocol' },
  { kw: 'destination-port', value: 'text' },
  { kw: 'source-port', value: 'text' },
  { kw: 'port', value: 'text' },
  { kw: 'tcp-flags', value: 'text' },
  { kw: 'icmp-type', value: 'icmp' },
  { kw: 'icmp6-type', value: 'text' },
  { kw: 'ttl', value: 'text' },
  { kw: 'dscp', value: 'text' },
  { kw: 'tcp-established', value: 'none' },
  { kw: 'tcp-initial', value: 'none' },
  { kw: 'is-fragment', value: 'none' },
  { kw: 'first-fragment', value: 'none' },
];
const SF_ACTION = [
  { kw: 'accept', value: 'none' },
  { kw: 'discard', value: 'none' },
  { kw: 'reject', value: 'none' },
  { kw: 'count', value: 'text' },
  { kw: 'log', value: 'none' },
  { kw: 'syslog', value: 'none' },
  { kw: 'sample', value: 'none' },
  { kw: 'policer', value: 'text' },
  { kw: 'forwarding-class', value: 'text' },
  { kw: 'loss-priority', value: 'choice', choices: ['low', 'medium-low', 'medium-high', 'high'] },
  { kw: 'next term', value: 'none' },
];
const SF_PROTOCOLS = ['tcp', 'udp', 'icmp', 'icmp6', 'esp', 'ah', 'gre', 'ipip', 'ospf', 'pim', 'vrrp'];
const SF_ICMP_TYPES = ['echo-request', 'echo-reply', 'unreachable', 'time-exceeded', 'redirect', 'router-advertisement',
  'router-solicit', 'parameter-problem'];
const SF_CUSTOM = '';

function sfKeywords(kind) {
  return kind === 'from' ? SF_MATCH : SF_ACTION;
}

// The guided row of one clause line: the longest keyword that is the line or
// begins it followed by a blank. A line the row would not write back exactly
// (no keyword, a value after a keyword that takes none, a value outside a
// fixed choice, blanks the row would drop) stays a custom row of its own text.
function sfParseLine(kind, line) {
  let best = null;
  for (const k of sfKeywords(kind)) {
    if ((line === k.kw || line.startsWith(k.kw + ' ')) && (!best || k.kw.length > best.kw.length)) best = k;
  }
  if (!best) return { kw: SF_CUSTOM, value: line };
  if (best.value === 'none') return line === best.kw ? { kw: best.kw, value: '' } : { kw: SF_CUSTOM, value: line };
  const value = line.slice(best.kw.length + 1);
  if (!value || `${best.kw} ${value.trim()}` !== line) return { kw: SF_CUSTOM, value: line };
  if (best.value === 'choice' && !best.choices.includes(value)) return { kw: SF_CUSTOM, value: line };
  return { kw: best.kw, value };
}

// The clause a guided row stands for; empty when it says nothing yet.
function sfRowLine(kind, row) {
  if (row.kw === SF_CUSTOM) return row.value;
  const k = sfKeywords(kind).find((x) => x.kw === row.kw);
  if (!k) return row.value;
  if (k.value === 'none') return k.kw;
  const value = String(row.value || '').trim();
  return value ? `${k.kw} ${value}` : '';
}

function sfEl(tag, props, children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (key === 'class') el.className = value;
    else if (key === 'text') el.textContent = value;
    else if (key.startsWith('data-') || key.startsWith('aria-') || key === 'list' || key === 'type' || key === 'title' ||
      key === 'placeholder' || key === 'rows') el.setAttribute(key, value);
    else el[key] = value;
  }
  for (const c of children || []) if (c) el.appendChild(c);
  return el;
}

function sfIconButton(icon, label, action, kind) {
  return sfEl('button', { type: 'button', class: `btn ${kind || 'btn-secondary'} btn-sm`, title: label, 'aria-label': label,
    'data-term-action': action }, [sfEl('i', { class: `fa-solid ${icon}` })]);
}

// ---- Term editor ----

function sfValueControl(kind, row) {
  const k = sfKeywords(kind).find((x) => x.kw === row.kw);
  if (row.kw === SF_CUSTOM || !k) {
    return sfEl('input', { class: 'sf-value sf-custom mono', value: row.value, placeholder: 'clause as Junos writes it',
      'aria-label': 'custom clause' });
  }
  if (k.value === 'none') return null;
  if (k.value === 'choice') {
    const select = sfEl('select', { class: 'sf-value', 'aria-label': `${k.kw} value` },
      k.choices.map((c) => sfEl('option', { value: c, text: c })));
    select.value = k.choices.includes(row.value) ? row.value : k.choices[0];
    return select;
  }
  const list = { list: 'sf-shared-lists', protocol: 'sf-protocols', icmp: 'sf-icmp-types' }[k.value];
  const input = sfEl('input', { class: 'sf-value', value: row.value, 'aria-label': `${k.kw} value`,
    placeholder: k.value === 'list' ? 'shared list or on-router name' : '' });
  if (list) input.setAttribute('list', list);
  if (k.value !== 'list') return input;
  const box = sfEl('span', { class: 'sf-value-box' }, [input, sfEl('span', { class: 'badge sf-onrouter', text: 'on-router' })]);
  sfMarkOnRouter(input);
  return box;
}

// A list name that is no shared list is one the router has to carry itself.
function sfMarkOnRouter(input) {
  const badge = input.parentElement ? input.parentElement.querySelector('.sf-onrouter') : null;
  const name = input.value.trim();
  const shown = name !== '' && !sfLists.some((l) => l.name === name);
  if (badge) badge.style.display = shown ? '' : 'none';
}

function sfRowValue(rowEl) {
  const v = rowEl.querySelector('.sf-value');
  return v ? v.value : '';
}

function sfRow(kind, row) {
  const select = sfEl('select', { class: 'sf-kw', 'aria-label': kind === 'from' ? 'match keyword' : 'action keyword' },
    [...sfKeywords(kind).map((k) => sfEl('option', { value: k.kw, text: k.kw })), sfEl('option', { value: SF_CUSTOM, text: 'custom…' })]);
  select.value = row.kw;
  const el = sfEl('div', { class: 'sf-row', 'data-kind': kind }, [select, sfEl('span', { class: 'sf-value-slot' }),
    sfIconButton('fa-xmark', kind === 'from' ? 'Remove match' : 'Remove action', 'remove-row')]);
  const slot = el.querySelector('.sf-value-slot');
  const control = sfValueControl(kind, row);
  if (control) slot.appendChild(control);
  select.dataset.previous = row.kw;
  return el;
}

// A keyword change keeps what can be kept: to custom the whole line so far,
// from custom nothing.
function sfKeywordChanged(select) {
  const rowEl = select.closest('.sf-row');
  const kind = rowEl.dataset.kind;
  const before = { kw: select.dataset.previous, value: sfRowValue(rowEl) };
  let next;
  if (select.value === SF_CUSTOM) next = { kw: SF_CUSTOM, value: sfRowLine(kind, before) };
  else next = { kw: select.value, value: before.kw === SF_CUSTOM ? '' : before.value };
  const fresh = sfRow(kind, next);
  rowEl.replaceWith(fresh);
  fresh.querySelector('.sf-kw').focus();
}

function sfTerm(term, mode) {
  const name = sfEl('input', { class: 'sf-term-name mono', value: term.name || '', placeholder: 'term name',
    'aria-label': 'term name', maxLength: 63 });
  const rows = (kind) => sfEl('div', { class: 'sf-rows', 'data-kind': kind },
    (term[kind] || []).map((line) => sfRow(kind, sfParseLine(kind, line))));
  const guided = sfEl('div', { class: 'sf-guided' }, [
    sfEl('div', { class: 'sf-clause-label', text: 'from' }), rows('from'),
    sfEl('button', { type: 'button', class: 'btn btn-secondary btn-sm', 'data-term-action': 'add-from' },
      [sfEl('i', { class: 'fa-solid fa-plus' }), document.createTextNode(' Match')]),
    sfEl('div', { class: 'sf-clause-label', text: 'then' }), rows('then'),
    sfEl('button', { type: 'button', class: 'btn btn-secondary btn-sm', 'data-term-action': 'add-then' },
      [sfEl('i', { class: 'fa-solid fa-plus' }), document.createTextNode(' Action')]),
  ]);
  const raw = sfEl('div', { class: 'sf-raw' }, [
    sfEl('label', { text: 'from, one clause per row' }),
    sfEl('textarea', { class: 'sf-raw-from mono', rows: 3, 'aria-label': 'from clauses', value: (term.from || []).join('\n') }),
    sfEl('label', { text: 'then, one clause per row' }),
    sfEl('textarea', { class: 'sf-raw-then mono', rows: 2, 'aria-label': 'then clauses', value: (term.then || []).join('\n') }),
  ]);
  const el = sfEl('div', { class: 'sf-term', 'data-mode': mode || 'guided' }, [
    sfEl('div', { class: 'sf-term-head' }, [name,
      sfEl('button', { type: 'button', class: 'btn btn-secondary btn-sm sf-mode', 'data-term-action': 'mode' }),
      sfIconButton('fa-arrow-up', 'Move term up', 'up'), sfIconButton('fa-arrow-down', 'Move term down', 'down'),
      sfIconButton('fa-trash', 'Delete term', 'delete', 'btn-danger')]),
    guided, raw,
  ]);
  sfShowMode(el);
  return el;
}

function sfShowMode(termEl) {
  const raw = termEl.dataset.mode === 'raw';
  termEl.querySelector('.sf-guided').style.display = raw ? 'none' : '';
  termEl.querySelector('.sf-raw').style.display = raw ? '' : 'none';
  termEl.querySelector('.sf-mode').textContent = raw ? 'Guided' : 'Raw';
}

function sfRawLines(textarea) {
  return textarea.value.split('\n').map((l) => l.replace(/\r$/, '')).filter((l) => l.trim() !== '');
}

// One term as the editor holds it: its name and its non-empty lines.
function sfReadTerm(termEl) {
  const name = termEl.querySelector('.sf-term-name').value.trim();
  if (termEl.dataset.mode === 'raw') {
    return { name, from: sfRawLines(termEl.querySelector('.sf-raw-from')), then: sfRawLines(termEl.querySelector('.sf-raw-then')) };
  }
  const lines = (kind) => [...termEl.querySelectorAll(`.sf-rows[data-kind="${kind}"] .sf-row`)]
    .map((r) => sfRowLine(kind, { kw: r.querySelector('.sf-kw').value, value: sfRowValue(r) }))
    .filter((l) => l.trim() !== '');
  return { name, from: lines('from'), then: lines('then') };
}

function sfReadTerms() {
  return [...document.querySelectorAll('#term-list .sf-term')].map(sfReadTerm)
    .filter((t) => t.name !== '' || t.from.length || t.then.length);
}

function sfTermAction(button) {
  const termEl = button.closest('.sf-term');
  const action = button.dataset.termAction;
  if (action === 'remove-row') {
    button.closest('.sf-row').remove();
  } else if (action === 'add-from' || action === 'add-then') {
    const kind = action === 'add-from' ? 'from' : 'then';
    const row = sfRow(kind, { kw: sfKeywords(kind)[0].kw, value: '' });
    termEl.querySelector(`.sf-rows[data-kind="${kind}"]`).appendChild(row);
    row.querySelector('.sf-kw').focus();
  } else if (action === 'mode') {
    const current = sfReadTerm(termEl);
    const next = sfTerm(current, termEl.dataset.mode === 'raw' ? 'guided' : 'raw');
    next.querySelector('.sf-term-name').value = termEl.querySelector('.sf-term-name').value;
    termEl.replaceWith(next);
    next.querySelector('.sf-mode').focus();
  } else if (action === 'up' && termEl.previousElementSibling) {
    termEl.parentElement.insertBefore(termEl, termEl.previousElementSibling);
    button.focus();
  } else if (action === 'down' && termEl.nextElementSibling) {
    termEl.parentElement.insertBefore(termEl.nextElementSibling, termEl);
    button.focus();
  } else if (action === 'delete') {
    termEl.remove();
  }
}

// ---- Cards ----

function sfChip(status) {
  if (!status) return '<span class="badge" title="never synced">NEVER SYNCED</span>';
  const kind = { synced: ' badge-up', error: ' badge-down' }[status.status] || '';
  return `<span class="badge${kind}" title="${escapeHtml(status.detail || '')}">${escapeHtml(String(status.status).toUpperCase())}</span>`;
}

// The terms as Junos shows them in braces.
function sfBraceText(f) {
  const out = (f.extra || []).map((l) => `${l};`);
  for (const t of f.terms || []) {
    out.push(`term ${t.name} {`);
    for (const kind of ['from', 'then']) {
      const lines = t[kind] || [];
      if (!lines.length) continue;
      out.push(`    ${kind} {`, ...lines.map((l) => `        ${l};`), '    }');
    }
    out.push('}');
  }
  return out.join('\n');
}

function sfPlural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

function sfCard(f) {
  const name = escapeHtml(f.name);
  const targets = Array.isArray(f.targets) ? f.targets : [];
  const terms = Array.isArray(f.terms) ? f.terms : [];
  const bindings = Array.isArray(f.attachments) ? f.attachments : [];
  const ids = Array.isArray(f.router_ids) ? f.router_ids : [];
  const scope = ids.length ? `${ids.length} selected router(s)` : 'all onboarded routers';
  const chips = targets.length
    ? targets.map((t) => `<span class="sf-target" data-router="${escapeHtml(t.router_id)}">` +
        `<span class="sf-target-name">${escapeHtml(t.router_name)}</span> ${sfChip(t.status)}</span>`).join('')
    : '<span class="text-muted">no targets</span>';
  const source = f.source && f.source !== 'manual' ? `<div class="text-muted sf-source">${escapeHtml(f.source)}</div>` : '';
  const rows = bindings.map((a, i) => `<tr class="sf-binding" data-index="${i}">
      <td class="sf-b-router">${escapeHtml(a.router_name || a.router_id)}</td>
      <td><span class="mono sf-b-interface">${escapeHtml(a.interface)}</span>` +
        `${a.description ? ` <span class="text-muted sf-b-description">${escapeHtml(a.description)}</span>` : ''}</td>
      <td class="sf-b-direction">${escapeHtml(a.direction)}</td>
      <td><button class="btn btn-danger btn-sm" data-action="unbind" data-index="${i}" title="Remove binding" aria-label="Remove binding">` +
        '<i class="fa-solid fa-link-slash"></i></button></td></tr>').join('');
  const table = bindings.length
    ? `<div class="table-wrapper"><table class="sf-bindings"><thead><tr><th>Router</th><th>Interface</th><th>Direction</th><th></th></tr></thead>
        <tbody>${rows}</tbody></table></div>`
    : '<div class="text-muted sf-no-bindings">Not attached to any interface.</div>';
  return `<div class="card sf-card" data-filter="${name}">
    <div class="card-header"><div class="sf-head"><h3 class="sf-name">${name}</h3>
      <div class="text-muted"><span class="sf-family">${escapeHtml(f.family)}</span> ·
        <span class="sf-term-count">${sfPlural(terms.length, 'term')}</span> ·
        <span class="sf-binding-count">${sfPlural(bindings.length, 'binding')}</span> ·
        <span class="sf-scope">${scope}</span></div>
      ${source}<div class="sf-description">${escapeHtml(f.description || '')}</div></div>
      <div class="sf-actions">
        <button class="btn btn-secondary btn-sm" data-action="check"><i class="fa-solid fa-magnifying-glass"></i> Check Drift</button>
        <button class="btn btn-primary btn-sm" data-action="sync"><i class="fa-solid fa-arrows-rotate"></i> Sync</button>
        <button class="btn btn-secondary btn-sm" data-action="attach"><i class="fa-solid fa-link"></i> Attach</button>
        <button class="btn btn-secondary btn-sm" data-action="edit" title="Edit" aria-label="Edit"><i class="fa-solid fa-pen"></i></button>
        <button class="btn btn-danger btn-sm" data-action="delete" title="Delete" aria-label="Delete"><i class="fa-solid fa-trash"></i></button>
      </div></div>
    <div class="sf-targets">${chips}</div>
    ${table}
    <pre class="code-box sf-preview">${escapeHtml(sfBraceText(f))}</pre>
  </div>`;
}

function sfCounters() {
  let terms = 0;
  let attachments = 0;
  let pending = 0;
  let errors = 0;
  for (const f of sfFilters) {
    terms += (f.terms || []).length;
    attachments += (f.attachments || []).length;
    for (const t of f.targets || []) {
      const s = t.status ? t.status.status : '';
      if (s === 'error') errors++;
      else if (s !== 'synced') pending++;
    }
  }
  document.getElementById('stat-filters').textContent = String(sfFilters.length);
  document.getElementById('stat-terms').textContent = String(terms);
  document.getElementById('stat-attachments').textContent = String(attachments);
  document.getElementById('stat-pending').textContent = String(pending);
  document.getElementById('stat-errors').textContent = String(errors);
}

function sfFillDatalists() {
  const fill = (id, values) => {
    document.getElementById(id).replaceChildren(...values.map((v) => sfEl('option', { value: v })));
  };
  fill('sf-shared-lists', sfLists.map((l) => l.name));
  fill('sf-protocols', SF_PROTOCOLS);
  fill('sf-icmp-types', SF_ICMP_TYPES);
}

async function sfLoad() {
  const container = document.getElementById('filters-container');
  try {
    const [routers, filters, lists] = await Promise.all([API.get('/routers'), API.get('/shared-filters'),
      API.get('/shared-lists').catch(() => [])]);
    sfRouters = Array.isArray(routers) ? routers : [];
    sfFilters = Array.isArray(filters) ? filters : [];
    sfLists = Array.isArray(lists) ? lists : [];
  } catch (err) {
    container.replaceChildren(sfEl('div', { class: 'card text-danger', text: `Loading the shared filters failed: ${err.message}` }));
    return;
  }
  sfFillDatalists();
  sfCounters();
  container.innerHTML = sfFilters.length
    ? sfFilters.map(sfCard).join('')
    : '<div class="card text-muted">No shared filters yet.</div>';
}

// ---- Background sync bar ----

function sfSyncBarText(s) {
  const settings = s.settings || {};
  if (!settings.enabled) return 'Background sync is off: changes stay central until someone clicks Sync.';
  const parts = [`Background sync is on: pushes ${settings.debounce_seconds} s after an edit`,
    `full pass every ${settings.interval_minutes} min`];
  if (s.next_pass) parts.push(`next pass ${new Date(s.next_pass).toLocaleString()}`);
  parts.push(`${(s.pending || []).length} queued`);
  const last = Array.isArray(s.events) && s.events.length ? s.events[0] : null;
  if (last) {
    const errs = Number(last.errors) || 0;
    const updated = Number(last.changed) || 0;
    const what = errs ? `${errs} router error${errs === 1 ? '' : 's'}`
      : updated ? `updated ${updated} router${updated === 1 ? '' : 's'}` : 'in sync';
    parts.push(`last: ${last.kind} ${last.name} at ${new Date(last.at).toLocaleString()}, ${what}`);
  }
  return parts.join(' · ');
}

async function sfLoadSyncBar() {
  const text = document.getElementById('sync-bar-text');
  try {
    sfSync = await API.get('/shared-sync');
  } catch (err) {
    sfSync = null;
    text.textContent = 'Background sync status unavailable.';
    return;
  }
  text.textContent = sfSyncBarText(sfSync || {});
  const on = Boolean(sfSync && sfSync.settings && sfSync.settings.enabled);
  document.getElementById('sync-bar-toggle').textContent = on ? 'Turn off' : 'Turn on';
}

async function sfRunReconcile() {
  try {
    const a = await API.post('/shared-sync/run', {});
    showToast((a && a.note) || 'Full reconcile queued');
  } catch (err) {
    alertFailed(err);
  }
  sfLoadSyncBar();
}

async function sfToggleSync() {
  if (!sfSync || !sfSync.settings) return;
  const current = sfSync.settings;
  const enabled = !current.enabled;
  if (!enabled && !confirm('Turn background sync off? Edits then stay central until someone clicks Sync.')) return;
  try {
    await API.put('/shared-sync', { enabled, interval_minutes: current.interval_minutes, debounce_seconds: current.debounce_seconds });
  } catch (err) {
    alertFailed(err);
  }
  sfLoadSyncBar();
}

// ---- Check Drift and Sync ----

function sfShowResults(title, answer) {
  document.getElementById('results-title').textContent = title;
  const body = document.getElementById('results-body');
  if (answer && answer.note) {
    body.innerHTML = `<p class="sf-note">${escapeHtml(answer.note)}</p>`;
  } else {
    const rows = ((answer && answer.results) || []).map((r) => {
      let detail;
      if (r.error) detail = `<div class="text-danger sf-error">${escapeHtml(r.error)}</div>`;
      else if (Array.isArray(r.commands) && r.commands.length) {
        detail = `${r.rebuilt ? '<div class="text-warning sf-rebuilt">full rebuild of the filter</div>' : ''}` +
          `<pre class="code-box sf-commands">${r.commands.map(escapeHtml).join('\n')}</pre>`;
      } else detail = '<div class="text-muted sf-in-sync">already in sync</div>';
      // A router that could not be read has no counts.
      const counts = r.added === undefined && r.removed === undefined ? ''
        : ` <span class="text-muted sf-counts">+${escapeHtml(r.added || 0)} / -${escapeHtml(r.removed || 0)} bindings</span>`;
      return `<div class="sf-result" data-router="${escapeHtml(r.router_id)}"><strong class="sf-result-name">${escapeHtml(r.router_name)}</strong> ` +
        `${sfChip({ status: r.status })}${counts}${detail}</div>`;
    });
    body.innerHTML = `<p class="sf-status">${escapeHtml(answer ? answer.status : '')}</p>` + rows.join('');
  }
  consoleModal.open('results-modal');
}

async function sfSyncFilter(name, dryRun) {
  if (!dryRun && !confirm(`Rewrite "${name}" and its bindings on its routers with commit confirmed (5 minutes)?`)) return;
  let answer;
  try {
    answer = await API.post(`/shared-filters/${encodeURIComponent(name)}/sync`, dryRun ? { dry_run: true } : { minutes: 5 });
  } catch (err) {
    alertFailed(err);
    return;
  }
  sfShowResults(dryRun ? `Drift of ${name}` : `Sync of ${name}`, answer);
  sfLoad();
}

// ---- Editor ----

// The PUT body of a filter as the page holds it, with `change` applied.
function sfBody(f, change) {
  return {
    family: f.family,
    description: f.description || '',
    extra: Array.isArray(f.extra) ? f.extra : [],
    terms: (f.terms || []).map((t) => ({ name: t.name, from: t.from || [], then: t.then || [] })),
    router_ids: Array.isArray(f.router_ids) ? f.router_ids : [],
    attachments: (f.attachments || []).map((a) => ({ router_id: a.router_id, interface: a.interface, direction: a.direction,
      description: a.description || '' })),
    ...change,
  };
}

async function sfPut(name, body) {
  return API.put('/shared-filters/' + encodeURIComponent(name), body);
}

function sfRouterChoices(selected) {
  const box = document.getElementById('filter-routers');
  box.replaceChildren(...sfRouters.map((r) => {
    const check = sfEl('input', { type: 'checkbox', class: 'sf-router-choice', value: r.id, checked: selected.includes(r.id) });
    return sfEl('label', {}, [check, sfEl('span', {}, [document.createTextNode(r.name),
      r.is_onboarded ? null : sfEl('span', { class: 'text-muted', text: ' (not onboarded)' })])]);
  }));
}

function sfOpenEditor(f) {
  sfEditing = f ? f.name : null;
  document.getElementById('filter-form').reset();
  document.getElementById('filter-modal-title').textContent = f ? `Edit ${f.name}` : 'New shared filter';
  const name = document.getElementById('filter-name');
  name.value = f ? f.name : '';
  name.readOnly = !!f;
  const family = document.getElementById('filter-family');
  family.value = f ? f.family : 'inet';
  family.disabled = !!f;
  document.getElementById('filter-description').value = f ? f.description || '' : '';
  document.getElementById('filter-extra').value = f && Array.isArray(f.extra) ? f.extra.join('\n') : '';
  const terms = f && Array.isArray(f.terms) && f.terms.length ? f.terms : [{ name: '', from: [], then: [] }];
  document.getElementById('term-list').replaceChildren(...terms.map((t) => sfTerm(t)));
  const ids = f && Array.isArray(f.router_ids) ? f.router_ids : [];
  document.getElementById(ids.length ? 'filter-scope-some' : 'filter-scope-all').checked = true;
  sfRouterChoices(ids);
  consoleModal.open('filter-modal');
}

async function sfSaveEditor(ev) {
  ev.preventDefault();
  const name = sfEditing || document.getElementById('filter-name').value.trim();
  const stored = sfEditing ? sfFilters.find((f) => f.name === sfEditing) : null;
  const some = document.getElementById('filter-scope-some').checked;
  const body = sfBody(stored || { family: document.getElementById('filter-family').value }, {
    description: document.getElementById('filter-description').value,
    extra: document.getElementById('filter-extra').value.split('\n').map((l) => l.trim()).filter((l) => l !== ''),
    terms: sfReadTerms(),
    router_ids: some ? [...document.querySelectorAll('.sf-router-choice:checked')].map((c) => c.value) : [],
  });
  try {
    await sfPut(name, body);
  } catch (err) {
    alertFailed(err);
    return;
  }
  consoleModal.close('filter-modal');
  sfLoad();
}

// ---- Delete ----

async function sfDelete(name) {
  const remove = confirm(`Delete "${name}"?\n\nOK detaches every binding of the filter and deletes it on its routers; ` +
    'Cancel offers to stop managing it here only.');
  if (!remove && !confirm(`Stop managing "${name}" centrally and leave the filter and its bindings on the routers?`)) return;
  let answer;
  try {
    answer = await API.del(`/shared-filters/${encodeURIComponent(name)}?remove_from_routers=${remove ? 'true' : 'false'}`);
  } catch (err) {
    alertFailed(err);
    return;
  }
  if (answer && Array.isArray(answer.router_errors) && answer.router_errors.length) {
    alert(`${answer.note || 'Some routers failed'}\n\n` + answer.router_errors.map((e) => `${e.router_name}: ${e.error}`).join('\n'));
  }
  sfLoad();
}

// ---- Attach ----

function sfOnboardedOptions(id) {
  const select = document.getElementById(id);
  select.replaceChildren(sfEl('option', { value: '', text: 'Choose a router' }),
    ...sfRouters.filter((r) => r.is_onboarded).map((r) => sfEl('option', { value: r.id, text: r.name })));
}

// No unit is named so: units carry a full stop.
const SF_TYPED = 'typed';

// The unit the dialog names: chosen from the router's list or typed.
function sfAttachUnit() {
  const chosen = document.getElementById('attach-unit').value;
  return chosen === SF_TYPED ? document.getElementById('attach-typed').value.trim() : chosen;
}

function sfAttachUnitChanged() {
  const typed = document.getElementById('attach-unit').value === SF_TYPED;
  document.getElementById('attach-typed-group').style.display = typed ? '' : 'none';
  document.getElementById('attach-lo0-warning').style.display = sfAttachUnit().startsWith('lo0') ? '' : 'none';
}

// A unit's description, else its physical port's.
function sfUnitDescription(name) {
  const own = sfUnits.find((i) => i.name === name);
  if (own && own.description) return own.description;
  const port = name.slice(0, name.lastIndexOf('.'));
  const phys = sfUnits.find((i) => i.name === port);
  return phys && phys.description ? phys.description : '';
}

function sfUnitOptions() {
  const select = document.getElementById('attach-unit');
  const units = sfUnits.filter((i) => typeof i.name === 'string' && i.name.lastIndexOf('.') > 0);
  select.replaceChildren(sfEl('option', { value: '', text: 'Choose a unit' }),
    ...units.map((u) => {
      const description = sfUnitDescription(u.name);
      const label = `${u.name}${description ? ` — ${description}` : ''}${u.oper_status ? ` (${u.oper_status})` : ''}`;
      return sfEl('option', { value: u.name, text: label });
    }),
    sfEl('option', { value: SF_TYPED, text: 'Type a unit…' }));
  sfAttachUnitChanged();
}

async function sfAttachRouterChanged() {
  const id = document.getElementById('attach-router').value;
  sfUnits = [];
  sfUnitOptions();
  if (!id) return;
  try {
    const interfaces = await API.get(`/routers/${encodeURIComponent(id)}/interfaces`);
    if (document.getElementById('attach-router').value !== id) return;
    sfUnits = Array.isArray(interfaces) ? interfaces : [];
  } catch (err) {
    showToast(`The router's interfaces could not be read (${err.message}); type the unit instead.`, 'warning');
  }
  sfUnitOptions();
}

function sfOpenAttach(f) {
  sfAttaching = f.name;
  document.getElementById('attach-form').reset();
  document.getElementById('attach-title').textContent = `Attach ${f.name} (${f.family}) to an interface`;
  sfOnboardedOptions('attach-router');
  sfUnits = [];
  sfUnitOptions();
  consoleModal.open('attach-modal');
}

// Stores the binding the dialog names; the router id on success.
async function sfSaveBinding() {
  const f = sfFilters.find((x) => x.name === sfAttaching);
  if (!f) return null;
  const routerId = document.getElementById('attach-router').value;
  const unit = sfAttachUnit();
  const direction = document.getElementById('attach-direction').value;
  if (!routerId || !unit) {
    alert('Choose a router and an interface unit.');
    return null;
  }
  const router = sfRouters.find((r) => r.id === routerId);
  for (const other of sfFilters.filter((x) => x.family === f.family)) {
    if ((other.attachments || []).some((a) => a.router_id === routerId && a.interface === unit && a.direction === direction)) {
      alert(other.name === f.name ? `${unit} ${direction} on ${router ? router.name : routerId} is already a binding of ${f.name}.`
        : `${unit} ${direction} on ${router ? router.name : routerId} is already claimed by shared filter ${other.name}.`);
      return null;
    }
  }
  const binding = { router_id: routerId, interface: unit, direction, description: sfUnitDescription(unit) };
  try {
    await sfPut(f.name, sfBody(f, { attachments: [...sfBody(f).attachments, binding] }));
  } catch (err) {
    alertFailed(err);
    return null;
  }
  return routerId;
}

async function sfAttachSubmit(ev) {
  ev.preventDefault();
  if (await sfSaveBinding()) {
    consoleModal.close('attach-modal');
    sfLoad();
  }
}

async function sfAttachAndSync() {
  const name = sfAttaching;
  const routerId = await sfSaveBinding();
  if (!routerId) return;
  consoleModal.close('attach-modal');
  let answer;
  try {
    answer = await API.post(`/shared-filters/${encodeURIComponent(name)}/sync`, { router_id: routerId, minutes: 5 });
  } catch (err) {
    alertFailed(err);
    sfLoad();
    return;
  }
  sfShowResults(`Sync of ${name}`, answer);
  sfLoad();
}

async function sfUnbind(f, index) {
  const a = (f.attachments || [])[index];
  if (!a) return;
  if (!confirm(`Remove the binding ${a.interface} ${a.direction} on ${a.router_name || a.router_id}? The next sync detaches it.`)) return;
  const attachments = sfBody(f).attachments.filter((_, i) => i !== index);
  try {
    await sfPut(f.name, sfBody(f, { attachments }));
  } catch (err) {
    alertFailed(err);
  }
  sfLoad();
}

// ---- Import ----

async function sfImportRouterChanged() {
  const id = document.getElementById('import-router').value;
  const select = document.getElementById('import-filter');
  select.replaceChildren();
  sfImportable = [];
  if (!id) return;
  try {
    const filters = await API.get(`/routers/${encodeURIComponent(id)}/firewall-filters`);
    if (document.getElementById('import-router').value !== id) return;
    sfImportable = Array.isArray(filters) ? filters : [];
  } catch (err) {
    alertFailed(err);
    return;
  }
  select.replaceChildren(...sfImportable.map((f, i) => sfEl('option', { value: String(i),
    text: `${f.family} ${f.name} (${sfPlural(Array.isArray(f.terms) ? f.terms.length : 0, 'term')})` })));
}

async function sfImport(ev) {
  ev.preventDefault();
  const f = sfImportable[Number(document.getElementById('import-filter').value)];
  if (!f) return;
  const body = {
    router_id: document.getElementById('import-router').value,
    family: f.family,
    filter: f.name,
    name: document.getElementById('import-name').value.trim(),
    attach_all: document.getElementById('import-all').checked,
  };
  let answer;
  try {
    answer = await API.post('/shared-filters-import', body);
  } catch (err) {
    alertFailed(err);
    return;
  }
  consoleModal.close('import-modal');
  if (answer && answer.note) showToast(answer.note);
  sfLoad();
}

// ---- Wiring ----

document.getElementById('btn-add-filter').addEventListener('click', () => sfOpenEditor(null));
document.getElementById('filter-form').addEventListener('submit', sfSaveEditor);
document.getElementById('btn-add-term').addEventListener('click', () => {
  const term = sfTerm({ name: '', from: [], then: [] });
  document.getElementById('term-list').appendChild(term);
  term.querySelector('.sf-term-name').focus();
});
document.getElementById('term-list').addEventListener('click', (ev) => {
  const button = ev.target instanceof Element ? ev.target.closest('button[data-term-action]') : null;
  if (button) sfTermAction(button);
});
document.getElementById('term-list').addEventListener('change', (ev) => {
  if (ev.target instanceof Element && ev.target.matches('.sf-kw')) sfKeywordChanged(ev.target);
});
document.getElementById('term-list').addEventListener('input', (ev) => {
  if (ev.target instanceof Element && ev.target.matches('.sf-value-box .sf-value')) sfMarkOnRouter(ev.target);
});
document.getElementById('sync-bar-run').addEventListener('click', sfRunReconcile);
document.getElementById('sync-bar-toggle').addEventListener('click', sfToggleSync);
document.getElementById('attach-router').addEventListener('change', sfAttachRouterChanged);
document.getElementById('attach-unit').addEventListener('change', sfAttachUnitChanged);
document.getElementById('attach-typed').addEventListener('input', sfAttachUnitChanged);
document.getElementById('attach-form').addEventListener('submit', sfAttachSubmit);
document.getElementById('attach-save-sync').addEventListener('click', sfAttachAndSync);
document.getElementById('btn-import-filter').addEventListener('click', () => {
  sfOnboardedOptions('import-router');
  document.getElementById('import-filter').replaceChildren();
  sfImportable = [];
  consoleModal.open('import-modal');
});
document.getElementById('import-router').addEventListener('change', sfImportRouterChanged);
document.getElementById('import-form').addEventListener('submit', sfImport);
document.getElementById('filters-container').addEventListener('click', (ev) => {
  const button = ev.target instanceof Element ? ev.target.closest('button[data-action]') : null;
  if (!button) return;
  const card = button.closest('.sf-card');
  const f = sfFilters.find((x) => x.name === card.dataset.filter);
  if (!f) return;
  const action = button.dataset.action;
  if (action === 'check') sfSyncFilter(f.name, true);
  else if (action === 'sync') sfSyncFilter(f.name, false);
  else if (action === 'attach') sfOpenAttach(f);
  else if (action === 'edit') sfOpenEditor(f);
  else if (action === 'delete') sfDelete(f.name);
  else if (action === 'unbind') sfUnbind(f, Number(button.dataset.index));
});

sfLoad();
sfLoadSyncBar();
setInterval(sfLoadSyncBar, 30000);
