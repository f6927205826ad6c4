// Writes the SPDX 2.3 JSON document of one release archive to standard output:
// fetchbench (the archive, with its checksum) and what it holds or needs. The
// document's time is SOURCE_DATE_EPOCH and its namespace is derived from the
// archive's name and checksum, so the same archive gives the same bytes.
// Usage: node scripts/release/sbom.mjs ARCHIVE VERSION [--libraries TSV]... [--runtime KEY]... [--depends DEPENDS]
//                               [--debian-packages LIST] [--build-note TEXT]
//   --depends: a Debian Depends field; its packages are named as dependencies,
//   not as contents (the .deb links the system's libraries).
//   --debian-packages: Debian binary packages whose files the archive holds
//   (the container image), "package version architecture file" a line, file
//   being the .deb (whose Source field names the source package).
//   --build-note: why the build is no release (the document's comment).
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { describe, readComponents, snapshotUrl, unlockedBuild } from './third-party.mjs';

const [archive, version, ...rest] = process.argv.slice(2);
if (!version) {
  console.error('usage: node scripts/release/sbom.mjs ARCHIVE VERSION [--libraries TSV]... [--runtime KEY]... [--depends DEPENDS] [--debian-packages LIST] [--build-note TEXT]');
  process.exit(2);
}
// The value of option NAME, taken out of `rest`, or ''.
function takeOption(name) {
  const at = rest.indexOf(name);
  if (at < 0) {
    return '';
  }
  const [, value = ''] = rest.splice(at, 2);
  return value;
}
const depends = takeOption('--depends');
const debianPackagesList = takeOption('--debian-packages');
const buildNote = takeOption('--build-note');
const components = readComponents(rest);

const epoch = Number(process.env.SOURCE_DATE_EPOCH);
if (!Number.isInteger(epoch)) {
  console.error('sbom: SOURCE_DATE_EPOCH must be set to the commit time');
  process.exit(2);
}
const created = new Date(epoch * 1000).toISOString().replace(/\.\d{3}Z$/, 'Z');
const archiveName = basename(archive);
const sha256 = createHash('sha256').update(readFileSync(archive)).digest('hex');

// SPDX identifiers allow letters, digits, '.' and '-'.
const spdxId = (name) => `SPDXRef-Package-${name.replace(/[^A-Za-z0-9.-]/g, '-')}`;
const debianPurl = (name, packageVersion, arch) =>
  `pkg:deb/debian/${name}@${encodeURIComponent(packageVersion)}?arch=${arch}`;

const fetchbench = {
  SPDXID: spdxId('fetchbench'),
  name: 'fetchbench',
  versionInfo: version,
  packageFileName: archiveName,
  supplier: 'Organization: the fetchbench developers',
  downloadLocation: 'NOASSERTION',
  filesAnalyzed: false,
  checksums: [{ algorithm: 'SHA256', checksumValue: sha256 }],
  licenseConcluded: 'MIT',
  licenseDeclared: 'MIT',
  copyrightText: 'Copyright (c) 2026 the fetchbench developers',
  primaryPackagePurpose: 'APPLICATION',
};

const contained = components.map((component) => ({
  SPDXID: spdxId(component.key),
  name: component.key,
  versionInfo: component.built,
  supplier: 'Organization: Debian',
  downloadLocation: snapshotUrl(component),
  homepage: component.homepage,
  sourceInfo: [
    `Built from the Debian source package ${component.sourcePackage} ${component.sourceVersion}; linked statically: ${component.name}.`,
    component.bootstrappedWith &&
      `Its build system was generated with the Debian source package ${component.bootstrappedWith}, whose gnulib code it holds.`,
    unlockedBuild(component),
  ]
    .filter(Boolean)
    .join(' '),
  filesAnalyzed: false,
  licenseConcluded: component.license,
  licenseDeclared: component.license,
  copyrightText: 'NOASSERTION',
  externalRefs: [
    {
      referenceCategory: 'PACKAGE-MANAGER',
      referenceType: 'purl',
      referenceLocator: debianPurl(component.sourcePackage, component.sourceVersion, 'source'),
    },
  ],
  primaryPackagePurpose: 'LIBRARY',
}));

