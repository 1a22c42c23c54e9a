// The peer detail page with ExaBGP peers sending 150 and 100 prefixes: the
// counts and the notice, searches, prefix add and remove, failures shown,
// and server texts kept as text.
import { signedInPage, BASE, DAEMON_PID, checkGuard, screenshot, until, run, recordDialogs, apiClient } from './lib/harness.mjs';

const MANY = process.env.CVBGP_E2E_MANY;
const HUNDRED = process.env.CVBGP_E2E_HUNDRED;
const PEER_AS = Number(process.env.CVBGP_E2E_PEER_AS);
const ALLOWED = [/^Failed to load resource: the server responded with a status of 400/];
const PROBE = '<img src=x onerror="window.__x=1">';

const { browser, context, guard, page } = await signedInPage();

const dialogs = recordDialogs(page, { confirm: false });

const api = apiClient(context);

await api('POST', '/peers', { name: 'many', peer_asn: PEER_AS, peer_type: 'peer', neighbor_ip: MANY, local_ip: new URL(BASE).hostname, multihop_ttl: 2 });
await api('POST', '/peers', { name: PROBE, description: PROBE, peer_asn: PEER_AS, peer_type: 'peer', neighbor_ip: HUNDRED });
await until(async () => {
  const [a, b] = await Promise.all([api('GET', `/peers/${MANY}/routes/count`), api('GET', `/peers/${HUNDRED}/routes/count`)]);
  return a.total === 150 && b.total === 100;
}, 'both peers\' routes', 90000);

const text = (sel) => page.locator(sel).innerText();
async function openPeer(ip) {
  await page.goto(`${BASE}/peers/${encodeURIComponent(ip)}`);
  await until(async () => (await text('#pd-count')) !== '-', 'counts');
}

