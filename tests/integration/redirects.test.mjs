// Redirects as the server sees them: how many hops a GET follows, which
// statuses it follows and with which method, the Referer and Host of the
// next request, and how a redirect's body decides the fate of its connection.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, test } from 'node:test';
import { assertPanic, assertSummary } from './lib/expect.mjs';
import { h1FieldNames } from './lib/request-heads.mjs';
import { runFetchbench } from './lib/run.mjs';
import { headerValue, reply, startHttpServer } from './lib/servers.mjs';

// Paths this server knows:
//   /hop/N           302 to /hop/N-1, and 200 at /hop/0
//   /status/C        status C with Location /done
//   /body/N          302 to /done with an N-byte body
//   /chunked-body/N  the same, its length not announced (one chunk)
//   /no-location     302 without Location
//   /bad-location    302 with a Location that does not parse
//   /secret-location 302 with an unparsable Location that carries a password
//   /start           302 to http://localhost:PORT/next, this same server (whatever the query)
//   /spaced-query    302 to a path whose query holds spaces
//   /mapped-host     302 to this same server by a name whose ASCII form holds "@"
//   anything else    200
function route(request, socket) {
  const [, kind, argument = ''] = request.target.split('?')[0].split('/');
  const redirect = (location, status = 302, body = '') =>
    reply(socket, status, { headers: { Location: location }, body });
  if (kind === 'hop' && argument !== '0') return redirect(`/hop/${Number(argument) - 1}`);
  if (kind === 'status') return redirect('/done', Number(argument));
  if (kind === 'body') return redirect('/done', 302, 'b'.repeat(Number(argument)));
  if (kind === 'chunked-body') {
    const size = Number(argument);
    return reply(socket, 302, { headers: { Location: '/done', 'Transfer-Encoding': 'chunked' },
      body: `${size.toString(16)}\r\n${'b'.repeat(size)}\r\n0\r\n\r\n` });
  }
  if (kind === 'no-location') return reply(socket, 302, { body: 'moved, but where?' });
  if (kind === 'bad-location') return redirect(':foo');
  if (kind === 'secret-location') return redirect('http://u:secret@127.0.0.1:99999x/');
  if (kind === 'start') return redirect(`http://localhost:${server.port}/next`);
  if (kind === 'spaced-query') return redirect('/moo.html/?name=d a niel&testcase=/400002');
  if (kind === 'mapped-host') {
    // The head is written as latin1: the name's UTF-8 bytes, one character each.
    return redirect(Buffer.from(`http://x\uff20127.0.0.1:${server.port}/next`).toString('latin1'));
  }
  return reply(socket, 200, { body: 'done' });
}

let server;
beforeEach(async () => { server = await startHttpServer(route); });
afterEach(() => server.close());

describe('redirect chains', () => {
  test('nine redirects: every GET makes ten requests and the run completes', async () => {
    assertSummary(await runFetchbench([`${server.origin}/hop/9`]));
    assert.equal(server.requests.length, 200);
    assert.deepEqual(server.requests.slice(0, 10).map((request) => request.target),
      ['/hop/9', '/hop/8', '/hop/7', '/hop/6', '/hop/5', '/hop/4', '/hop/3', '/hop/2', '/hop/1', '/hop/0']);
  });

  test('ten redirects: the first GET fails naming the last Location', async () => {
    assertPanic(await runFetchbench([`${server.origin}/hop/10`]), 'panic: Get "/hop/0": stopped after 10 redirects');
    assert.equal(server.requests.length, 10);
  });

  test('301, 302, 303, 307 and 308 are followed with GET', async () => {
    for (const status of [301, 302, 303, 307, 308]) {
      server.requests.length = 0;
      assertSummary(await runFetchbench([`${server.origin}/status/${status}`]));
      assert.equal(server.requests.length, 40, `status ${status}`);
      assert.deepEqual(new Set(server.requests.map((request) => `${request.method} ${request.target}`)),
        new Set([`GET /status/${status}`, 'GET /done']), `status ${status}`);
    }
  });

  test('a 3xx without Location, or a status not followed, is the final response', async () => {
    for (const path of ['/no-location', '/status/300', '/status/304']) {
      server.requests.length = 0;
      assertSummary(await runFetchbench([`${server.origin}${path}`]));
      assert.deepEqual(server.requests.map((request) => request.target), Array(20).fill(path));
    }
  });

  test('a Location that does not parse fails the GET', async () => {
    assertPanic(await runFetchbench([`${server.origin}/bad-location`]), new RegExp(
      `^panic: Get "http://127\\.0\\.0\\.1:${server.port}/bad-location": failed to parse Location header ":foo": .*missing protocol scheme$`));
  });

  test('a Location whose host maps to a delimiter fails the GET before it is followed', async () => {
    assertPanic(await runFetchbench([`${server.origin}/mapped-host`]), `panic: Get "http://x\uff20127.0.0.1:${server.port}/next": ` +
      'invalid host name "x\uff20127.0.0.1": its ASCII form "x@127.0.0.1" contains "@"');
    assert.equal(server.requests.length, 1);
  });

  test('a password in a Location that does not parse is masked', async () => {
    const result = await runFetchbench([`${server.origin}/secret-location`]);
    assertPanic(result, new RegExp(`^panic: Get "http://127\\.0\\.0\\.1:${server.port}/secret-location": ` +
      'failed to parse Location header "http://u:\\*\\*\\*@127\\.0\\.0\\.1:99999x/": '));
    assert.doesNotMatch(result.stderr, /secret@/);
  });
});

