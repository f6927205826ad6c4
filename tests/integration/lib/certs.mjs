// Test certificates, made fresh for each suite with the openssl command line
// tool in a temporary folder: one CA that the binary trusts through
// SSL_CERT_FILE, and server certificates that pass or fail verification.
// Every ECDSA signature has an r and an s of the curve's full length, since
// wine's own chain verification rejects any other (see fullLengthSignature).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function openssl(dir, args) {
  execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'], timeout: 30_000 });
}

const keyArgs = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
const rsaKeyArgs = (bits) => ['-newkey', `rsa:${bits}`, '-nodes'];
const serverExtensions = [
  '-addext', 'basicConstraints=critical,CA:FALSE',
  '-addext', 'keyUsage=critical,digitalSignature',
  '-addext', 'extendedKeyUsage=serverAuth',
];

// The length of r and s for the curve of keyArgs, P-256.
const ecdsaIntegerBytes = 32;
// ecdsa-with-SHA1, -SHA256 and the others: OIDs below 1.2.840.10045.4, DER-encoded.
const ecdsaSignatureOid = Buffer.from([0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04]);

// The bounds of the contents of the DER element at `offset`.
function derElement(der, offset) {
  let length = der[offset + 1];
  let header = 2;
  if (length & 0x80) {
    const lengthBytes = length & 0x7f;
    length = 0;
    for (let i = 0; i < lengthBytes; i++) length = length * 256 + der[offset + 2 + i];
    header += lengthBytes;
  }
  return { start: offset + header, end: offset + header + length };
}

// False for a certificate whose ECDSA signature has an r or an s shorter
// than the curve's length (its leading zero byte left out: once in 128
// signatures or so). wine's crypt32 puts r and s side by side as they are
// and has the result cut in the middle, so its chain verification fails
// such a signature, valid as it is, as not signature valid ("certificate
// signature failure"); Windows and OpenSSL take it.
function fullLengthSignature(pemFile) {
  const der = Buffer.from(readFileSync(pemFile, 'utf8').replace(/-----[^-]+-----|\s/g, ''), 'base64');
  const certificate = derElement(der, 0);
  const algorithm = derElement(der, derElement(der, certificate.start).end);
  const oid = derElement(der, algorithm.start);
  if (!der.subarray(oid.start, oid.start + ecdsaSignatureOid.length).equals(ecdsaSignatureOid)) return true;
  const bitString = derElement(der, algorithm.end);
  const signature = derElement(der, bitString.start + 1);  // after the count of unused bits
  const r = derElement(der, signature.start);
  const s = derElement(der, r.end);
  const integerBytes = ({ start, end }) => end - start - (der[start] === 0 ? 1 : 0);
  return integerBytes(r) === ecdsaIntegerBytes && integerBytes(s) === ecdsaIntegerBytes;
}

// Runs `make`, which writes `${name}.pem` in `dir`, until that certificate's
// signature is one that wine verifies too.
function signed(dir, name, make) {
  do make(); while (!fullLengthSignature(join(dir, `${name}.pem`)));
}

// Signs a certificate for `names` (DNS names and IP addresses) with a CA
// (files `${ca}.pem` and `${ca}.key`): a P-256 key signed with SHA-256 unless
// `key` and `digest` say otherwise.
function issue(dir, name, commonName, altNames, { key = keyArgs, digest = 'sha256', ca = 'ca' } = {}) {
  signed(dir, name, () => openssl(dir, ['req', '-x509', '-CA', `${ca}.pem`, '-CAkey', `${ca}.key`, ...key,
    `-${digest}`, '-keyout', `${name}.key`, '-out', `${name}.pem`, '-days', '30', '-subj', `/CN=${commonName}`,
    '-addext', `subjectAltName=${altNames}`, ...serverExtensions]));
}

