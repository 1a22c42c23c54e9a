// The dashboard: the fleet cards and stats from /api/status, /api/edges and
// the edges' remote status, the peer summary, the elapsed-time helper, and
// a BIRD session going up and down in the peer stats.
import { signedInPage, BASE, checkGuard, screenshot, until, run, recordDialogs, apiClient, caseHosts, envHosts } from './lib/harness.mjs';

const BIRD = process.env.CVBGP_E2E_BIRD;
const BIRD_AS = Number(process.env.CVBGP_E2E_BIRD_AS);
// The edges' addresses and API hosts; the summary's 25 peers, in order.
const [HOU_IP, HOU_API, AMS_IP, AMS_API, FRA_IP] = caseHosts(5);
const SUMMARY_PEERS = envHosts('CVBGP_E2E_SUMMARY_PEERS', 25);
// The remote-status route answers 404 until remote control comes; the
// fixtures below answer some of them with errors on purpose.
const ALLOWED = [/^Failed to load resource: the server responded with a status of (404|500|502)/];
const PROBE = '<img src=x onerror="window.__x=1">';

const { browser, context, guard, page } = await signedInPage();
recordDialogs(page, { confirm: false });

const api = apiClient(context);
const text = (sel) => page.locator(sel).innerText();
const edgeCard = (id) => page.locator(`.fleet-edge[data-edge="${id}"]`);

await api('POST', '/edges', { name: 'Houston', short_name: 'HOU', location: 'US', peer_ip: HOU_IP, api_url: `http://${HOU_API}:9` });
await api('POST', '/edges', { name: 'Amsterdam', short_name: 'AMS', peer_ip: AMS_IP, api_url: `http://${AMS_API}:9` });
await api('POST', '/edges', { name: PROBE, short_name: 'FRA', location: PROBE, peer_ip: FRA_IP });
const all = Object.fromEntries((await api('GET', '/edges')).map((e) => [e.short_name, e]));

