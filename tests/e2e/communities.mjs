// The community page: a group and its entries made through the forms, the
// bodies they post, the range and Junos columns, confirmations that send
// nothing when dismissed, and a refused add. Names and values that would run
// a script unless escaped.
import { signedInPage, BASE, checkGuard, screenshot, until, run, recordDialogs, deleteAllOf } from './lib/harness.mjs';

const PROBE = '<img src=x onerror="window.__x=1">';
const ALLOWED = [/^Failed to load resource: the server responded with a status of 400/];

const { browser, context, guard, page } = await signedInPage();

// Dialogs: each one's kind and text; confirmations answered by `dialogs.confirm`.
const dialogs = recordDialogs(page);
const deletes = [];
page.on('request', (req) => { if (req.method() === 'DELETE') deletes.push(new URL(req.url()).pathname); });

const card = (id) => page.locator(`.community-group[data-group="${id}"]`);
const entryRows = (id) => card(id).locator('tbody tr').evaluateAll((trs) => trs.map((tr) =>
  [...tr.children].slice(0, 4).map((td) => td.textContent)));

async function submitGroup(fields) {
  await page.click('#add-group-btn');
  for (const [id, v] of Object.entries(fields)) await page.fill(id, v);
  const [req] = await Promise.all([
    page.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/communities/groups'),
    page.click('#group-form button[type="submit"]'),
  ]);
  return req.postDataJSON();
}

async function submitEntry(groupId, fields) {
  await card(groupId).locator('button[title="Add community"]').click();
  for (const [id, v] of Object.entries(fields)) await page.fill(id, v);
  const [req] = await Promise.all([
    page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith(`/api/communities/groups/${groupId}/entries`)),
    page.click('#entry-form button[type="submit"]'),
  ]);
  return req.postDataJSON();
}

await run(browser, [
  ['no groups: the note', async (t) => {
    // A fresh daemon holds the standard groups: removed here, so the page
    // starts empty.
    await deleteAllOf(page, '/communities/groups');
    await page.goto(BASE + '/communities');
    await until(async () => !(await page.locator('#community-groups').textContent()).includes('Loading...'), 'the load');
    t.eq((await page.locator('#community-groups').textContent()).trim(), 'No community groups are configured.', 'note');
    t.eq(await page.locator('.ws-status').count(), 0, 'no connection indicator');
  }],

  ['a group with a range and one without, as posted and drawn', async (t) => {
    const body = await submitGroup({ '#group-id': 'transit', '#group-name': PROBE, '#group-description': 'Transit tags',
      '#group-range-start': '100', '#group-range-end': '199' });
    t.eq(body, { id: 'transit', name: PROBE, description: 'Transit tags', range_start: 100, range_end: 199 }, 'body');
    await card('transit').waitFor();
    t.ok(!(await page.locator('#group-modal').isVisible()), 'modal closed');
    t.eq(await card('transit').locator('h3').textContent(), PROBE, 'name as text');
    t.ok((await card('transit').textContent()).includes('Transit tags Range: 100-199'), 'range');
    t.ok((await card('transit').textContent()).includes('No communities in this group yet.'), 'empty group row');

    const plain = await submitGroup({ '#group-id': 'plain', '#group-name': 'Plain' });
    t.eq(plain, { id: 'plain', name: 'Plain', description: '', range_start: 0, range_end: 0 }, 'empty ranges are 0');
    await card('plain').waitFor();
    t.ok(!(await card('plain').textContent()).includes('Range:'), 'no range line at 0');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
  }],

  ['entries: the next value of the range, a value of its own', async (t) => {
    const auto = await submitEntry('transit', { '#entry-name': PROBE, '#entry-description': PROBE });
    t.eq(auto, { name: PROBE, value: '', description: PROBE }, 'empty value sent empty');
    await until(async () => (await entryRows('transit')).length === 1 && (await entryRows('transit'))[0][0] === PROBE, 'the entry');
    const own = await submitEntry('transit', { '#entry-name': 'Own', '#entry-value': '65000:7:7' });
    t.eq(own.value, '65000:7:7', 'value sent');
    await until(async () => (await entryRows('transit')).length === 2, 'the second entry');
    const groups = await page.evaluate(() => API.get('/communities/groups'));
    const stored = groups.find((g) => g.id === 'transit').entries;
    t.eq(await entryRows('transit'), stored.map((e) => [e.name, e.value, e.junos_value || e.value, e.description]), 'rows');
    t.ok(stored[0].value !== '', 'the range gave a value');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    await screenshot(page, 'communities');
  }],

  ['a dismissed removal sends nothing; an accepted one removes the entry', async (t) => {
    dialogs.clear();
    deletes.length = 0;
    dialogs.confirm = false;
    await card('transit').locator('tbody tr').nth(1).locator('button').click();
    await page.waitForTimeout(300);
    t.eq(deletes, [], 'nothing sent');
    dialogs.confirm = true;
    await card('transit').locator('tbody tr').nth(1).locator('button').click();
    await until(async () => (await entryRows('transit')).length === 1, 'the entry gone');
    t.eq(dialogs.log, [{ type: 'confirm', message: 'Remove this community?' }, { type: 'confirm', message: 'Remove this community?' }],
      'confirmations');
    t.eq(deletes, ['/api/communities/groups/transit/entries/transit-2'], 'delete');
  }],

  ['an add the API refuses alerts "Failed: ..."', async (t) => {
    dialogs.clear();
    await card('plain').locator('button[title="Add community"]').click();
    await page.evaluate(() => API.del('/communities/groups/plain'));
    await page.fill('#entry-name', 'Late');
    await page.click('#entry-form button[type="submit"]');
    await until(async () => dialogs.log.length === 1, 'the alert');
    t.eq(dialogs.log, [{ type: 'alert', message: 'Failed: API error 400: group plain not found' }], 'alert');
    t.ok(await page.locator('#entry-modal').isVisible(), 'form stays open');
    await page.click('#entry-form button.btn-secondary');
  }],

  ['deleting a group names it and takes its entries', async (t) => {
    await page.reload();
    await card('transit').waitFor();
    dialogs.clear();
    deletes.length = 0;
    await card('transit').locator('button[title="Delete group"]').click();
    await until(async () => (await page.locator('#community-groups').textContent()).includes('No community groups'), 'gone');
    t.eq(dialogs.log.length, 1, 'one confirmation');
    t.ok(dialogs.log[0].message.includes(PROBE) && /communities are removed too/.test(dialogs.log[0].message), `names the group: ${dialogs.log[0].message}`);
    t.eq(deletes, ['/api/communities/groups/transit'], 'delete');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    checkGuard(t, guard, ALLOWED);
  }],
]);
