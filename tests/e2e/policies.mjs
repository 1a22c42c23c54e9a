// The policy page: the rule form's rows (placeholders from the catalogue,
// action values hidden and emptied, empty conditions dropped), the bodies of
// add and edit, the compile-status area after a good and a bad rule, the
// direction filters, toggles and confirmed deletes. A rule name and a
// condition value that would run a script unless escaped.
import { signedInPage, BASE, checkGuard, screenshot, until, run, recordDialogs, deleteAllOf } from './lib/harness.mjs';

const PROBE = '<img src=x onerror="window.__x=1">';

const { browser, context, guard, page } = await signedInPage();

const dialogs = recordDialogs(page);
const deletes = [];
page.on('request', (req) => { if (req.method() === 'DELETE') deletes.push(new URL(req.url()).pathname); });

const types = await page.evaluate(() => API.get('/policies/types'));
const label = (list, type) => types[list].find((e) => e.type === type).label;

const ruleCard = (name) => page.locator('.policy-card').filter({ has: page.locator('.rule-name', { hasText: name }) });
const status = () => page.locator('#compile-status').textContent();

// Fills one row (the last of its list unless `index` is given).
async function setRow(list, index, type, value) {
  const row = page.locator(`#rule-${list} .policy-row`).nth(index);
  await row.locator('.row-type').selectOption(type);
  if (value !== undefined) await row.locator('.row-value').fill(value);
  return row;
}

async function save(method) {
  const [req] = await Promise.all([
    page.waitForRequest((r) => r.method() === method && new URL(r.url()).pathname.startsWith('/api/policies')),
    page.click('#rule-form button[type="submit"]'),
  ]);
  await until(async () => !(await page.locator('#rule-modal').isVisible()), 'the form closed');
  return req.postDataJSON();
}

