// The daemon peers page: the add form's body, toggles, deletes with their
// confirmation, the type and status filters, the text search, a refused add,
// and server texts kept as text.
import { signedInPage, BASE, checkGuard, screenshot, until, run, recordDialogs, apiClient, caseHosts } from './lib/harness.mjs';

const ALLOWED = [/^Failed to load resource: the server responded with a status of 400/];
const PROBE = '<img src=x onerror="window.__x=1">';
// The edges' and the peers' addresses.
const [AMS_IP, BER_IP, PROBE_IP, TRANSIT_IP, NEW_IP, UNPUSHED_IP] = caseHosts(6);

const { browser, context, guard, page } = await signedInPage();

const dialogs = recordDialogs(page, { confirm: false });

const api = apiClient(context);

await api('POST', '/edges', { name: 'Amsterdam', short_name: 'AMS', location: 'NL', peer_ip: AMS_IP });
const ams = (await api('GET', '/edges')).find((e) => e.short_name === 'AMS');
await api('POST', '/peers', { name: PROBE, peer_asn: 64701, peer_type: 'customer', neighbor_ip: PROBE_IP, edge_id: ams.id });
await api('POST', '/peers', { name: 'transit-b', peer_asn: 64702, peer_type: 'upstream', neighbor_ip: TRANSIT_IP, edge_id: 'gone-edge' });

// The edge is a session of the speaker too: one row more than the peers.
const rows = () => page.locator('#peers-table tr');
const visibleRows = async () => page.locator('#peers-table tr:visible').allInnerTexts();
const peersRequests = [];
page.on('request', (r) => {
  const u = new URL(r.url());
  if (u.pathname === '/api/peers' && r.method() === 'GET') peersRequests.push(u.search);
});
async function openPage(count) {
  await page.goto(BASE + '/peers');
  await until(async () => (await rows().count()) === count && !(await rows().first().innerText()).includes('Loading'), `${count} peer rows`);
}

