// The deployer page and the dashboard's downloads card against the daemon:
// an upload through the form, the release table with its badge, sizes and
// download links, the two-step delete, the template library card, notes
// that would run a script unless kept as text, and the dashboard's tiles,
// its note without releases and its danger box when the list fails.
import { BASE, checkGuard, signedInPage, screenshot, until, run, recordDialogs, apiClient, recordApiRequests } from './lib/harness.mjs';

const PROBE = '<img src=x onerror="window.__x=1">';

const { browser, context, guard, page } = await signedInPage();
const dialogs = recordDialogs(page);
const api = apiClient(context);
const { sentTo } = recordApiRequests(page);
const text = (sel) => page.locator(sel).innerText();

// An upload as the page's form would post it, straight to the API.
async function uploadDirect(platform, commit, bytes, installer) {
  const multipart = { platform, commit, binary: { name: 'tlo', mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) } };
  if (installer) multipart.installer = { name: installer.name, mimeType: 'application/octet-stream', buffer: Buffer.from(installer.bytes) };
  const res = await context.request.post(BASE + '/api/deployer-releases', { multipart });
  if (res.status() !== 201) throw new Error(`upload: ${res.status()} ${await res.text()}`);
  return res.json();
}

async function openDeployer() {
  await page.goto(BASE + '/deployer');
  await until(async () => !(await text('#release-table')).includes('Loading'), 'the release table');
}

async function openDashboard() {
  await page.goto(BASE + '/');
  await until(async () => !(await text('#downloads-grid')).includes('Loading'), 'the downloads card');
}

