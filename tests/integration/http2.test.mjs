// HTTP/2 over TLS against node's own server: one connection for the whole
// run, the order of the request's header fields as received, and the
// settings and connection window the client announces.
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import { after, before, describe, test } from 'node:test';
import { makeCertificates } from './lib/certs.mjs';
import { assertPanic, assertSummary } from './lib/expect.mjs';
import { h2FieldNames } from './lib/request-heads.mjs';
import { runFetchbench } from './lib/run.mjs';
import { startHttp2Server } from './lib/servers.mjs';

describe('a run against an HTTP/2 server', () => {
  let certificates;
  let server;
  let result;
  before(async () => {
    certificates = makeCertificates();
    server = await startHttp2Server(certificates.good);
    result = await runFetchbench([`https://user:pass@localhost:${server.port}/path?q#fragment`],
      { env: { SSL_CERT_FILE: certificates.caFile } });
  });
  after(async () => {
    await server.close();
    certificates.cleanup();
  });

  test('completes with all twenty requests on one TLS connection', () => {
    assertSummary(result);
    assert.equal(server.streams.length, 20);
    assert.equal(server.sessions, 1);
    assert.deepEqual(server.serverNames, ['localhost']);
  });

  test('sends pseudo-headers, own fields, accept-encoding, user-agent, in that order', () => {
    for (const { rawHeaders } of server.streams) {
      const fields = [];
      for (let i = 0; i < rawHeaders.length; i += 2) fields.push([rawHeaders[i], rawHeaders[i + 1]]);
      assert.deepEqual(fields.map(([name]) => name), h2FieldNames(['authorization']));
      const values = Object.fromEntries(fields);
      assert.equal(values[':authority'], `localhost:${server.port}`);
      assert.equal(values[':method'], 'GET');
      assert.equal(values[':path'], '/path?q');
      assert.equal(values[':scheme'], 'https');
      assert.equal(values.authorization, 'Basic dXNlcjpwYXNz');
      assert.equal(values['accept-encoding'], 'gzip');
      assert.match(values['user-agent'], /^[^/\s]+\/2\.0$/);
    }
  });

  test('announces its settings and a 1 GiB connection window', () => {
    const [settings] = server.clientSettings;
    assert.equal(settings.enablePush, false);
    assert.equal(settings.initialWindowSize, 4_194_304);
    assert.equal(settings.maxFrameSize, 16_384);
    assert.equal(settings.maxHeaderListSize, 10_485_760);
    assert.equal(server.sendWindowAtFirstStream, 65_535 + 1_073_741_824);
  });
});

// :path keeps as written what a URI excludes (brackets, braces, "<" ...); the
// referer escapes that too.
for (const { name, path, sentPath, refererPath } of [
  { name: 'blanks and non-ASCII bytes of the query as %XX, as :path has them', path: '/from?q=a b&r=é ',
    sentPath: '/from?q=a%20b&r=%C3%A9%20', refererPath: '/from?q=a%20b&r=%C3%A9%20' },
  { name: 'what a URI excludes as %XX, which :path keeps as written', path: '/from[1]?a=<x>&b={1}|^"`\\[]',
    sentPath: '/from[1]?a=<x>&b={1}|^"`\\[]', refererPath: '/from%5B1%5D?a=%3Cx%3E&b=%7B1%7D%7C%5E%22%60%5C%5B%5D' },
]) {
  test(`after a redirect, the referer field is a URI: ${name}`, async () => {
    const certificates = makeCertificates();
    const server = await startHttp2Server(certificates.good, (stream, headers) => {
      stream.respond(headers[':path'].startsWith('/from') ? { ':status': 302, location: '/to' } : { ':status': 200 });
      stream.end();
    });
    try {
      assertSummary(await runFetchbench([`https://localhost:${server.port}${path}`],
        { env: { SSL_CERT_FILE: certificates.caFile } }));
      assert.equal(server.streams.length, 40);
      const [from, to] = server.streams;
      assert.equal(from.headers[':path'], sentPath);
      assert.equal(to.headers[':path'], '/to');
      assert.equal(to.headers.referer, `https://localhost:${server.port}${refererPath}`);
    } finally {
      await server.close();
      certificates.cleanup();
    }
  });
}

