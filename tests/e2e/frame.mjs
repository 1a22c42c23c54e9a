// The frame of the console pages, signed in as a user
// whose name would break out of a script unless escaped.
import { signedInPage, BASE, USER, checkGuard, screenshot, run, caseHosts } from './lib/harness.mjs';
import { NAV, navEntries, activeNav, iconWidths, loadedFaces } from './lib/frame.mjs';

const EDGE_SECRET = 'edge-api-secret-never-on-a-page';
// The edge's address and the host of its API, which does not answer.
const [EDGE_IP, API_HOST] = caseHosts(2);
// Pages ask for things that are not there (404), and the dashboard and edge
// page for the remote status of an edge that does not answer (502).
const NOT_FOUND_LINE = /^Failed to load resource: the server responded with a status of (404|502)/;

const { browser, context, guard, page } = await signedInPage();

// An edge to show, with an API secret that no page may hold.
const created = await page.evaluate(([secret, ip, api]) => API.post('/edges', {
  name: 'Houston Edge', short_name: 'hou1', location: 'Houston', peer_ip: ip,
  api_url: `http://${api}:9`, api_secret: secret,
}), [EDGE_SECRET, EDGE_IP, API_HOST]);
const edgeID = created.edge.id;

const PAGES = [
  ['/', 'cv-bgp Dashboard', ['/']],
  ['/peers', 'Peer Management - CV BGP Tool', ['/peers']],
  ['/peers/192.0.2.1', 'Peer Detail - CV BGP Tool', ['/peers']],
  ['/routes', 'Routes / Looking Glass - CV BGP Tool', ['/routes']],
  ['/communities', 'BGP Communities - CV BGP Tool', ['/communities']],
  ['/edges', 'Edge Daemons - CV BGP Tool', ['/edges']],
  [`/edges/${edgeID}`, 'hou1 - Edge Management - CV BGP Tool', ['/edges']],
  ['/policies', 'Policy Engine - CV BGP Tool', ['/policies']],
  ['/config', 'System & Configuration - CV BGP Tool', ['/config']],
  ['/customers', 'Customer Management - CV BGP Tool', ['/customers']],
  ['/asn-lookup', 'ASN Lookup - CV BGP Tool', ['/asn-lookup']],
  ['/waves', 'Backbone Waves - CV BGP Tool', ['/waves']],
  ['/shared-lists', 'Shared Prefix Lists - CV BGP Tool', ['/shared-lists']],
  ['/shared-filters', 'Shared Firewall Filters - CV BGP Tool', ['/shared-filters']],
  // The field tool's releases and templates.
  ['/deployer', 'Deployer - CV BGP Tool', ['/deployer']],
];

