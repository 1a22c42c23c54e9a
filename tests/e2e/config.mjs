// The system and configuration page against a daemon whose ROA feed answers
// late, whose state file does not parse (no compile runs), with a fake
// systemctl first on its PATH and the legacy sync configured: status and
// validation rows, the update state, the editor with save, save and restart,
// the update check, restart, the legacy sync and the prefix validation tool.
import fs from 'node:fs';
import { signedInPage, BASE, checkGuard, screenshot, until, run, recordDialogs, apiClient } from './lib/harness.mjs';

const CALLS = process.env.CVBGP_E2E_SYSTEMCTL_CALLS;
const SECRETS = [process.env.CVBGP_E2E_OAUTH_SECRET, process.env.CVBGP_E2E_TAVRIN_KEY];
// The update check answers 502 while its channel can't be reached, the IRR
// check 503 without IRR; the refused configuration 400.
const ALLOWED = [/^Failed to load resource: the server responded with a status of (400|502|503)/];

// The daemon starts once chromium is up: its ROA feed is still pending when the page first shows.
const { browser, context, guard, page } = await signedInPage({ daemonOnRequest: true });
const dialogs = recordDialogs(page);
const api = apiClient(context);
const CONFIG_PATH = (await api('GET', '/system/config')).path;

const sent = [];
page.on('request', (r) => {
  const u = new URL(r.url());
  if (!u.pathname.startsWith('/api/') || r.method() === 'GET' && !u.pathname.startsWith('/api/validate/')) return;
  let body = null;
  try { body = r.postDataJSON(); } catch (_) { body = r.postData(); }
  sent.push({ method: r.method(), path: u.pathname, query: Object.fromEntries(u.searchParams), body });
});
const text = (sel) => page.locator(sel).innerText();
const rows = (sel) => page.$$eval(`${sel} tr`, (trs) => trs.map((tr) => [tr.querySelector('th').textContent, tr.querySelector('td').textContent]));
const systemctlCalls = () => (fs.existsSync(CALLS) ? fs.readFileSync(CALLS, 'utf8').split('\n').filter(Boolean) : []);
async function openPage() {
  await page.goto(BASE + '/config');
  await until(async () => (await text('#sys-version')) !== '-' && (await page.inputValue('#config-editor')) !== '', 'the status and the editor');
  await until(async () => !(await text('#rpki-info')).includes('Loading'), 'the validation rows');
}
async function lastAlert() {
  await until(async () => dialogs.log.some((d) => d.type === 'alert'), 'an alert');
  return dialogs.log.filter((d) => d.type === 'alert').pop().message;
}

