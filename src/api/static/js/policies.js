// The policy engine page: the rules as cards with a direction filter, the
// compile status, and the rule form with its condition and action rows.

let policyTypes = { conditions: [], actions: [] };
let policyRules = [];
let policyFilter = 'all';
let editingRuleId = null;

function policyTypeEntry(list, type) {
  return (list || []).find((e) => e.type === type);
}

function policyLabel(list, type) {
  const entry = policyTypeEntry(list, type);
  return entry && entry.label ? entry.label : type;
}

// Unset times come as the first instant of year 1: not after the epoch.
function policyTimeSet(value) {
  if (!value) return false;
  const t = Date.parse(value);
  return !Number.isNaN(t) && t > 0;
}

async function loadCompileStatus() {
  const out = document.getElementById('compile-status');
  let s;
  try {
    s = await API.get('/policies/compile-status');
  } catch (err) {
    console.error('Loading the compile status failed', err);
    out.innerHTML = '';
    return;
  }
  if (!s || !policyTimeSet(s.applied_at)) {
    out.innerHTML = '';
    return;
  }
  const errors = Array.isArray(s.errors) ? s.errors : [];
  if (errors.length === 0 && !s.assign_error) {
    out.innerHTML = `<div class="alert alert-success"><i class="fa-solid fa-circle-check"></i> ` +
      `All ${escapeHtml(s.compiled || 0)} enabled rules were compiled into the speaker's filters.</div>`;
    return;
  }
  let html = `<div class="alert alert-danger"><strong>${errors.length} rule(s) failed to compile — they are NOT enforced.</strong>`;
  for (const e of errors) html += `<div>${escapeHtml(e.rule_name || e.rule_id)}: ${escapeHtml(e.error)}</div>`;
  if (s.assign_error) html += `<div>assignment: ${escapeHtml(s.assign_error)}</div>`;
  out.innerHTML = html + '</div>';
}

function policyRuleCard(r) {
  const conditions = Array.isArray(r.conditions) ? r.conditions : [];
  const actions = Array.isArray(r.actions) ? r.actions : [];
  const condHtml = conditions.length === 0
    ? '<span class="text-muted">No conditions: matches all routes.</span>'
    : conditions.map((c) => `<span class="policy-pill">${escapeHtml(policyLabel(policyTypes.conditions, c.type))}: ${escapeHtml(c.value)}</span>`).join('');
  const actHtml = actions.length === 0
    ? '<span class="text-muted">No actions.</span>'
    : actions.map((a) => {
        const danger = a.type === 'reject' || a.type === 'blackhole' ? ' danger' : '';
        const value = a.value ? `: ${escapeHtml(a.value)}` : '';
        return `<span class="policy-pill${danger}">${escapeHtml(policyLabel(policyTypes.actions, a.type))}${value}</span>`;
      }).join('');
  const classes = ['card', 'policy-card'];
  if (r.direction === 'export') classes.push('export');
  if (r.is_enabled === false) classes.push('disabled');
  return `<div class="${classes.join(' ')}" data-rule="${escapeHtml(r.id)}">` +
    `<div class="card-header"><div><span class="badge">${escapeHtml(String(r.direction || '').toUpperCase())}</span> ` +
    `<strong class="rule-name">${escapeHtml(r.name)}</strong> <span class="text-muted">P${escapeHtml(r.priority)}</span></div><div>` +
    `<button class="btn btn-secondary btn-sm rule-toggle" title="${r.is_enabled ? 'Disable' : 'Enable'}" data-action="toggle">` +
    `<i class="fa-solid ${r.is_enabled ? 'fa-pause' : 'fa-play'}"></i></button> ` +
    `<button class="btn btn-secondary btn-sm rule-edit" title="Edit" data-action="edit"><i class="fa-solid fa-pen"></i></button> ` +
    `<button class="btn btn-danger btn-sm rule-delete" title="Delete" data-action="delete"><i class="fa-solid fa-trash"></i></button>` +
    '</div></div>' +
    (r.description ? `<p class="text-muted">${escapeHtml(r.description)}</p>` : '') +
    `<div><strong>IF</strong> <span class="text-muted">${r.match_all ? '(all match)' : '(any match)'}</span> ${condHtml}</div>` +
    `<div><strong>THEN</strong> ${actHtml}</div></div>`;
}

function drawPolicyRules() {
  document.querySelectorAll('#policy-filters button').forEach((b) => {
    const current = b.dataset.filter === policyFilter;
    b.classList.toggle('btn-primary', current);
    b.classList.toggle('btn-secondary', !current);
  });
  const out = document.getElementById('policy-rules');
  if (policyRules.length === 0) {
    out.innerHTML = '<div class="card text-muted">No policy rules are configured.</div>';
    return;
  }
  out.innerHTML = policyRules.filter((r) => policyFilter === 'all' || r.direction === policyFilter)
    .map(policyRuleCard).join('');
}

async function loadPolicies() {
  try {
    const types = await API.get('/policies/types');
    policyTypes = { conditions: (types && types.conditions) || [], actions: (types && types.actions) || [] };
  } catch (err) {
    console.error('Loading the policy types failed', err);
  }
  await loadCompileStatus();
  let rules;
  try {
    rules = await API.get('/policies');
  } catch (err) {
    console.error('Loading the policy rules failed', err);
    return;
  }
  policyRules = Array.isArray(rules) ? rules : [];
  drawPolicyRules();
}

function setPolicyFilter(filter) {
  policyFilter = filter;
  loadPolicies();
}