const cases = PAGES.map(([path, title, active]) => [`frame of ${path}`, async (t) => {
  const res = await page.goto(BASE + path);
  t.eq(res.status(), 200, 'status');
  const csp = res.headers()['content-security-policy'] || '';
  t.ok(csp.includes("default-src 'self'") && csp.includes("frame-ancestors 'none'"), `CSP: ${csp}`);
  t.eq(await page.title(), title, 'title');
  t.eq(await navEntries(page), NAV, 'sidebar entries');
  t.eq(await activeNav(page), active, 'active entry');
  const widths = await iconWidths(page);
  t.ok(widths.length === 16 && widths.every((w) => w > 0), `icon widths ${JSON.stringify(widths)}`);
  t.eq(await page.evaluate(() => window.CV_USER), USER, 'CV_USER');
  t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
  t.ok(/ · AS65550$/.test(await page.locator('.sidebar-version').textContent()), 'version line ends with the ASN');
  t.eq(await page.locator('link[rel="icon"]').getAttribute('href'), '/static/img/favicon.svg', 'embedded icon');
  const faces = await loadedFaces(page);
  t.ok(faces.some((f) => f.family === 'Inter' && f.status === 'loaded'), `an Inter face loaded: ${JSON.stringify(faces)}`);
  t.ok(faces.some((f) => f.family === 'Font Awesome 6 Free' && f.status === 'loaded'), 'an icon face loaded');
  const body = await res.text();
  t.ok(!body.includes(EDGE_SECRET), 'no edge secret in the page');
  await screenshot(page, path === '/' ? 'dashboard' : path.slice(1).replace(/\//g, '-'));
}]);

cases.push(['live pages start "Connecting..."', async (t) => {
  for (const path of ['/', '/peers', '/edges']) {
    const res = await page.goto(BASE + path);
    t.ok((await res.text()).includes('<span class="ws-text">Connecting...</span>'), `${path} indicator`);
  }
}]);

cases.push(['the edge page gets the record without its secret', async (t) => {
  const res = await page.goto(`${BASE}/edges/${edgeID}`);
  t.ok(!(await res.text()).includes(EDGE_SECRET), 'secret not in the HTML');
  const edge = await page.evaluate(() => edge);
  t.eq([edge.ShortName, edge.Name, edge.PeerIP, edge.HasAPISecret, 'APISecret' in edge],
    ['hou1', 'Houston Edge', EDGE_IP, true, false], 'edge record');
  t.eq(await page.evaluate(() => edgeID), edgeID, 'edgeID');
}]);

cases.push(['peer detail takes the path text unchanged', async (t) => {
  await page.goto(`${BASE}/peers/${encodeURIComponent('anything')}`);
  t.eq(await page.evaluate(() => peerIP), 'anything', 'peerIP');
  t.eq(await page.title(), 'Peer Detail - CV BGP Tool', 'title');
}]);

cases.push(['an unknown edge answers 404 with the dashboard titled "Edge Not Found"', async (t) => {
  const res = await page.goto(BASE + '/edges/no-such-id');
  t.eq(res.status(), 404, 'status');
  t.eq(await page.title(), 'Edge Not Found', 'title');
  t.ok(await page.locator('#stat-total').count() === 1, 'dashboard body');
  await screenshot(page, 'edge-not-found');
}]);

cases.push(['at 1280 px the sidebar is 240 px with labels, at 1000 px 60 px with icons only', async (t) => {
  await page.goto(BASE + '/peers');
  for (const [width, want, labels] of [[1280, 240, true], [1000, 60, false]]) {
    await page.setViewportSize({ width, height: 800 });
    const box = await page.locator('.sidebar').boundingBox();
    t.eq(Math.round(box.width), want, `sidebar width at ${width}`);
    t.eq(await page.locator('.sidebar .nav-label').first().isVisible(), labels, `labels at ${width}`);
    const widths = await iconWidths(page);
    t.ok(widths.every((w) => w > 0), `icons at ${width}`);
    await screenshot(page, `peers-${width}`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}]);

cases.push(['a modal overlay covers the viewport', async (t) => {
  await page.goto(BASE + '/');
  const rect = await page.evaluate(() => {
    const overlay = document.createElement('div');
    overlay.className = 'modal-overlay';
    overlay.innerHTML = '<div class="modal">probe</div>';
    document.body.appendChild(overlay);
    const r = overlay.getBoundingClientRect();
    const s = getComputedStyle(overlay);
    return { x: r.x, y: r.y, w: r.width, h: r.height, vw: innerWidth, vh: innerHeight, pos: s.position };
  });
  t.eq([rect.x, rect.y, rect.w, rect.h, rect.pos], [0, 0, rect.vw, rect.vh, 'fixed'], 'overlay box');
  await screenshot(page, 'modal-probe');
}]);

cases.push(['static vendor files all answered 200 and nothing left the daemon', async (t) => {
  const vendor = guard.responses.filter((r) => r.url.includes('/static/vendor/'));
  t.ok(vendor.some((r) => r.url.endsWith('.woff2')), 'fonts fetched');
  t.eq(vendor.filter((r) => r.status !== 200), [], 'vendor answers that were not 200');
  t.ok(!guard.responses.some((r) => r.url.endsWith('/favicon.ico')), 'no /favicon.ico asked');
  checkGuard(t, guard, [NOT_FOUND_LINE]);
}]);

await run(browser, cases);
