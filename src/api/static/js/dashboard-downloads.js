// The dashboard's deployer-downloads card: each platform's latest release of
// the field tool, in a fixed order, with its download links.

const DOWNLOAD_PLATFORMS = [
  { key: 'darwin-aarch64', os: 'macOS', variant: 'Apple Silicon' },
  { key: 'darwin-x86_64', os: 'macOS', variant: 'Intel' },
  { key: 'linux-x86_64', os: 'Linux', variant: 'x86_64' },
  { key: 'linux-aarch64', os: 'Linux', variant: 'ARM64' },
  { key: 'windows-x86_64', os: 'Windows', variant: 'x64' },
];

function downloadSize(bytes) {
  const n = Number(bytes) || 0;
  if (n === 0) return '';
  if (n > 1048576) return `${(n / 1048576).toFixed(1)} MB`;
  if (n > 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${n} B`;
}

function downloadTile(platform, r) {
  const q = `?version=${encodeURIComponent(r.version)}`;
  const size = downloadSize(r.size);
  let links = `<a class="btn btn-primary btn-sm" href="/api/public/deployer/download/${platform.key}${q}">` +
    '<i class="fa-solid fa-download"></i> Executable</a>';
  if (r.installer_name) {
    links += ` <a class="btn btn-secondary btn-sm" href="/api/public/deployer/installer/${platform.key}${q}">` +
      '<i class="fa-solid fa-box"></i> Installer</a>';
  }
  return `<div class="fleet-card download-tile" data-platform="${platform.key}">
    <div class="fleet-card-head"><strong>${platform.os}</strong> <span class="text-muted">${platform.variant}</span></div>
    <div class="fleet-row"><span>rel ${escapeHtml(r.version)}</span><span>${size}</span></div>
    <div class="fleet-row">${links}</div>
  </div>`;
}

async function loadDownloads() {
  const grid = document.getElementById('downloads-grid');
  try {
    const data = (await API.get('/deployer-releases')) || {};
    const releases = data.releases || [];
    const latest = data.latest || {};
    const tiles = [];
    for (const platform of DOWNLOAD_PLATFORMS) {
      const r = releases.find((x) => x.platform === platform.key && x.version === latest[platform.key]);
      if (r) tiles.push(downloadTile(platform, r));
    }
    grid.innerHTML = tiles.length
      ? tiles.join('')
      : '<p class="text-muted">No field-tool releases yet: upload one on the <a href="/deployer">deployer page</a>.</p>';
  } catch (err) {
    grid.innerHTML = `<div class="alert alert-danger">${escapeHtml(err.message)}</div>`;
  }
}

loadDownloads();
