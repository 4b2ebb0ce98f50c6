'use strict';

// npm run pack:packages -- <folder>: writes the tarballs to publish into the
// folder: one package per platform (@etf-napi/linux-x64-gnu and the others
// of scripts/targets.js), each holding its one binary, and etf-napi itself,
// which holds none and names them all in its optionalDependencies at its own
// version. A platform whose toolchain is not installed is skipped, saying
// so. The platform packages are made from platform-package/: its
// package.json with the name, version, description, os, cpu and libc filled
// in, its README.md, and the LICENSE.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { targets, packageName } = require('./targets.js');
const { buildBinaries } = require('./build-binaries.js');
const { ADDON_FILE } = require('../lib/load-addon.js');

const root = path.join(__dirname, '..');
const template = path.join(root, 'platform-package');
const INSTALL_SCRIPTS = ['preinstall', 'install', 'postinstall'];
const SYSTEM = { linux: 'Linux', darwin: 'macOS 11 or later', win32: 'Windows 10 or later' };
const LIBC = { glibc: 'glibc 2.17 or later', musl: 'musl' };

function systemOf(target) {
  const libc = target.libc ? `, ${target.libc === 'glibc' && target.arch === 'x64' ? 'glibc 2.14 or later' : LIBC[target.libc]}` : '';
  return `${SYSTEM[target.platform]} ${target.arch}${libc}`;
}

function npm(args, cwd) {
  const npmCli = process.env.npm_execpath;
  if (!npmCli) throw new Error('run it through npm: npm run pack:packages -- <folder>');
  return execFileSync(process.execPath, [npmCli, ...args], { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
}

function packInto(dir, out) {
  const [packed] = JSON.parse(npm(['pack', '--json', '--ignore-scripts', '--pack-destination', out], dir));
  return { file: path.join(out, packed.filename), files: packed.files.map((f) => f.path) };
}

// What the main package must be for its platform packages to install: each
// of them in optionalDependencies at its own exact version, and no script
// that a package manager would run, warn about or block at install.
function checkMainManifest(manifest) {
  const problems = [];
  for (const target of targets) {
    const wantedVersion = manifest.optionalDependencies?.[packageName(target)];
    if (wantedVersion !== manifest.version) {
      problems.push(`optionalDependencies["${packageName(target)}"] is ${wantedVersion}, not ${manifest.version}`);
    }
  }
  for (const script of INSTALL_SCRIPTS) {
    if (manifest.scripts?.[script]) problems.push(`it has a ${script} script`);
  }
  if (manifest.gypfile !== false) problems.push('gypfile is not false');
  return problems;
}

function platformManifest(target, version) {
  const manifest = JSON.parse(fs.readFileSync(path.join(template, 'package.json'), 'utf8'));
  return {
    ...manifest,
    name: packageName(target),
    version,
    description: `The etf-napi add-on for ${systemOf(target)}`,
    os: [target.platform],
    cpu: [target.arch],
    ...(target.libc ? { libc: [target.libc] } : {}),
  };
}

// Writes the tarballs into `out`; gives { main, platforms: [{ target, name,
// file }], skipped: [{ target, missing }] }.
async function packPackages(out) {
  const main = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const problems = checkMainManifest(main);
  if (problems.length > 0) throw new Error(`pack:packages: package.json: ${problems.join('; ')}`);
  fs.mkdirSync(out, { recursive: true });
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-pack-'));
  try {
    const { built, skipped } = await buildBinaries(path.join(scratch, 'build'));
    const platforms = [];
    for (const { target, file } of built) {
      const name = packageName(target);
      const dir = path.join(scratch, 'packages', target.name);
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, 'package.json'), `${JSON.stringify(platformManifest(target, main.version), null, 2)}\n`);
      const readme = fs.readFileSync(path.join(template, 'README.md'), 'utf8')
        .replaceAll('{{name}}', name).replaceAll('{{version}}', main.version).replaceAll('{{system}}', systemOf(target));
      fs.writeFileSync(path.join(dir, 'README.md'), readme);
      fs.copyFileSync(path.join(root, 'LICENSE'), path.join(dir, 'LICENSE'));
      fs.copyFileSync(file, path.join(dir, ADDON_FILE));
      platforms.push({ target, name, file: packInto(dir, out).file });
    }
    const mainPacked = packInto(root, out);
    const binaries = mainPacked.files.filter((f) => f.endsWith('.node'));
    if (binaries.length > 0) throw new Error(`pack:packages: etf-napi's tarball holds ${binaries.join(', ')}`);
    return { main: mainPacked.file, platforms, skipped };
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

if (require.main === module) {
  const out = process.argv[2];
  if (!out) {
    console.error('usage: npm run pack:packages -- <folder>');
    process.exitCode = 2;
  } else {
    packPackages(path.resolve(out)).then(({ main, platforms, skipped }) => {
      for (const { file } of [...platforms, { file: main }]) console.log(file);
      for (const { target, missing } of skipped) console.error(`skipped ${packageName(target)}: ${missing} is not installed`);
    }, (error) => {
      console.error(error.message);
      process.exitCode = 1;
    });
  }
}

module.exports = { packPackages, checkMainManifest, platformManifest };
