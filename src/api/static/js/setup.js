// The POP setup wizard: six steps from the daemon host to the summary. The
// deployment id is kept in local storage so that a reload resumes the wizard.
'use strict';

const SETUP_KEY = 'pop-setup-active';
const SETUP_DEPLOY_POLL_MS = 2000;
const SETUP_EDGE_POLL_MS = 3000;
const SETUP_WAVE_POLL_MS = 10000;

const setup = { deployment: null, edge: null, router: null, step: 1, timers: {} };
const setupEl = (id) => document.getElementById(id);

function setupStopTimer(name) {
  clearTimeout(setup.timers[name]);
  delete setup.timers[name];
}

function setupShow(step) {
  setup.step = step;
  for (let i = 1; i <= 6; i++) setupEl('step-' + i).style.display = i === step ? '' : 'none';
  document.querySelectorAll('#setup-steps .tab-btn').forEach((b) => b.classList.toggle('active', Number(b.dataset.step) === step));
  if (step !== 5) setupStopTimer('waves');
  if (step === 5) setupPollWaves();
  if (step === 6) setupSummary();
}

const setupCode = () => String((setup.deployment || {}).short_name || '');

// ---- 1: the deployment ----

async function setupCreateDeployment() {
  const port = parseInt(setupEl('pop-port').value, 10);
  const body = {
    name: setupEl('pop-name').value.trim(),
    short_name: setupEl('pop-code').value.trim(),
    location: setupEl('pop-location').value.trim(),
    host: setupEl('pop-host').value.trim(),
    port: Number.isInteger(port) ? port : 22,
    user: setupEl('pop-user').value.trim() || 'root',
  };
  try {
    const res = (await API.post('/deploy', body)) || {};
    setup.deployment = res.deployment || {};
    localStorage.setItem(SETUP_KEY, setup.deployment.id);
    setupEl('install-command').textContent = res.install_command || '';
    setupShow(2);
  } catch (err) {
    alertFailed(err);
  }
}

// ---- 2: the host facts ----

async function setupTestHost() {
  const table = setupEl('host-facts');
  table.innerHTML = '<tr><td>Testing...</td></tr>';
  try {
    const res = (await API.post(`/deploy/${encodeURIComponent(setup.deployment.id)}/test`)) || {};
    const f = res.facts || {};
    const yes = (v) => (v ? 'yes' : 'no');
    const rows = [['Host name', f.hostname], ['OS', f.os], ['Architecture', f.arch], ['Primary address', f.primary_ip],
      ['Port 179 in use', yes(f.port_179_in_use)], ['Already installed', yes(f.existing_install)],
      ['Already running', yes(f.existing_running)]];
    table.innerHTML = rows.map(([k, v]) => `<tr><th>${k}</th><td>${escapeHtml(v === undefined ? '-' : v)}</td></tr>`).join('');
  } catch (err) {
    table.innerHTML = `<tr><td class="alert alert-danger">${escapeHtml(err.message)}</td></tr>`;
  }
}

// ---- 3: deploy, then wait for the edge ----

function setupDrawDeployment(d) {
  setupEl('deploy-status').textContent = 'Status: ' + (d.status || '-');
  setupEl('deploy-steps').innerHTML = (d.steps || []).map((s) => `<div class="deploy-step" data-status="${escapeHtml(s.status)}">
    <strong>${escapeHtml(s.name)}</strong> <span class="badge">${escapeHtml(s.status)}</span>
    ${s.output ? `<pre class="code-box">${escapeHtml(s.output)}</pre>` : ''}</div>`).join('');
}

async function setupRunDeployment() {
  try {
    await API.post(`/deploy/${encodeURIComponent(setup.deployment.id)}/run`);
  } catch (err) {
    alertFailed(err);
    return;
  }
  setupPollDeployment();
}

async function setupPollDeployment() {
  setupStopTimer('deploy');
  try {
    const res = (await API.get(`/deploy/${encodeURIComponent(setup.deployment.id)}`)) || {};
    setup.deployment = res.deployment || setup.deployment;
    setupDrawDeployment(setup.deployment);
  } catch (err) {
    setupEl('deploy-status').textContent = 'Failed: ' + err.message;
  }
  const status = setup.deployment.status;
  if (status === 'deployed') {
    setupPollEdge();
  } else if (status !== 'failed') {
    setup.timers.deploy = setTimeout(setupPollDeployment, SETUP_DEPLOY_POLL_MS);
  }
}

async function setupPollEdge() {
  setupStopTimer('edge');
  const wait = setupEl('edge-wait');
  const code = setupCode().toLowerCase();
  try {
    const edges = (await API.get('/edges')) || [];
    const edge = edges.find((e) => String(e.short_name || '').toLowerCase() === code && e.api_url);
    if (edge) setup.edge = edge;
    if (edge && edge.status === 'established') {
      wait.textContent = `Edge ${edge.name} (${edge.short_name}) is established.`;
      return;
    }
    wait.textContent = edge ? `Edge ${edge.short_name} registered; waiting for its iBGP session...`
      : 'Waiting for the edge to register...';
  } catch (err) {
    wait.textContent = 'Failed: ' + err.message;
  }
  setup.timers.edge = setTimeout(setupPollEdge, SETUP_EDGE_POLL_MS);
}

// ---- 4: the router ----

