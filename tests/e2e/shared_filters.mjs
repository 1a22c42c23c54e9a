// The shared firewall filters page against the daemon and a hostile fake
// router: access, a filter built in the guided term editor with the body
// sent (custom rows come back unchanged), attaching to the router's units,
// Check Drift and Sync with their results, removing a binding, the two-step
// delete, the import of the router's own filter, and texts that would run a
// script unless kept as text.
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
const card = (name) => page.locator(`.sf-card[data-filter="${name}"]`);
const term = (n) => page.locator('#term-list .sf-term').nth(n);
const rowsOf = (n, kind) => term(n).locator(`.sf-rows[data-kind="${kind}"] .sf-row`);
let routerId = '';

// The filter as the editor builds it below, in the order the page sends it.
const EDGE_IN = {
  family: 'inet',
  description: PROBE,
  extra: ['interface-specific'],
  terms: [
    { name: 'ALLOW-SSH', from: ['source-prefix-list MGMT', 'protocol tcp', 'packet-length 0-1500'], then: ['accept'] },
    { name: 'DENY-REST', from: [], then: ['count denied', 'reject tcp-reset'] },
  ],
  router_ids: [],
  attachments: [],
};
const XE_IN = { router_id: '', interface: 'xe-0/1/0.0', direction: 'input', description: PROBE };

async function openPage() {
  await page.goto(BASE + '/shared-filters');
  await until(async () => (await text('#stat-filters')) !== '-', 'the filters');
}

// Adds a guided row to term `n` and gives it `keyword` and, when it takes
// one, `value`.
async function addRow(n, kind, keyword, value) {
  await term(n).locator(`button[data-term-action="add-${kind}"]`).click();
  const row = rowsOf(n, kind).last();
  await row.locator('.sf-kw').selectOption(keyword);
  if (value !== undefined) await rowsOf(n, kind).last().locator('.sf-value').fill(value);
}

async function keywords(n, kind) {
  return rowsOf(n, kind).locator('.sf-kw').evaluateAll((els) => els.map((e) => e.value));
}

