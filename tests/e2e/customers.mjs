// The customers page: card order and badges, live session badges from the
// stub edges, the add/edit/delete and add-prefix flows with the bodies they
// send (the password only when typed), the control plane's read-only cards
// with their Tavrin link, and a hostile name kept as text.
import { BASE, signedInPage, checkGuard, screenshot, until, run, recordDialogs, apiClient, recordApiRequests } from './lib/harness.mjs';

const EDGE_AMS = process.env.CVBGP_E2E_EDGE_AMS;
const EDGE_FRA = process.env.CVBGP_E2E_EDGE_FRA;
const PROBE = '<img src=x onerror="window.__x=1">';
// The failing edge's live list answers 502.
const ALLOWED = [/^Failed to load resource: the server responded with a status of 502/];

const { browser, context, guard, page } = await signedInPage();
const dialogs = recordDialogs(page);
const api = apiClient(context);
const { sent, sentTo } = recordApiRequests(page);
const card = (id) => page.locator(`.customer-card[data-customer="${id}"]`);
const cardIds = () => page.locator('.customer-card').evaluateAll((els) => els.map((e) => e.dataset.customer));

const ams = await api('POST', '/edges', { name: 'Amsterdam', short_name: 'ams', api_url: EDGE_AMS, api_secret: 'edge-secret' });
await api('POST', '/edges', { name: 'Frankfurt', short_name: 'fra', api_url: EDGE_FRA });

async function openList() {
  await page.goto(BASE + '/customers');
  await until(async () => (await page.locator('#stat-customers').innerText()) !== '-', 'the customer list');
}
async function liveBadge(id, ip) {
  const el = card(id).locator(`.live-badge[data-ip="${ip}"]`);
  return (await el.isVisible()) ? `${await el.innerText()} ${await el.getAttribute('class')}` : '';
}

