// Another computer's development server in a preview, on the scripted bridge: the page's address
// stays the loopback one when this computer's forwarder carries it (sealed when the daemon offers
// encryption, plain only on the daemon's own word that it has none, with the direct path's
// coordinates when a grant gives them), and goes through the backend's proxy only when a plain
// forward could not start. A sealing left uncertain (no offer without that word, an offer the
// relay left unanswered, keys that could not be taken) and the policy "required" never fall back
// to a plain road.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

// Page side. `window.__road` scripts the peers: `offer` is the local daemon's answer to the viewer
// offer (or `offerFails`, the text its call fails with), `relayE2ee` whether the relay's forward
// start carries the host's answer, `accept` the key acceptance's answer, `bind` the forwarder's,
// `grant` the direct-path grant (null: none).
const PEERS = {
  e2ee_local: `({ cmd }) => {
    const r = window.__road;
    if (cmd === 'e2ee.viewerOffer') {
      if (r.offerFails) throw new Error(r.offerFails);
      return r.offer;
    }
    if (cmd === 'e2ee.viewerAccept') return r.accept;
    throw new Error('UNKNOWN_CMD: ' + cmd);
  }`,
  back_api: `({ path, body }) => {
    const r = window.__road;
    if (path === '/api/daemon/forward/start') return r.relayE2ee ? { token: 'tok-' + body.port, e2ee: { ans: 'host' } } : { token: 'tok-' + body.port };
    if (path === '/api/daemon/preview/start') return { url: '/p/' + body.hostDeviceId + '/' + body.port + '/' };
    if (path === '/api/daemon/lan/grant') {
      if (!r.grant) throw new Error('HTTP 404: no');
      return r.grant;
    }
    throw new Error('HTTP 404: ' + path);
  }`,
  forward_start: `() => window.__road.bind`,
};

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', {
    debug_log: null, back_base: 'https://api.example.test/', lan_status: { mode: 'relay' },
  });
  for (const [cmd, fn] of Object.entries(PEERS)) await view.answerWith(cmd, fn);
  await view.run(`
    const { state } = await import('/js/core/store.js');
    Object.assign(state, { paired: true, daemon: { deviceId: 42 } });
    window.__pv = await import('/js/preview/preview-surface.js');
    window.__policy = await import('/js/channels/e2ee-policy.js');
    return true;`);
});
after(async () => { if (view) await view.stop(); });

const SEALED = { offer: { ok: true, offer: { k: 'viewer' }, pid: 'p1' }, relayE2ee: true, accept: { ok: true, sid: 's1' } };
const NO_ENCRYPTION = { offer: { ok: false, code: 'E2EE_DISABLED' }, relayE2ee: false };
const BOUND = { ok: true };
const GRANT = { grantId: 'g1', secret: 'sec', scopes: ['tcp'], endpoints: [{ host: '192.168.1.20', port: 47000 }] };

// Loads `http://localhost:<port>/app?x=1#h` of computer 7 with the road scripted by `road` under
// the policy; answers the address loaded, what was displayed for it, and the calls made.
async function load(port, road, { required = false, ctx = { isLocal: false, hostDeviceId: 7 } } = {}) {
  return view.run(`
    const [port, road, required, ctx] = args;
    window.__road = { bind: ${JSON.stringify(BOUND)}, grant: null, ...road };
    window.__policy.setE2eePolicy(() => required);
    window.__fake.calls.length = 0;
    const url = 'http://localhost:' + port + '/app?x=1#h';
    const eff = await window.__pv.effectiveUrl(url, ctx);
    // (The direct path's status reads and probes are nudges that decide nothing here.)
    const calls = window.__fake.calls.filter((c) => c.cmd !== 'debug_log' && !c.cmd.startsWith('lan_'));
    return {
      eff, shown: window.__pv.displayOf(eff),
      calls: calls.map((c) => c.cmd === 'back_api' ? c.args.path : c.cmd === 'e2ee_local' ? c.args.cmd : c.cmd),
      relayBody: calls.find((c) => c.cmd === 'back_api' && c.args.path === '/api/daemon/forward/start')?.args.body ?? null,
      forward: calls.find((c) => c.cmd === 'forward_start')?.args ?? null,
    };`, [port, road, required, ctx]);
}

