// The POP setup wizard: the deployment routes answered by route stubs that
// check the bodies sent, the edge registered in the daemon with its live
// state stubbed, the router and wave steps against the daemon and the fake
// router, resumption from local storage, and the summary that clears it.
import { BASE, launch, openContext, checkGuard, signIn, screenshot, until, run, recordDialogs, apiClient, caseHosts } from './lib/harness.mjs';

const ROUTER_HOST = process.env.CVBGP_E2E_ROUTER_HOST;
const ROUTER_PORT = process.env.CVBGP_E2E_ROUTER_PORT;
const ROOT_PASSWORD = process.env.CVBGP_E2E_ROOT_PASSWORD;
// The registered edge's API host, which does not answer.
const [EDGE_API_HOST] = caseHosts(1);
const PROBE = '<img src=x onerror="window.__x=1">';

const browser = await launch();
const { context, guard } = await openContext(browser, { allowStandin: true });
const page = await context.newPage();
recordDialogs(page);
const api = apiClient(context);

// The stubbed deployment: its status moves on with each GET once run.
const stub = { bodies: [], gets: 0, running: false, established: false, waveCalls: [] };
const deployment = () => ({
  id: 'dep-1', name: 'Paris', short_name: 'PAR', location: 'Paris DC', status: stub.running ? (stub.gets > 1 ? 'deployed' : 'deploying') : 'pending',
  steps: stub.running ? [{ name: 'install', status: stub.gets > 1 ? 'ok' : 'running', output: PROBE }] : [],
});
const json = (route, body, status = 200) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
await page.route(/\/api\/deploy(\/.*)?$/, async (route) => {
  const r = route.request();
  const path = new URL(r.url()).pathname;
  if (r.method() === 'POST' && path === '/api/deploy') {
    stub.bodies.push(r.postDataJSON());
    return json(route, { deployment: deployment(), install_command: `curl -s install | sh # ${PROBE}` }, 201);
  }
  if (r.method() === 'POST' && path === '/api/deploy/dep-1/test') {
    return json(route, { deployment: deployment(), facts: { hostname: 'par-rr1', os: 'debian', arch: 'amd64', primary_ip: '192.0.2.50',
      port_179_in_use: false, existing_install: false, existing_running: false } });
  }
  if (r.method() === 'POST' && path === '/api/deploy/dep-1/run') {
    stub.running = true;
    return json(route, { status: 'deploying' });
  }
  if (r.method() === 'GET' && path === '/api/deploy/dep-1') {
    if (stub.running) stub.gets++;
    return json(route, { deployment: deployment() });
  }
  return json(route, { error: 'deployment not found' }, 404);
});
// The daemon's edge list, with the PAR edge's live state as the test sets it.
await page.route(/\/api\/edges$/, async (route) => {
  const res = await route.fetch();
  const edges = await res.json();
  for (const e of edges) if (e.short_name === 'par') e.status = stub.established ? 'established' : 'idle';
  return json(route, edges);
});
// The waves and their actions are the daemon's; what the page sent is kept here.
page.on('request', (r) => {
  const path = new URL(r.url()).pathname;
  if (/^\/api\/waves\/.+$/.test(path)) stub.waveCalls.push({ method: r.method(), path, body: r.postDataJSON() });
});

const text = (sel) => page.locator(sel).innerText();
const visibleStep = () => page.evaluate(() => [1, 2, 3, 4, 5, 6].find((i) => document.getElementById('step-' + i).style.display !== 'none'));

