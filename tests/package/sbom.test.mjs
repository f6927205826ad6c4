// The SPDX 2.3 documents beside the archives in dist/ (FETCHBENCH_DIST
// overrides it): the fields SPDX 2.3 requires, each package named
// once and tied to fetchbench, and the checksum of the archive beside it.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

const dist = process.env.FETCHBENCH_DIST ?? 'dist';
const documents = readdirSync(dist).filter((name) => name.endsWith('.spdx.json'));
const bundled = ['libidn2', 'nghttp2', 'openssl', 'zlib'];

test('every archive in dist/ has an SBOM', () => {
  const archives = readdirSync(dist).filter((name) => /\.(deb|zip|tar|tar\.gz)$/.test(name));
  assert.ok(archives.length > 0);
  assert.deepEqual(documents.sort(), archives.map((name) => `${name}.spdx.json`).sort());
});

for (const file of documents) {
  test(file, () => {
    const archive = file.replace(/\.spdx\.json$/, '');
    const doc = JSON.parse(readFileSync(join(dist, file), 'utf8'));

    assert.equal(doc.spdxVersion, 'SPDX-2.3');
    assert.equal(doc.dataLicense, 'CC0-1.0');
    assert.equal(doc.SPDXID, 'SPDXRef-DOCUMENT');
    assert.equal(doc.name, archive);
    assert.match(doc.documentNamespace, /^https:\/\/[^#\s]+$/);
    assert.match(doc.creationInfo.created, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.ok(doc.creationInfo.creators.length > 0);
    for (const creator of doc.creationInfo.creators) {
      assert.match(creator, /^(Person|Organization|Tool): \S/);
    }

    const ids = new Set();
    for (const p of doc.packages) {
      assert.match(p.SPDXID, /^SPDXRef-[A-Za-z0-9.-]+$/);
      assert.ok(!ids.has(p.SPDXID), `${p.SPDXID} twice`);
      ids.add(p.SPDXID);
      for (const field of ['name', 'versionInfo', 'downloadLocation', 'licenseConcluded', 'licenseDeclared', 'copyrightText']) {
        assert.equal(typeof p[field], 'string', `${p.SPDXID}.${field}`);
        assert.notEqual(p[field], '', `${p.SPDXID}.${field}`);
      }
      assert.equal(p.filesAnalyzed, false, `${p.SPDXID}: no file list, so no verification code`);
    }

    const [fetchbench, ...others] = doc.packages;
    assert.equal(fetchbench.name, 'fetchbench');
    assert.equal(fetchbench.licenseDeclared, 'MIT');
    const sha256 = createHash('sha256').update(readFileSync(join(dist, archive))).digest('hex');
    assert.deepEqual(fetchbench.checksums, [{ algorithm: 'SHA256', checksumValue: sha256 }]);

    const relationships = doc.relationships.map((r) => `${r.spdxElementId} ${r.relationshipType} ${r.relatedSpdxElement}`);
    assert.ok(relationships.includes(`SPDXRef-DOCUMENT DESCRIBES ${fetchbench.SPDXID}`));
    for (const p of others) {
      const link = archive.endsWith('.deb') ? 'DEPENDS_ON' : 'CONTAINS';
      assert.ok(relationships.includes(`${fetchbench.SPDXID} ${link} ${p.SPDXID}`), `${p.name} is not tied to fetchbench`);
    }
    for (const r of doc.relationships) {
      assert.ok(r.spdxElementId === 'SPDXRef-DOCUMENT' || ids.has(r.spdxElementId));
      assert.ok(ids.has(r.relatedSpdxElement));
    }

    const names = others.map((p) => p.name);
    if (archive.endsWith('-oci.tar')) {
      // The files of Debian's packages, for each image.
      for (const arch of ['amd64', 'arm64']) {
        for (const name of ['libc6', 'libgcc-s1']) {
          const p = others.find((q) => q.name === name && q.externalRefs[0].referenceLocator.endsWith(`?arch=${arch}`));
          assert.ok(p, `${name} for ${arch} is not named`);
          assert.match(p.externalRefs[0].referenceLocator, new RegExp(`^pkg:deb/debian/${name}@[^?]+\\?arch=${arch}$`));
        }
      }
      assert.ok(names.includes('ca-certificates'), names.join(' '));
    }
    if (archive.endsWith('.deb')) {
      // The system's libraries, as dependencies.
      assert.ok(names.includes('libc6'), names.join(' '));
    } else {
      for (const library of bundled) {
        const p = others.find((q) => q.name === library);
        assert.ok(p, `${library} is not named`);
        assert.match(p.externalRefs[0].referenceLocator, new RegExp(`^pkg:deb/debian/${library}@[^?]+\\?arch=source$`));
      }
    }
  });
}
