// For the scripts that run beside a central and edge pair: joining the
// pair's signed-in session, and asking the C++ driver to act on the edge.
import fs from 'node:fs';
import { BASE } from './harness.mjs';

export async function edgeRemoteJoin(context) {
  await context.addCookies([{ name: 'bgp_session', value: process.env.CVBGP_E2E_COOKIE || '', url: BASE }]);
}

let edgeRemoteAsked = 0;

// The driver reads "cvbgp-e2e <n>: <what>" lines on the output, in order,
// and writes the number of the last one done to CVBGP_E2E_ACK.
export async function edgeRemoteAsk(what, timeoutMs = 90000) {
  edgeRemoteAsked++;
  const n = edgeRemoteAsked;
  console.log(`cvbgp-e2e ${n}: ${what}`);
  const end = Date.now() + timeoutMs;
  for (;;) {
    let done = 0;
    try {
      done = Number(fs.readFileSync(process.env.CVBGP_E2E_ACK, 'utf8')) || 0;
    } catch (_) {
      // not written yet
    }
    if (done >= n) return;
    if (Date.now() > end) throw new Error(`the driver did not do "${what}"`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
