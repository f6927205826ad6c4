// The exact bytes of the HTTP/1.1 requests the binary sends: request line,
// Host, User-Agent, Authorization from user information, Accept-Encoding.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { assertSummary } from './lib/expect.mjs';
import { h1FieldLines } from './lib/request-heads.mjs';
import { runFetchbench } from './lib/run.mjs';
import { reply, startHttpServer } from './lib/servers.mjs';

// The product name is the client's own; the version part is fixed.
const userAgentPattern = /\r\nUser-Agent: [^/\s]+\/1\.1\r\n/;

// The head with the User-Agent value replaced, so it compares exactly.
const withoutProduct = (raw) => raw.replace(userAgentPattern, '\r\nUser-Agent: <token>/1.1\r\n');

describe('request heads', () => {
  let server;
  before(async () => { server = await startHttpServer((request, socket) => reply(socket, 200, { body: 'ok' })); });
  after(() => server.close());

  const host = () => `127.0.0.1:${server.port}`;
  const cases = [
    ['path and query, fragment dropped', () => `http://${host()}/path?q#fragment`, 'GET /path?q HTTP/1.1', []],
    ['empty path sent as /', () => `http://${host()}`, 'GET / HTTP/1.1', []],
    ['empty path with a query', () => `http://${host()}?a=1`, 'GET /?a=1 HTTP/1.1', []],
    ['blanks and bytes outside ASCII in the query escaped, the rest as written',
      () => `http://${host()}/p?name=d a niel&q=ü&r="|"%zz`, 'GET /p?name=d%20a%20niel&q=%C3%BC&r="|"%zz HTTP/1.1', []],
    ['upper-case scheme', () => `HTTP://${host()}/x`, 'GET /x HTTP/1.1', []],
    // Also shows the argument arriving as UTF-8 on Windows, not in a code page.
    ['a path outside ASCII, escaped', () => `http://${host()}/grüße/€`, 'GET /gr%C3%BC%C3%9Fe/%E2%82%AC HTTP/1.1', []],
    ['user information becomes Basic authorization', () => `http://user:pass@${host()}/private`,
      'GET /private HTTP/1.1', ['Authorization: Basic dXNlcjpwYXNz']],
  ];
  for (const [name, url, requestLine, ownHeaders] of cases) {
    test(name, async () => {
      server.requests.length = 0;
      assertSummary(await runFetchbench([url()]));
      assert.equal(server.requests.length, 20);
      const fields = h1FieldLines({ host: host(), userAgent: 'User-Agent: <token>/1.1', ownFields: ownHeaders });
      const expected = [requestLine, ...fields, '', ''].join('\r\n');
      for (const request of server.requests) {
        assert.match(request.raw, userAgentPattern);
        assert.equal(withoutProduct(request.raw), expected);
      }
    });
  }
});