await run(browser, [
  ['no rules: the note', async (t) => {
    // A fresh daemon holds the standard rules: removed here, so the page
    // starts empty.
    await deleteAllOf(page, '/policies');
    await page.goto(BASE + '/policies');
    await until(async () => !(await page.locator('#policy-rules').textContent()).includes('Loading...'), 'the load');
    t.eq((await page.locator('#policy-rules').textContent()).trim(), 'No policy rules are configured.', 'note');
    t.eq(await page.locator('.ws-status').count(), 0, 'no connection indicator');
  }],

  ['the form: placeholders, hidden action values, the body of an add', async (t) => {
    await page.click('#add-rule-btn');
    t.eq(await page.locator('#rule-conditions .policy-row').count(), 1, 'one condition row');
    t.eq(await page.locator('#rule-actions .policy-row').count(), 1, 'one action row');
    t.eq(await page.inputValue('#rule-priority'), '100', 'priority prefilled');
    await page.fill('#rule-name', 'tag-customers');
    await page.fill('#rule-priority', '');
    const cond = await setRow('conditions', 0, 'prefix_match', '10.0.0.0/8');
    t.eq(await cond.locator('.row-value').getAttribute('placeholder'),
      types.conditions.find((e) => e.type === 'prefix_match').placeholder, 'condition placeholder');
    await page.click('#add-condition');
    await setRow('conditions', 1, 'origin_asn');  // left empty: dropped
    const act = await setRow('actions', 0, 'set_med', '50');
    t.ok(await act.locator('.row-value').isVisible(), 'a valued action shows its box');
    await act.locator('.row-type').selectOption('accept');
    t.ok(!(await act.locator('.row-value').isVisible()), 'a valueless action hides its box');
    t.eq(await act.locator('.row-value').inputValue(), '', 'and empties it');
    await page.click('#add-action');
    await setRow('actions', 1, 'add_community', '65550:0:100');
    const body = await save('POST');
    t.eq(body, {
      name: 'tag-customers', direction: 'import', priority: 100, match_all: true, description: '',
      conditions: [{ type: 'prefix_match', value: '10.0.0.0/8' }],
      actions: [{ type: 'accept', value: '' }, { type: 'add_community', value: '65550:0:100' }],
      is_enabled: true,
    }, 'body');
    await ruleCard('tag-customers').waitFor();
    const c = ruleCard('tag-customers');
    t.eq((await c.locator('.card-header > div').first().textContent()).trim(), 'IMPORT tag-customers P100', 'header');
    t.ok((await c.textContent()).includes('IF (all match)'), 'match logic');
    t.eq(await c.locator('.policy-pill').allTextContents(), [
      `${label('conditions', 'prefix_match')}: 10.0.0.0/8`, label('actions', 'accept'),
      `${label('actions', 'add_community')}: 65550:0:100`,
    ], 'pills');
    t.eq(await c.locator('.policy-pill.danger').count(), 0, 'nothing red');
    await until(async () => (await status()).includes('compiled'), 'the compile status');
    t.eq((await status()).trim(), "All 1 enabled rules were compiled into the speaker's filters.", 'success line');
  }],

  ['an edited disabled rule is saved enabled, with what the server holds', async (t) => {
    await ruleCard('tag-customers').locator('.rule-toggle').click();
    await until(async () => (await ruleCard('tag-customers').getAttribute('class')).includes('disabled'), 'dimmed');
    t.eq(await ruleCard('tag-customers').locator('.rule-toggle i').getAttribute('class'), 'fa-solid fa-play', 'play button');
    // The form reads the rule afresh: a change behind the page shows in it.
    const rule = (await page.evaluate(() => API.get('/policies')))[0];
    await page.evaluate((r) => API.put('/policies/' + r.id, {
      name: r.name, direction: r.direction, priority: r.priority, match_all: r.match_all, description: 'changed elsewhere',
      conditions: r.conditions, actions: r.actions, is_enabled: false,
    }), rule);
    await ruleCard('tag-customers').locator('.rule-edit').click();
    await until(async () => (await page.inputValue('#rule-description')) === 'changed elsewhere', 'the fresh rule');
    t.eq(await page.locator('#rule-conditions .policy-row').count(), 1, 'one row per condition');
    t.eq(await page.locator('#rule-actions .policy-row').count(), 2, 'one row per action');
    await page.fill('#rule-priority', '20');
    const body = await save('PUT');
    t.eq([body.is_enabled, body.priority, body.description, body.actions.length], [true, 20, 'changed elsewhere', 2], 'body');
    await until(async () => !(await ruleCard('tag-customers').getAttribute('class')).includes('disabled'), 'enabled again');
  }],

  ['a rule that does not compile brings the danger box naming it', async (t) => {
    await page.click('#add-rule-btn');
    await page.fill('#rule-name', PROBE);
    await page.selectOption('#rule-direction', 'export');
    await page.selectOption('#rule-match', 'any');
    await setRow('conditions', 0, 'prefix_match', 'foo');
    await page.click('#add-condition');
    await setRow('conditions', 1, 'has_community', PROBE);
    await setRow('actions', 0, 'reject');
    const body = await save('POST');
    t.eq([body.direction, body.match_all, body.conditions.length], ['export', false, 2], 'body');
    await until(async () => (await status()).includes('NOT enforced'), 'the danger box');
    const lines = await page.locator('#compile-status .alert-danger').evaluate((el) =>
      [el.querySelector('strong').textContent, ...[...el.querySelectorAll('div')].map((d) => d.textContent)]);
    t.eq(lines[0], '1 rule(s) failed to compile — they are NOT enforced.', 'heading');
    const api = await page.evaluate(() => API.get('/policies/compile-status'));
    t.eq(lines.slice(1), api.errors.map((e) => `${e.rule_name}: ${e.error}`), 'one line per error');
    t.ok(lines[1].startsWith(`${PROBE}: `), `line names the rule: ${lines[1]}`);
    const c = ruleCard(PROBE);
    t.ok((await c.textContent()).includes('(any match)'), 'any match');
    t.ok((await c.textContent()).includes(`${label('conditions', 'has_community')}: ${PROBE}`), 'condition value as text');
    t.eq(await c.locator('.policy-pill.danger').textContent(), label('actions', 'reject'), 'reject in red');
    t.ok((await c.getAttribute('class')).includes('export'), 'export border');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    await screenshot(page, 'policies');
  }],

  ['filters show one direction and mark the current button', async (t) => {
    const names = () => page.locator('.policy-card .rule-name').allTextContents();
    await page.click('#policy-filters [data-filter="export"]');
    await until(async () => (await names()).length === 1, 'export only');
    t.eq(await names(), [PROBE], 'export rules');
    t.eq(await page.locator('#policy-filters .btn-primary').getAttribute('data-filter'), 'export', 'current button');
    await page.click('#policy-filters [data-filter="import"]');
    await until(async () => (await names())[0] === 'tag-customers', 'import only');
    t.eq(await names(), ['tag-customers'], 'import rules');
    await page.click('#policy-filters [data-filter="all"]');
    await until(async () => (await names()).length === 2, 'all');
  }],

  ['a dismissed delete sends nothing; an accepted one names the rule', async (t) => {
    dialogs.clear();
    deletes.length = 0;
    dialogs.confirm = false;
    await ruleCard(PROBE).locator('.rule-delete').click();
    await page.waitForTimeout(300);
    t.eq(deletes, [], 'nothing sent');
    dialogs.confirm = true;
    await ruleCard(PROBE).locator('.rule-delete').click();
    await until(async () => (await page.locator('.policy-card').count()) === 1, 'the rule gone');
    t.eq(dialogs.log.map((d) => d.message), [`Delete the policy rule "${PROBE}"?`, `Delete the policy rule "${PROBE}"?`], 'confirmations');
    t.eq(deletes.length, 1, 'one delete');
    await until(async () => (await status()).includes('compiled into'), 'the success line again');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    checkGuard(t, guard);
  }],
]);
