// Connection reuse as a server sees it: which responses leave their
// connection in the pool (so twenty GETs share one) and which close it, how
// bodies are framed and inflated, and which failures end the run.
import assert from 'node:assert/strict';
import { gzipSync } from 'node:zlib';
import { afterEach, describe, test } from 'node:test';
import { assertPanic, assertSummary } from './lib/expect.mjs';
import { runFetchbench } from './lib/run.mjs';
import { reply, startHttpServer } from './lib/servers.mjs';

let server;
afterEach(() => server?.close());

// Runs the binary against a server whose every answer is `answer(socket)`.
async function runAgainst(answer) {
  server = await startHttpServer((request, socket) => answer(socket));
  return runFetchbench([`${server.origin}/`]);
}

// About 1 MiB once inflated, many reads long. Its connection is reused only
// when the client read on through the gzip trailer to the end of the body.
const gzipped = gzipSync('fetchbench '.repeat(100_000));

function chunked(socket) {
  reply(socket, 200, { headers: { 'Transfer-Encoding': 'chunked' } });
  for (const piece of ['hello', ' ', 'x'.repeat(70_000)]) socket.write(`${piece.length.toString(16)}\r\n${piece}\r\n`);
  socket.write('0\r\n\r\n');
}

// The server never closes a connection itself in these cases: one that
// is not reused was the client's choice.
describe('complete responses', () => {
  const cases = [
    ['keep-alive 200', 1, (socket) => reply(socket, 200, { body: 'hello' })],
    ['Connection: close', 20, (socket) => reply(socket, 200, { headers: { Connection: 'close' }, body: 'hello' })],
    ['HTTP/1.0 without keep-alive', 20, (socket) => reply(socket, 200, { version: 'HTTP/1.0', body: 'hello' })],
    ['HTTP/1.0 with keep-alive', 1, (socket) => reply(socket, 200, { version: 'HTTP/1.0', headers: { Connection: 'keep-alive' }, body: 'hello' })],
    ['404', 1, (socket) => reply(socket, 404, { body: 'not found' })],
    ['500', 1, (socket) => reply(socket, 500, { body: 'broken' })],
    ['204 without a body', 1, (socket) => reply(socket, 204)],
    // Bytes after a response cannot be the next response: that connection is not kept.
    ['204 followed by stray bytes', 20, (socket) => reply(socket, 204, { body: 'stray' })],
    ['chunked body', 1, chunked],
    // Obsolete line folding: the framing field is read whole, so the connection is kept.
    ['folded Set-Cookie and Content-Length lines', 1, (socket) => socket.write(
      'HTTP/1.1 200 OK\r\nSet-Cookie: a=b;\r\n domain=localhost;\r\nContent-Length:\r\n\t5\r\n\r\nhello')],
    ['gzip body, read to its end', 1, (socket) => reply(socket, 200, { headers: { 'Content-Encoding': 'gzip' }, body: gzipped })],
  ];
  for (const [name, connections, answer] of cases) {
    test(`${name}: ${connections} connection(s) for 20 requests`, async () => {
      assertSummary(await runAgainst(answer));
      assert.equal(server.requests.length, 20);
      assert.equal(server.connections, connections);
    });
  }
});

test('bytes arriving on an idle connection: it is not reused, and the run completes', async () => {
  // Each GET: a redirect here, stray bytes here a little later, while the
  // final response takes longer on the other server.
  const slow = await startHttpServer((request, socket) => setTimeout(() => reply(socket, 200, { body: 'late' }), 60));
  try {
    assertSummary(await runAgainst((socket) => {
      reply(socket, 302, { headers: { Location: `${slow.origin}/` } });
      setTimeout(() => socket.write('stray bytes'), 5);
    }));
    assert.equal(server.requests.length, 20);
    assert.equal(server.connections, 20);
  } finally {
    await slow.close();
  }
});

describe('broken bodies are ignored', () => {
  test('a body cut off mid-way: the run completes, each GET on a new connection', async () => {
    assertSummary(await runAgainst((socket) => {
      reply(socket, 200, { headers: { 'Content-Length': '1000' }, body: 'only part of it' });
      socket.end();
    }));
    assert.equal(server.requests.length, 20);
    assert.equal(server.connections, 20);
  });

  test('corrupt gzip data: the run completes', async () => {
    const corrupt = Buffer.from(gzipped);
    corrupt.fill(0x55, 20, 200);
    assertSummary(await runAgainst((socket) => reply(socket, 200, { headers: { 'Content-Encoding': 'gzip' }, body: corrupt })));
    assert.equal(server.requests.length, 20);
  });
});

describe('failed GETs end the run', () => {
  test('a failure on the seventh request leaves no summary', async () => {
    server = await startHttpServer((request, socket) => {
      if (request.connection !== 0) return socket.destroy(); // fresh connections: closed without an answer
      reply(socket, 200, { body: 'hello' });
      if (request.indexOnConnection === 5) socket.end();
    });
    const result = await runFetchbench([`${server.origin}/`]);
    assertPanic(result, new RegExp(`^panic: Get "http://127\\.0\\.0\\.1:${server.port}/": \\S`));
    assert.ok(server.connections >= 2, 'the seventh GET was tried on a fresh connection');
  });

  test('an interim response, then the end of the connection', async () => {
    const result = await runAgainst((socket) => socket.end('HTTP/1.1 100 Continue\r\n\r\n'));
    assertPanic(result, `panic: Get "http://127.0.0.1:${server.port}/": server closed the connection after an interim `
      + '(1xx) response and before the final response');
    assert.equal(server.requests.length, 1);
  });

  // A head of about `mebibytes` MiB, in 1000-byte header lines.
  const bigHead = (mebibytes) => (socket) => {
    socket.write('HTTP/1.1 200 OK\r\n');
    const block = `X-Filler: ${'a'.repeat(988)}\r\n`.repeat(1024);
    for (let i = 0; i < mebibytes; i++) socket.write(block);
    socket.write('Content-Length: 0\r\n\r\n');
  };

  test('a response head of 9 MiB is accepted', async () => {
    assertSummary(await runAgainst(bigHead(9)));
  });

  test('a response head over 10 MiB fails the GET', async () => {
    const result = await runAgainst(bigHead(11));
    assertPanic(result, new RegExp(`^panic: Get "http://127\\.0\\.0\\.1:${server.port}/": \\S`));
  });
});