function policyTypeOptions(list, selected) {
  return (list || []).map((e) => `<option value="${escapeHtml(e.type)}"${e.type === selected ? ' selected' : ''}>${escapeHtml(e.label)}</option>`).join('');
}

function policyRow(kind, list, item) {
  const row = document.createElement('div');
  row.className = `policy-row ${kind}-row`;
  row.innerHTML = `<select class="row-type">${policyTypeOptions(list, item ? item.type : null)}</select>` +
    '<input class="row-value">' +
    '<button type="button" class="btn btn-danger btn-sm row-remove" title="Remove"><i class="fa-solid fa-xmark"></i></button>';
  const select = row.querySelector('.row-type');
  const value = row.querySelector('.row-value');
  value.value = item && item.value ? item.value : '';
  const sync = () => {
    const entry = policyTypeEntry(list, select.value) || {};
    value.placeholder = entry.placeholder || '';
    if (kind === 'action') {
      const hidden = entry.has_value === 'false';
      value.style.display = hidden ? 'none' : '';
      if (hidden) value.value = '';
    }
  };
  select.addEventListener('change', sync);
  row.querySelector('.row-remove').addEventListener('click', () => row.remove());
  sync();
  return row;
}

function addConditionRow(item) {
  document.getElementById('rule-conditions').appendChild(policyRow('condition', policyTypes.conditions, item));
}

function addActionRow(item) {
  document.getElementById('rule-actions').appendChild(policyRow('action', policyTypes.actions, item));
}

function fillRuleForm(rule) {
  document.getElementById('rule-form').reset();
  document.getElementById('rule-conditions').innerHTML = '';
  document.getElementById('rule-actions').innerHTML = '';
  document.getElementById('rule-form-title').textContent = rule ? 'Edit policy rule' : 'Add policy rule';
  document.getElementById('rule-name').value = rule ? rule.name || '' : '';
  document.getElementById('rule-priority').value = rule && rule.priority ? rule.priority : 100;
  document.getElementById('rule-direction').value = rule && rule.direction === 'export' ? 'export' : 'import';
  document.getElementById('rule-match').value = rule && rule.match_all === false ? 'any' : 'all';
  document.getElementById('rule-description').value = rule ? rule.description || '' : '';
  const conditions = rule && Array.isArray(rule.conditions) && rule.conditions.length ? rule.conditions : [null];
  const actions = rule && Array.isArray(rule.actions) && rule.actions.length ? rule.actions : [null];
  conditions.forEach(addConditionRow);
  actions.forEach(addActionRow);
}

async function openRuleForm(id) {
  if (id === null) {
    editingRuleId = null;
    fillRuleForm(null);
    consoleModal.open('rule-modal');
    return;
  }
  let rules;
  try {
    rules = await API.get('/policies');
  } catch (err) {
    alert('Failed: ' + err.message);
    return;
  }
  const rule = (Array.isArray(rules) ? rules : []).find((r) => String(r.id) === id);
  if (!rule) return;
  editingRuleId = id;
  fillRuleForm(rule);
  consoleModal.open('rule-modal');
}

function policyRowsOf(containerId) {
  return [...document.querySelectorAll(`#${containerId} .policy-row`)].map((row) => ({
    type: row.querySelector('.row-type').value,
    value: row.querySelector('.row-value').value,
  }));
}

async function togglePolicy(id) {
  try {
    await API.post(`/policies/${encodeURIComponent(id)}/toggle`);
  } catch (err) {
    alert('Failed: ' + err.message);
    return;
  }
  loadPolicies();
}

async function deletePolicy(id) {
  const rule = policyRules.find((r) => String(r.id) === id);
  if (!confirm(`Delete the policy rule "${rule ? rule.name : id}"?`)) return;
  try {
    await API.del('/policies/' + encodeURIComponent(id));
  } catch (err) {
    alert('Failed: ' + err.message);
    return;
  }
  loadPolicies();
}

document.addEventListener('DOMContentLoaded', () => {
  document.getElementById('add-rule-btn').addEventListener('click', () => openRuleForm(null));
  document.querySelectorAll('#policy-filters button[data-filter]').forEach((b) => {
    b.addEventListener('click', () => setPolicyFilter(b.dataset.filter));
  });
  document.getElementById('add-condition').addEventListener('click', () => addConditionRow(null));
  document.getElementById('add-action').addEventListener('click', () => addActionRow(null));
  // The cards are redrawn on every load and filter: one listener on their container.
  document.getElementById('policy-rules').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-action]');
    const card = button && button.closest('.policy-card');
    if (!card) return;
    const id = card.dataset.rule;
    if (button.dataset.action === 'toggle') togglePolicy(id);
    else if (button.dataset.action === 'edit') openRuleForm(id);
    else if (button.dataset.action === 'delete') deletePolicy(id);
  });
  document.getElementById('rule-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const priority = parseInt(document.getElementById('rule-priority').value, 10);
    const body = {
      name: document.getElementById('rule-name').value,
      direction: document.getElementById('rule-direction').value,
      priority: Number.isNaN(priority) ? 100 : priority,
      match_all: document.getElementById('rule-match').value === 'all',
      description: document.getElementById('rule-description').value,
      conditions: policyRowsOf('rule-conditions').filter((c) => c.value !== ''),
      actions: policyRowsOf('rule-actions'),
      is_enabled: true,
    };
    try {
      if (editingRuleId !== null) await API.put('/policies/' + encodeURIComponent(editingRuleId), body);
      else await API.post('/policies', body);
    } catch (err) {
      alert('Failed: ' + err.message);
      return;
    }
    consoleModal.close('rule-modal');
    loadPolicies();
  });
  loadPolicies();
});
