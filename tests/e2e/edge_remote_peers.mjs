// The edge page's daemon-peers, routers and backbone tabs against a live
// edge: BIRD as a customer added through the page, switched off and on and
// removed; a refused add; the core-router Junos window; linking routers of
// the inventory; the SNMP settings and the health rows from snmpd; and
// every value from the edge or the inventory kept as text.
import { BASE, launch, openContext, checkGuard, screenshot, until, run, recordDialogs, recordToasts, apiClient, caseHosts } from './lib/harness.mjs';
import { edgeRemoteJoin } from './lib/edge_remote.mjs';

const EDGE = process.env.CVBGP_E2E_EDGE_ID;
const BIRD = process.env.CVBGP_E2E_BIRD;
const BIRD_AS = process.env.CVBGP_E2E_BIRD_AS;
const SNMP = { host: process.env.CVBGP_E2E_SNMP_HOST, port: process.env.CVBGP_E2E_SNMP_PORT,
  community: process.env.CVBGP_E2E_SNMP_COMMUNITY };
const PROBE = '<img src=x onerror="window.__x=1">';
// The core router's and the probe peer's addresses and two inventory routers' hosts: nothing answers there.
const [CORE_IP, PROBE_IP, LINK_HOST, PROBE_HOST] = caseHosts(4);
const ALLOWED = [/^Failed to load resource: the server responded with a status of (400|502)/];

const browser = await launch();
const { context, guard } = await openContext(browser);
await edgeRemoteJoin(context);
const page = await context.newPage();
const dialogs = recordDialogs(page);
const api = apiClient(context);
const remote = `/edges/${encodeURIComponent(EDGE)}/remote`;
const edgePage = `${BASE}/edges/${encodeURIComponent(EDGE)}`;
const row = (ip) => page.locator(`#edge-peers tr[data-ip="${ip}"]`);
const remotePeer = async (ip) => ((await api('GET', `${remote}/peers`)) || []).find((p) => p.neighbor_ip === ip);
const toasts = await recordToasts(page);
const toastSeen = (want) => toasts.seen(want)
  .catch(async (err) => {
    throw new Error(`${err.message}; toasts: ${JSON.stringify(await toasts.texts())}; dialogs: ${JSON.stringify(dialogs.texts())}`);
  });
const peersTab = () => page.click('#edge-tabs [data-tab="peers"]');
// The tab reloads its list each time it is opened.
const rowState = async (ip, want, ms = 60000) => until(async () => {
  await peersTab();
  await page.waitForTimeout(500);
  if ((await row(ip).count()) !== 1) return false;
  const state = await row(ip).locator('td').nth(4).innerText();
  return want === 'not UP' ? state !== 'UP' : state === want;
}, `${ip} ${want}`, ms);

async function addPeer(kind, fields) {
  await page.click(`[data-peer-form="${kind}"]`);
  await page.fill('#peer-name', fields.name);
  await page.fill('#peer-ip', fields.ip);
  await page.fill('#peer-asn', String(fields.asn));
  if (fields.type) await page.selectOption('#peer-type', fields.type);
  await page.click('#peer-form button[type="submit"]');
}