await run(browser, [
  ['step 1 and 2: the deployment body, the install command, the host facts; a reload resumes', async (t) => {
    await signIn(page);
    await page.goto(BASE + '/setup');
    await page.fill('#pop-name', 'Paris');
    await page.fill('#pop-code', 'PAR');
    await page.fill('#pop-location', 'Paris DC');
    await page.fill('#pop-host', '192.0.2.50');
    await page.click('#step1-next');
    await until(async () => (await visibleStep()) === 2, 'step 2');
    t.eq(stub.bodies, [{ name: 'Paris', short_name: 'PAR', location: 'Paris DC', host: '192.0.2.50', port: 22, user: 'root' }], 'deploy body');
    t.eq(await text('#install-command'), `curl -s install | sh # ${PROBE}`, 'install command as text');
    t.eq(await page.evaluate(() => localStorage.getItem('pop-setup-active')), 'dep-1', 'stored id');
    await page.click('#step2-test');
    await until(async () => (await text('#host-facts')).includes('par-rr1'), 'the facts');
    await screenshot(page, 'setup-step2');
    await page.reload();
    await until(async () => (await visibleStep()) === 2, 'resumed at step 2');
    t.eq(await page.inputValue('#pop-code'), 'PAR', 'resumed deployment');
  }],

  ['step 3: run, polling until deployed, then the edge until established', async (t) => {
    await api('POST', '/edges', { name: 'Paris', short_name: 'par', api_url: `http://${EDGE_API_HOST}:8081`, api_secret: 'x' });
    await page.click('#step-2 [data-next="3"]');
    await page.click('#step3-run');
    await until(async () => (await text('#deploy-status')) === 'Status: deployed', 'deployed', 15000);
    t.ok((await text('#deploy-steps')).includes(PROBE), 'step output as text');
    await until(async () => (await text('#edge-wait')).includes('waiting for its iBGP'), 'the registered edge', 15000);
    stub.established = true;
    await until(async () => (await text('#edge-wait')).includes('is established'), 'the established edge', 15000);
    await screenshot(page, 'setup-step3');
  }],

  ['step 4: the router in the daemon with role "pe" and the edge; onboarding shows model and version', async (t) => {
    await page.click('#step-3 [data-next="4"]');
    await page.fill('#rtr-name', 'mx-par1');
    await page.fill('#rtr-host', ROUTER_HOST);
    await page.fill('#rtr-port', ROUTER_PORT);
    await page.click('#step4-create');
    await until(async () => (await text('#router-onboarding')).includes('ssh-rsa'), 'the onboarding text', 90000);
    const router = (await api('GET', '/routers')).find((r) => r.name === 'mx-par1');
    const edge = (await api('GET', '/edges')).find((e) => e.short_name === 'par');
    t.eq([router.role, router.platform, router.location, router.edge_id], ['pe', 'juniper', 'Paris DC', edge.id], 'router record');
    await api('POST', `/routers/${router.id}/install-key`, { login: 'root', password: ROOT_PASSWORD });
    await page.click('#step4-onboard');
    await until(async () => (await text('#router-onboard-result')) !== '', 'the onboarding', 60000);
    t.eq(await text('#router-onboard-result'), 'Onboarded: mx204, Junos 23.4R1.9', 'model and version');
    await screenshot(page, 'setup-step4');
  }],

  ['step 5 and 6: the POP\'s waves with turn-up; the summary clears the stored id', async (t) => {
    // Registered in the daemon: one wave at this POP (its code and POPs in
    // other case), one elsewhere.
    const end = (pop) => ({ pop, router: '192.0.2.1', interface: 'xe-0/0/1' });
    // The POP's end is the router of step 4 (the fake).
    await api('POST', '/waves', {
      code: 'W-PAR-FRA', status: 'turning_up', local: { pop: 'Par', router: ROUTER_HOST, interface: 'et-0/0/0' },
      remote: end('FRA'),
    });
    await api('POST', '/waves', { code: 'w-ams-fra', local: end('ams'), remote: end('fra') });
    await page.click('#step-4 [data-next="5"]');
    await until(async () => (await page.locator('.wave-row').count()) > 0, 'the waves');
    t.eq(await page.locator('.wave-row').evaluateAll((rs) => rs.map((r) => r.dataset.wave)), ['w-par-fra'], 'only this POP\'s waves');
    t.ok((await text('.wave-row')).includes('par \u2192 fra'), 'its ends');
    await page.click('[data-wave-action="turnup"][data-code="w-par-fra"]');
    await until(async () => stub.waveCalls.some((c) => c.path.endsWith('/turnup')), 'the turn-up');
    t.eq(stub.waveCalls.find((c) => c.path.endsWith('/turnup')).body, { pop: 'PAR', minutes: 10 }, 'turn-up body');
    // The daemon pushed it to the fake and kept it.
    await until(async () => (await text('#wave-output')).includes('"status": "pushed"'), 'the pushed answer', 90000);
    t.ok((await text('#wave-output')).includes('"auto_confirmed": true'), await text('#wave-output'));
    await page.click('[data-wave-action="junos"][data-code="w-par-fra"]');
    await until(async () => (await text('#wave-output')).includes('"ends"'), 'the preview');
    t.ok((await text('#wave-output')).includes('set interfaces et-0/0/0 mtu 9192'), 'the router lines');
    await page.click('[data-wave-action="check"][data-code="w-par-fra"]');
    await until(async () => (await text('#wave-output')).includes('"checked_via"'), 'the check', 90000);
    t.eq(JSON.parse(await text('#wave-output')).health.checked_via, ROUTER_HOST, 'checked through the fake');
    // The configured registry address, as the setting wrote it (not followed: it is outside the origin).
    const link = page.locator('#wave-registry');
    t.eq([await link.isVisible(), await link.getAttribute('href'), await link.getAttribute('rel')],
      [true, 'https://registry.invalid/waves?view=pops&x=1', 'noopener noreferrer'], 'wave registry link');
    await screenshot(page, 'setup-step5');
    await page.click('#step-5 [data-next="6"]');
    t.ok((await text('#setup-summary')).includes('Router mx-par1'), 'summary');
    t.eq(await page.evaluate(() => localStorage.getItem('pop-setup-active')), null, 'stored id cleared');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
    await screenshot(page, 'setup-summary');
  }],

  ['guard', async (t) => {
    checkGuard(t, guard);
  }],
]);
