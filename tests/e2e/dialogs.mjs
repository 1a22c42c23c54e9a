// The console's dialogs: the focus moves in and stays in, Escape, the
// backdrop and Cancel close and empty the form, the focus goes back to the
// opener. Adding a peer address or a group id that exists asks first and
// names what it replaces. An unknown peer's page says so.
import { signedInPage, BASE, checkGuard, until, run, recordDialogs, recordApiRequests, apiClient } from './lib/harness.mjs';

// The unknown peer's page provokes 404s.
const PROVOKED = /^Failed to load resource: the server responded with a status of 404/;

const { browser, context, guard, page } = await signedInPage();
const dialogs = recordDialogs(page);
const { sent, sentTo } = recordApiRequests(page);
const api = apiClient(context);

const edge = (await api('POST', '/edges', { name: 'Amsterdam', short_name: 'ams1', location: 'NL' })).edge;

// Each page's dialog: the page, what shows it ready, the button that opens
// the dialog, the dialog and the field typed into.
const text = (sel) => page.locator(sel).first().innerText();
const DIALOGS = [
  ['/peers', async () => !(await text('#peers-table')).includes('Loading...'), '#peer-add-open', '#peer-add-modal', '#peer-add-form [name=name]'],
  ['/communities', async () => !(await text('#community-groups')).includes('Loading...'), '#add-group-btn', '#group-modal', '#group-id'],
  ['/edges', async () => (await text('#stat-edges')) !== '-', '#btn-add-edge', '#edge-modal', '#edge-name'],
  ['/edges', async () => !(await text('#fabrics-list')).includes('Loading...'), '#btn-add-fabric', '#fabric-modal', '#fabric-name'],
  ['/routers', async () => (await text('#stat-routers')) !== '-', '#btn-add-router', '#router-modal', '#router-name'],
];

const focusIn = (dialog) => page.evaluate((sel) => document.querySelector(sel).contains(document.activeElement), dialog);
const focusedId = () => page.evaluate(() => document.activeElement && document.activeElement.id);

async function openDialog(opener, dialog) {
  await page.click(opener);
  await until(async () => (await page.locator(dialog).isVisible()) && focusIn(dialog), `${dialog} open with the focus`);
}

const cases = DIALOGS.map(([path, ready, opener, dialog, field]) => [`${dialog} on ${path}`, async (t) => {
  await page.goto(BASE + path);
  await until(ready, `${path} drawn`);
  await openDialog(opener, dialog);
  t.eq(await page.locator(dialog + ' .modal').getAttribute('role'), 'dialog', 'role');
  const stops = await page.evaluate((sel) => [...document.querySelector(sel).querySelectorAll('input, select, button, textarea, a[href]')]
    .filter((e) => !e.disabled && e.getClientRects().length > 0).length, dialog);
  // Round the dialog both ways and past its ends: the focus never leaves.
  const outside = [];
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < stops + 2; i++) {
      await page.keyboard.press(key);
      if (!(await focusIn(dialog))) outside.push(`${key} ${i + 1}: ${await focusedId()}`);
    }
  }
  t.eq(outside, [], 'focus outside the dialog');

  // Escape closes, the focus goes back, and the typed text is gone.
  await page.fill(field, 'typed');
  await page.keyboard.press('Escape');
  await until(async () => !(await page.locator(dialog).isVisible()), 'closed by Escape');
  t.eq(await focusedId(), opener.slice(1), 'focus back on the opener');
  await openDialog(opener, dialog);
  t.eq(await page.inputValue(field), '', 'empty after Escape');

  // A click on the backdrop closes too; one inside the dialog does not.
  await page.fill(field, 'typed');
  await page.locator(dialog + ' .modal h3').click();
  t.ok(await page.locator(dialog).isVisible(), 'a click inside keeps it open');
  await page.mouse.click(4, 4);
  await until(async () => !(await page.locator(dialog).isVisible()), 'closed by the backdrop');
  await openDialog(opener, dialog);
  t.eq(await page.inputValue(field), '', 'empty after the backdrop');

  // Cancel empties the form as well.
  await page.fill(field, 'typed');
  await page.locator(dialog).getByRole('button', { name: 'Cancel' }).click();
  await until(async () => !(await page.locator(dialog).isVisible()), 'closed by Cancel');
  await openDialog(opener, dialog);
  t.eq(await page.inputValue(field), '', 'empty after Cancel');
  await page.keyboard.press('Escape');
}]);