await run(browser, [
  ['two managed edges unanswered are "Unreachable", one without an API is "iBGP only" with Adopt', async (t) => {
    await page.goto(BASE + '/');
    await until(async () => (await text('#stat-daemons')) === '0 / 2', 'stat-daemons 0 / 2');
    for (const short of ['HOU', 'AMS']) {
      const card = edgeCard(all[short].id);
      t.eq(await card.locator('.badge').innerText(), 'Unreachable', `${short} badge`);
      t.ok(await card.locator('.fleet-dot.red').count() === 1, `${short} red dot`);
      t.eq(await card.locator('a.btn').getAttribute('href'), `/edges/${all[short].id}`, `${short} Manage link`);
    }
    const fra = edgeCard(all.FRA.id);
    t.eq(await fra.locator('.badge').innerText(), 'iBGP only', 'FRA badge');
    t.eq(await fra.locator('.badge').getAttribute('title'), 'No daemon API attached', 'FRA tooltip');
    t.eq(await fra.locator('a.btn').innerText(), 'Adopt', 'FRA button');
    t.eq(await fra.locator('a.btn').getAttribute('href'), '/edges', 'FRA link');
    t.ok((await fra.innerText()).includes('not adopted'), 'FRA daemon row');
    t.eq(await text('#stat-update'), 'Off', 'auto-update stat');
    t.ok(await page.locator('#stat-update.text-muted').count() === 1, 'auto-update muted');
    const central = await text('.fleet-central');
    t.ok(central.includes('CENTRAL') && central.includes('Online'), 'central head');
    t.ok(/Auto-update\s+Disabled/.test(central), `central auto-update: ${central}`);
    t.ok(/Control plane\s+Off/.test(central), 'central control plane');
    t.ok(!(await page.locator('#cp-card').isVisible()), 'no control-plane card while that sync is off');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe in edge name and location ran');
    await screenshot(page, 'fleet-unreachable');
    checkGuard(t, guard, ALLOWED);
  }],

  ['one edge answering its remote status is "Online", the other "Unreachable": 1 / 2', async (t) => {
    const route = `**/api/edges/${all.HOU.id}/remote/status`;
    await page.route(route, (r) => r.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({ version: '1.2.3', peers_established: 1, peers_total: 2, customers: 3 }),
    }));
    await page.goto(BASE + '/');
    await until(async () => (await text('#stat-daemons')) === '1 / 2', 'stat-daemons 1 / 2');
    const card = edgeCard(all.HOU.id);
    const body = await card.innerText();
    t.eq(await card.locator('.badge').innerText(), 'Online', 'HOU badge');
    t.ok(await card.locator('.fleet-dot.green').count() === 1, 'HOU green dot');
    t.ok(/Daemon\s+1\.2\.3/.test(body), `daemon version: ${body}`);
    t.ok(/Peers\s+1 \/ 2 established/.test(body), 'remote peers');
    t.ok(/Customers\s+3/.test(body), 'customers');
    t.eq(await edgeCard(all.AMS.id).locator('.badge').innerText(), 'Unreachable', 'AMS badge');
    await screenshot(page, 'fleet-one-online');
    await page.unroute(route);
  }],

  ['a failed status request replaces the fleet with a danger box', async (t) => {
    await page.route('**/api/status', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"status broke"}' }));
    await page.goto(BASE + '/');
    await until(async () => (await page.locator('#fleet-grid .alert-danger').count()) === 1, 'danger box');
    t.eq(await text('#fleet-grid .alert-danger'), 'API error 500: status broke', 'message');
    await page.unroute('**/api/status');
  }],

  ['auto-update stat: Error with its tooltip, the channel version, or OK', async (t) => {
    const cases = [
      [{ enabled: true, last_error: 'fetch <b>x</b>' }, 'Error', 'fetch <b>x</b>', 'text-danger'],
      [{ enabled: true, channel_version: '2.0.1', checks: 1 }, '2.0.1', null, 'text-accent'],
      [{ enabled: true }, 'OK', null, 'text-accent'],
    ];
    for (const [update, want, title, cls] of cases) {
      await page.route('**/api/status', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({ peers_up: 0, update }) }));
      await page.goto(BASE + '/');
      await until(async () => (await text('#stat-update')) !== '-', 'stat-update');
      t.eq(await text('#stat-update'), want, `stat for ${JSON.stringify(update)}`);
      t.eq(await page.locator('#stat-update').getAttribute('title'), title, 'tooltip');
      t.ok(await page.locator(`#stat-update.${cls}`).count() === 1, `${want} colour`);
      await page.unroute('**/api/status');
    }
  }],

  ['the peer summary shows the first 20 of 25 peers with digit grouping', async (t) => {
    for (let i = 0; i < 25; i++) {
      await api('POST', '/peers', { name: i === 0 ? PROBE : `p${i}`, peer_asn: 64600 + i, peer_type: 'customer', neighbor_ip: SUMMARY_PEERS[i] });
    }
    await page.goto(BASE + '/');
    await until(async () => (await page.locator('#peers-summary tr').count()) === 20, '20 rows');
    const first = page.locator('#peers-summary tr').first();
    t.eq(await first.locator('a').getAttribute('href'), `/peers/${SUMMARY_PEERS[0]}`, 'peer link');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe in a peer name ran');
    await page.route('**/api/peers', (r) => r.fulfill({ contentType: 'application/json',
      body: JSON.stringify([{ neighbor_ip: '2001:db8::1', name: 'v6', prefixes_received: 1234567 }]) }));
    await page.goto(BASE + '/');
    await until(async () => (await page.locator('#peers-summary tr').count()) === 1, 'fixture row');
    const row = page.locator('#peers-summary tr').first();
    t.ok((await row.innerText()).includes('1,234,567'), 'digit grouping');
    t.eq(await row.locator('a').getAttribute('href'), '/peers/2001%3Adb8%3A%3A1', 'address URL-encoded');
    await page.unroute('**/api/peers');
    for (let i = 0; i < 25; i++) await api('DELETE', `/peers/${SUMMARY_PEERS[i]}`);
  }],

  ['elapsed times', async (t) => {
    const got = await page.evaluate(() => {
      const ago = (s) => new Date(Date.now() - s * 1000 - 400).toISOString();
      return [undefined, null, '', 'x', new Date(Date.now() + 60000).toISOString(), '0001-01-01T00:00:00Z',
        '1970-01-01T00:00:00Z', ago(59), ago(60), ago(3599), ago(3600), ago(90000)].map(timeAgo);
    });
    t.eq(got, ['-', '-', '-', '-', '-', '-', '-', '59s ago', '1m ago', '59m ago', '1h ago', '25h ago'], 'timeAgo');
  }],

  ['stat-up and stat-down follow a BIRD session going up and down', async (t) => {
    await api('POST', '/peers', { name: 'bird', peer_asn: BIRD_AS, peer_type: 'peer', neighbor_ip: BIRD, local_ip: new URL(BASE).hostname });
    await page.goto(BASE + '/');
    const stats = async () => [Number(await text('#stat-up')), Number(await text('#stat-down'))];
    await until(async () => (await stats())[0] === 1, 'stat-up 1', 60000);
    const [, downWhileUp] = await stats();
    await api('POST', `/peers/${BIRD}/disable`);
    await until(async () => (await stats())[0] === 0, 'stat-up 0', 60000);
    t.eq(await stats(), [0, downWhileUp + 1], 'stats once down');
    await screenshot(page, 'bird-down');
  }],
]);
