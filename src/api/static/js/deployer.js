// The deployer page: the field tool's releases (upload, table, delete) and
// the shared template library that deployers sync with their key.

function releaseSize(bytes) {
  const n = Number(bytes) || 0;
  if (n > 1048576) return `${(n / 1048576).toFixed(1)} MB`;
  if (n > 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${n} B`;
}

function releaseTime(value) {
  const t = Date.parse(value || '');
  return Number.isNaN(t) ? '-' : new Date(t).toLocaleString();
}

function releaseLinks(r) {
  const q = `?version=${encodeURIComponent(r.version)}`;
  const platform = encodeURIComponent(r.platform);
  let html = `<a class="btn btn-secondary btn-sm" href="/api/public/deployer/download/${platform}${q}" ` +
    `title="Download the executable"><i class="fa-solid fa-download"></i> Executable</a>`;
  if (r.installer_name) {
    html += ` <a class="btn btn-secondary btn-sm" href="/api/public/deployer/installer/${platform}${q}" ` +
      `title="Download the installer"><i class="fa-solid fa-box"></i> Installer</a>`;
  }
  return html;
}

function releaseRow(r, latest) {
  const badge = latest[r.platform] === r.version ? ' <span class="badge badge-up">latest</span>' : '';
  const source = r.source_version ? ` <span class="text-muted">(${escapeHtml(r.source_version)})</span>` : '';
  const sha = r.sha256 || '';
  const notes = [r.notes ? escapeHtml(r.notes) : '',
    r.installer_name ? `<span class="text-muted">installer: ${escapeHtml(r.installer_name)}</span>` : '']
    .filter(Boolean).join('<br>');
  return `<tr data-platform="${escapeHtml(r.platform)}" data-version="${escapeHtml(r.version)}">
    <td>${escapeHtml(r.platform)}${badge}</td>
    <td>${escapeHtml(r.version)}${source}</td>
    <td><code>${r.commit ? escapeHtml(r.commit) : '-'}</code></td>
    <td><code title="${escapeHtml(sha)}">${escapeHtml(sha.slice(0, 16))}</code></td>
    <td>${releaseSize(r.size)}</td>
    <td>${escapeHtml(releaseTime(r.uploaded_at))}<br><span class="text-muted">${escapeHtml(r.uploaded_by || '')}</span></td>
    <td>${notes}</td>
    <td>${releaseLinks(r)}
      <button class="btn btn-danger btn-sm release-delete" title="Delete this release"><i class="fa-solid fa-trash"></i></button></td>
  </tr>`;
}

async function loadReleases() {
  const body = document.getElementById('release-table');
  try {
    const data = await API.get('/deployer-releases');
    const releases = (data && data.releases) || [];
    const latest = (data && data.latest) || {};
    body.innerHTML = releases.length
      ? releases.map((r) => releaseRow(r, latest)).join('')
      : '<tr><td colspan="8" class="text-muted">no releases uploaded yet</td></tr>';
  } catch (err) {
    body.innerHTML = `<tr><td colspan="8"><div class="alert alert-danger">${escapeHtml(err.message)}</div></td></tr>`;
  }
}

async function deleteRelease(platform, version) {
  if (!confirm(`Delete release ${version} for ${platform}? Deployers that already updated keep their copy.`)) return;
  try {
    await API.del(`/deployer-releases/${encodeURIComponent(platform)}/${encodeURIComponent(version)}`);
  } catch (err) {
    alertFailed(err);
  }
  loadReleases();
}

async function uploadRelease(form) {
  const status = document.getElementById('release-status');
  const data = new FormData();
  for (const name of ['platform', 'commit', 'version', 'notes']) data.append(name, form.elements[name].value);
  data.append('binary', form.elements.binary.files[0]);
  if (form.elements.installer.files.length) data.append('installer', form.elements.installer.files[0]);
  status.textContent = 'Uploading...';
  const button = document.getElementById('release-upload-btn');
  button.disabled = true;
  try {
    const res = await fetch('/api/deployer-releases', { method: 'POST', body: data, headers: { Accept: 'application/json' } });
    if (!res.ok) throw await apiFail(res);
    const r = await res.json();
    status.textContent = `uploaded as release ${r.version} (sha256 ${String(r.sha256 || '').slice(0, 16)})`;
    form.reset();
    loadReleases();
  } catch (err) {
    status.textContent = err.message;
  } finally {
    button.disabled = false;
  }
}

let editingTemplate = '';

function templateRow(t) {
  return `<tr data-name="${escapeHtml(t.name)}">
    <td>${escapeHtml(t.name)}</td>
    <td><code title="${escapeHtml(t.sha256)}">${escapeHtml(String(t.sha256 || '').slice(0, 12))}</code></td>
    <td>${releaseSize(t.size)}</td>
    <td>${escapeHtml(releaseTime(t.updated_at))}</td>
    <td>${escapeHtml(t.updated_by || '')}</td>
    <td><button class="btn btn-secondary btn-sm template-edit">Edit</button>
      <button class="btn btn-danger btn-sm template-delete">Delete</button></td>
  </tr>`;
}

async function loadTemplates() {
  const body = document.getElementById('template-table');
  try {
    const list = (await API.get('/templates')) || [];
    body.innerHTML = list.length
      ? list.map(templateRow).join('')
      : '<tr><td colspan="6" class="text-muted">No templates yet: the deployer syncs its shared folder here.</td></tr>';
  } catch (err) {
    body.innerHTML = `<tr><td colspan="6"><div class="alert alert-danger">${escapeHtml(err.message)}</div></td></tr>`;
  }
}

function openTemplate(name, content) {
  editingTemplate = name;
  document.getElementById('template-editor-name').textContent = name;
  document.getElementById('template-editor-content').value = content;
  document.getElementById('template-status').textContent = '';
  document.getElementById('template-editor').hidden = false;
}

async function editTemplate(name) {
  try {
    const t = await API.get(`/templates/${encodeURIComponent(name)}`);
    openTemplate(name, (t && t.content) || '');
  } catch (err) {
    alertFailed(err);
  }
}

async function saveTemplate() {
  const status = document.getElementById('template-status');
  try {
    await API.put(`/templates/${encodeURIComponent(editingTemplate)}`,
      { content: document.getElementById('template-editor-content').value });
    status.textContent = 'Saved';
    loadTemplates();
  } catch (err) {
    status.textContent = err.message;
  }
}

async function deleteTemplate(name) {
  if (!confirm(`Delete template ${name}? Deployers keep their local copies until they sync.`)) return;
  try {
    await API.del(`/templates/${encodeURIComponent(name)}`);
  } catch (err) {
    alertFailed(err);
  }
  if (editingTemplate === name) document.getElementById('template-editor').hidden = true;
  loadTemplates();
}

document.getElementById('release-form').addEventListener('submit', (e) => {
  e.preventDefault();
  uploadRelease(e.target);
});
document.getElementById('release-table').addEventListener('click', (e) => {
  const button = e.target.closest('.release-delete');
  if (!button) return;
  const row = button.closest('tr');
  deleteRelease(row.dataset.platform, row.dataset.version);
});
document.getElementById('template-table').addEventListener('click', (e) => {
  const row = e.target.closest('tr');
  if (!row || !row.dataset.name) return;
  if (e.target.closest('.template-edit')) editTemplate(row.dataset.name);
  if (e.target.closest('.template-delete')) deleteTemplate(row.dataset.name);
});
document.getElementById('template-new-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const name = document.getElementById('template-new-name').value.trim();
  if (!name) return;
  document.getElementById('template-new-name').value = '';
  openTemplate(name, '');
});
document.getElementById('template-save').addEventListener('click', saveTemplate);
document.getElementById('template-close').addEventListener('click', () => {
  document.getElementById('template-editor').hidden = true;
  editingTemplate = '';
});
document.getElementById('deployer-refresh').addEventListener('click', () => {
  loadReleases();
  loadTemplates();
});
loadReleases();
loadTemplates();