// The source package and version of the .deb DEB (binary package NAME at
// VERSION), from its Source field: "name" or "name (version)", or none when
// both are the binary package's.
function debianSource(deb, name, version) {
  const field = execFileSync('dpkg-deb', ['-f', deb, 'Source'], { encoding: 'utf8' }).trim();
  const [, sourcePackage = name, sourceVersion = version] = field.match(/^(\S+)(?:\s+\((\S+)\))?$/) ?? [];
  return { sourcePackage, sourceVersion };
}

// The Debian binary packages whose files are inside, each once per
// architecture.
const debianPackages = [
  ...new Set(
    (debianPackagesList ? readFileSync(debianPackagesList, 'utf8') : '').split('\n').filter((line) => line.trim()),
  ),
].map((line) => {
  const [name, packageVersion, arch, deb] = line.trim().split(/\s+/);
  const entry = describe(name);
  const source = debianSource(deb, name, packageVersion);
  return {
    SPDXID: spdxId(`${name}-${arch}`),
    name,
    versionInfo: packageVersion,
    supplier: 'Organization: Debian',
    downloadLocation: `https://snapshot.debian.org/binary/${name}/`,
    homepage: entry.homepage,
    sourceInfo:
      `The Debian binary package ${name} ${packageVersion} (${arch}), files unpacked from it: ${entry.name}. ` +
      `Built from the Debian source package ${source.sourcePackage} ${source.sourceVersion}, which Debian publishes at ${snapshotUrl(source)}.`,
    filesAnalyzed: false,
    licenseConcluded: entry.license,
    licenseDeclared: entry.license,
    copyrightText: 'NOASSERTION',
    externalRefs: [
      { referenceCategory: 'PACKAGE-MANAGER', referenceType: 'purl', referenceLocator: debianPurl(name, packageVersion, arch) },
    ],
  };
});

// "libc6 (>= 2.34), libssl3 (>= 3.0.0) | libssl3t64" names each package with
// the least version it needs.
const dependencies = depends
  .split(',')
  .map((alternatives) => alternatives.trim())
  .filter(Boolean)
  .map((alternatives) => {
    const [, name, least] = alternatives.split('|')[0].trim().match(/^([^\s(]+)\s*(?:\(\s*>=\s*([^)\s]+)\s*\))?/);
    return {
      SPDXID: spdxId(name),
      name,
      versionInfo: least ? `>= ${least}` : 'NOASSERTION',
      supplier: 'Organization: Debian',
      downloadLocation: 'NOASSERTION',
      sourceInfo: `Debian dependency of the package: ${alternatives}`,
      filesAnalyzed: false,
      licenseConcluded: 'NOASSERTION',
      licenseDeclared: 'NOASSERTION',
      copyrightText: 'NOASSERTION',
      externalRefs: [
        { referenceCategory: 'PACKAGE-MANAGER', referenceType: 'purl', referenceLocator: `pkg:deb/debian/${name}?arch=amd64` },
      ],
    };
  });

const relationship = (element, type, related) => ({
  spdxElementId: element,
  relationshipType: type,
  relatedSpdxElement: related,
});

const document = {
  spdxVersion: 'SPDX-2.3',
  dataLicense: 'CC0-1.0',
  SPDXID: 'SPDXRef-DOCUMENT',
  name: archiveName,
  documentNamespace: `https://spdx.org/spdxdocs/${archiveName}-${sha256}`,
  creationInfo: {
    created,
    creators: ['Organization: the fetchbench developers', 'Tool: fetchbench-scripts-sbom.mjs'],
    ...(buildNote && { comment: buildNote }),
  },
  packages: [fetchbench, ...contained, ...debianPackages, ...dependencies],
  relationships: [
    relationship('SPDXRef-DOCUMENT', 'DESCRIBES', fetchbench.SPDXID),
    ...[...contained, ...debianPackages].map((p) => relationship(fetchbench.SPDXID, 'CONTAINS', p.SPDXID)),
    ...dependencies.map((p) => relationship(fetchbench.SPDXID, 'DEPENDS_ON', p.SPDXID)),
  ],
};
process.stdout.write(`${JSON.stringify(document, null, 2)}\n`);