await run(browser, [
  ['150 prefixes: the counts and the notice to search; 100: no notice', async (t) => {
    await openPeer(MANY);
    t.eq(await text('#pd-count'), '150 total prefixes received', 'count badge');
    t.eq(await text('#pd-ipv4'), '150', 'IPv4 stat');
    t.eq(await text('#pd-ipv6'), '0', 'IPv6 stat');
    t.eq(await text('#pd-asn'), `AS${PEER_AS}`, 'ASN stat');
    t.eq(await text('#pd-status'), 'UP', 'status stat');
    t.ok((await text('#pd-notice')).includes('150'), 'notice');
    const info = await text('#pd-info');
    t.ok(/Multihop TTL\s+2/i.test(info), `ttl row: ${info}`);
    t.ok(/Description\s+-/i.test(info), 'empty description as -');
    t.ok(/Capabilities\s+unicast/i.test(info), 'capabilities');
    t.ok(/Enabled\s+Yes/i.test(info) && /Route-reflector client\s+No/i.test(info), 'yes and no');
    await screenshot(page, 'peer-150');
    await openPeer(HUNDRED);
    t.eq(await text('#pd-count'), '100 total prefixes received', 'count badge at 100');
    t.eq(await text('#pd-notice'), '', 'no notice at 100');
    t.ok((await text('#pd-info')).includes(PROBE), 'probe name shown as text');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
  }],

  ['a search (trimmed) shows AS chips and community tags; no match gives its row', async (t) => {
    await openPeer(MANY);
    t.ok((await text('#pd-routes')).includes('Search'), 'prompt before any search');
    const req = page.waitForRequest((r) => r.url().includes('/routes/search'));
    await page.fill('#pd-search', '  10.129.5.0/24  ');
    await page.click('#pd-search-form button[type=submit]');
    t.eq(new URL((await req).url()).searchParams.get('prefix'), '10.129.5.0/24', 'trimmed query');
    await until(async () => (await page.locator('#pd-routes .as-chip').count()) > 0, 'route row');
    t.eq(await page.locator('#pd-routes .as-chip').allInnerTexts(), [String(PEER_AS), '64531'], 'AS chips');
    t.eq(await page.locator('#pd-routes .community-tag').allInnerTexts(), [`${PEER_AS}:100`], 'community tags');
    t.ok((await text('#pd-routes')).startsWith('10.129.5.0/24'), 'prefix cell');
    await page.fill('#pd-search', '10.200.0.0/24');
    await page.click('#pd-search-form button[type=submit]');
    await until(async () => (await text('#pd-routes')).includes('No routes match 10.200.0.0/24'), 'no-match row');
    await screenshot(page, 'peer-search');
  }],

  ['add prefix sends null for empty fields, integers otherwise; remove after confirm', async (t) => {
    await openPeer(MANY);
    const bodies = [];
    for (const [prefix, maxLen, pref] of [['10.129.200.0/24', '', ''], ['10.129.201.0/24', '25', '200']]) {
      await page.click('#pd-prefix-open');
      await page.fill('#pd-prefix-form [name=prefix]', prefix);
      await page.fill('#pd-prefix-form [name=max_length]', maxLen);
      await page.fill('#pd-prefix-form [name=local_pref]', pref);
      const req = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/prefixes'));
      await page.click('#pd-prefix-form button[type=submit]');
      bodies.push((await req).postDataJSON());
      await until(async () => (await text('#pd-prefixes')).includes(prefix), `${prefix} listed`);
    }
    t.eq(bodies, [{ prefix: '10.129.200.0/24', max_length: null, local_pref: null },
      { prefix: '10.129.201.0/24', max_length: 25, local_pref: 200 }], 'bodies');
    const rows = page.locator('#pd-prefixes tr');
    t.eq(await rows.nth(0).locator('td').nth(2).innerText(), '-', 'empty max length as -');
    dialogs.clear();
    dialogs.confirm = false;
    await rows.nth(0).locator('.pd-prefix-delete').click();
    await until(async () => dialogs.log.length === 1, 'confirmation');
    t.eq(dialogs.texts(), ['confirm: Remove this prefix?'], 'confirmation');
    t.eq(await rows.count(), 2, 'kept when dismissed');
    dialogs.confirm = true;
    const del = page.waitForRequest((r) => r.method() === 'DELETE');
    await rows.nth(0).locator('.pd-prefix-delete').click();
    t.ok(new URL((await del).url()).pathname.startsWith(`/api/peers/${MANY}/prefixes/`), 'delete path');
    await until(async () => (await rows.count()) === 1, 'removed');
    dialogs.confirm = false;
  }],

  ['a refused prefix alerts "Failed: API error 400: ..."', async (t) => {
    dialogs.clear();
    await page.click('#pd-prefix-open');
    await page.fill('#pd-prefix-form [name=prefix]', '10.129.0.0/33');
    await page.click('#pd-prefix-form button[type=submit]');
    await until(async () => dialogs.log.length === 1, 'alert');
    t.ok(/^alert: Failed: API error 400: .+/.test(dialogs.texts()[0]), dialogs.texts()[0]);
    t.ok(await page.locator('#pd-prefix-modal').isVisible(), 'form stays open');
    t.ok(!(await text('#pd-prefixes')).includes('/33'), 'nothing listed');
    await page.click('#pd-prefix-cancel');
    checkGuard(t, guard, ALLOWED);
  }],

  ['with the daemon stopped a search shows the danger row', async (t) => {
    await openPeer(MANY);
    process.kill(DAEMON_PID, 'SIGTERM');
    await until(async () => (await text('.ws-text')) === 'Disconnected', 'daemon gone', 20000);
    await page.fill('#pd-search', '10.129.5.0/24');
    await page.click('#pd-search-form button[type=submit]');
    await until(async () => (await page.locator('#pd-routes .alert-danger').count()) === 1, 'danger row');
    t.ok((await text('#pd-routes .alert-danger')).length > 0, 'message shown');
    await screenshot(page, 'peer-search-failed');
  }],
]);