await run(browser, [
  ['the page: title, active entry, counters, cards in order', async (t) => {
    const res = await page.goto(BASE + '/customers');
    t.eq([res.status(), await page.title()], [200, 'Customer Management - CV BGP Tool'], 'page');
    await until(async () => (await page.locator('#stat-customers').innerText()) !== '-', 'the customer list');
    t.eq(await page.locator('.nav-item.active').getAttribute('href'), '/customers', 'active entry');
    const stats = [];
    for (const id of ['#stat-customers', '#stat-enabled', '#stat-prefixes', '#stat-control-plane']) stats.push(await page.locator(id).innerText());
    t.eq(stats, ['4', '3', '2', '2'], 'counters');
    t.eq(await cardIds(), ['cp-ams-65001', 'cp-lon-65002', 'cust-a', 'cust-b'], 'control plane first, then by id');
  }],

  ['badges: control plane, POP linked to its edge or not, cutover, state, IPs, limits', async (t) => {
    const badges = async (id) => (await card(id).locator('.customer-badges .badge').allInnerTexts()).map((s) => s.trim());
    t.eq(await badges('cp-ams-65001'), ['Control Plane', 'AMS', 'Active', '1 IPs'], 'cp-ams');
    t.eq(await card('cp-ams-65001').locator('a.customer-pop').getAttribute('href'), `/edges/${ams.edge.id}`, 'POP link');
    t.eq(await badges('cp-lon-65002'), ['Control Plane', 'LON', 'Active', '1 IPs'], 'cp-lon');
    t.eq(await card('cp-lon-65002').locator('a.customer-pop').count(), 0, 'no edge of lon: no link');
    t.eq(await card('cp-lon-65002').locator('.customer-pop').getAttribute('title'), 'No registered edge matches this POP', 'hint');
    t.eq(await badges('cust-b'), ['Pending Cutover', 'Disabled', '1 IPs'], 'cust-b');
    t.eq(await badges('cust-a'), ['Active', '2 IPs'], 'cust-a');
    t.eq(await card('cust-a').locator('.customer-limit').innerText(), '100', 'a limit of 0 shows 100');
    t.eq(await card('cp-ams-65001').locator('.customer-prefix').allInnerTexts(), ['198.51.100.0/24 (/24)'], 'prefix with its length');
    t.eq(await card('cp-ams-65001').locator('button[data-action="add-prefix"]').count(), 0, 'no add-prefix on control-plane cards');
    t.eq(await card('cust-a').locator('button[data-action="add-prefix"]').count(), 1, 'add-prefix on API cards');
  }],

  ['live badges from the answering edge; the failing edge leaves them hidden', async (t) => {
    await until(async () => (await liveBadge('cp-ams-65001', '192.0.2.61')) !== '', 'the live badge');
    const up = await liveBadge('cp-ams-65001', '192.0.2.61');
    t.ok(up.startsWith('ams: established (7 pfx)') && up.includes('badge-up'), `established badge: ${up}`);
    await until(async () => (await liveBadge('cust-a', '192.0.2.11')) !== '', 'the second badge');
    const down = await liveBadge('cust-a', '192.0.2.11');
    t.ok(down.startsWith('ams: active') && down.includes('badge-down') && !down.includes('pfx'), `down badge: ${down}`);
    t.eq(await liveBadge('cust-b', '192.0.2.12'), '', 'no peer on any edge: hidden');
    t.eq(await liveBadge('cust-a', '2001:db8::11'), '', 'hidden');
    await screenshot(page, 'customers');
  }],

  ['control-plane cards: Edit in Tavrin and Re-push to Edge only', async (t) => {
    const link = card('cp-ams-65001').locator('a.customer-tavrin');
    t.eq(await link.getAttribute('href'), 'https://tavrin.example/infra/ipam/bgp/peer/65001?location=ams', 'Tavrin link');
    t.eq(await link.getAttribute('target'), '_blank', 'opens apart');
    t.eq((await card('cp-ams-65001').locator('button[data-action]').allInnerTexts()).map((s) => s.trim()), ['Re-push to Edge'], 'actions');
    t.eq((await card('cust-a').locator('.edge-actions button').allInnerTexts()).map((s) => s.trim()), ['Sync to Edge', 'Edit', 'Delete'], 'API card actions');
    sent.length = 0;
    await card('cp-ams-65001').locator('button[data-action="sync"]').click();
    await until(async () => sentTo('POST', /\/sync$/).length === 1, 'the sync request');
    t.eq(sentTo('POST', /\/sync$/)[0].path, '/api/customers/cp-ams-65001/sync', 'sync path');
  }],

  ['Sync All to Edges reports its numbers', async (t) => {
    dialogs.clear();
    await page.click('#btn-sync-all');
    await until(async () => dialogs.log.length === 1, 'the alert', 60000);
    t.eq(dialogs.texts(), ['alert: Sync complete: 3 synced, 1 failed.'], 'alert');
  }],

  ['add: the body sent, the password only when typed, the new card', async (t) => {
    sent.length = 0;
    dialogs.clear();
    await page.click('#btn-add-customer');
    t.eq(await page.locator('#cust-max').inputValue(), '100', 'default limit');
    await page.fill('#cust-name', 'Gamma');
    await page.fill('#cust-asn', '64503');
    await page.fill('#cust-ips', '192.0.2.13, 2001:db8::13');
    await page.fill('#cust-password', 'md5-typed');
    await page.fill('#cust-max', '');
    await page.fill('#cust-prefixes', '192.0.2.0/24\n\n2001:db8:13::/48');
    await page.fill('#cust-description', 'new one');
    await page.click('#customer-form button[type="submit"]');
    await until(async () => dialogs.log.length === 1, 'the save alert', 60000);
    t.eq(dialogs.texts(), ['alert: Customer saved and pushed to the edges.'], 'alert');
    const posts = sentTo('POST', /^\/api\/customers$/);
    t.eq(posts.map((p) => p.body), [{
      name: 'Gamma', peer_asn: 64503, neighbor_ips: ['192.0.2.13', '2001:db8::13'], max_prefixes: 100,
      prefixes: [{ prefix: '192.0.2.0/24' }, { prefix: '2001:db8:13::/48' }], description: 'new one', is_enabled: true,
      password: 'md5-typed',
    }], 'POST body');
    await until(async () => (await page.locator('.customer-card', { hasText: 'Gamma' }).count()) === 1, 'the new card');
    t.eq(await page.locator('#stat-customers').innerText(), '5', 'counter');
    const list = await api('GET', '/customers');
    t.ok(list.every((c) => !('password' in c)), 'no password in the list');
  }],

  ['edit: prefilled, sent with PUT, the password left out when blank', async (t) => {
    const gamma = (await api('GET', '/customers')).find((c) => c.name === 'Gamma');
    sent.length = 0;
    dialogs.clear();
    await card(gamma.id).locator('button[data-action="edit"]').click();
    t.eq(await page.locator('#cust-ips').inputValue(), '192.0.2.13, 2001:db8::13', 'addresses');
    t.eq(await page.locator('#cust-password').inputValue(), '', 'no password shown');
    t.ok(await page.locator('#cust-password-note').isVisible(), 'the stored-password note');
    await page.fill('#cust-description', 'edited');
    await page.click('#customer-form button[type="submit"]');
    await until(async () => dialogs.log.length === 1, 'the save alert', 60000);
    const puts = sentTo('PUT', /^\/api\/customers\//);
    t.eq(puts.map((p) => p.path), [`/api/customers/${gamma.id}`], 'PUT path');
    t.ok(puts.length === 1 && !('password' in puts[0].body) && puts[0].body.description === 'edited', `PUT body ${JSON.stringify(puts[0] && puts[0].body)}`);
    t.eq((await api('GET', `/customers/${gamma.id}`)).has_password, true, 'the stored password kept');
  }],

  ['add prefix: prefix and maximum length', async (t) => {
    sent.length = 0;
    await card('cust-a').locator('button[data-action="add-prefix"]').click();
    await page.fill('#prefix-value', '198.51.100.0/24');
    await page.fill('#prefix-maxlen', '25');
    await page.click('#prefix-form button[type="submit"]');
    await until(async () => (await card('cust-a').locator('.customer-prefix').count()) === 1, 'the prefix', 60000);
    t.eq(sentTo('POST', /\/prefixes$/).map((p) => [p.path, p.body]), [['/api/customers/cust-a/prefixes', { prefix: '198.51.100.0/24', max_length: 25 }]], 'body');
    t.eq(await card('cust-a').locator('.customer-prefix').allInnerTexts(), ['198.51.100.0/24 (/25)'], 'shown');
  }],

  ['delete: asks first, then the card goes', async (t) => {
    dialogs.clear();
    sent.length = 0;
    await card('cust-b').locator('button[data-action="delete"]').click();
    await until(async () => (await card('cust-b').count()) === 0, 'the card gone', 60000);
    t.ok(dialogs.log.length === 1 && dialogs.log[0].type === 'confirm' && dialogs.log[0].message.includes('BGP session'), `confirm: ${dialogs.texts()}`);
    t.eq(sentTo('DELETE', /^\/api\/customers\//).map((p) => p.path), ['/api/customers/cust-b'], 'DELETE');
  }],

  ['a hostile name stays text', async (t) => {
    await api('POST', '/customers', { id: 'cust-probe', name: PROBE, peer_asn: 64999, description: PROBE });
    await openList();
    t.eq(await card('cust-probe').locator('.customer-name').innerText(), PROBE, 'name as text');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    checkGuard(t, guard, ALLOWED);
  }],
]);