await run(browser, [
  ['the ROA feed not fetched yet: "first sync pending"; then its count, mode and age', async (t) => {
    await openPage();
    const rpki = await api('GET', '/rpki/status');
    t.ok(!(Date.parse(rpki.last_sync) > 0), `the feed is still pending: ${JSON.stringify(rpki)}`);
    t.eq(await text('#rpki-state'), '0 ROAs \u00b7 monitor only \u00b7 first sync pending', 'pending');
    fs.writeFileSync(process.env.CVBGP_E2E_RELEASE_ROAS, '');
    await until(async () => (await api('GET', '/rpki/status')).roa_count === 1, 'the late feed', 30000);
    await openPage();
    t.ok(/^1 ROAs · monitor only · synced \d+s ago$/.test(await text('#rpki-state')), await text('#rpki-state'));
  }],

  ['validation and status rows in their order; "Not compiled yet" without a compile', async (t) => {
    await openPage();
    t.eq((await rows('#rpki-info')).map((r) => r[0]), ['RPKI', 'IRR', 'Policy filters', 'Control-plane sync', 'Legacy Tavrin sync'], 'validation rows');
    t.eq((await rows('#rpki-info')).slice(1).map((r) => r[1]), ['Disabled', 'Not compiled yet', 'Disabled', 'Enabled'], 'values');
    const info = await rows('#sys-info');
    t.eq(info.map((r) => r[0]), ['Version', 'Build time', 'Host name', 'Local ASN', 'Mode', 'Configuration file', 'Peers',
      'WebSocket clients', 'Update channel', 'Channel version', 'Last update check'], 'status rows');
    const v = Object.fromEntries(info);
    t.eq([v['Local ASN'], v.Mode, v['Configuration file'], v['Update channel'], v['Channel version'], v['Last update check']],
      ['AS65550', 'central', CONFIG_PATH, 'disabled', '-', '-'], 'status values');
    t.eq(await text('#sys-update'), 'Off (manual)', 'auto-update card');
    t.ok(/^\d+ \/ \d+$/.test(await text('#sys-peers')), 'peers card');
    await screenshot(page, 'config');
  }],

  ['update state: "-dirty" is stripped; a newer channel build is "Available"', async (t) => {
    const cases = [
      { version: '1.4.2-dirty', update: { enabled: true, channel_url: 'https://updates.invalid/cv', channel_version: '1.4.2' }, want: 'OK', primary: false },
      { version: '1.4.1', update: { enabled: true, channel_version: '1.4.2' }, want: 'Available', primary: true },
      { version: '1.4.1', update: { enabled: false, channel_version: '1.4.1-dirty' }, want: 'Off (manual)', primary: false },
      { version: '1.4.1', update: { enabled: true, last_error: 'channel <b>down</b>' }, want: 'Error', primary: false },
    ];
    for (const c of cases) {
      await page.route('**/api/status', async (r) => {
        const real = await (await r.fetch()).json();
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ...real, version: c.version, update: c.update }) });
      });
      await openPage();
      const label = `${c.version} against ${JSON.stringify(c.update)}`;
      t.eq(await text('#sys-update'), c.want, label);
      t.eq((await page.getAttribute('#btn-update', 'class')).includes('btn-primary'), c.primary, `${label}: primary button`);
      if (c.want === 'Available') t.ok((await page.getAttribute('#sys-update', 'title')).includes('1.4.2'), 'tooltip');
      if (c.want === 'Error') t.eq(await page.getAttribute('#sys-update', 'title'), 'channel <b>down</b>', 'error tooltip');
      await page.unroute('**/api/status');
    }
  }],

  ['the editor: an edit marks unsaved; Ctrl+S saves without restart and keeps the masked secrets', async (t) => {
    await openPage();
    const shown = await page.inputValue('#config-editor');
    t.ok(SECRETS.every((s) => !shown.includes(s)) && shown.includes('********'), 'secrets masked in the editor');
    t.eq(await text('#config-size'), `${shown.length} bytes`, 'size line');
    t.eq(await text('#config-path'), CONFIG_PATH, 'path line');
    t.ok(!(await page.isVisible('#config-unsaved')), 'clean at first');
    const edited = shown + '# edited in the browser\n';
    await page.fill('#config-editor', edited);
    t.ok(await page.isVisible('#config-unsaved'), 'Unsaved changes');
    t.ok((await page.getAttribute('#config-editor', 'class')).includes('unsaved'), 'warning border');
    dialogs.clear();
    sent.length = 0;
    dialogs.confirm = false;
    await page.keyboard.press('Control+s');
    await until(async () => dialogs.log.length === 1, 'the confirmation');
    t.eq(sent, [], 'a dismissed save sends nothing');
    dialogs.confirm = true;
    await page.keyboard.press('Control+s');
    const alert = await lastAlert();
    t.eq(sent.map((s) => [s.method, s.path, s.body.restart, s.body.config === edited]), [['POST', '/api/system/config', false, true]], 'the save');
    t.ok(/config-history\/config\.yaml\.\d{8}-\d{6}/.test(alert) && /restart/i.test(alert), alert);
    t.ok(!(await page.isVisible('#config-unsaved')), 'clean after the save');
    const disk = fs.readFileSync(CONFIG_PATH, 'utf8');
    t.ok(disk.includes('# edited in the browser'), 'the edit on disk');
    t.ok(SECRETS.every((s) => disk.includes(s)), 'the secrets unchanged on disk');
    t.eq(systemctlCalls(), [], 'no restart');
  }],

  ['a blank text is never sent: "Config is empty"', async (t) => {
    await openPage();
    await page.fill('#config-editor', '  \n\t \n');
    dialogs.clear();
    sent.length = 0;
    await page.click('#btn-config-save');
    t.eq(await lastAlert(), 'Config is empty', 'alert');
    t.eq(sent, [], 'nothing sent');
    await page.click('#btn-config-reload');
    await until(async () => (await page.inputValue('#config-editor')).includes('# edited in the browser'), 'reloaded');
    t.ok(!(await page.isVisible('#config-unsaved')), 'clean after the reload');
  }],

  ['save and restart calls systemctl; a refused text shows the error box', async (t) => {
    // A fake clock: the reload 6 s after the save waits for it.
    await page.clock.install();
    await openPage();
    const text0 = await page.inputValue('#config-editor');
    await page.fill('#config-editor', 'control_plane:\n  enabled: true\n');
    dialogs.clear();
    dialogs.confirm = true;
    await page.click('#btn-config-save');
    await until(async () => (await page.isVisible('#config-error')), 'the error box');
    t.ok((await text('#config-error')).includes('config validation failed'), await text('#config-error'));
    await page.fill('#config-editor', text0);
    dialogs.clear();
    await page.click('#btn-config-save-restart');
    const alert = await lastAlert();
    t.ok(/restart/i.test(dialogs.log[0].message) && /backed up/.test(dialogs.log[0].message), dialogs.log[0].message);
    t.ok(/backup: .+config-history/.test(alert) && /reconnects/.test(alert), alert);
    await until(async () => systemctlCalls().length === 1, 'the fake systemctl', 5000);
    t.ok(systemctlCalls()[0].endsWith('restart cv-bgp'), systemctlCalls()[0]);
  }],

  ['the update check with its channel out of reach fails and restores its button', async (t) => {
    await openPage();
    await page.route('**/api/system/update', async (r) => {
      await new Promise((res) => setTimeout(res, 400));
      return r.continue();
    });
    dialogs.clear();
    await page.click('#btn-update');
    t.ok(await page.isDisabled('#btn-update'), 'busy');
    t.eq(await text('#btn-update'), 'Checking...', 'busy label');
    const alert = await lastAlert();
    t.ok(alert.startsWith('Update check failed: API error 502: reading channel version: GET https://releases.invalid/'),
      `alert ${JSON.stringify(alert)}`);
    t.ok(!(await page.isDisabled('#btn-update')), 'restored');
    t.eq(await text('#btn-update'), 'Check for update', 'label');
    await page.unroute('**/api/system/update');
  }],

  ['restart asks, posts and calls systemctl', async (t) => {
    // The page's clock stays installed: no reload fires behind the next case.
    await openPage();
    dialogs.clear();
    dialogs.confirm = true;
    const before = systemctlCalls().length;
    await page.click('#btn-restart');
    const alert = await lastAlert();
    t.ok(/briefly unavailable/.test(dialogs.log[0].message), dialogs.log[0].message);
    t.ok(/signal was sent|signal sent/i.test(alert), alert);
    await until(async () => systemctlCalls().length === before + 1, 'the fake systemctl', 5000);
  }],

  ['the validation tool: both fields required; IRR off gives only the RPKI row; the legacy sync', async (t) => {
    await openPage();
    dialogs.clear();
    sent.length = 0;
    await page.click('#btn-validate');
    t.eq(await lastAlert(), 'Enter prefix and ASN', 'alert');
    t.eq(sent, [], 'nothing sent');
    await page.fill('#validate-prefix', '192.0.2.0/24');
    await page.fill('#validate-asn', '64500');
    await page.click('#btn-validate');
    await until(async () => (await page.locator('#validate-result tr').count()) > 0, 'the table');
    t.eq(sent.map((s) => [s.path, s.query]).sort(), [['/api/validate/irr', { prefix: '192.0.2.0/24', asn: '64500' }],
      ['/api/validate/rpki', { prefix: '192.0.2.0/24', asn: '64500' }]], 'both asked');
    t.eq(await page.$$eval('#validate-result tr', (trs) => trs.map((tr) => tr.dataset.check)), ['rpki'], 'rows');
    t.eq(await page.getAttribute('#validate-result tr[data-check="rpki"] .badge', 'class'), 'badge badge-up', 'valid badge');
    await screenshot(page, 'config-validate');

    dialogs.clear();
    await page.click('#btn-legacy-sync');
    t.eq(await lastAlert(), 'Sync requested', 'legacy sync');
    checkGuard(t, guard, ALLOWED);
  }],
]);
