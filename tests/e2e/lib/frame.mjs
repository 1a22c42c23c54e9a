// What the page tests read from the console's frame.

// The sidebar's entries in order: label and link.
export const NAV = [
  ['Dashboard', '/'], ['Edge Daemons', '/edges'], ['Daemon Peers', '/peers'], ['Customers', '/customers'],
  ['Looking Glass', '/routes'], ['ASN Lookup', '/asn-lookup'], ['Policies', '/policies'],
  ['Shared Lists', '/shared-lists'], ['Shared Firewall', '/shared-filters'], ['Communities', '/communities'],
  ['POP Setup', '/setup'], ['Routers', '/routers'], ['Backbone Waves', '/waves'], ['Deployer', '/deployer'],
  ['System & Config', '/config'], ['Logout', '/auth/logout'],
];

export async function navEntries(page) {
  return page.$$eval('.sidebar a.nav-item', (els) =>
    els.map((el) => [el.querySelector('.nav-label').textContent.trim(), el.getAttribute('href')]));
}

export async function activeNav(page) {
  return page.$$eval('.sidebar a.nav-item.active', (els) => els.map((el) => el.getAttribute('href')));
}

// The width of each entry's icon glyph, measured with the icon's own width
// (the style sheet gives icons a fixed box that would hide a missing glyph).
export async function iconWidths(page) {
  return page.$$eval('.sidebar a.nav-item i', (els) => els.map((el) => {
    const saved = el.getAttribute('style');
    el.style.width = 'auto';
    el.style.display = 'inline-block';
    const width = el.getBoundingClientRect().width;
    if (saved === null) el.removeAttribute('style'); else el.setAttribute('style', saved);
    return width;
  }));
}

// The font faces of the document once every pending load has settled.
export async function loadedFaces(page) {
  return page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts].map((f) => ({ family: f.family.replace(/["']/g, ''), weight: f.weight, status: f.status }));
  });
}
