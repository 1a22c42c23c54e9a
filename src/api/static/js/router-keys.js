// The key dialogs of the router pages: the onboarding text of a new key, the
// one-time password install of the key, and the connection test. Each page
// sets routerKeysAfterChange to redraw itself after a change.

let routerKeysId = null;
let routerKeysAfterChange = () => {};

const routerKeysPath = (id, action) => `/routers/${encodeURIComponent(id)}/${action}`;

// A key login and health check; reports the discovered host name and model.
async function routerTestConnection(id) {
  try {
    const res = (await API.post(routerKeysPath(id, 'onboard'))) || {};
    if (res.status === 'onboarded') {
      const h = res.health || {};
      alert(`Onboarded: ${h.hostname || '-'} (${h.model || 'model unknown'}${h.version ? ', Junos ' + h.version : ''})`);
    } else {
      alert('Connection test: ' + (res.status || 'no status'));
    }
  } catch (err) {
    alertFailed(err);
  }
  await routerKeysAfterChange();
}

async function routerGenerateKey(id, onboarded) {
  let res;
  try {
    res = (await API.post(routerKeysPath(id, 'keygen'))) || {};
  } catch (err) {
    alertFailed(err);
    return;
  }
  routerKeysId = id;
  document.getElementById('keygen-config').textContent = res.junos_config || '';
  document.getElementById('keygen-warning').style.display = onboarded ? '' : 'none';
  consoleModal.open('keygen-modal');
  await routerKeysAfterChange();
}

function routerOpenInstall(id) {
  routerKeysId = id;
  document.getElementById('install-login').value = 'root';
  document.getElementById('install-password').value = '';
  document.getElementById('install-result').textContent = '';
  consoleModal.open('install-modal');
}

async function routerSubmitInstall(ev) {
  ev.preventDefault();
  const result = document.getElementById('install-result');
  const password = document.getElementById('install-password').value;
  if (password === '') {
    result.textContent = 'Enter the router password: it is needed once to install the key.';
    return;
  }
  const login = document.getElementById('install-login').value.trim() || 'root';
  result.textContent = 'Installing...';
  try {
    const res = (await API.post(routerKeysPath(routerKeysId, 'install-key'), { login, password })) || {};
    const h = res.health;
    result.textContent = h && h.reachable
      ? `Key installed and verified: ${h.hostname || '-'} (${h.model || 'model unknown'})`
      : `Key installed: ${res.detail || res.status || ''}`;
  } catch (err) {
    result.textContent = 'Failed: ' + err.message;
  }
  document.getElementById('install-password').value = '';
  await routerKeysAfterChange();
}

document.getElementById('install-form').addEventListener('submit', routerSubmitInstall);
document.getElementById('keygen-copy').addEventListener('click', (ev) =>
  copyText(document.getElementById('keygen-config').textContent, ev.currentTarget));
document.getElementById('keygen-install').addEventListener('click', () => {
  consoleModal.close('keygen-modal');
  routerOpenInstall(routerKeysId);
});
document.getElementById('keygen-test').addEventListener('click', () => routerTestConnection(routerKeysId));
