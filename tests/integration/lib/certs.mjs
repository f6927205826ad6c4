// Test certificates, made fresh for each suite with the openssl command line
// tool in a temporary folder: one CA that the binary trusts through
// SSL_CERT_FILE, and server certificates that pass or fail verification.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function openssl(dir, args) {
  execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'], timeout: 30_000 });
}

const keyArgs = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
const serverExtensions = [
  '-addext', 'basicConstraints=critical,CA:FALSE',
  '-addext', 'keyUsage=critical,digitalSignature',
  '-addext', 'extendedKeyUsage=serverAuth',
];

// Signs a certificate for `names` (DNS names and IP addresses) with the CA.
function issue(dir, name, commonName, altNames) {
  openssl(dir, ['req', '-x509', '-CA', 'ca.pem', '-CAkey', 'ca.key', ...keyArgs,
    '-keyout', `${name}.key`, '-out', `${name}.pem`, '-days', '30', '-subj', `/CN=${commonName}`,
    '-addext', `subjectAltName=${altNames}`, ...serverExtensions]);
}

// A certificate from the same CA whose validity ended years ago. `openssl req`
// cannot back-date, so this one goes through `openssl ca`.
function issueExpired(dir, name) {
  writeFileSync(join(dir, 'index.txt'), '');
  writeFileSync(join(dir, 'serial'), '1000\n');
  writeFileSync(join(dir, 'ca.cnf'), [
    '[ca]', 'default_ca = test_ca',
    '[test_ca]', `database = ${join(dir, 'index.txt')}`, `new_certs_dir = ${dir}`,
    `serial = ${join(dir, 'serial')}`, 'default_md = sha256', 'policy = any_subject',
    'copy_extensions = copy', 'unique_subject = no',
    '[any_subject]', 'commonName = supplied', '',
  ].join('\n'));
  openssl(dir, ['req', ...keyArgs, '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1', ...serverExtensions]);
  openssl(dir, ['ca', '-batch', '-notext', '-config', 'ca.cnf', '-cert', 'ca.pem', '-keyfile', 'ca.key',
    '-in', `${name}.csr`, '-out', `${name}.pem`, '-startdate', '20200101000000Z', '-enddate', '20200201000000Z']);
}

// Returns { caFile, good, expired, wrongName, unknownCa, issue, cleanup };
// each certificate entry is { key, cert } ready for tls.createServer, and
// issue(name, altNames) gives one more from the same CA for `altNames`
// (e.g. 'DNS:example.test,IP:127.0.0.1').
export function makeCertificates() {
  const dir = mkdtempSync(join(tmpdir(), 'fetchbench-certs-'));
  openssl(dir, ['req', '-x509', ...keyArgs, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '30',
    '-subj', '/CN=fetchbench test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  issue(dir, 'good', 'localhost', 'DNS:localhost,IP:127.0.0.1');
  issue(dir, 'wrong-name', 'wrong.example', 'DNS:wrong.example');
  issueExpired(dir, 'expired');
  // Self-signed, so no trusted CA vouches for it.
  openssl(dir, ['req', '-x509', ...keyArgs, '-keyout', 'unknown-ca.key', '-out', 'unknown-ca.pem', '-days', '30',
    '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1', ...serverExtensions]);

  const pair = (name) => ({ key: readFileSync(join(dir, `${name}.key`)), cert: readFileSync(join(dir, `${name}.pem`)) });
  return {
    caFile: join(dir, 'ca.pem'),
    good: pair('good'),
    expired: pair('expired'),
    wrongName: pair('wrong-name'),
    unknownCa: pair('unknown-ca'),
    issue: (name, altNames) => {
      issue(dir, name, name, altNames);
      return pair(name);
    },
    cleanup: () => rmSync(dir, { recursive: true, force: true }),
  };
}