test('a forward carries the page: sealed on an offer, plain only on the daemon\'s word, with the direct path\'s coordinates', async () => {
  const sealed = await load(5001, { ...SEALED, grant: GRANT });
  assert.equal(sealed.eff, 'http://localhost:5001/app?x=1#h');
  assert.deepEqual(sealed.calls.filter((c) => c !== '/api/daemon/lan/grant'),
    ['e2ee.viewerOffer', '/api/daemon/forward/start', 'e2ee.viewerAccept', 'forward_start']);
  assert.deepEqual(sealed.relayBody, { port: 5001, hostDeviceId: 7, client: 'pc-42', e2ee: { k: 'viewer' } });
  assert.deepEqual(sealed.forward, {
    port: 5001, token: 'tok-5001', e2ee: { sid: 's1' },
    upstream: { mode: 'lan', host: '192.168.1.20', lanPort: 47000, grantId: 'g1', secret: 'sec', clientKey: '', kind: 'pc', hostDeviceId: 7, remotePort: 5001 },
  });

  const plain = await load(5002, NO_ENCRYPTION);
  assert.equal(plain.eff, 'http://localhost:5002/app?x=1#h');
  assert.deepEqual(plain.relayBody, { port: 5002, hostDeviceId: 7, client: 'pc-42' });
  // No keys; the direct path's grant of the same computer is used again.
  assert.deepEqual([plain.forward.e2ee, plain.forward.upstream.remotePort, plain.calls.includes('/api/daemon/lan/grant')], [null, 5002, false]);
  assert.ok(!plain.calls.includes('/api/daemon/preview/start'));

  // A running forward is used again for ten minutes: nothing more is asked.
  assert.deepEqual((await load(5001, SEALED)).calls, []);
  // This computer's own pages load as they are.
  assert.deepEqual(await load(5003, SEALED, { ctx: { isLocal: true, hostDeviceId: 42 } }),
    { eff: 'http://localhost:5003/app?x=1#h', shown: 'http://localhost:5003/app?x=1#h', calls: [], relayBody: null, forward: null });
});

test('a plain forward that cannot start falls back to the backend\'s proxy, shown as the loopback address', async () => {
  const r = await load(5010, { ...NO_ENCRYPTION, bind: { ok: false, error: 'EADDRINUSE' } });
  assert.equal(r.eff, 'https://api.example.test/p/7/5010/app?x=1#h');
  assert.equal(r.shown, 'http://localhost:5010/app?x=1#h');
  assert.deepEqual(r.calls.filter((c) => c !== 'back_base').slice(-2), ['forward_start', '/api/daemon/preview/start']);
  // A failed start is not kept: the next load tries the forward again.
  assert.ok((await load(5010, NO_ENCRYPTION)).calls.includes('forward_start'));
});

test('an uncertain sealing or the policy "required" never takes a plain road', async () => {
  const cases = [
    ['no offer and no word of the daemon', { offer: { ok: false }, relayE2ee: false }, ['e2ee.viewerOffer']],
    ['a failed offer call that says nothing', { offerFails: 'socket closed', relayE2ee: false }, ['e2ee.viewerOffer']],
    ['a malformed code', { offer: { ok: false, code: 'off' }, relayE2ee: false }, ['e2ee.viewerOffer']],
    ['an offer the relay left unanswered', { ...SEALED, relayE2ee: false }, ['e2ee.viewerOffer', '/api/daemon/forward/start']],
    ['keys that could not be taken', { ...SEALED, accept: { ok: false, code: 'E2EE_BAD_ANSWER' } },
      ['e2ee.viewerOffer', '/api/daemon/forward/start', 'e2ee.viewerAccept']],
  ];
  let port = 5100;
  for (const [name, road, calls] of cases) {
    port += 1;
    const r = await load(port, road);
    assert.deepEqual([r.eff, r.calls, r.forward], [`http://localhost:${port}/app?x=1#h`, calls, null], name);
    // Not kept either: the next load asks again, and still takes no plain road.
    const again = await load(port, road);
    assert.deepEqual([again.eff, again.calls], [`http://localhost:${port}/app?x=1#h`, calls], name + ', again');
  }
  // "required": the daemon's word that it has none does not open a plain road, nor does a
  // forward that cannot start open the proxy.
  const required = await load(5200, NO_ENCRYPTION, { required: true });
  assert.deepEqual([required.eff, required.calls], ['http://localhost:5200/app?x=1#h', ['e2ee.viewerOffer']]);
  const unbound = await load(5201, { ...SEALED, bind: { ok: false } }, { required: true });
  assert.equal(unbound.eff, 'http://localhost:5201/app?x=1#h');
  assert.ok(!unbound.calls.includes('/api/daemon/preview/start'), JSON.stringify(unbound.calls));
});
