// The shared lists page against the daemon and a hostile fake router: access,
// a list made and edited through the form with the bodies sent, Check and
// Sync with their results, the two-step delete, the background-sync bar, the
// import and convert dialogs, and texts that would run a script unless kept
// as text.
import { BASE, openContext, checkGuard, signedInPage, screenshot, until, run, recordDialogs, recordToasts, apiClient, recordApiRequests } from './lib/harness.mjs';

const ROUTER_HOST = process.env.CVBGP_E2E_ROUTER_HOST;
const ROUTER_PORT = process.env.CVBGP_E2E_ROUTER_PORT;
const ROOT_PASSWORD = process.env.CVBGP_E2E_ROOT_PASSWORD;
const PROBE = '<img src=x onerror="window.__x=1">';
const ALLOWED = [];

const { browser, context, guard, page } = await signedInPage();
const dialogs = recordDialogs(page);
const toasts = await recordToasts(page);
const api = apiClient(context);
const { sent, sentTo } = recordApiRequests(page);
const text = (sel) => page.locator(sel).innerText();
const card = (name) => page.locator(`.sl-card[data-list="${name}"]`);
let routerId = '';

async function openPage() {
  await page.goto(BASE + '/shared-lists');
  await until(async () => (await text('#stat-lists')) !== '-', 'the lists');
}