test('a stream the server refuses on a new connection fails the GET without another attempt', async () => {
  const certificates = makeCertificates();
  const server = await startHttp2Server(certificates.good,
    (stream) => stream.close(http2.constants.NGHTTP2_REFUSED_STREAM));
  try {
    const result = await runFetchbench([`https://localhost:${server.port}/`], { env: { SSL_CERT_FILE: certificates.caFile } });
    assertPanic(result, new RegExp(`^panic: Get "https://localhost:${server.port}/": \\S`));
    assert.equal(server.sessions, 1);
  } finally {
    await server.close();
    certificates.cleanup();
  }
});

// Large response heads travel as HEADERS and many CONTINUATION frames.
describe('response heads up to the 10 MiB limit', () => {
  let certificates;
  before(() => { certificates = makeCertificates(); });
  after(() => certificates.cleanup());

  // `size` bytes of header list (name + value + 32 per field), in fields of
  // at most 60,000 bytes with distinct values so that HPACK cannot shrink them.
  // The date is given so that node adds none of its own.
  function bigHead(size) {
    const head = { ':status': 200, date: 'Tue, 15 Dec 2026 10:00:00 GMT' };
    let left = size;
    for (const [name, value] of Object.entries(head)) left -= name.length + String(value).length + 32;
    for (let i = 0; left > 0; i++) {
      const name = `x-${i}`;
      const valueLength = Math.min(60_000, left - name.length - 32);
      if (valueLength <= 0) break;
      head[name] = String(i).padEnd(valueLength, 'v');
      left -= name.length + valueLength + 32;
    }
    return head;
  }

  async function runWithHead(size) {
    const head = bigHead(size);
    const server = await startHttp2Server(certificates.good, (stream) => stream.respond(head) || stream.end('ok'),
      { maxSendHeaderBlockLength: 16 * 1024 * 1024 });
    try {
      const result = await runFetchbench([`https://localhost:${server.port}/`], { env: { SSL_CERT_FILE: certificates.caFile } });
      return { result, sessions: server.sessions };
    } finally {
      await server.close();
    }
  }

  for (const size of [150 * 1024, 1024 * 1024, 10_485_760]) {
    test(`a head of ${size} bytes completes the run on one connection`, async () => {
      const { result, sessions } = await runWithHead(size);
      assertSummary(result);
      assert.equal(sessions, 1);
    });
  }

  test('a head of 11 MiB fails the GET on the header-list limit', async () => {
    const { result } = await runWithHead(11 * 1024 * 1024);
    assertPanic(result, /^panic: Get "https:\/\/localhost:\d+\/": http2: response header list exceeds 10485760 bytes$/);
  });
});

// A pooled connection that cannot open a stream must not hold the next GET.
describe('a server that takes no new stream after its answer', () => {
  const cases = [
    ['announces SETTINGS_MAX_CONCURRENT_STREAMS 0', (stream) => stream.session.settings({ maxConcurrentStreams: 0 })],
    ['sends GOAWAY', (stream) => stream.session.goaway(http2.constants.NGHTTP2_NO_ERROR, stream.id)],
  ];
  for (const [name, refuseMore] of cases) {
    test(`${name}: every GET opens a new connection`, async () => {
      const certificates = makeCertificates();
      const server = await startHttp2Server(certificates.good, (stream) => {
        refuseMore(stream);
        stream.respond({ ':status': 200 });
        stream.end('ok');
      });
      try {
        const result = await runFetchbench([`https://localhost:${server.port}/`],
          { env: { SSL_CERT_FILE: certificates.caFile }, timeoutMs: 15_000 });
        assertSummary(result);
        assert.equal(server.streams.length, 20);
        assert.equal(server.sessions, 20);
      } finally {
        await server.close();
        certificates.cleanup();
      }
    });
  }
});
