'use strict';

// The package as a consumer gets it: `npm pack` of this tree, which holds
// no binary, and the platform package of this machine, made as
// `npm run pack:packages` makes it but around the add-on built here; then
// installs of the two into empty projects with npm and pnpm, offline and
// with no compiler on the PATH. Each project must load the package with
// require and import, and round-trip a compressed term, under Node.js, Bun
// and Deno. arethetypeswrong and publint check the tarball. The nine
// tarballs through a real registry, with every package manager, are
// `npm run test:platforms`'s.
const { before, after, test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const npmCli = process.env.npm_execpath ?? path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm', 'bin', 'npm-cli.js');
const pkg = require('../package.json');
const { targets, packageName } = require('../scripts/targets.js');
const { checkMainManifest, platformManifest } = require('../scripts/pack-packages.js');
const { linuxLibc, platformPackage } = require('../lib/load-addon.js');

const hostPackage = platformPackage(os.platform(), os.arch(), os.platform() === 'linux' ? linuxLibc() : undefined);

// The script behind a dev dependency's command.
function binOf(name, command) {
  const dir = path.join(root, 'node_modules', name);
  const { bin } = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  return path.join(dir, typeof bin === 'string' ? bin : bin[command]);
}

function optionalBinary(request) {
  try {
    return require.resolve(request);
  } catch {
    return undefined;
  }
}

const runtimes = [
  ['node', process.execPath, []],
  ['bun', optionalBinary('@oven/bun-linux-x64/bin/bun'), []],
  // The permissions docs/platforms.md gives.
  ['deno', optionalBinary('@deno/linux-x64-glibc/deno'), ['run', '--allow-ffi', '--allow-read', '--cached-only']],
];

// What a consumer's code does: both module systems, a compressed term.
const CONSUMER = {
  'main.cjs': `
    const etf = require('etf-napi');
    const value = { user: 'ada', roles: ['admin'], big: 2n ** 80n, text: 'x'.repeat(300) };
    const bytes = etf.encode(value, { compress: true });
    const back = etf.decode(bytes);
    if (bytes[1] !== 80 || back.big !== value.big || back.text !== value.text) throw new Error('round trip');
    console.log(Object.keys(etf).join());
  `,
  'main.mjs': `
    import etf, { decode, encode } from 'etf-napi';
    const bytes = encode({ text: 'y'.repeat(300) }, { compress: true });
    if (bytes[1] !== 80 || decode(bytes).text !== 'y'.repeat(300)) throw new Error('round trip');
    console.log(Object.keys(etf).join(), etf.decode === decode);
  `,
};

let scratch;
let tarball;
let platformTarball;
let packedFiles;
let platformFiles;
let bareBin;

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', timeout: 120_000, ...options });
  if (result.status !== 0) {
    assert.fail(`${path.basename(command)} ${args.join(' ')} exited ${result.status}\n${result.stdout}\n${result.stderr}`);
  }
  return result.stdout;
}

// A PATH holding node and sh alone: no compiler, make or Python.
function makeBareBin() {
  const dir = path.join(scratch, 'bare-bin');
  fs.mkdirSync(dir);
  fs.symlinkSync(process.execPath, path.join(dir, 'node'));
  fs.symlinkSync('/bin/sh', path.join(dir, 'sh'));
  return dir;
}

function consumerEnv() {
  return {
    HOME: scratch,
    PATH: bareBin,
    npm_config_cache: path.join(os.homedir(), '.npm'),
    DENO_DIR: path.join(scratch, 'deno'),
    DENO_NO_UPDATE_CHECK: '1',
    NO_COLOR: '1',
  };
}

function newProject(name, manifest = {}) {
  const dir = path.join(scratch, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name, private: true, ...manifest }));
  for (const [file, source] of Object.entries(CONSUMER)) fs.writeFileSync(path.join(dir, file), source);
  return dir;
}

// The platform package of this machine around the add-on built here, as
// scripts/pack-packages.js writes it.
function packHostPackage(out) {
  const target = targets.find((t) => packageName(t) === hostPackage);
  const dir = path.join(scratch, 'platform-package');
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify(platformManifest(target, pkg.version)));
  for (const file of ['README.md']) fs.copyFileSync(path.join(root, 'platform-package', file), path.join(dir, file));
  fs.copyFileSync(path.join(root, 'LICENSE'), path.join(dir, 'LICENSE'));
  fs.copyFileSync(path.join(root, 'src', 'build', 'Release', 'etf_napi.node'), path.join(dir, 'etf_napi.node'));
  return JSON.parse(run(process.execPath, [npmCli, 'pack', '--json', '--pack-destination', out], { cwd: dir }))[0];
}

