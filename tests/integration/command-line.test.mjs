// The command line and the reports a user sees: the summary of a successful
// run, and the "panic: " report for a missing URL, a URL that does not parse
// or cannot be fetched (refused connection, failed name lookup).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { assertPanic, assertSummary } from './lib/expect.mjs';
import { interruptedExit, systemText } from './lib/platform.mjs';
import { binaryPath, canIsolateNetwork, isolationUnavailable, runFetchbench } from './lib/run.mjs';
import { closedPort, reply, startHttpServer } from './lib/servers.mjs';

describe('a successful run', () => {
  let server;
  before(async () => { server = await startHttpServer((request, socket) => reply(socket, 200, { body: 'hello' })); });
  after(() => server.close());

  test('prints Requests, Total and Avg lines and nothing else', async () => {
    assertSummary(await runFetchbench([`${server.origin}/`]));
    assert.equal(server.requests.length, 20);
  });

  test('a reader that has gone away does not change the exit status', async () => {
    const child = spawn(binaryPath, [`${server.origin}/`], { stdio: ['ignore', 'pipe', 'ignore'] });
    child.stdout.destroy();
    const [status, signal] = await once(child, 'exit');
    assert.deepEqual({ status, signal }, { status: 0, signal: null });
  });

  test('takes the first word as the URL and ignores the rest', async () => {
    server.requests.length = 0;
    assertSummary(await runFetchbench([`${server.origin}/first`, `${server.origin}/second`, 'third']));
    assert.deepEqual(new Set(server.requests.map((request) => request.target)), new Set(['/first']));
    assert.equal(server.requests.length, 20);
  });
});

// An interrupted run must not pass for a finished one.
test('Ctrl-C while waiting for a response head: nothing on stdout, a status that says so',
  { skip: !interruptedExit && 'node cannot send a console Ctrl-C here' }, async (t) => {
    const silent = await startHttpServer(() => {});
    t.after(() => silent.close());
    const child = spawn(binaryPath, [`${silent.origin}/`], { stdio: ['ignore', 'pipe', 'ignore'] });
    const killer = setTimeout(() => child.kill('SIGKILL'), 30_000);
    t.after(() => clearTimeout(killer));
    const stdout = [];
    child.stdout.on('data', (chunk) => stdout.push(chunk));
    for (let waited = 0; silent.requests.length === 0 && waited < 300; waited++) await sleep(100);
    assert.equal(silent.requests.length, 1, 'the request head arrived');
    child.kill('SIGINT');
    const [status, signal] = await once(child, 'close');
    assert.deepEqual({ status, signal }, interruptedExit);
    assert.equal(Buffer.concat(stdout).toString(), '');
  });

test('without a URL: exit 2, a usage message on stderr, nothing on stdout', async () => {
  const result = await runFetchbench([]);
  assert.equal(result.status, 2);
  assert.equal(result.stdout, '');
  assert.notEqual(result.stderr, '');
});

describe('a URL that does not parse fails before anything is sent', () => {
  const cases = [
    ['127.0.0.1:8080', 'panic: parse "127.0.0.1:8080": first path segment in URL cannot contain colon'],
    [':foo', 'panic: parse ":foo": missing protocol scheme'],
    [':foo#fragment', 'panic: parse ":foo": missing protocol scheme'],
    ['http://127.0.0.1/a\x01b', /^panic: parse "http:\/\/127\.0\.0\.1\/a\\x01b": \S/],
    ['http://127.0.0.1/\x7f', /^panic: parse "http:\/\/127\.0\.0\.1\/\\x7f": \S/],
  ];
  for (const [url, firstLine] of cases) {
    test(JSON.stringify(url), async () => assertPanic(await runFetchbench([url]), firstLine));
  }
});

// Names other than localhost are never looked up on this machine: these run
// in a private network namespace, in case the binary tried to.
describe('a URL that parses but cannot be fetched', { skip: !canIsolateNetwork && isolationUnavailable }, () => {
  const cases = [
    ['example.com', 'panic: Get "example.com": unsupported protocol scheme ""'],
    ['', 'panic: Get "": unsupported protocol scheme ""'],
    ['localhost:8080', 'panic: Get "localhost:8080": unsupported protocol scheme "localhost"'],
    ['ftp://x/', 'panic: Get "ftp://x/": unsupported protocol scheme "ftp"'],
    ['http:///path', 'panic: Get "http:///path": http: no Host in request URL'],
    ['http://nonexistent.invalid/', /^panic: Get "http:\/\/nonexistent\.invalid\/": lookup /],
  ];
  for (const [url, firstLine] of cases) {
    test(JSON.stringify(url), async () => assertPanic(await runFetchbench([url], { isolated: true }), firstLine));
  }
});

describe('connection refused', () => {
  let port;
  before(async () => { port = await closedPort(); });

  test('names the dial error', async () => {
    assertPanic(await runFetchbench([`http://127.0.0.1:${port}/`]),
      `panic: Get "http://127.0.0.1:${port}/": dial tcp 127.0.0.1:${port}: connect: ${systemText.connectionRefused}`);
  });

  test('shows a password in the URL as ***', async () => {
    assertPanic(await runFetchbench([`http://user:secret@127.0.0.1:${port}/`]),
      `panic: Get "http://user:***@127.0.0.1:${port}/": dial tcp 127.0.0.1:${port}: connect: ${systemText.connectionRefused}`);
  });
});