await run(browser, [
  ['signed out: the page redirects to /login', async (t) => {
    const fresh = await openContext(browser);
    const other = await fresh.context.newPage();
    await other.goto(BASE + '/shared-lists');
    t.eq(new URL(other.url()).pathname, '/login', 'login');
    await fresh.context.close();
  }],

  ['signed in: a router onboarded through the API, an empty page', async (t) => {
    const r = await api('POST', '/routers', { name: PROBE, host: ROUTER_HOST, port: Number(ROUTER_PORT) });
    const id = (r.router || r).id;
    routerId = id;
    await api('POST', `/routers/${id}/keygen`);
    await api('POST', `/routers/${id}/install-key`, { login: 'root', password: ROOT_PASSWORD });
    const routers = await api('GET', '/routers');
    t.eq(routers.filter((x) => x.is_onboarded).length, 1, 'onboarded');
    const res = await page.goto(BASE + '/shared-lists');
    t.eq([res.status(), await page.title()], [200, 'Shared Prefix Lists - CV BGP Tool'], 'title');
    await openPage();
    t.eq([await text('#stat-lists'), await text('#stat-prefixes')], ['0', '0'], 'counters');
    t.eq((await text('#lists-container')).trim(), 'No shared lists yet.', 'note');
  }],

  ['create: the body sent, the card, the probe as text', async (t) => {
    await page.click('#btn-add-list');
    await until(async () => page.locator('#list-modal').isVisible(), 'the form');
    await page.fill('#list-name', 'MGMT');
    await page.fill('#list-description', PROBE);
    await page.fill('#list-prefixes', '192.0.2.0/24\n\n 198.51.100.7 \n');
    sent.length = 0;
    await page.click('#list-form button[type="submit"]');
    await until(async () => (await card('MGMT').count()) === 1, 'the card');
    const puts = sentTo('PUT', /^\/api\/shared-lists\/MGMT$/);
    t.eq(puts.map((p) => p.body), [{ description: PROBE, prefixes: ['192.0.2.0/24', '198.51.100.7'], router_ids: [] }], 'body');
    const c = card('MGMT');
    t.eq(await c.locator('.sl-description').innerText(), PROBE, 'description as text');
    t.eq(await c.locator('.sl-target-name').innerText(), PROBE, 'router name as text');
    t.eq(await c.locator('.sl-target .badge').innerText(), 'NEVER SYNCED', 'badge');
    t.eq(await c.locator('.sl-count').innerText(), '2', 'prefix count');
    t.eq(await c.locator('.sl-scope').innerText(), 'all onboarded routers', 'scope');
    t.eq([await text('#stat-lists'), await text('#stat-prefixes'), await text('#stat-pending'), await text('#stat-errors')],
      ['1', '2', '1', '0'], 'counters');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
    await screenshot(page, 'shared-lists');
  }],

  ['edit: the name is fixed, the new prefixes are sent', async (t) => {
    await card('MGMT').locator('button[data-action="edit"]').click();
    await until(async () => page.locator('#list-modal').isVisible(), 'the form');
    t.eq(await page.locator('#list-name').evaluate((e) => e.readOnly), true, 'name fixed');
    t.eq(await page.inputValue('#list-prefixes'), '192.0.2.0/24\n198.51.100.7/32', 'prefixes shown');
    await page.fill('#list-prefixes', '192.0.2.0/24\n203.0.113.0/24');
    sent.length = 0;
    await page.click('#list-form button[type="submit"]');
    await until(async () => (await card('MGMT').locator('.sl-prefixes').textContent()).includes('203.0.113.0/24'), 'the edit');
    t.eq(sentTo('PUT', /^\/api\/shared-lists\/MGMT$/).map((p) => p.body.prefixes), [['192.0.2.0/24', '203.0.113.0/24']], 'body');
  }],

  ['Check shows the drift, Sync pushes it after a confirmation', async (t) => {
    sent.length = 0;
    await card('MGMT').locator('button[data-action="check"]').click();
    await until(async () => page.locator('#results-modal').isVisible(), 'the results');
    t.eq(sentTo('POST', /\/sync$/).map((p) => p.body), [{ dry_run: true }], 'check body');
    t.eq(await text('#results-body .sl-status'), 'previewed', 'answer status');
    t.eq(await text('.sl-result .badge'), 'DRIFT', 'router badge');
    t.eq(await text('.sl-result-name'), PROBE, 'router name as text');
    await page.click('#results-modal button[data-close-modal]');

    dialogs.clear();
    sent.length = 0;
    await card('MGMT').locator('button[data-action="sync"]').click();
    await until(async () => page.locator('#results-modal').isVisible(), 'the results', 120000);
    t.eq(dialogs.texts(), ['confirm: Push "MGMT" to its routers with commit confirmed (5 minutes)?'], 'confirmation');
    t.eq(sentTo('POST', /\/sync$/).map((p) => p.body), [{ minutes: 5 }], 'sync body');
    t.eq(await text('#results-body .sl-status'), 'synced', 'answer status');
    t.ok((await page.locator('.sl-result details pre').textContent()).includes('set policy-options prefix-list MGMT 203.0.113.0/24'), 'commands');
    await screenshot(page, 'shared-lists-sync');
    await page.click('#results-modal button[data-close-modal]');
    await until(async () => (await card('MGMT').locator('.sl-target .badge').innerText()) === 'SYNCED', 'the card badge');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
  }],

  ['delete: Cancel then keeping asks twice; nothing is removed from the router', async (t) => {
    dialogs.confirm = false;
    dialogs.clear();
    sent.length = 0;
    await card('MGMT').locator('button[data-action="delete"]').click();
    await until(async () => dialogs.log.length === 2, 'two confirmations');
    t.eq(sentTo('DELETE', /shared-lists/).length, 0, 'nothing deleted when both are dismissed');
    dialogs.confirm = true;
    // OK on the first removes from the routers too.
    page.removeAllListeners('dialog');
    let asked = 0;
    page.on('dialog', (d) => {
      asked++;
      return asked === 1 ? d.dismiss() : d.accept();
    });
    await card('MGMT').locator('button[data-action="delete"]').click();
    await until(async () => (await card('MGMT').count()) === 0, 'the card gone', 60000);
    t.eq(sentTo('DELETE', /shared-lists/).map((d) => d.query), [{ remove_from_routers: 'false' }], 'kept on the routers');
    t.eq(await text('#stat-lists'), '0', 'counter');
  }],

  ['the sync bar: a full reconcile queued, switching off asks first', async (t) => {
    // The delete case answered its dialogs by hand: record and accept them again.
    page.removeAllListeners('dialog');
    page.on('dialog', (d) => {
      dialogs.log.push({ type: d.type(), message: d.message() });
      return d.accept();
    });
    await openPage();
    await until(async () => (await text('#sync-bar-text')).startsWith('Background sync is on'), 'the bar');
    t.eq(await text('#sync-bar-toggle'), 'Turn off', 'toggle label');
    sent.length = 0;
    await page.click('#sync-bar-run');
    await until(async () => sentTo('POST', /shared-sync\/run$/).length === 1, 'the run');
    t.eq(sentTo('POST', /shared-sync\/run$/).map((p) => p.body), [{}], 'run body');
    await toasts.seen('full reconcile queued — the worker pushes every shared object within ~15s');

    dialogs.clear();
    sent.length = 0;
    await page.click('#sync-bar-toggle');
    await until(async () => (await text('#sync-bar-text')).startsWith('Background sync is off'), 'off');
    t.eq(dialogs.texts(), ['confirm: Turn background sync off? Edits then stay central until someone clicks Sync.'], 'asked');
    t.eq(sentTo('PUT', /shared-sync$/).map((p) => p.body), [{ enabled: false, interval_minutes: 60, debounce_seconds: 45 }], 'off body');
    dialogs.clear();
    await page.click('#sync-bar-toggle');
    await until(async () => (await text('#sync-bar-text')).startsWith('Background sync is on'), 'on again');
    t.eq(dialogs.log.length, 0, 'switching on asks nothing');
    t.eq(sentTo('PUT', /shared-sync$/).map((p) => p.body.enabled), [false, true], 'on body');
  }],

  ['import: a router list under a new name, the router name kept as text', async (t) => {
    await page.click('#btn-import-list');
    await until(async () => page.locator('#import-modal').isVisible(), 'the dialog');
    t.eq(await page.locator('#import-router option').allInnerTexts(), ['Choose a router', PROBE], 'router choices');
    await page.selectOption('#import-router', routerId);
    await until(async () => (await page.locator('#import-list option').allInnerTexts()).includes('CUST-A'), 'the lists');
    await page.selectOption('#import-list', 'CUST-A');
    await page.fill('#import-name', 'CUST-SHARED');
    sent.length = 0;
    await page.click('#import-form button[type="submit"]');
    await until(async () => (await card('CUST-SHARED').count()) === 1, 'the card', 60000);
    t.eq(sentTo('POST', /shared-lists-import$/).map((p) => p.body),
      [{ router_id: routerId, list: 'CUST-A', name: 'CUST-SHARED', attach_all: true }], 'import body');
    t.ok((await card('CUST-SHARED').innerText()).includes('imported from'), 'source shown');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
  }],

  ['convert: the term previewed, then converted after a confirmation', async (t) => {
    await page.click('#btn-convert-term');
    await until(async () => page.locator('#convert-modal').isVisible(), 'the dialog');
    await page.selectOption('#convert-router', routerId);
    await until(async () => (await page.locator('#convert-term option').count()) === 1, 'the terms', 60000);
    t.eq(await page.locator('#convert-term option').allInnerTexts(), ['inet PROTECT-RE/ALLOW-MGMT'], 'term choices');
    t.eq(await page.locator('#convert-field option').allInnerTexts(), ['source-address (2)'], 'field choices');
    await page.fill('#convert-name', 'RE-MGMT');
    sent.length = 0;
    await page.click('#convert-preview-btn');
    await until(async () => page.locator('#convert-preview').isVisible(), 'the preview', 60000);
    const body = { router_id: routerId, family: 'inet', filter: 'PROTECT-RE', term: 'ALLOW-MGMT', field: 'source-address',
      name: 'RE-MGMT', attach_all: false, dry_run: true, minutes: 5 };
    t.eq(sentTo('POST', /shared-lists-convert-filter$/).map((p) => p.body), [body], 'preview body');
    t.eq((await text('#convert-preview')).split('\n'), [
      'set policy-options prefix-list RE-MGMT 192.0.2.10/32',
      'set policy-options prefix-list RE-MGMT 198.51.100.0/28',
      'set firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-prefix-list RE-MGMT',
      'delete firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-address 192.0.2.10/32',
      'delete firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-address 198.51.100.0/28',
    ], 'preview');
    dialogs.clear();
    sent.length = 0;
    await page.click('#convert-form button[type="submit"]');
    await until(async () => (await card('RE-MGMT').count()) === 1, 'the card', 120000);
    t.eq(dialogs.texts(), ['confirm: Convert the term to the shared list with commit confirmed (5 minutes)?'], 'asked');
    t.eq(sentTo('POST', /shared-lists-convert-filter$/).map((p) => p.body), [{ ...body, dry_run: false }], 'convert body');
    t.eq(await card('RE-MGMT').locator('.sl-target .badge').innerText(), 'SYNCED', 'the source router');
    await screenshot(page, 'shared-lists-converted');
  }],

  ['nothing ran, left the origin or broke the policy', async (t) => {
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    checkGuard(t, guard, ALLOWED);
  }],
]);
