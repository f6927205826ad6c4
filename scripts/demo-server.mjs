// A small local HTTP server for trying fetchbench without internet access:
// answers every GET with a short page. Writes its port to the file named by
// its first argument and stops by itself after a minute.
import http from 'node:http';
import fs from 'node:fs';

const page = '<!doctype html><title>fetchbench demo</title><p>Hello from the demo server.</p>\n';
const server = http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html', 'Content-Length': Buffer.byteLength(page) });
  response.end(page);
});
server.listen(0, '127.0.0.1', () => fs.writeFileSync(process.argv[2], String(server.address().port)));
setTimeout(() => process.exit(0), 60_000).unref();