before(() => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-package-'));
  const out = path.join(scratch, 'out');
  fs.mkdirSync(out);
  const [packed] = JSON.parse(run(process.execPath, [npmCli, 'pack', '--json', '--ignore-scripts', '--pack-destination', out],
    { cwd: root }));
  tarball = path.join(out, packed.filename);
  packedFiles = packed.files.map((file) => file.path).sort();
  const platform = packHostPackage(out);
  platformTarball = path.join(out, platform.filename);
  platformFiles = platform.files.map((file) => file.path).sort();
  bareBin = makeBareBin();
});

after(() => {
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

test('the tarball holds what a consumer and a source build need, and no binary', () => {
  for (const file of ['LICENSE', 'README.md', 'package.json', 'index.js', 'index.mjs', 'index.d.ts', 'index.d.mts',
    'lib/binding.js', 'lib/build-addon.js', 'src/binding.gyp', 'src/napi/zlib_functions.cc',
    // The reference the README links to.
    'docs/api.md', 'docs/errors.md']) {
    assert.ok(packedFiles.includes(file), `${file} is packed`);
  }
  // No binary, no binding.gyp at the top (which pnpm, Yarn and Bun take for
  // a build to run), nothing a consumer does not need: no tests,
  // benchmarks, examples, scripts, CI or build output.
  assert.deepEqual(packedFiles.filter((file) => file.endsWith('.node') || file === 'binding.gyp'), []);
  const devOnly = /^(test|bench|examples|scripts|\.ci|build|src\/build|prebuilds|node_modules|platform-package)\//;
  assert.deepEqual(packedFiles.filter((file) => devOnly.test(file)), []);
});

test('the manifest runs nothing at install and names every platform package at its own version', () => {
  assert.deepEqual(checkMainManifest(pkg), []);
  assert.deepEqual(Object.keys(pkg.optionalDependencies).sort(), targets.map(packageName).sort());
  // Yarn gives a package whose scripts mention node-gyp a dependency on
  // node-gyp, fetched from the registry at every install.
  assert.deepEqual(Object.entries(pkg.scripts).filter(([, script]) => /\b(node-gyp|prebuild-install)\b/.test(script)), []);
  assert.equal(pkg.dependencies, undefined);
});

test('the platform package holds its binary and says which systems install it', () => {
  assert.deepEqual(platformFiles, ['LICENSE', 'README.md', 'etf_napi.node', 'package.json']);
  const target = targets.find((t) => packageName(t) === hostPackage);
  const manifest = platformManifest(target, pkg.version);
  assert.equal(manifest.name, hostPackage);
  assert.equal(manifest.version, pkg.version);
  assert.deepEqual([manifest.os, manifest.cpu, manifest.libc], [[os.platform()], [os.arch()], [linuxLibc()]]);
  assert.equal(manifest.main, 'etf_napi.node');
  const darwin = platformManifest(targets.find((t) => t.name === 'darwin-arm64'), pkg.version);
  assert.deepEqual([darwin.os, darwin.cpu, 'libc' in darwin], [['darwin'], ['arm64'], false]);
});

test('arethetypeswrong finds no problem in any resolution mode', () => {
  const attw = binOf('@arethetypeswrong/cli', 'attw');
  const report = JSON.parse(run(process.execPath, [attw, '--format', 'json', tarball]));
  assert.deepEqual(report.problems, {});
  const entrypoints = Object.keys(report.analysis.entrypoints);
  assert.deepEqual(entrypoints.sort(), Object.keys(pkg.exports).sort());
});

test('publint --strict reports nothing', () => {
  const publint = binOf('publint', 'publint');
  const output = run(process.execPath, [publint, '--strict', tarball]);
  assert.match(output, /All good!/);
});

// [name, how the project is installed]
const installs = [
  ['npm', (dir) => {
    run(process.execPath, [npmCli, 'install', '--offline', '--no-audit', '--no-fund', tarball, platformTarball],
      { cwd: dir, env: consumerEnv() });
  }],
  ['pnpm', (dir) => {
    const pnpm = binOf('pnpm', 'pnpm');
    run(process.execPath, [pnpm, 'add', '--offline', '--store-dir', path.join(scratch, 'pnpm-store'), tarball, platformTarball],
      { cwd: dir, env: consumerEnv() });
  }],
];

for (const [name, install, manifest] of installs) {
  test(`installed by ${name}, with no compiler on the PATH, it loads and round-trips`, async (t) => {
    const dir = newProject(name, manifest);
    install(dir);
    for (const [runtime, binary, args] of runtimes) {
      for (const file of Object.keys(CONSUMER)) {
        await t.test(`${runtime} ${file}`, { skip: binary ? false : `no ${runtime} binary here` }, () => {
          const output = run(binary, [...args, file], { cwd: dir, env: consumerEnv() });
          assert.match(output, /^decode,unpack,encode,pack( true)?$/m);
        });
      }
    }
  });
}