await run(browser, [
  ['signed out: the page redirects to /login', async (t) => {
    const fresh = await openContext(browser);
    const other = await fresh.context.newPage();
    await other.goto(BASE + '/shared-filters');
    t.eq(new URL(other.url()).pathname, '/login', 'login');
    await fresh.context.close();
  }],

  ['signed in: a router onboarded through the API, an empty page', async (t) => {
    const r = await api('POST', '/routers', { name: PROBE, host: ROUTER_HOST, port: Number(ROUTER_PORT) });
    routerId = (r.router || r).id;
    XE_IN.router_id = routerId;
    await api('POST', `/routers/${routerId}/keygen`);
    await api('POST', `/routers/${routerId}/install-key`, { login: 'root', password: ROOT_PASSWORD });
    t.eq((await api('GET', '/routers')).filter((x) => x.is_onboarded).length, 1, 'onboarded');
    // Pushes only by hand here: the background worker stays off until the
    // sync bar's case turns it on.
    const sync = await api('GET', '/shared-sync');
    await api('PUT', '/shared-sync', { ...sync.settings, enabled: false });
    // A shared list for the prefix-list rows to offer.
    await api('PUT', '/shared-lists/MGMT', { prefixes: ['192.0.2.0/24'], router_ids: [routerId] });
    const res = await page.goto(BASE + '/shared-filters');
    t.eq([res.status(), await page.title()], [200, 'Shared Firewall Filters - CV BGP Tool'], 'title');
    await openPage();
    t.eq([await text('#stat-filters'), await text('#stat-terms'), await text('#stat-attachments')], ['0', '0', '0'], 'counters');
    t.eq((await text('#filters-container')).trim(), 'No shared filters yet.', 'note');
  }],

  ['new filter: built in the guided editor, the body sent, the card drawn as text', async (t) => {
    await page.click('#btn-add-filter');
    await until(async () => page.locator('#filter-modal').isVisible(), 'the editor');
    t.eq(await page.locator('#term-list .sf-term').count(), 1, 'one empty term to start');
    await page.fill('#filter-name', 'EDGE-IN');
    await page.fill('#filter-description', PROBE);
    await page.fill('#filter-extra', ' interface-specific \n\n');
    await term(0).locator('.sf-term-name').fill('ALLOW-SSH');
    await addRow(0, 'from', 'source-prefix-list', 'CUST-A');
    const onRouter = rowsOf(0, 'from').last().locator('.sf-onrouter');
    t.ok(await onRouter.isVisible(), 'a name that is no shared list is marked on-router');
    await rowsOf(0, 'from').last().locator('.sf-value').fill('MGMT');
    t.ok(!(await onRouter.isVisible()), 'a shared list is not');
    await addRow(0, 'from', 'protocol', 'tcp');
    await addRow(0, 'from', '', 'packet-length 0-1500');
    // An unfilled row says nothing and is left out.
    await addRow(0, 'from', 'destination-port');
    await addRow(0, 'then', 'accept');
    t.eq(await rowsOf(0, 'then').last().locator('.sf-value').count(), 0, 'accept takes no value');

    await page.click('#btn-add-term');
    await term(1).locator('.sf-term-name').fill('DENY-REST');
    await addRow(1, 'then', 'count', 'denied');
    await addRow(1, 'then', 'loss-priority');
    t.eq(await rowsOf(1, 'then').last().locator('.sf-value option').allInnerTexts(),
      ['low', 'medium-low', 'medium-high', 'high'], 'loss-priority choices');
    await rowsOf(1, 'then').last().locator('button[data-term-action="remove-row"]').click();
    await addRow(1, 'then', '', 'reject tcp-reset');
    // Raw and back: the rows survive the round.
    await term(1).locator('button[data-term-action="mode"]').click();
    t.eq(await term(1).locator('.sf-raw-then').inputValue(), 'count denied\nreject tcp-reset', 'raw text');
    await term(1).locator('button[data-term-action="mode"]').click();
    t.eq(await keywords(1, 'then'), ['count', ''], 'guided again');
    // A third term moved to the top and back, and one left empty: dropped.
    await page.click('#btn-add-term');
    await term(2).locator('.sf-term-name').fill('MOVED');
    await addRow(2, 'then', 'discard');
    await term(2).locator('button[data-term-action="up"]').click();
    await term(1).locator('button[data-term-action="up"]').click();
    t.eq(await page.locator('#term-list .sf-term-name').evaluateAll((els) => els.map((e) => e.value)),
      ['MOVED', 'ALLOW-SSH', 'DENY-REST'], 'moved up twice');
    await term(0).locator('button[data-term-action="down"]').click();
    await term(1).locator('button[data-term-action="down"]').click();
    await term(2).locator('button[data-term-action="delete"]').click();
    await page.click('#btn-add-term');

    sent.length = 0;
    await page.click('#filter-form button[type="submit"]');
    await until(async () => (await card('EDGE-IN').count()) === 1, 'the card');
    t.eq(sentTo('PUT', /^\/api\/shared-filters\/EDGE-IN$/).map((p) => p.body), [EDGE_IN], 'body');
    const c = card('EDGE-IN');
    t.eq(await c.locator('.sf-description').innerText(), PROBE, 'description as text');
    t.eq(await c.locator('.sf-target-name').innerText(), PROBE, 'router name as text');
    t.eq(await c.locator('.sf-target .badge').innerText(), 'NEVER SYNCED', 'chip');
    t.eq([await c.locator('.sf-family').innerText(), await c.locator('.sf-term-count').innerText(),
      await c.locator('.sf-binding-count').innerText(), await c.locator('.sf-scope').innerText()],
    ['inet', '2 terms', '0 bindings', 'all onboarded routers'], 'summary');
    t.eq((await c.locator('.sf-preview').textContent()).split('\n'), [
      'interface-specific;',
      'term ALLOW-SSH {', '    from {', '        source-prefix-list MGMT;', '        protocol tcp;', '        packet-length 0-1500;',
      '    }', '    then {', '        accept;', '    }', '}',
      'term DENY-REST {', '    then {', '        count denied;', '        reject tcp-reset;', '    }', '}',
    ], 'brace preview');
    t.eq([await text('#stat-filters'), await text('#stat-terms'), await text('#stat-attachments'), await text('#stat-pending'),
      await text('#stat-errors')], ['1', '2', '0', '1', '0'], 'counters');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
  }],

  ['edit: name and family fixed, guided and custom rows read back, saved unchanged', async (t) => {
    await card('EDGE-IN').locator('button[data-action="edit"]').click();
    await until(async () => page.locator('#filter-modal').isVisible(), 'the editor');
    t.eq(await page.locator('#filter-name').evaluate((e) => e.readOnly), true, 'name fixed');
    t.eq(await page.locator('#filter-family').evaluate((e) => e.disabled), true, 'family fixed');
    t.eq(await page.inputValue('#filter-description'), PROBE, 'description');
    t.eq(await keywords(0, 'from'), ['source-prefix-list', 'protocol', ''], 'match keywords');
    t.eq(await rowsOf(0, 'from').locator('.sf-value').evaluateAll((els) => els.map((e) => e.value)),
      ['MGMT', 'tcp', 'packet-length 0-1500'], 'match values');
    // reject takes no value here: with one it stays a custom row.
    t.eq(await keywords(1, 'then'), ['count', ''], 'action keywords');
    t.eq(await rowsOf(1, 'then').last().locator('.sf-value').inputValue(), 'reject tcp-reset', 'custom row');
    sent.length = 0;
    await page.click('#filter-form button[type="submit"]');
    await until(async () => sentTo('PUT', /shared-filters\/EDGE-IN$/).length === 1, 'the save');
    await until(async () => !(await page.locator('#filter-modal').isVisible()), 'the editor closed');
    t.eq(sentTo('PUT', /shared-filters\/EDGE-IN$/).map((p) => p.body), [EDGE_IN], 'the same body');
  }],

  ['attach: the router\'s units as text, the lo0 warning, a duplicate refused', async (t) => {
    await card('EDGE-IN').locator('button[data-action="attach"]').click();
    await until(async () => page.locator('#attach-modal').isVisible(), 'the dialog');
    t.eq(await page.locator('#attach-router option').allInnerTexts(), ['Choose a router', PROBE], 'router choices');
    await page.selectOption('#attach-router', routerId);
    await until(async () => (await page.locator('#attach-unit option').count()) > 2, 'the units', 60000);
    t.eq(await page.locator('#attach-unit option').allInnerTexts(),
      ['Choose a unit', `xe-0/1/0.0 — ${PROBE} (up)`, 'lo0.0 (up)', 'Type a unit…'], 'units, labelled by their port');
    await page.selectOption('#attach-unit', 'lo0.0');
    t.ok(await page.locator('#attach-lo0-warning').isVisible(), 'lo0 warning');
    await page.selectOption('#attach-unit', 'xe-0/1/0.0');
    t.ok(!(await page.locator('#attach-lo0-warning').isVisible()), 'no warning for xe-0/1/0.0');
    await screenshot(page, 'shared-filters-attach');
    sent.length = 0;
    await page.click('#attach-save');
    await until(async () => (await card('EDGE-IN').locator('.sf-binding').count()) === 1, 'the binding');
    t.eq(sentTo('PUT', /shared-filters\/EDGE-IN$/).map((p) => p.body), [{ ...EDGE_IN, attachments: [XE_IN] }], 'body');
    const b = card('EDGE-IN').locator('.sf-binding');
    t.eq([await b.locator('.sf-b-router').innerText(), await b.locator('.sf-b-interface').innerText(),
      await b.locator('.sf-b-description').innerText(), await b.locator('.sf-b-direction').innerText()],
    [PROBE, 'xe-0/1/0.0', PROBE, 'input'], 'the row, as text');

    await card('EDGE-IN').locator('button[data-action="attach"]').click();
    await page.selectOption('#attach-router', routerId);
    await until(async () => (await page.locator('#attach-unit option').count()) > 2, 'the units', 60000);
    await page.selectOption('#attach-unit', 'typed');
    await page.fill('#attach-typed', 'xe-0/1/0.0');
    dialogs.clear();
    sent.length = 0;
    await page.click('#attach-save');
    await until(async () => dialogs.log.length === 1, 'the refusal');
    t.eq(dialogs.texts(), [`alert: xe-0/1/0.0 input on ${PROBE} is already a binding of EDGE-IN.`], 'refused');
    t.eq(sentTo('PUT', /shared-filters/).length, 0, 'nothing sent');
    await page.click('#attach-modal button[data-close-modal]');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
  }],

  ['Check Drift shows the rebuild, Sync pushes it after a confirmation', async (t) => {
    sent.length = 0;
    await card('EDGE-IN').locator('button[data-action="check"]').click();
    await until(async () => page.locator('#results-modal').isVisible(), 'the results', 120000);
    t.eq(sentTo('POST', /\/sync$/).map((p) => p.body), [{ dry_run: true }], 'check body');
    t.eq(await text('#results-body .sf-status'), 'previewed', 'answer status');
    t.eq(await text('.sf-result .badge'), 'DRIFT', 'router chip');
    t.eq(await text('.sf-result-name'), PROBE, 'router name as text');
    t.ok(await page.locator('.sf-result .sf-rebuilt').isVisible(), 'marked as a rebuild');
    t.eq(await text('.sf-result .sf-counts'), '+1 / -0 bindings', 'counts');
    const commands = (await page.locator('.sf-result .sf-commands').textContent()).split('\n');
    t.eq([commands[0], commands[commands.length - 1]], ['set firewall family inet filter EDGE-IN interface-specific',
      'set interfaces xe-0/1/0 unit 0 family inet filter input EDGE-IN'], 'commands: the body first, the binding last');
    await page.click('#results-modal button[data-close-modal]');
    await until(async () => (await card('EDGE-IN').locator('.sf-target .badge').innerText()) === 'DRIFT', 'the chip');

    dialogs.clear();
    sent.length = 0;
    await card('EDGE-IN').locator('button[data-action="sync"]').click();
    await until(async () => page.locator('#results-modal').isVisible(), 'the results', 120000);
    t.eq(dialogs.texts(), ['confirm: Rewrite "EDGE-IN" and its bindings on its routers with commit confirmed (5 minutes)?'], 'asked');
    t.eq(sentTo('POST', /\/sync$/).map((p) => p.body), [{ minutes: 5 }], 'sync body');
    t.eq(await text('#results-body .sf-status'), 'synced', 'answer status');
    t.ok((await page.locator('.sf-result .sf-commands').textContent())
      .includes('set firewall family inet filter EDGE-IN term DENY-REST then reject tcp-reset'), 'commands');
    await screenshot(page, 'shared-filters-sync');
    await page.click('#results-modal button[data-close-modal]');
    await until(async () => (await card('EDGE-IN').locator('.sf-target .badge').innerText()) === 'SYNCED', 'the chip');

    sent.length = 0;
    await card('EDGE-IN').locator('button[data-action="check"]').click();
    await until(async () => page.locator('#results-modal').isVisible(), 'the results', 120000);
    t.eq(await text('.sf-result .sf-in-sync'), 'already in sync', 'nothing left');
    await page.click('#results-modal button[data-close-modal]');
  }],

  ['Save and Sync Router binds lo0.0 output and syncs that router; the binding removed again', async (t) => {
    await card('EDGE-IN').locator('button[data-action="attach"]').click();
    await page.selectOption('#attach-router', routerId);
    await until(async () => (await page.locator('#attach-unit option').count()) > 2, 'the units', 60000);
    await page.selectOption('#attach-unit', 'lo0.0');
    await page.selectOption('#attach-direction', 'output');
    sent.length = 0;
    await page.click('#attach-save-sync');
    await until(async () => page.locator('#results-modal').isVisible(), 'the results', 120000);
    // The sync read the port's configured description over the operational one.
    const xe = { ...XE_IN, description: 'uplink' };
    const lo0 = { router_id: routerId, interface: 'lo0.0', direction: 'output', description: '' };
    t.eq(sentTo('PUT', /shared-filters\/EDGE-IN$/).map((p) => p.body.attachments), [[xe, lo0]], 'put');
    t.eq(sentTo('POST', /\/sync$/).map((p) => p.body), [{ router_id: routerId, minutes: 5 }], 'sync body');
    t.eq(await text('.sf-result .sf-commands'), 'set interfaces lo0 unit 0 family inet filter output EDGE-IN', 'only the binding');
    t.eq(await page.locator('.sf-result .sf-rebuilt').count(), 0, 'no rebuild');
    await page.click('#results-modal button[data-close-modal]');
    await until(async () => (await card('EDGE-IN').locator('.sf-binding').count()) === 2, 'two bindings');
    t.eq(await text('#stat-attachments'), '2', 'counter');

    dialogs.clear();
    sent.length = 0;
    await card('EDGE-IN').locator('button[data-action="unbind"][data-index="1"]').click();
    await until(async () => (await card('EDGE-IN').locator('.sf-binding').count()) === 1, 'one binding');
    t.eq(dialogs.texts(), [`confirm: Remove the binding lo0.0 output on ${PROBE}? The next sync detaches it.`], 'asked');
    t.eq(sentTo('PUT', /shared-filters\/EDGE-IN$/).map((p) => p.body.attachments), [[xe]], 'put without it');
  }],

  ['delete: both questions declined sends nothing; OK removes it from the router', async (t) => {
    dialogs.confirm = false;
    dialogs.clear();
    sent.length = 0;
    await card('EDGE-IN').locator('button[data-action="delete"]').click();
    await until(async () => dialogs.log.length === 2, 'two questions');
    t.eq(dialogs.texts()[1], 'confirm: Stop managing "EDGE-IN" centrally and leave the filter and its bindings on the routers?',
      'the second question');
    t.eq(sentTo('DELETE', /shared-filters/).length, 0, 'nothing deleted');
    dialogs.confirm = true;
    dialogs.clear();
    await card('EDGE-IN').locator('button[data-action="delete"]').click();
    await until(async () => (await card('EDGE-IN').count()) === 0, 'the card gone', 120000);
    t.eq(dialogs.log.length, 1, 'asked once');
    t.eq(sentTo('DELETE', /shared-filters/).map((d) => [d.path, d.query]),
      [['/api/shared-filters/EDGE-IN', { remove_from_routers: 'true' }]], 'removed from the routers');
    t.eq(await text('#stat-filters'), '0', 'counter');
  }],

  ['the sync bar: off from the start, switched on, a full reconcile queued', async (t) => {
    await openPage();
    await until(async () => (await text('#sync-bar-text')).startsWith('Background sync is off'), 'the bar');
    t.eq(await text('#sync-bar-text'), 'Background sync is off: changes stay central until someone clicks Sync.', 'off');
    t.eq(await text('#sync-bar-toggle'), 'Turn on', 'toggle label');
    dialogs.clear();
    sent.length = 0;
    await page.click('#sync-bar-toggle');
    await until(async () => (await text('#sync-bar-text')).startsWith('Background sync is on'), 'on');
    t.eq(dialogs.log.length, 0, 'switching on asks nothing');
    t.eq(sentTo('PUT', /shared-sync$/).map((p) => p.body.enabled), [true], 'on body');
    t.eq(await text('#sync-bar-toggle'), 'Turn off', 'toggle label');
    sent.length = 0;
    await page.click('#sync-bar-run');
    await until(async () => sentTo('POST', /shared-sync\/run$/).length === 1, 'the run');
    t.eq(sentTo('POST', /shared-sync\/run$/).map((p) => p.body), [{}], 'run body');
  }],

  ['import: the router\'s filter with its binding, the router name as text; forgotten centrally only', async (t) => {
    await page.click('#btn-import-filter');
    await until(async () => page.locator('#import-modal').isVisible(), 'the dialog');
    t.eq(await page.locator('#import-router option').allInnerTexts(), ['Choose a router', PROBE], 'router choices');
    await page.selectOption('#import-router', routerId);
    await until(async () => (await page.locator('#import-filter option').count()) > 0, 'the filters', 60000);
    t.eq(await page.locator('#import-filter option').allInnerTexts(), ['inet PROTECT-RE (2 terms)'], 'filter choices');
    sent.length = 0;
    await page.click('#import-form button[type="submit"]');
    await until(async () => (await card('PROTECT-RE').count()) === 1, 'the card', 60000);
    t.eq(sentTo('POST', /shared-filters-import$/).map((p) => p.body),
      [{ router_id: routerId, family: 'inet', filter: 'PROTECT-RE', name: '', attach_all: false }], 'import body');
    await toasts.seen('background sync will push the filter to the other attached routers shortly');
    const c = card('PROTECT-RE');
    t.eq(await c.locator('.sf-source').innerText(), `imported from ${PROBE}:PROTECT-RE`, 'source as text');
    t.eq(await c.locator('.sf-target .badge').innerText(), 'SYNCED', 'the source router');
    t.eq([await c.locator('.sf-b-interface').innerText(), await c.locator('.sf-b-direction').innerText()], ['lo0.0', 'input'],
      'its binding');
    t.ok((await c.locator('.sf-preview').textContent()).includes('term ALLOW-MGMT {\n    from {\n        source-address 192.0.2.10/32;'),
      'preview');
    t.eq(await c.locator('.sf-scope').innerText(), '1 selected router(s)', 'scope: the source router');
    await screenshot(page, 'shared-filters-imported');

    page.removeAllListeners('dialog');
    let asked = 0;
    page.on('dialog', (d) => {
      asked++;
      return asked === 1 ? d.dismiss() : d.accept();
    });
    sent.length = 0;
    await c.locator('button[data-action="delete"]').click();
    await until(async () => (await card('PROTECT-RE').count()) === 0, 'the card gone', 60000);
    t.eq(sentTo('DELETE', /shared-filters/).map((d) => d.query), [{ remove_from_routers: 'false' }], 'kept on the router');
  }],

  ['nothing ran, left the origin or broke the policy', async (t) => {
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    checkGuard(t, guard, ALLOWED);
  }],
]);
