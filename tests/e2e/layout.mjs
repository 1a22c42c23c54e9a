// Every console page at a phone's width and a laptop's, with data on it: no
// page wider than the window, no heading or column title broken inside a
// word, sidebar links with a name when only their icons show, and the skip
// link to the content; each sent with a policy that runs scripts from files
// only, and none refused. Screenshots of both widths.
import { signedInPage, BASE, checkGuard, screenshot, until, run, apiClient, caseHosts } from './lib/harness.mjs';

// Pages ask for things that are not there (404), for what a router without
// a key cannot give (400) and for the status of an edge or router that does
// not answer (502).
const PROVOKED = /^Failed to load resource: the server responded with a status of (400|404|500|502)/;
const WIDTHS = [
  { name: 'phone', width: 390, height: 844 },
  { name: 'laptop', width: 1280, height: 800 },
];

// The edge's address, and the host of its API and of the router, which
// does not answer.
const [EDGE_IP, UNANSWERED] = caseHosts(2);

const { browser, context, guard, page } = await signedInPage();
const api = apiClient(context);

// Data like a small deployment's: edges with long names, peers of each
// type, a community group with entries, a router.
const hou = (await api('POST', '/edges', { name: 'Houston Backbone Edge Reflector', short_name: 'hou1', location: 'Houston, Texas',
  peer_ip: EDGE_IP, api_url: `http://${UNANSWERED}:9` })).edge;
const ams = (await api('POST', '/edges', { name: 'Amsterdam Public Edge', short_name: 'ams1', location: 'Amsterdam' })).edge;
const peers = [
  ['Customer Networks International', 64701, 'customer', '192.0.2.10'],
  ['Transit Provider Upstream', 64702, 'upstream', '192.0.2.11'],
  ['Exchange Peer', 64703, 'peer', '192.0.2.12'],
];
for (const [name, asn, type, ip] of peers) {
  await api('POST', '/peers', { name, peer_asn: asn, peer_type: type, neighbor_ip: ip, edge_id: ams.id, description: `${name} session` });
}
await api('POST', '/peers/192.0.2.10/prefixes', { prefix: '203.0.113.0/24', max_length: 24 });
await api('POST', '/communities/groups', { id: 'customer-tags', name: 'Customer tagging', description: 'Tags set on customer routes',
  range_start: 100, range_end: 199 });
await api('POST', '/communities/groups/customer-tags/entries', { name: 'No export to upstreams', value: '', description: 'Kept inside' });
await api('POST', '/routers', { name: 'mx-fra1-border', location: 'Frankfurt', host: UNANSWERED, port: 9,
  platform: 'juniper', role: 'border', edge_id: hou.id });
const routerId = (await api('GET', '/routers')).find((r) => r.name === 'mx-fra1-border').id;
await api('POST', '/customers', { name: 'Customer Networks International', peer_asn: 64701,
  neighbor_ips: ['192.0.2.10', '2001:db8:ffff:ffff:ffff:ffff:ffff:10'], description: 'A long description of a customer session',
  prefixes: [{ prefix: '203.0.113.0/24', max_length: 24 }, { prefix: '2001:db8:1234::/48' }] });
await api('POST', '/waves', { code: 'ams-fra-backbone', name: 'Amsterdam to Frankfurt Backbone Wave', capacityGbps: 100,
  local: { pop: 'ams', router: '192.0.2.1', interface: 'et-0/0/0' }, remote: { pop: 'fra', router: '192.0.2.2', interface: 'et-0/0/1' } });
await api('PUT', '/shared-lists/MANAGEMENT-NETWORKS-ALLOWED', { description: 'Management networks allowed on every router',
  prefixes: ['192.0.2.0/24', '198.51.100.7', '2001:db8:ffff:ffff::/64'] });
await api('PUT', '/shared-filters/PROTECT-ROUTING-ENGINE', { family: 'inet',
  description: 'Guards the routing engine: management from the shared list, BGP from anywhere, the rest dropped',
  extra: ['interface-specific'],
  terms: [
    { name: 'ALLOW-MGMT', from: ['source-prefix-list MANAGEMENT-NETWORKS-ALLOWED', 'protocol tcp', 'destination-port [ ssh https ]'],
      then: ['count mgmt-accepted', 'accept'] },
    { name: 'ALLOW-BGP', from: ['protocol tcp', 'port bgp'], then: ['accept'] },
    { name: 'DENY-REST', then: ['count re-denied', 'syslog', 'discard'] },
  ],
  attachments: [{ router_id: routerId, interface: 'lo0.0', direction: 'input', description: 'Routing engine loopback of the border router' }] });

const PAGES = ['/', '/peers', '/peers/192.0.2.10', '/routes', '/communities', '/edges', `/edges/${hou.id}`, '/policies',
  '/config', '/routers', `/routers/${routerId}`, '/setup', '/customers', '/asn-lookup?asn=64701', '/waves',
  '/shared-lists', '/shared-filters', '/deployer'];

// The page once its first loads have drawn: no "Loading..." cell and no
// spinner left, or the bound (some wait on an edge that never answers).
async function settled() {
  await page.waitForLoadState('load');
  try {
    await until(() => page.evaluate(() => document.querySelectorAll('.spinner').length === 0 &&
      ![...document.querySelectorAll('main td, main .card, main div')].some((el) => el.children.length === 0 &&
        el.textContent.trim() === 'Loading...')), 'the page drawn', 8000);
  } catch (_) {
    // drawn as far as it gets
  }
  await page.evaluate(() => document.fonts.ready);
}

