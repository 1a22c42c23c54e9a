// The management page of one edge: tiles from the page data, the remote
// status (unanswered: "Offline"; from a fixture: "Online" with its counts),
// the edge-info tab without the secret, removal, and texts kept as text.
import { signedInPage, BASE, checkGuard, screenshot, until, run, recordDialogs, apiClient, caseHosts } from './lib/harness.mjs';

const SECRET = 'edge-page-secret-7f3a';
const PROBE = '<img src=x onerror="window.__x=1">';
// The edge's address and the host of its API, which does not answer.
const [EDGE_IP, API_HOST] = caseHosts(2);
// The remote status of an edge that does not answer is a 502.
const ALLOWED = [/^Failed to load resource: the server responded with a status of (404|502)/];

const { browser, context, guard, page } = await signedInPage();
const dialogs = recordDialogs(page);
const api = apiClient(context);

await api('POST', '/edges', { name: PROBE, short_name: 'HOU', location: 'Houston "TX"', peer_ip: EDGE_IP,
  api_url: `http://${API_HOST}:9`, api_secret: SECRET });
const hou = (await api('GET', '/edges')).find((e) => e.short_name === 'HOU');
const text = (sel) => page.locator(sel).innerText();
const tiles = () => page.$$eval('.tile-grid .stat-value', (els) => els.map((e) => e.textContent.trim()));

await run(browser, [
  ['tiles from the page data; an unanswered edge is "Offline"; the secret nowhere in the page', async (t) => {
    const html = await (await context.request.get(`${BASE}/edges/${hou.id}`)).text();
    t.ok(!html.includes(SECRET), 'secret in the HTML');
    t.ok(html.includes('Checking...'), 'the label starts as "Checking..."');
    await page.goto(`${BASE}/edges/${hou.id}`);
    t.eq(await text('#edge-heading'), `HOU - ${PROBE}`, 'heading');
    await until(async () => (await text('#edge-online')) === 'Offline', 'Offline');
    t.eq(await tiles(), ['Houston "TX"', EDGE_IP, `http://${API_HOST}:9`, '-', '-', '-', '-', '-'], 'tiles');
    t.ok(!(await page.locator('#edge-dot').getAttribute('class')).includes('online'), 'red dot');
    t.ok((await text('#info-secret')).includes('API secret set'), 'secret set');
    t.eq(await text('#info-id'), hou.id, 'edge id');
    t.eq(await page.getAttribute('#btn-back', 'href'), '/edges', 'back button');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
    t.eq(await page.locator('#edge-tabs .tab-btn.active').getAttribute('data-tab'), 'info', 'the info tab');
    await screenshot(page, 'edge-offline');
  }],

  ['a remote status fills the tiles, absent keys 0; polled again', async (t) => {
    let asked = 0;
    await page.route(`**/api/edges/${encodeURIComponent(hou.id)}/remote/status`, (r) => {
      asked++;
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ version: '1.4.2', peers_total: 1234, peers_established: 3 }) });
    });
    await page.clock.install();
    await page.goto(`${BASE}/edges/${hou.id}`);
    await until(async () => (await text('#edge-online')) === 'Online', 'Online');
    t.eq((await tiles()).slice(3), ['1.4.2', '1,234', '3', '0', '0'], 'remote tiles');
    t.ok((await page.locator('#edge-dot').getAttribute('class')).includes('online'), 'green dot');
    const first = asked;
    await page.clock.runFor(15000);
    await until(async () => asked > first, 'the next poll');
    await screenshot(page, 'edge-online');
    await page.unroute(`**/api/edges/${encodeURIComponent(hou.id)}/remote/status`);
  }],

  ['a page of an edge that is gone answers 404', async (t) => {
    const res = await context.request.get(`${BASE}/edges/edge-nope-1`);
    t.eq(res.status(), 404, 'status');
  }],

  ['remove: dismissed stays; accepted deletes and goes to /edges without the edge', async (t) => {
    await page.goto(`${BASE}/edges/${hou.id}`);
    dialogs.clear();
    dialogs.confirm = false;
    await page.click('#btn-remove-edge');
    await until(async () => dialogs.log.length === 1, 'the confirmation');
    t.ok(/keeps running/.test(dialogs.log[0].message), dialogs.log[0].message);
    t.eq(new URL(page.url()).pathname, `/edges/${hou.id}`, 'still on the page');
    dialogs.confirm = true;
    await page.click('#btn-remove-edge');
    await page.waitForURL((u) => u.pathname === '/edges');
    await until(async () => (await text('#stat-edges')) !== '-', 'the list');
    t.eq(await text('#stat-edges'), '0', 'no edges');
    t.eq((await api('GET', '/edges')) || [], [], 'gone from the API');
    checkGuard(t, guard, ALLOWED);
  }],
]);
