// Deployer keys in the console: the widget's pill and panel on every page
// (mint, copy, revoke, the key kept in local storage), a key revoked
// elsewhere, hostile key names, the sign-in page without the widget, and the
// system page's deployer-access card (list, generate, revoke, void all).
import { signedInPage, openContext, BASE, checkGuard, until, run, recordDialogs, apiClient } from './lib/harness.mjs';

const STORAGE = 'cvbgp_deployer_key';
const HOSTILE = '<img src=x onerror="window.__x=1">';
// The one failed list load is provoked (500); nothing else may fail.
const ALLOWED = [/^Failed to load resource: the server responded with a status of 500/];

const { browser, context, guard, page } = await signedInPage({ clipboard: true });
const dialogs = recordDialogs(page);
const api = apiClient(context);

const stored = () => page.evaluate((k) => JSON.parse(localStorage.getItem(k) || 'null'), STORAGE);
const pillText = async () => (await page.locator('.deployer-pill').textContent()).replace(/\s+/g, ' ').trim();
const panelNames = () => page.$$eval('.deployer-panel .deployer-key-name', (els) => els.map((e) => e.textContent));
const cardNames = () => page.$$eval('#deployer-keys tr[data-id] td:first-child', (tds) => tds.map((td) => td.textContent));
async function voidAll() {
  await api('DELETE', '/deployer-keys');
}
async function openDashboard() {
  await page.goto(BASE + '/');
  await until(() => page.locator('.deployer-widget').isVisible(), 'the widget');
}