// What the page breaks at this width.
function layoutFaults() {
  return page.evaluate(() => {
    const faults = [];
    const doc = document.documentElement;
    if (doc.scrollWidth > window.innerWidth) faults.push(`page ${doc.scrollWidth}px wide in ${window.innerWidth}px`);
    // A word of a heading laid out on more than one line is broken inside
    // (after a hyphen a line may end: "Route-" and "reflector" count apart).
    for (const el of document.querySelectorAll('h1, h2, h3, th')) {
      if (el.getClientRects().length === 0) continue;
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (const m of node.data.matchAll(/[^\s-]+-?/g)) {
          const range = document.createRange();
          range.setStart(node, m.index);
          range.setEnd(node, m.index + m[0].length);
          const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
          if (tops.size > 1) faults.push(`${el.tagName.toLowerCase()} "${el.textContent.trim()}" breaks "${m[0]}"`);
        }
      }
    }
    for (const a of document.querySelectorAll('.sidebar a')) {
      const name = (a.getAttribute('aria-label') || a.innerText || '').trim();
      if (!name) faults.push(`sidebar link ${a.getAttribute('href')} has no name`);
      if (!(a.getAttribute('title') || '').trim()) faults.push(`sidebar link ${a.getAttribute('href')} has no title`);
    }
    return faults;
  });
}

const cases = [];
for (const size of WIDTHS) {
  for (const path of PAGES) {
    cases.push([`${path} at ${size.width}px`, async (t) => {
      await page.setViewportSize({ width: size.width, height: size.height });
      const res = await page.goto(BASE + path);
      t.eq(res.status(), 200, 'status');
      const scriptSrc = (res.headers()['content-security-policy'] || '').split(';').map((d) => d.trim())
        .find((d) => d.startsWith('script-src '));
      t.eq(scriptSrc, "script-src 'self'", 'scripts from files only');
      await settled();
      // The page ran as drawn: its scripts, and nothing the policy refused.
      t.eq(await page.evaluate(() => typeof PAGE_DATA), 'object', 'the shared script ran');
      t.eq(guard.cspViolations.splice(0), [], 'Content-Security-Policy violations');
      t.eq(await layoutFaults(), [], 'layout');
      await screenshot(page, `${size.name}-${path === '/' ? 'dashboard' : path.slice(1).replace(/\//g, '-')}`);
    }]);
  }
}

cases.push(['the icon rail names each link; the skip link leads to the content', async (t) => {
  await page.setViewportSize({ width: 390, height: 844 });
  await page.goto(BASE + '/peers');
  const names = await page.$$eval('.sidebar a.nav-item', (els) => els.map((el) => ({
    label: el.getAttribute('aria-label'), title: el.getAttribute('title'),
    text: el.querySelector('.nav-label').textContent.trim(), shown: el.querySelector('.nav-label').getClientRects().length > 0,
  })));
  t.eq(names.length, 16, 'sidebar links');
  t.eq(names.filter((n) => n.shown), [], 'labels hidden on the rail');
  t.eq(names.filter((n) => n.label !== n.text || n.title !== n.text), [], 'aria-label and title are the label');
  t.ok(await page.getByRole('link', { name: 'Daemon Peers' }).isVisible(), 'a link found by its name');
  await page.keyboard.press('Tab');
  t.eq(await page.evaluate(() => document.activeElement.textContent), 'Skip to content', 'first stop');
  t.ok(await page.locator('.skip-link').isVisible(), 'shown when focused');
  await page.keyboard.press('Enter');
  t.eq(await page.evaluate(() => document.activeElement.id), 'main-content', 'focus in the content');
  checkGuard(t, guard, [PROVOKED]);
}]);

// Muted text (column titles, stat labels, empty rows) against every
// surface it sits on: the page, the sidebar, a card and a hovered row.
cases.push(['muted text reads at 4.5:1 or better on every surface', async (t) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(BASE + '/');
  const ratios = await page.evaluate(() => {
    const probe = document.createElement('div');
    document.body.appendChild(probe);
    const rgb = (css) => {
      probe.style.color = css;
      return getComputedStyle(probe).color.match(/\d+/g).slice(0, 3).map(Number);
    };
    const lum = (c) => {
      const [r, g, b] = c.map((v) => {
        const x = v / 255;
        return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => {
      const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const root = getComputedStyle(document.documentElement);
    const texts = { th: document.querySelector('th'), label: document.querySelector('.stat-label') };
    const out = {};
    for (const [name, el] of Object.entries(texts)) {
      if (!el) continue;
      const fg = rgb(getComputedStyle(el).color);
      for (const surface of ['--bg-primary', '--bg-secondary', '--bg-card', '--bg-tertiary']) {
        out[`${name} on ${surface}`] = Math.round(ratio(fg, rgb(root.getPropertyValue(surface).trim())) * 100) / 100;
      }
    }
    probe.remove();
    return out;
  });
  t.ok(Object.keys(ratios).length === 8, `measured: ${JSON.stringify(ratios)}`);
  t.eq(Object.entries(ratios).filter(([, r]) => r < 4.5), [], 'below 4.5:1');
}]);

await run(browser, cases);