async function setupCreateRouter() {
  const port = parseInt(setupEl('rtr-port').value, 10);
  const body = {
    name: setupEl('rtr-name').value.trim(),
    host: setupEl('rtr-host').value.trim(),
    port: Number.isInteger(port) ? port : 22,
    platform: 'juniper',
    role: 'pe',
    location: (setup.deployment || {}).location || '',
    edge_id: setup.edge ? setup.edge.id : '',
  };
  try {
    const res = (await API.post('/routers', body)) || {};
    setup.router = res.router || res;
    const key = (await API.post(`/routers/${encodeURIComponent(setup.router.id)}/keygen`)) || {};
    setupEl('router-onboarding').textContent = key.junos_config || '';
  } catch (err) {
    alertFailed(err);
  }
}

async function setupOnboardRouter() {
  const out = setupEl('router-onboard-result');
  if (!setup.router) return;
  try {
    const res = (await API.post(`/routers/${encodeURIComponent(setup.router.id)}/onboard`)) || {};
    const h = res.health || {};
    out.textContent = `Onboarded: ${h.model || '-'}, Junos ${h.version || '-'}`;
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
  }
}

// ---- 5: the waves of this POP ----

async function setupPollWaves() {
  setupStopTimer('waves');
  const box = setupEl('wave-list');
  const code = setupCode().toLowerCase();
  const popOf = (end) => String((end || {}).pop || '').toLowerCase();
  try {
    // List entries hold the wave under "wave", its ends under local and remote.
    const waves = ((await API.get('/waves')) || []).map((r) => (r && r.wave) || {})
      .filter((w) => code !== '' && (popOf(w.local) === code || popOf(w.remote) === code));
    box.innerHTML = waves.length === 0 ? 'No waves for this POP yet.' : waves.map((w) => {
      const c = escapeHtml(w.code);
      return `<div class="wave-row" data-wave="${c}"><strong>${c}</strong> ${escapeHtml((w.local || {}).pop)} &rarr; ${escapeHtml((w.remote || {}).pop)}
        <button class="btn btn-secondary btn-sm" data-wave-action="junos" data-code="${c}">Junos preview</button>
        <button class="btn btn-primary btn-sm" data-wave-action="turnup" data-code="${c}">Turn up</button>
        <button class="btn btn-secondary btn-sm" data-wave-action="check" data-code="${c}">Check</button></div>`;
    }).join('');
  } catch (err) {
    box.textContent = 'Failed: ' + err.message;
  }
  setup.timers.waves = setTimeout(setupPollWaves, SETUP_WAVE_POLL_MS);
}

async function setupWaveAction(action, code) {
  const out = setupEl('wave-output');
  const path = `/waves/${encodeURIComponent(code)}/${action}`;
  out.textContent = 'Working...';
  try {
    const res = action === 'junos' ? await API.get(path)
      : await API.post(path, action === 'turnup' ? { pop: setupCode(), minutes: 10 } : undefined);
    out.textContent = typeof res === 'string' ? res : JSON.stringify(res, null, 2);
  } catch (err) {
    out.textContent = 'Failed: ' + err.message;
  }
}

// ---- 6: summary ----

function setupSummary() {
  const items = [];
  if (setup.edge) items.push(`<li><a href="/edges/${encodeURIComponent(setup.edge.id)}">Edge ${escapeHtml(setup.edge.short_name)}</a></li>`);
  if (setup.router) items.push(`<li><a href="/routers/${encodeURIComponent(setup.router.id)}">Router ${escapeHtml(setup.router.name)}</a></li>`);
  items.push('<li><a href="/waves">Backbone waves</a></li>', '<li><a href="/">Dashboard</a></li>');
  setupEl('setup-summary').innerHTML = items.join('');
  localStorage.removeItem(SETUP_KEY);
}

function setupStartOver() {
  for (const name of Object.keys(setup.timers)) setupStopTimer(name);
  localStorage.removeItem(SETUP_KEY);
  window.location.reload();
}

async function setupResume() {
  const id = localStorage.getItem(SETUP_KEY);
  if (!id) return;
  try {
    const res = (await API.get(`/deploy/${encodeURIComponent(id)}`)) || {};
    setup.deployment = res.deployment || {};
  } catch (err) {
    localStorage.removeItem(SETUP_KEY);
    return;
  }
  const d = setup.deployment;
  setupEl('pop-name').value = d.name || '';
  setupEl('pop-code').value = d.short_name || '';
  setupEl('pop-location').value = d.location || '';
  setupDrawDeployment(d);
  if (d.status === 'deployed') {
    setupShow(3);
    setupPollEdge();
  } else if (d.status === 'deploying') {
    setupShow(3);
    setupPollDeployment();
  } else {
    setupShow(2);
  }
}

document.addEventListener('click', (ev) => {
  const back = ev.target.closest('[data-back]');
  if (back) setupShow(Number(back.dataset.back));
  const next = ev.target.closest('[data-next]');
  if (next) setupShow(Number(next.dataset.next));
  const wave = ev.target.closest('[data-wave-action]');
  if (wave) setupWaveAction(wave.dataset.waveAction, wave.dataset.code);
});
setupEl('step1-next').addEventListener('click', setupCreateDeployment);
setupEl('step2-test').addEventListener('click', setupTestHost);
setupEl('step3-run').addEventListener('click', setupRunDeployment);
setupEl('step4-create').addEventListener('click', setupCreateRouter);
setupEl('step4-onboard').addEventListener('click', setupOnboardRouter);
setupEl('setup-restart').addEventListener('click', setupStartOver);
setupResume();