// A peer with two authorised prefixes, then the form posting its address.
cases.push(['adding an existing peer address asks first, naming the peer and its prefixes', async (t) => {
  await api('POST', '/peers', { name: 'Transit A', peer_asn: 64701, peer_type: 'upstream', neighbor_ip: '192.0.2.10', edge_id: edge.id });
  for (const prefix of ['203.0.113.0/24', '198.51.100.0/24']) await api('POST', '/peers/192.0.2.10/prefixes', { prefix });
  await page.goto(BASE + '/peers');
  await page.locator('#peers-table td:has-text("Transit A")').waitFor();
  await page.click('#peer-add-open');
  const form = page.locator('#peer-add-form');
  await form.locator('[name=name]').fill('Transit B');
  await form.locator('[name=peer_asn]').fill('64702');
  await form.locator('[name=neighbor_ip]').fill('192.0.2.10');
  dialogs.clear();
  dialogs.confirm = false;
  sent.length = 0;
  await page.click('#peer-add-form button[type=submit]');
  await until(async () => dialogs.log.length === 1, 'the confirmation');
  t.eq(dialogs.texts(), ['confirm: Peer 192.0.2.10 exists: "Transit A" with 2 authorised prefixes. Replace it?'], 'confirmation');
  t.eq(sentTo('POST', /^\/api\/peers$/), [], 'dismissed: nothing posted');
  t.ok(await page.locator('#peer-add-modal').isVisible(), 'the form stays open');
  t.eq((await api('GET', '/peers/192.0.2.10')).peer.name, 'Transit A', 'the peer kept');

  dialogs.confirm = true;
  await page.click('#peer-add-form button[type=submit]');
  await until(async () => sentTo('POST', /^\/api\/peers$/).length === 1 && !(await page.locator('#peer-add-modal').isVisible()),
    'the replacement', 30000);
  t.eq(dialogs.log.length, 2, 'asked again');
  t.eq((await api('GET', '/peers/192.0.2.10')).peer.name, 'Transit B', 'replaced');

  // A new address goes without a question.
  dialogs.clear();
  await page.click('#peer-add-open');
  await form.locator('[name=name]').fill('Fresh');
  await form.locator('[name=peer_asn]').fill('64703');
  await form.locator('[name=neighbor_ip]').fill('192.0.2.20');
  await page.click('#peer-add-form button[type=submit]');
  await until(async () => sentTo('POST', /^\/api\/peers$/).length === 2, 'the new peer', 30000);
  t.eq(dialogs.log, [], 'no question for a new address');
}]);

cases.push(['adding an existing group id asks first, naming the group and its entries', async (t) => {
  await api('POST', '/communities/groups', { id: 'transit-tags', name: 'Transit tagging', range_start: 100, range_end: 199 });
  for (const name of ['first', 'second', 'third']) await api('POST', '/communities/groups/transit-tags/entries', { name, value: '', description: '' });
  await page.goto(BASE + '/communities');
  await page.locator('.community-group[data-group="transit-tags"]').waitFor();
  await page.click('#add-group-btn');
  await page.fill('#group-id', 'transit-tags');
  await page.fill('#group-name', 'Replacement');
  dialogs.clear();
  dialogs.confirm = false;
  sent.length = 0;
  await page.click('#group-form button[type=submit]');
  await until(async () => dialogs.log.length === 1, 'the confirmation');
  t.eq(dialogs.texts(), ['confirm: Group transit-tags exists: "Transit tagging" with 3 communities. Replace it?'], 'confirmation');
  t.eq(sentTo('POST', /^\/api\/communities\/groups$/), [], 'dismissed: nothing posted');
  t.eq((await api('GET', '/communities/groups')).find((g) => g.id === 'transit-tags').name, 'Transit tagging', 'the group kept');

  dialogs.confirm = true;
  await page.click('#group-form button[type=submit]');
  await until(async () => sentTo('POST', /^\/api\/communities\/groups$/).length === 1 && !(await page.locator('#group-modal').isVisible()),
    'the replacement');
  t.eq((await api('GET', '/communities/groups')).find((g) => g.id === 'transit-tags').name, 'Replacement', 'replaced');
}]);

cases.push(['an unknown peer: "Peer not found", nothing to act on', async (t) => {
  await page.goto(BASE + '/peers/192.0.2.99');
  await until(async () => page.locator('#pd-not-found').isVisible(), 'the note');
  t.eq((await page.locator('#pd-not-found').innerText()).trim(), 'Peer not found', 'note');
  t.eq(await page.locator('#pd-prefix-open').isVisible(), false, 'no "Add prefix"');
  t.eq(await page.evaluate(() => [...document.querySelectorAll('main *')].filter((el) => el.children.length === 0 &&
    el.textContent.trim() === 'Loading...' && el.getClientRects().length > 0).length), 0, 'no "Loading..." shown');
  t.eq(await page.locator('#pd-body').isVisible(), false, 'no page body');
  checkGuard(t, guard, [PROVOKED]);
}]);

await run(browser, cases);