describe('the redirected request', () => {
  test('carries Referer without user information, Host of the new URL, no borrowed Authorization', async () => {
    assertSummary(await runFetchbench([`http://user:pass@127.0.0.1:${server.port}/start`]));
    assert.equal(server.requests.length, 40);
    const [first, second] = server.requests;
    assert.equal(headerValue(first, 'Host'), `127.0.0.1:${server.port}`);
    assert.equal(headerValue(first, 'Authorization'), 'Basic dXNlcjpwYXNz');
    assert.equal(headerValue(first, 'Referer'), undefined);
    assert.equal(second.target, '/next');
    assert.equal(headerValue(second, 'Host'), `localhost:${server.port}`);
    assert.equal(headerValue(second, 'Referer'), `http://127.0.0.1:${server.port}/start`);
    assert.equal(headerValue(second, 'Authorization'), undefined);
    assert.deepEqual(second.headers.map(([name]) => name), h1FieldNames(['Referer']));
  });

  for (const { name, path, requestLine, refererPath } of [
    { name: 'blanks and non-ASCII bytes of the query as %XX, as the request line has them', path: '/start?q=a b&r=é ',
      requestLine: 'GET /start?q=a%20b&r=%C3%A9%20 HTTP/1.1', refererPath: '/start?q=a%20b&r=%C3%A9%20' },
    { name: 'what a URI excludes as %XX, which the request line keeps as written', path: '/start/[1]?a=<x>&b={1}|^"`\\[]',
      requestLine: 'GET /start/[1]?a=<x>&b={1}|^"`\\[] HTTP/1.1',
      refererPath: '/start/%5B1%5D?a=%3Cx%3E&b=%7B1%7D%7C%5E%22%60%5C%5B%5D' },
  ]) {
    test(`carries a Referer that is a URI: ${name}`, async () => {
      assertSummary(await runFetchbench([`${server.origin}${path}`]));
      assert.equal(server.requests[0].raw.split('\r\n')[0], requestLine);
      assert.ok(server.requests[1].raw.includes(
        `\r\nReferer: http://127.0.0.1:${server.port}${refererPath}\r\n`), server.requests[1].raw);
    });
  }
});

test('a Location with spaces in its query: the next request line carries them escaped', async () => {
  assertSummary(await runFetchbench([`${server.origin}/spaced-query`]));
  assert.equal(server.requests.length, 40);
  assert.equal(server.requests[1].raw.split('\r\n')[0], 'GET /moo.html/?name=d%20a%20niel&testcase=/400002 HTTP/1.1');
});

describe('the body of a redirect', () => {
  // The client drains up to 2048 bytes; a longer body costs its connection,
  // so every GET opens one more: 21 connections for 20 GETs.
  const cases = [['body', 2048, 1], ['body', 2049, 21], ['chunked-body', 2048, 1], ['chunked-body', 2049, 21]];
  for (const [kind, size, connections] of cases) {
    test(`${size} bytes (${kind}): ${connections} connection(s)`, async () => {
      assertSummary(await runFetchbench([`${server.origin}/${kind}/${size}`]));
      assert.equal(server.requests.length, 40);
      assert.equal(server.connections, connections);
    });
  }
});
