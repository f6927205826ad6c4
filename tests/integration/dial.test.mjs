// Connecting to a name with two addresses, ::1 first and 127.0.0.1 second (as
// the resolver orders them): an address that never answers or refuses must not
// hold the run, and when both fail the first address's error is reported. The
// whole file runs in a private network namespace where dual.test is both.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { assertPanic, assertSummary, parseDuration } from './lib/expect.mjs';
import { enterPrivateNetwork } from './lib/private-network.mjs';
import { runFetchbench } from './lib/run.mjs';
import { closedPort, reply, startHttpServer, startSilentListener } from './lib/servers.mjs';

const network = await enterPrivateNetwork(import.meta.url,
  '127.0.0.1 localhost\n::1 localhost\n::1 dual.test\n127.0.0.1 dual.test\n');

// Far below the 15 s that trying the addresses one after another took with a
// silent first one, and far above what machine noise adds to the 300 ms a
// fast fallback waits.
const fastEnough = 5_000_000_000n;

describe('a name with an IPv6 and an IPv4 address', { skip: network.isolated ? false : network.reason }, () => {
  const cases = [
    ['::1 never answers', (port) => startSilentListener('::1', port)],
    ['::1 refuses', () => ({ close() {} })],
  ];
  for (const [name, startIpv6Side] of cases) {
    test(`${name}, 127.0.0.1 serves: the run goes to 127.0.0.1 at once`, async (t) => {
      const server = await startHttpServer((request, socket) => reply(socket, 200, { body: 'hello' }));
      t.after(() => server.close());
      const ipv6Side = await startIpv6Side(server.port);
      t.after(() => ipv6Side.close());

      const result = await runFetchbench([`http://dual.test:${server.port}/`]);
      assertSummary(result);
      const total = parseDuration(/^Total: (.*)$/m.exec(result.stdout)[1]);
      assert.ok(total < fastEnough, `Total ${total} ns`);
      assert.equal(server.requests.length, 20);
      assert.equal(server.connections, 1);
    });
  }

  test('both refuse: the error is the first address\'s', async () => {
    const port = await closedPort();
    assertPanic(await runFetchbench([`http://dual.test:${port}/`]),
      `panic: Get "http://dual.test:${port}/": dial tcp [::1]:${port}: connect: connection refused`);
  });
});

// An IPv6 socket reaches an IPv4 server through an IPv4-mapped address, on
// Windows too, where IPv6 sockets are IPv6-only unless told otherwise.
describe('an IPv4-mapped IPv6 literal', { skip: network.isolated ? false : network.reason }, () => {
  test('connects to the IPv4 server', async (t) => {
    const server = await startHttpServer((request, socket) => reply(socket, 200, { body: 'ok' }));
    t.after(() => server.close());
    assertSummary(await runFetchbench([`http://[::ffff:127.0.0.1]:${server.port}/`]));
    assert.equal(server.requests.length, 20);
  });
});