await run(browser, [
  ['rows: edge badge by short name, an unknown edge id as text, server texts escaped', async (t) => {
    await openPage(3);
    const texts = await rows().allInnerTexts();
    t.ok(texts.some((r) => r.includes('AMS') && r.includes(PROBE)), `edge badge and probe name as text: ${texts}`);
    t.ok(texts.some((r) => r.includes('gone-edge')), 'unknown edge id');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
    t.eq(await page.locator('#peer-edge-select option').allInnerTexts(), ['AMS - NL'], 'edge selector');
    await screenshot(page, 'peers');
  }],

  ['the add form sends TTL 5 and limit 100 for 0, integers as numbers, capabilities ["unicast"]', async (t) => {
    await openPage(3);
    await page.click('#peer-add-open');
    const form = page.locator('#peer-add-form');
    await form.locator('[name=name]').fill('new-cust');
    await form.locator('[name=peer_asn]').fill('64710');
    await form.locator('[name=neighbor_ip]').fill(NEW_IP);
    await form.locator('[name=multihop_ttl]').fill('0');
    await form.locator('[name=max_prefixes_v4]').fill('0');
    const req = page.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/peers');
    await form.locator('button[type=submit]').click();
    const body = (await req).postDataJSON();
    t.eq(body, { name: 'new-cust', peer_asn: 64710, peer_type: 'customer', neighbor_ip: NEW_IP, local_ip: '', password: '',
      multihop_ttl: 5, max_prefixes_v4: 100, description: '', edge_id: ams.id, capabilities: ['unicast'] }, 'body');
    await until(async () => (await rows().count()) === 4, 'the new peer listed');
    t.ok(!(await page.locator('#peer-add-modal').isVisible()), 'modal closed');
  }],

  ['an add the API refuses alerts "Failed: API error 400: ..."', async (t) => {
    dialogs.clear();
    await page.click('#peer-add-open');
    const form = page.locator('#peer-add-form');
    await form.locator('[name=name]').fill('again');
    await form.locator('[name=peer_asn]').fill('64710');
    await form.locator('[name=neighbor_ip]').fill('not-an-address');
    await form.locator('button[type=submit]').click();
    await until(async () => dialogs.log.length === 1, 'alert');
    t.ok(/^alert: Failed: API error 400: .+/.test(dialogs.texts()[0]), dialogs.texts()[0]);
    t.ok(await page.locator('#peer-add-modal').isVisible(), 'modal stays open');
    await page.click('#peer-add-cancel');
    checkGuard(t, guard, ALLOWED);
  }],

  ['toggle posts disable, then enable', async (t) => {
    await openPage(4);
    const posts = [];
    const onReq = (r) => { if (r.method() === 'POST') posts.push(new URL(r.url()).pathname); };
    page.on('request', onReq);
    const row = () => page.locator('#peers-table tr', { hasText: 'transit-b' });
    await row().locator('.peer-toggle').click();
    await until(async () => (await row().locator('.peer-toggle').getAttribute('data-enabled')) === 'false', 'disabled');
    await row().locator('.peer-toggle').click();
    await until(async () => (await row().locator('.peer-toggle').getAttribute('data-enabled')) === 'true', 'enabled');
    page.off('request', onReq);
    t.eq(posts, [`/api/peers/${TRANSIT_IP}/disable`, `/api/peers/${TRANSIT_IP}/enable`], 'posts');
  }],

  ['a dismissed delete sends nothing; an accepted one deletes and reloads', async (t) => {
    await openPage(4);
    const deletes = [];
    const onReq = (r) => { if (r.method() === 'DELETE') deletes.push(new URL(r.url()).pathname); };
    page.on('request', onReq);
    dialogs.clear();
    dialogs.confirm = false;
    const row = page.locator('#peers-table tr', { hasText: 'new-cust' });
    await row.locator('.peer-delete').click();
    await until(async () => dialogs.log.length === 1, 'confirmation');
    t.eq(dialogs.texts(), [`confirm: Delete peer ${NEW_IP}?`], 'confirmation text');
    await page.waitForTimeout(300);
    t.eq(deletes, [], 'nothing sent when dismissed');
    dialogs.confirm = true;
    await row.locator('.peer-delete').click();
    await until(async () => (await rows().count()) === 3, 'row gone');
    dialogs.confirm = false;
    page.off('request', onReq);
    t.eq(deletes, [`/api/peers/${NEW_IP}`], 'delete sent once accepted');
  }],

  ['a type filter then a status filter asks by status alone; the text search requests nothing', async (t) => {
    await openPage(3);
    peersRequests.length = 0;
    await page.selectOption('#peer-type-filter', 'upstream');
    await until(async () => (await rows().count()) === 1, 'upstream only');
    t.ok((await rows().first().innerText()).includes('transit-b'), 'the upstream');
    await page.selectOption('#peer-status-filter', 'down');
    await until(async () => (await rows().count()) === 3, 'down peers, the edge among them');
    t.eq(peersRequests, ['?type=upstream', '?status=down'], 'queries');
    peersRequests.length = 0;
    await page.fill('#peer-search', 'TRANSIT');
    t.eq((await visibleRows()).length, 1, 'rows left by the search');
    t.ok((await visibleRows())[0].includes('transit-b'), 'the matching row');
    await page.fill('#peer-search', '');
    t.eq((await visibleRows()).length, 3, 'all rows again');
    t.eq(peersRequests, [], 'no request by the search');
  }],

  ['a peer whose edge does not take it is saved, and a warning says so', async (t) => {
    // An edge API on a port nothing listens on.
    await api('POST', '/edges', { name: 'Berlin', short_name: 'BER', location: 'DE', peer_ip: BER_IP,
      api_url: 'http://127.0.0.1:9' });
    await openPage(4);
    await page.selectOption('#peer-type-filter', '');
    await page.click('#peer-add-open');
    const form = page.locator('#peer-add-form');
    await form.locator('[name=name]').fill('unpushed');
    await form.locator('[name=peer_asn]').fill('64711');
    await form.locator('[name=neighbor_ip]').fill(UNPUSHED_IP);
    await page.selectOption('#peer-edge-select', { label: 'BER - DE' });
    const answer = page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/peers');
    await form.locator('button[type=submit]').click();
    const created = await answer;
    t.eq(created.status(), 201, 'saved at the central');
    t.eq((await created.json()).edge_push, 'failed', 'the answer says the push failed');
    await until(async () => (await page.locator('.toast.toast-warning').count()) === 1, 'the warning toast');
    t.ok((await page.locator('.toast.toast-warning').innerText()).includes(`${UNPUSHED_IP} saved, but its edge did not take it`),
      await page.locator('.toast.toast-warning').innerText());
    t.ok(!(await page.locator('#peer-add-modal').isVisible()), 'modal closed');
  }],
]);
