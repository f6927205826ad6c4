// Writes an OCI image layout (image format 1.1) for fetchbench: one image per
// architecture, each of one layer with the program as its entrypoint, behind
// one image index, which index.json names fetchbench:VERSION; and Docker's
// manifest.json beside it, one entry per image as docker save writes it, for
// the loaders that read that (docker-archive:). Every blob is
// named by its SHA-256 and every JSON document is written in one fixed form,
// so the same layers give the same bytes; the times are SOURCE_DATE_EPOCH's.
// Usage: node scripts/release/oci-layout.mjs FOLDER VERSION USER ARCH=LAYER.tar...
//   ARCH: a Debian architecture (amd64, arm64); LAYER.tar.gz, its compressed
//   form, lies beside LAYER.tar.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [folder, version, user, ...layers] = process.argv.slice(2);
if (layers.length === 0) {
  console.error('usage: node scripts/release/oci-layout.mjs FOLDER VERSION USER ARCH=LAYER.tar...');
  process.exit(2);
}
const epoch = Number(process.env.SOURCE_DATE_EPOCH);
if (!Number.isInteger(epoch)) {
  console.error('oci-layout: SOURCE_DATE_EPOCH must be set to the commit time');
  process.exit(2);
}
const created = new Date(epoch * 1000).toISOString().replace(/\.\d{3}Z$/, 'Z');

// Debian's architecture names and OCI's platforms.
const platforms = {
  amd64: { architecture: 'amd64', os: 'linux' },
  arm64: { architecture: 'arm64', os: 'linux', variant: 'v8' },
};

const blobs = join(folder, 'blobs', 'sha256');
mkdirSync(blobs, { recursive: true });
const sha256 = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;

// Stores BYTES as a blob and returns its descriptor.
function blob(mediaType, bytes, extra = {}) {
  const digest = sha256(bytes);
  writeFileSync(join(blobs, digest.slice('sha256:'.length)), bytes);
  return { mediaType, digest, size: bytes.length, ...extra };
}
const json = (value) => Buffer.from(`${JSON.stringify(value)}\n`);

// Docker's manifest.json: each image's config and layers by their paths, and
// its tags. A loader that reads it tags every image it lists, with no regard
// to the platform, so each image is tagged with its architecture too, and
// only the first (amd64, the common case) with the plain version.
const dockerImages = [];
const blobPath = (descriptor) => `blobs/sha256/${descriptor.digest.slice('sha256:'.length)}`;

const manifests = layers.map((argument) => {
  const [arch, tarPath] = argument.split(/=(.*)/s);
  const platform = platforms[arch];
  if (!platform) {
    throw new Error(`unknown architecture ${arch}`);
  }
  const compressed = readFileSync(`${tarPath}.gz`);
  const layer = blob('application/vnd.oci.image.layer.v1.tar+gzip', compressed);
  const config = blob(
    'application/vnd.oci.image.config.v1+json',
    json({
      created,
      ...platform,
      config: {
        User: `${user}:${user}`,
        Entrypoint: ['/usr/bin/fetchbench'],
        Env: ['PATH=/usr/bin'],
        WorkingDir: '/',
        Labels: { 'org.opencontainers.image.title': 'fetchbench', 'org.opencontainers.image.version': version },
      },
      rootfs: { type: 'layers', diff_ids: [sha256(readFileSync(tarPath))] },
      history: [{ created, created_by: 'scripts/release/build-oci-image.sh' }],
    }),
  );
  const tags = [`fetchbench:${version}-${arch}`];
  if (dockerImages.length === 0) {
    tags.unshift(`fetchbench:${version}`);
  }
  dockerImages.push({ Config: blobPath(config), RepoTags: tags, Layers: [blobPath(layer)] });
  return blob(
    'application/vnd.oci.image.manifest.v1+json',
    json({ schemaVersion: 2, mediaType: 'application/vnd.oci.image.manifest.v1+json', config, layers: [layer] }),
    { platform },
  );
});

const imageIndex = blob(
  'application/vnd.oci.image.index.v1+json',
  json({ schemaVersion: 2, mediaType: 'application/vnd.oci.image.index.v1+json', manifests }),
  // The name docker load (containerd's annotation) and podman load (OCI's)
  // give the image.
  {
    annotations: {
      'io.containerd.image.name': `docker.io/library/fetchbench:${version}`,
      'org.opencontainers.image.ref.name': `docker.io/library/fetchbench:${version}`,
    },
  },
);
writeFileSync(
  join(folder, 'index.json'),
  json({ schemaVersion: 2, mediaType: 'application/vnd.oci.image.index.v1+json', manifests: [imageIndex] }),
);
writeFileSync(join(folder, 'oci-layout'), json({ imageLayoutVersion: '1.0.0' }));
writeFileSync(join(folder, 'manifest.json'), json(dockerImages));