await run(browser, [
  ['the pill appears after the first load, with no key "Deployer"', async (t) => {
    await voidAll();
    await page.goto(BASE + '/');
    await until(() => page.locator('.deployer-widget').isVisible(), 'the widget after its first load');
    t.eq((await pillText()).trim(), 'Deployer', 'pill without a key');
    t.eq(await page.locator('.deployer-widget').evaluate((el) => el.closest('.page-header') !== null), true, 'in the page header');
  }],

  ['a failed list load keeps the widget hidden', async (t) => {
    let asked = 0;
    await page.route((u) => u.pathname === '/api/deployer-keys' && u.search === '?mine=1', (route) => {
      asked++;
      return route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"down"}' });
    });
    await page.goto(BASE + '/peers');
    await until(() => asked > 0, 'the list asked');
    await until(() => page.evaluate(() => document.querySelector('.deployer-widget') !== null), 'the widget mounted');
    t.eq(await page.locator('.deployer-widget').isVisible(), false, 'hidden');
    await page.unrouteAll({ behavior: 'wait' });
  }],

  ['time-left forms', async (t) => {
    const cases = [[0, 'expired'], [-5000, 'expired'], [59000, '0m 59s'], [599000, '9m 59s'], [600000, '10m'],
      [3599000, '59m'], [3600000, '1h 0m'], [86399000, '23h 59m']];
    t.eq(await page.evaluate((ms) => ms.map((v) => window.DeployerWidget.timeLeft(v)), cases.map((c) => c[0])),
      cases.map((c) => c[1]), 'forms');
  }],

  ['minting from the panel: name and time left, the key stored, "Copy key" only here', async (t) => {
    await voidAll();
    await openDashboard();
    const other = await api('POST', '/deployer-keys', { name: 'minted elsewhere' });
    await page.click('.deployer-pill');
    t.eq(await page.locator('.deployer-panel').isVisible(), true, 'panel open');
    t.eq(await page.inputValue('#deployer-mint-name'), await page.evaluate(() => window.CV_USER), 'name prefilled');
    await page.fill('#deployer-mint-name', 'widget key');
    await page.click('.deployer-mint button[type=submit]');
    await until(async () => (await stored()) !== null, 'the stored key');
    const s = await stored();
    t.ok(s.key.startsWith('cvdpl_') && s.key.length === 49, `stored key ${s.key.slice(0, 6)}…`);
    t.eq(s.name, 'widget key', 'stored name');
    await until(async () => (await page.evaluate(() => navigator.clipboard.readText())) === s.key, 'the key on the clipboard');
    await until(async () => (await pillText()).includes('widget key'), 'the pill with the new key');
    t.ok(/widget key · 2[34]h \d+m/.test(await pillText()), `pill: ${await pillText()}`);
    await page.evaluate(() => window.DeployerWidget.refresh());
    await until(async () => (await panelNames()).length === 2, 'both keys in the panel');
    const copies = await page.$$eval('.deployer-copy', (bs) => bs.map((b) => b.dataset.id));
    t.eq(copies, [s.id], '"Copy key" for the key minted here only');
    t.eq(await page.locator(`.deployer-key[data-id="${other.id}"] .deployer-elsewhere`).count(), 1, 'the other one minted elsewhere');
    await page.keyboard.press('Escape');
    t.eq(await page.locator('.deployer-panel').isVisible(), false, 'Escape closes');
    await page.click('.deployer-pill');
    await page.click('main h2');
    t.eq(await page.locator('.deployer-panel').isVisible(), false, 'a click outside closes');
    await page.evaluate(() => { window.location.hash = 'deployer'; });
    await until(() => page.locator('.deployer-panel').isVisible(), 'the panel opened by #deployer');
  }],

  ['revoke from the panel after the confirmation', async (t) => {
    const s = await stored();
    await page.goto(BASE + '/config#deployer');
    await until(() => page.locator('.deployer-panel').isVisible(), 'the panel opened by #deployer');
    dialogs.clear();
    dialogs.confirm = false;
    await page.click(`.deployer-revoke[data-id="${s.id}"]`);
    await until(() => dialogs.log.length === 1, 'the question');
    t.eq(dialogs.texts(), ['confirm: Revoke this deployer key? Any deployer using it is logged out at once.'], 'asked');
    t.ok((await api('GET', '/deployer-keys')).some((k) => k.id === s.id), 'kept after a no');
    dialogs.confirm = true;
    await page.click(`.deployer-revoke[data-id="${s.id}"]`);
    await until(async () => !(await api('GET', '/deployer-keys')).some((k) => k.id === s.id), 'revoked');
    await until(async () => (await stored()) === null, 'the stored key removed');
    await until(async () => !(await panelNames()).includes('widget key'), 'gone from the panel');
  }],

  ['a key revoked with the API leaves the list and its stored entry goes', async (t) => {
    await voidAll();
    await openDashboard();
    await page.click('.deployer-pill');
    await page.fill('#deployer-mint-name', 'revoked elsewhere');
    await page.click('.deployer-mint button[type=submit]');
    await until(async () => (await stored()) !== null, 'the stored key');
    const s = await stored();
    await api('DELETE', '/deployer-keys/' + encodeURIComponent(s.id));
    await page.evaluate(() => window.DeployerWidget.refresh());
    await until(async () => (await stored()) === null, 'the stored entry removed');
    t.eq(await panelNames(), [], 'empty panel');
    t.eq((await pillText()).trim(), 'Deployer', 'pill without a key');
  }],

  ['a hostile key name stays text in the pill, the panel and the card', async (t) => {
    await voidAll();
    await api('POST', '/deployer-keys', { name: HOSTILE });
    await page.goto(BASE + '/config');
    await until(async () => (await cardNames()).length === 1, 'the card row');
    await until(async () => (await pillText()).includes(HOSTILE), 'the pill');
    await page.click('.deployer-pill');
    t.eq(await panelNames(), [HOSTILE], 'panel name as text');
    t.eq(await cardNames(), [HOSTILE], 'card name as text');
    t.eq(await page.evaluate(() => window.__x), undefined, 'nothing ran');
    t.eq(await page.locator('.deployer-widget img, #deployer-card img').count(), 0, 'no element made');
  }],

  ['the widget does nothing on /login', async (t) => {
    const { context: fresh, guard: freshGuard } = await openContext(browser);
    const p = await fresh.newPage();
    const asked = [];
    p.on('request', (r) => { if (r.url().includes('/api/deployer-keys')) asked.push(r.url()); });
    await p.goto(BASE + '/login');
    await p.waitForLoadState('load');
    t.eq(await p.locator('.deployer-widget').count(), 0, 'no widget');
    t.eq(asked, [], 'no key list asked');
    checkGuard(t, freshGuard, ALLOWED);
    await fresh.close();
  }],

  ['the card: expiry forms from a faked answer', async (t) => {
    const now = Date.now();
    const fake = [
      { id: 'dk_000000000001', name: 'soon', created_by: '', created_at: new Date(now).toISOString(),
        expires_at: new Date(now + 61 * 60000 + 30000).toISOString(), last_used_at: '0001-01-01T00:00:00Z', last_used_ip: '' },
      { id: 'dk_000000000002', name: 'past', created_by: 'ana', created_at: new Date(now - 86400000).toISOString(),
        expires_at: new Date(now - 60000).toISOString(), last_used_at: new Date(now - 120000).toISOString(), last_used_ip: '192.0.2.9' },
    ];
    await page.route((u) => u.pathname === '/api/deployer-keys' && u.search === '', (route) => (
      route.request().method() === 'GET'
        ? route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(fake) })
        : route.continue()));
    await page.goto(BASE + '/config');
    await until(async () => (await cardNames()).length === 2, 'the faked rows');
    const cells = await page.$$eval('#deployer-keys tr[data-id]', (trs) => trs.map((tr) => [...tr.querySelectorAll('td')].slice(0, 4).map((td) => td.textContent)));
    t.eq(cells[0], ['soon', '-', 'in 1h 1m', 'never'], 'first row');
    t.eq(cells[1], ['past', 'ana', 'in 0m', '2m ago \u00b7 192.0.2.9'], 'second row');
    await page.unrouteAll({ behavior: 'wait' });
  }],

  ['the card: generate, revoke, void all', async (t) => {
    await voidAll();
    await page.goto(BASE + '/config');
    await until(async () => (await page.locator('#deployer-keys').innerText()).includes('No active keys.'), 'the empty card');
    t.eq(await page.inputValue('#deployer-name'), await page.evaluate(() => window.CV_USER), 'name prefilled');
    await page.fill('#deployer-name', 'card key');
    await page.click('#btn-deployer-generate');
    await until(() => page.locator('#deployer-minted').isVisible(), 'the key shown once');
    const shown = await page.locator('#deployer-minted-key').innerText();
    t.ok(shown.startsWith('cvdpl_'), 'the key in its box');
    t.eq((await stored()).key, shown, 'handed to the widget');
    await until(async () => (await pillText()).includes('card key'), 'the pill shows the key');
    await until(async () => (await cardNames()).includes('card key'), 'the list reloaded');
    t.eq(await page.inputValue('#deployer-name'), await page.evaluate(() => window.CV_USER), 'name box reset');

    dialogs.clear();
    const id = (await api('GET', '/deployer-keys'))[0].id;
    await page.click(`.deployer-card-revoke[data-id="${id}"]`);
    await until(() => dialogs.log.length === 1, 'the question');
    t.eq(dialogs.texts(), ['confirm: Revoke the deployer key "card key"? A deployer using it is logged out at once.'], 'asked');
    await until(async () => (await page.locator('#deployer-keys').innerText()).includes('No active keys.'), 'revoked');

    await api('POST', '/deployer-keys', { name: 'one' });
    await api('POST', '/deployer-keys', { name: 'two' });
    await page.reload();
    await until(async () => (await cardNames()).length === 2, 'two keys');
    dialogs.clear();
    await page.click('#btn-deployer-void');
    await until(() => dialogs.log.some((d) => d.type === 'alert'), 'the alert');
    t.eq(dialogs.texts()[1], 'alert: Voided 2 keys', 'voided');
    t.ok(dialogs.texts()[0].startsWith('confirm: Void every deployer key?'), dialogs.texts()[0]);
    await until(async () => (await page.locator('#deployer-keys').innerText()).includes('No active keys.'), 'empty');
    t.eq(await api('GET', '/deployer-keys'), [], 'none left');
  }],

  ['no request off the daemon, no page or console error', async (t) => {
    checkGuard(t, guard, ALLOWED);
  }],
]);
