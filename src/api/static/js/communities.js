// The communities page: the operators' groups of large communities with their
// entries, and the group and entry forms.

let communityGroups = [];
let entryGroupId = '';

function communityIntOrZero(id) {
  const n = parseInt(document.getElementById(id).value, 10);
  return Number.isNaN(n) ? 0 : n;
}

function communityGroupCard(g, index) {
  const entries = Array.isArray(g.entries) ? g.entries : [];
  const rows = entries.length === 0
    ? '<tr><td colspan="5" class="text-muted">No communities in this group yet.</td></tr>'
    : entries.map((e, j) => `<tr><td>${escapeHtml(e.name)}</td>` +
        `<td><span class="community-tag">${escapeHtml(e.value)}</span></td>` +
        `<td class="mono">${escapeHtml(e.junos_value || e.value)}</td><td>${escapeHtml(e.description)}</td>` +
        `<td><button class="btn btn-danger btn-sm" title="Remove" data-action="delete-entry" data-entry="${j}">` +
        '<i class="fa-solid fa-trash"></i></button></td></tr>').join('');
  const range = g.range_start ? ` <span class="text-muted">Range: ${escapeHtml(g.range_start)}-${escapeHtml(g.range_end)}</span>` : '';
  return `<div class="card community-group" data-group="${escapeHtml(g.id)}" data-index="${index}">` +
    `<div class="card-header"><div><h3>${escapeHtml(g.name)}</h3>` +
    `<div class="text-muted">${escapeHtml(g.description)}${range}</div></div><div>` +
    `<button class="btn btn-secondary btn-sm" title="Add community" data-action="add-entry"><i class="fa-solid fa-plus"></i> Add</button> ` +
    `<button class="btn btn-danger btn-sm" title="Delete group" data-action="delete-group"><i class="fa-solid fa-trash"></i></button>` +
    '</div></div><div class="table-wrapper"><table><thead><tr><th>Name</th><th>Large community</th>' +
    `<th>Junos value</th><th>Description</th><th></th></tr></thead><tbody>${rows}</tbody></table></div></div>`;
}

async function loadCommunities() {
  let groups;
  try {
    groups = await API.get('/communities/groups');
  } catch (err) {
    console.error('Loading the community groups failed', err);
    return;
  }
  communityGroups = Array.isArray(groups) ? groups : [];
  const out = document.getElementById('community-groups');
  out.innerHTML = communityGroups.length === 0
    ? '<div class="card text-muted">No community groups are configured.</div>'
    : communityGroups.map(communityGroupCard).join('');
}

// A known group id replaces that group: say which one and how many
// communities it holds before anything is sent.
async function communityReplaceConfirmed(id) {
  const groups = (await API.get('/communities/groups')) || [];
  const known = groups.find((g) => g.id === id);
  if (!known) return true;
  const count = Array.isArray(known.entries) ? known.entries.length : 0;
  return confirm(`Group ${id} exists: "${known.name}" with ${count} ${count === 1 ? 'community' : 'communities'}. Replace it?`);
}

function openGroupForm() {
  document.getElementById('group-form').reset();
  consoleModal.open('group-modal');
}

function openEntryForm(index) {
  const g = communityGroups[index];
  if (!g) return;
  entryGroupId = g.id;
  document.getElementById('entry-form').reset();
  document.getElementById('entry-group-name').textContent = g.name;
  consoleModal.open('entry-modal');
}

async function deleteGroup(index) {
  const g = communityGroups[index];
  if (!g) return;
  if (!confirm(`Delete the group "${g.name}"? All its communities are removed too.`)) return;
  try {
    await API.del('/communities/groups/' + encodeURIComponent(g.id));
  } catch (err) {
    alert('Failed: ' + err.message);
    return;
  }
  loadCommunities();
}

async function deleteCommunity(index, entryIndex) {
  const g = communityGroups[index];
  const e = g && Array.isArray(g.entries) ? g.entries[entryIndex] : null;
  if (!e) return;
  if (!confirm('Remove this community?')) return;
  try {
    await API.del(`/communities/groups/${encodeURIComponent(g.id)}/entries/${encodeURIComponent(e.id)}`);
  } catch (err) {
    alert('Failed: ' + err.message);
    return;
  }
  loadCommunities();
}

document.addEventListener('DOMContentLoaded', () => {
  document.getElementById('add-group-btn').addEventListener('click', () => openGroupForm());
  // The cards are redrawn on every load: one listener on their container.
  document.getElementById('community-groups').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-action]');
    const card = button && button.closest('.community-group');
    if (!card) return;
    const index = Number(card.dataset.index);
    if (button.dataset.action === 'add-entry') openEntryForm(index);
    else if (button.dataset.action === 'delete-group') deleteGroup(index);
    else if (button.dataset.action === 'delete-entry') deleteCommunity(index, Number(button.dataset.entry));
  });
  document.getElementById('group-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const body = {
      id: document.getElementById('group-id').value,
      name: document.getElementById('group-name').value,
      description: document.getElementById('group-description').value,
      range_start: communityIntOrZero('group-range-start'),
      range_end: communityIntOrZero('group-range-end'),
    };
    try {
      if (!(await communityReplaceConfirmed(body.id))) return;
      await API.post('/communities/groups', body);
    } catch (err) {
      alert('Failed: ' + err.message);
      return;
    }
    consoleModal.close('group-modal');
    loadCommunities();
  });
  document.getElementById('entry-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const body = {
      name: document.getElementById('entry-name').value,
      value: document.getElementById('entry-value').value,
      description: document.getElementById('entry-description').value,
    };
    try {
      await API.post(`/communities/groups/${encodeURIComponent(entryGroupId)}/entries`, body);
    } catch (err) {
      alert('Failed: ' + err.message);
      return;
    }
    consoleModal.close('entry-modal');
    loadCommunities();
  });
  loadCommunities();
});