await run(browser, [
  ['dashboard without releases: a note linking the deployer page', async (t) => {
    await openDashboard();
    t.eq(await page.locator('#downloads-grid .download-tile').count(), 0, 'no tiles');
    t.eq(await page.locator('#downloads-grid a[href="/deployer"]').count(), 1, 'link to /deployer');
    checkGuard(t, guard);
  }],

  ['dashboard: a failing list gives a danger box', async (t) => {
    await page.route('**/api/deployer-releases', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"disk on fire"}' }));
    await page.goto(BASE + '/');
    await until(async () => (await page.locator('#downloads-grid .alert-danger').count()) === 1, 'the danger box');
    t.ok((await text('#downloads-grid')).includes('disk on fire'), 'the message');
    await page.unroute('**/api/deployer-releases');
    // The browser reports the refused request; that one is this case's own.
    checkGuard(t, guard, [/status of 500 \(Internal Server Error\)/]);
    guard.consoleErrors.splice(0, guard.consoleErrors.length);
  }],

  ['deployer page: no deployer widget, empty tables', async (t) => {
    await openDeployer();
    t.eq(await page.evaluate(() => typeof window.DeployerWidget), 'undefined', 'no widget');
    t.ok((await text('#release-table')).includes('no releases uploaded yet'), 'empty release table');
    const options = await page.locator('#release-platform option').evaluateAll((os) => os.map((o) => o.value));
    t.eq(options, ['darwin-aarch64', 'darwin-x86_64', 'linux-x86_64', 'linux-aarch64', 'windows-x86_64'], 'platforms');
    checkGuard(t, guard);
  }],

  ['deployer page: an upload through the form', async (t) => {
    await openDeployer();
    await page.selectOption('#release-platform', 'linux-x86_64');
    await page.fill('#release-commit', 'ABCDEF1+dirty');
    await page.fill('#release-version', '1.4.0');
    await page.fill('#release-notes', PROBE);
    await page.setInputFiles('#release-binary', { name: 'tlo', mimeType: 'application/octet-stream', buffer: Buffer.alloc(2048, 7) });
    await page.click('#release-upload-btn');
    await until(async () => /uploaded as release/.test(await text('#release-status')), 'the upload note');
    t.ok(/uploaded as release 1 \(sha256 [0-9a-f]{16}\)/.test(await text('#release-status')), await text('#release-status'));
    t.eq(sentTo('POST', /^\/api\/deployer-releases$/).length, 1, 'one upload');
    await until(async () => (await page.locator('#release-table tr[data-version="1"]').count()) === 1, 'the row');
    t.eq(await page.inputValue('#release-commit'), '', 'form cleared');
    const row = page.locator('#release-table tr[data-platform="linux-x86_64"][data-version="1"]');
    t.ok((await row.innerText()).includes('abcdef1'), 'commit');
    t.ok((await row.innerText()).includes('2.0 KB'), 'size');
    t.ok((await row.innerText()).includes(PROBE), 'notes shown as text');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    checkGuard(t, guard);
  }],

  ['deployer page: latest badge, sizes and versioned links', async (t) => {
    await uploadDirect('linux-x86_64', '1234567', 'x'.repeat(3 * 1048576), { name: 'tlo setup.deb', bytes: 'deb' });
    await uploadDirect('darwin-aarch64', '1234567', 'mac', null);
    await openDeployer();
    const rows = await page.locator('#release-table tr').evaluateAll((rs) => rs.map((r) => `${r.dataset.platform}/${r.dataset.version}`));
    t.eq(rows, ['darwin-aarch64/2', 'linux-x86_64/2', 'linux-x86_64/1'], 'order');
    const latest = page.locator('#release-table tr[data-platform="linux-x86_64"][data-version="2"]');
    t.eq(await latest.locator('.badge').innerText(), 'latest', 'badge on the latest');
    t.eq(await page.locator('#release-table tr[data-version="1"] .badge').count(), 0, 'no badge on the older');
    t.ok((await latest.innerText()).includes('3.0 MB'), 'MB size');
    t.ok((await page.locator('#release-table tr[data-platform="darwin-aarch64"]').innerText()).includes('3 B'), 'byte size');
    const links = await latest.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
    t.eq(links, ['/api/public/deployer/download/linux-x86_64?version=2', '/api/public/deployer/installer/linux-x86_64?version=2'], 'links');
  }],

  ['deployer page: delete after the confirmation', async (t) => {
    await openDeployer();
    dialogs.clear();
    await page.locator('#release-table tr[data-platform="linux-x86_64"][data-version="1"] .release-delete').click();
    await until(async () => (await page.locator('#release-table tr[data-version="1"]').count()) === 0, 'the row gone');
    t.eq(dialogs.log.length, 1, 'one confirmation');
    t.ok(dialogs.log[0].message.includes('keep their copy'), dialogs.log[0].message);
    t.eq(sentTo('DELETE', /^\/api\/deployer-releases\/linux-x86_64\/1$/).length, 1, 'the delete');
  }],

  ['deployer page: the template library', async (t) => {
    await openDeployer();
    await until(async () => !(await text('#template-table')).includes('Loading'), 'the template table');
    t.ok((await text('#template-table')).includes('syncs its shared folder here'), 'empty library');
    await page.fill('#template-new-name', 'edge.yaml');
    await page.click('#template-new-form button');
    await page.fill('#template-editor-content', 'asn: 65001\n');
    await page.click('#template-save');
    await until(async () => (await page.locator('#template-table tr[data-name="edge.yaml"]').count()) === 1, 'the row');
    t.eq((await api('GET', '/templates/edge.yaml')).content, 'asn: 65001\n', 'saved content');
    await page.click('#template-close');
    await page.locator('#template-table tr[data-name="edge.yaml"] .template-edit').click();
    await until(async () => (await page.inputValue('#template-editor-content')) === 'asn: 65001\n', 'loaded into the editor');
    dialogs.clear();
    await page.locator('#template-table tr[data-name="edge.yaml"] .template-delete').click();
    await until(async () => (await page.locator('#template-table tr[data-name="edge.yaml"]').count()) === 0, 'deleted');
    t.ok(dialogs.log.length === 1 && dialogs.log[0].message.includes('local copies'), 'the confirmation');
    checkGuard(t, guard);
    await screenshot(page, 'deployer');
  }],

  ['dashboard: tiles in the fixed order with their links', async (t) => {
    await openDashboard();
    const tiles = await page.locator('#downloads-grid .download-tile').evaluateAll((ts) => ts.map((x) => x.dataset.platform));
    t.eq(tiles, ['darwin-aarch64', 'linux-x86_64'], 'order');
    const linux = page.locator('#downloads-grid .download-tile[data-platform="linux-x86_64"]');
    t.ok((await linux.innerText()).includes('rel 2'), 'version');
    t.ok((await linux.innerText()).includes('3.0 MB'), 'size');
    const links = await linux.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
    t.eq(links, ['/api/public/deployer/download/linux-x86_64?version=2', '/api/public/deployer/installer/linux-x86_64?version=2'], 'links');
    const mac = page.locator('#downloads-grid .download-tile[data-platform="darwin-aarch64"]');
    t.eq(await mac.locator('a').count(), 1, 'no installer link without an installer');
    checkGuard(t, guard);
  }],
]);