function makeCa(dir, name, commonName, key) {
  signed(dir, name, () => openssl(dir, ['req', '-x509', ...key, '-keyout', `${name}.key`, '-out', `${name}.pem`,
    '-days', '30', '-subj', `/CN=${commonName}`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']));
}

// A certificate from the CA whose validity lies outside today (`start` and
// `end` as YYYYMMDDHHMMSSZ). `openssl req` cannot set the dates, so this one
// goes through `openssl ca`.
function issueWithDates(dir, name, start, end) {
  if (!existsSync(join(dir, 'ca.cnf'))) writeCaDatabase(dir);
  openssl(dir, ['req', ...keyArgs, '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1', ...serverExtensions]);
  signed(dir, name, () => openssl(dir, ['ca', '-batch', '-notext', '-config', 'ca.cnf', '-cert', 'ca.pem',
    '-keyfile', 'ca.key', '-in', `${name}.csr`, '-out', `${name}.pem`, '-startdate', start, '-enddate', end]));
}

// What `openssl ca` keeps: its settings, the list of what it issued and the next serial number.
function writeCaDatabase(dir) {
  writeFileSync(join(dir, 'index.txt'), '');
  writeFileSync(join(dir, 'serial'), '1000\n');
  writeFileSync(join(dir, 'ca.cnf'), [
    '[ca]', 'default_ca = test_ca',
    '[test_ca]', `database = ${join(dir, 'index.txt')}`, `new_certs_dir = ${dir}`,
    `serial = ${join(dir, 'serial')}`, 'default_md = sha256', 'policy = any_subject',
    'copy_extensions = copy', 'unique_subject = no',
    '[any_subject]', 'commonName = supplied', '',
  ].join('\n'));
}

// Returns { caFile, weakCaFile, good, expired, notYetValid, wrongName,
// unknownCa, rsa2048, rsa1024, sha1Signed, fromWeakCa, issue, cleanup }; each
// certificate entry is { key, cert } ready for tls.createServer, and
// issue(name, altNames) gives one more from the same CA for `altNames`
// (e.g. 'DNS:example.test,IP:127.0.0.1'). All are for localhost and 127.0.0.1
// but wrongName. rsa2048 has a 2048-bit RSA key; rsa1024, sha1Signed (a SHA-1
// signature) and fromWeakCa (issued by the CA of weakCaFile, whose key is
// 1024-bit RSA) fall short of the TLS security level.
export function makeCertificates() {
  const dir = mkdtempSync(join(tmpdir(), 'fetchbench-certs-'));
  const localhost = 'DNS:localhost,IP:127.0.0.1';
  makeCa(dir, 'ca', 'fetchbench test CA', keyArgs);
  makeCa(dir, 'weak-ca', 'fetchbench weak test CA', rsaKeyArgs(1024));
  issue(dir, 'good', 'localhost', localhost);
  issue(dir, 'wrong-name', 'wrong.example', 'DNS:wrong.example');
  issue(dir, 'rsa2048', 'localhost', localhost, { key: rsaKeyArgs(2048) });
  issue(dir, 'rsa1024', 'localhost', localhost, { key: rsaKeyArgs(1024) });
  issue(dir, 'sha1-signed', 'localhost', localhost, { digest: 'sha1' });
  issue(dir, 'from-weak-ca', 'localhost', localhost, { ca: 'weak-ca' });
  issueWithDates(dir, 'expired', '20200101000000Z', '20200201000000Z');
  issueWithDates(dir, 'not-yet-valid', '20900101000000Z', '20900201000000Z');
  // Self-signed, so no trusted CA vouches for it.
  signed(dir, 'unknown-ca', () => openssl(dir, ['req', '-x509', ...keyArgs, '-keyout', 'unknown-ca.key',
    '-out', 'unknown-ca.pem', '-days', '30', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1', ...serverExtensions]));

  const pair = (name) => ({ key: readFileSync(join(dir, `${name}.key`)), cert: readFileSync(join(dir, `${name}.pem`)) });
  return {
    caFile: join(dir, 'ca.pem'),
    weakCaFile: join(dir, 'weak-ca.pem'),
    good: pair('good'),
    expired: pair('expired'),
    notYetValid: pair('not-yet-valid'),
    wrongName: pair('wrong-name'),
    unknownCa: pair('unknown-ca'),
    rsa2048: pair('rsa2048'),
    rsa1024: pair('rsa1024'),
    sha1Signed: pair('sha1-signed'),
    fromWeakCa: pair('from-weak-ca'),
    issue: (name, altNames) => {
      issue(dir, name, name, altNames);
      return pair(name);
    },
    cleanup: () => rmSync(dir, { recursive: true, force: true }),
  };
}