await run(browser, [
  ['a customer added on the page is a session on the edge that BIRD brings up', async (t) => {
    await page.goto(edgePage);
    await peersTab();
    await until(async () => (await page.locator('#edge-peers').innerText()).includes('Central RR'), 'the central session');
    await addPeer('customer', { name: 'bird customer', ip: BIRD, asn: BIRD_AS });
    await toastSeen(`Peer ${BIRD} added`);
    t.ok(!(await page.locator('#peer-modal').isVisible()), 'the form closed');
    const p = await remotePeer(BIRD);
    t.eq([p && p.peer_type, p && String(p.peer_asn)], ['customer', BIRD_AS], 'on the edge');
    await rowState(BIRD, 'UP');
    await screenshot(page, 'edge-peers-bird-up');
  }],

  ['a refused add shows the API error and keeps the form', async (t) => {
    dialogs.clear();
    await addPeer('peer', { name: 'bad', ip: 'not-an-address', asn: 64999, type: 'peer' });
    await until(async () => dialogs.log.length === 1, 'the alert');
    t.ok(/^Failed: API error \d+: ./.test(dialogs.log[0].message), dialogs.log[0].message);
    t.ok(await page.locator('#peer-modal').isVisible(), 'the form stays');
    await page.click('#peer-modal [data-close="peer-modal"]');
  }],

  ['disable, enable and delete act on the edge', async (t) => {
    await row(BIRD).locator('button[data-act="disable"]').click();
    await toastSeen(`Peer ${BIRD} disabled`);
    await until(async () => (await remotePeer(BIRD)).is_enabled === false, 'disabled on the edge');
    await rowState(BIRD, 'not UP', 30000);
    t.eq(await row(BIRD).locator('button[data-act="enable"]').count(), 1, 'an enable button');
    await row(BIRD).locator('button[data-act="enable"]').click();
    await toastSeen(`Peer ${BIRD} enabled`);
    await rowState(BIRD, 'UP');
    dialogs.clear();
    dialogs.confirm = false;
    await row(BIRD).locator('button[data-act="delete"]').click();
    await until(async () => dialogs.log.length === 1, 'the confirmation');
    t.ok(await remotePeer(BIRD), 'kept when dismissed');
    dialogs.confirm = true;
    await row(BIRD).locator('button[data-act="delete"]').click();
    await toastSeen(`Peer ${BIRD} removed`);
    await until(async () => (await row(BIRD).count()) === 0, 'the row gone');
    t.eq(await remotePeer(BIRD), undefined, 'gone from the edge');
  }],

  ['a core router added opens its Junos window; its row opens it again', async (t) => {
    const asked = [];
    page.on('request', (r) => { if (r.url().includes(`/api/edges/${encodeURIComponent(EDGE)}/config?`)) asked.push(new URL(r.url()).searchParams); });
    await addPeer('internal', { name: 'mx-core-1', ip: CORE_IP, asn: 65550 });
    await until(async () => page.locator('#router-junos-modal').isVisible(), 'the Junos window');
    t.eq(await page.locator('#router-junos-title').innerText(), `JunOS Config - mx-core-1 (${CORE_IP})`, 'title');
    await until(async () => (await page.locator('#router-junos-text').innerText()).includes(CORE_IP), 'the text');
    const first = asked[asked.length - 1];
    t.eq([first.get('router_ip'), first.get('router_name'), first.get('bfd')], [CORE_IP, 'mx-core-1', null], 'first ask');
    await page.uncheck('#router-junos-bfd');
    await until(async () => asked.length >= 2 && asked[asked.length - 1].get('bfd') === 'false', 'bfd=false');
    await screenshot(page, 'edge-core-router-junos');
    await page.click('#router-junos-modal [data-close="router-junos-modal"]');
    await until(async () => (await row(CORE_IP).count()) === 1, 'the internal row');
    await row(CORE_IP).locator('button[data-act="junos"]').click();
    await until(async () => page.locator('#router-junos-modal').isVisible(), 'the window from the row');
    t.ok(await page.locator('#router-junos-bfd').isChecked(), 'BFD ticked again');
    await page.click('#router-junos-modal [data-close="router-junos-modal"]');
    await row(CORE_IP).locator('button[data-act="delete"]').click();
    await until(async () => (await remotePeer(CORE_IP)) === undefined, 'removed');
  }],

  ['routers tab: linking shows the router on the tab and the edge card; unlinking removes it', async (t) => {
    const linkMe = await api('POST', '/routers', { name: 'mx-link-1', host: LINK_HOST });
    await page.goto(edgePage);
    await page.click('#edge-tabs [data-tab="routers"]');
    await until(async () => (await page.locator('#edge-routers').innerText()).includes('No router'), 'none linked');
    t.ok(!(await page.locator('#routers-count').isVisible()), 'no badge');
    await page.selectOption('#router-link-select', linkMe.id);
    await page.click('#btn-router-link');
    await toastSeen('Router linked');
    await until(async () => (await page.locator('#edge-routers').innerText()).includes('mx-link-1'), 'the router on the tab');
    t.eq(await page.locator('#routers-count').innerText(), '1', 'badge');
    t.eq((await api('GET', `/routers/${linkMe.id}`)).edge_id, EDGE, 'linked in the inventory');
    await page.goto(`${BASE}/edges`);
    await until(async () => (await page.locator('.edge-routers').innerText()).includes('mx-link-1'), 'on the edge card');
    await page.goto(edgePage);
    await page.click('#edge-tabs [data-tab="routers"]');
    await until(async () => (await page.locator('#edge-routers button[data-unlink]').count()) === 1, 'the unlink button');
    await page.click('#edge-routers button[data-unlink]');
    await toastSeen('Router unlinked');
    await until(async () => (await page.locator('#edge-routers').innerText()).includes('No router'), 'gone from the tab');
    await page.goto(`${BASE}/edges`);
    await until(async () => (await page.locator('.edge-routers').innerText()).includes('none linked'), 'gone from the card');
  }],

  ['backbone tab: SNMP settings save, the community box stays empty, health rows from the agent', async (t) => {
    await page.goto(edgePage);
    await page.click('#edge-tabs [data-tab="backbone"]');
    await until(async () => (await page.locator('#backbone-health').innerText()).includes('not configured'), 'not configured');
    await page.fill('#backbone-host', SNMP.host);
    await page.fill('#backbone-port', SNMP.port);
    await page.fill('#backbone-community', SNMP.community);
    await page.click('#backbone-form button[type="submit"]');
    await toastSeen('SNMP settings saved');
    await page.goto(edgePage);
    await page.click('#edge-tabs [data-tab="backbone"]');
    await until(async () => (await page.inputValue('#backbone-host')) === SNMP.host, 'the stored host');
    t.eq(await page.inputValue('#backbone-port'), SNMP.port, 'port');
    t.eq(await page.inputValue('#backbone-community'), '', 'community box empty');
    let health = '';
    await until(async () => {
      await page.click('#edge-tabs [data-tab="backbone"]');
      await page.waitForTimeout(500);
      health = await page.locator('#backbone-health').innerText();
      return health.includes('mx-edge-page') && health.includes('UP');
    }, 'a health row from snmpd', 90000).catch((err) => {
      throw new Error(`${err.message}: ${health} / ${JSON.stringify(guard.responses.slice(-3))}`);
    });
    // An empty box keeps the stored community: the agent still answers.
    await page.click('#backbone-form button[type="submit"]');
    await toastSeen('SNMP settings saved');
    await until(async () => {
      const h = await api('GET', `${remote}/backbone-health`);
      return (h.targets || []).some((x) => x.sys_name === 'mx-edge-page' && x.is_up);
    }, 'still up', 90000);
    const html = await page.content();
    t.ok(!html.includes(SNMP.community), 'the community nowhere in the page');
    await screenshot(page, 'edge-backbone');
  }],

  ['a late answer to an earlier load does not draw over a newer one', async (t) => {
    await page.goto(edgePage);
    // The earlier load's answer is held until the newer one is drawn, then
    // sent; after it has arrived the page gets a while to (wrongly) draw it.
    let held = true;
    let releaseStale;
    const newerDrawn = new Promise((r) => { releaseStale = r; });
    let staleSent;
    const staleDone = new Promise((r) => { staleSent = r; });
    await page.route(`**/api${remote}/peers`, async (route) => {
      if (!held) return route.continue();
      held = false;
      await newerDrawn;
      await route.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify([{ name: 'stale', neighbor_ip: '192.0.2.250', peer_asn: 64999, peer_type: 'peer', status: 'IDLE' }]) })
        .finally(staleSent);
    });
    await peersTab();
    await peersTab();
    await until(async () => (await page.locator('#edge-peers').innerText()).includes('Central RR'), 'the newer answer');
    releaseStale();
    await staleDone;
    await page.waitForTimeout(2500);
    t.eq(await row('192.0.2.250').count(), 0, 'the earlier answer dropped');
    await page.unroute(`**/api${remote}/peers`);
  }],

  ['escaping probe: an edge peer and a router named like markup stay text', async (t) => {
    const r = await api('POST', '/routers', { name: PROBE, host: PROBE_HOST, edge_id: EDGE });
    await page.goto(edgePage);
    await peersTab();
    await addPeer('peer', { name: PROBE, ip: PROBE_IP, asn: 64999, type: 'peer' });
    await until(async () => (await row(PROBE_IP).count()) === 1, 'the probe row');
    t.eq(await row(PROBE_IP).locator('td').first().innerText(), PROBE, 'name as text');
    await page.click('#edge-tabs [data-tab="routers"]');
    await until(async () => (await page.locator('#edge-routers').innerText()).includes(PROBE), 'the router as text');
    t.eq(await page.locator('#routers-count').innerText(), '1', 'badge');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran on the edge page');
    await screenshot(page, 'edge-probe');
    await page.goto(`${BASE}/edges`);
    await until(async () => (await page.locator('.edge-routers').innerText()).includes(PROBE), 'the router on the card');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
    await api('DELETE', `${remote}/peers/${PROBE_IP}`);
    await api('DELETE', `/routers/${r.id}`);
    checkGuard(t, guard, ALLOWED);
  }],
]);
