'use strict';

// The package as a consumer gets it: `npm pack` of a copy of this tree (its
// prepack builds the prebuilds), then installs into empty projects with
// npm --ignore-scripts and with pnpm's defaults (which run no build scripts),
// offline and with no compiler on the PATH. Each project must load the
// package with require and import, and round-trip a compressed term, under
// Node.js, Bun and Deno. arethetypeswrong and publint check the tarball.
const { before, after, test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const npmCli = process.env.npm_execpath ?? path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm', 'bin', 'npm-cli.js');
const pkg = require('../package.json');

// Not copied into the tree that is packed: what npm, the build and the
// benchmarks make, and git's own files.
const NOT_COPIED = new Set(['node_modules', 'build', 'prebuilds', '.git', path.join('bench', 'results')]);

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
  ['deno', optionalBinary('@deno/linux-x64-glibc/deno'), ['run', '--allow-all', '--cached-only']],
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
let dependencyTarball;
let packedFiles;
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

before(() => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-package-'));
  const tree = path.join(scratch, 'tree');
  fs.cpSync(root, tree, {
    recursive: true,
    filter: (from) => !NOT_COPIED.has(path.relative(root, from)),
  });
  fs.symlinkSync(path.join(root, 'node_modules'), path.join(tree, 'node_modules'));
  const out = path.join(scratch, 'out');
  fs.mkdirSync(out);
  // Only the Linux glibc prebuilds, which need no toolchain beyond the
  // compilers npm test already needs (and Debian's aarch64 one where it is
  // installed): the other targets are packed and checked by
  // `npm run test:platforms`.
  const [packed] = JSON.parse(run(process.execPath, [npmCli, 'pack', '--json', '--pack-destination', out], {
    cwd: tree,
    env: { ...process.env, ETF_NAPI_PREBUILDS: 'linux-x64-glibc,linux-arm64-glibc' },
  }));
  tarball = path.join(out, packed.filename);
  packedFiles = packed.files.map((file) => file.path).sort();
  // The one dependency, as a tarball, so that no install needs the registry.
  const dependency = path.join(root, 'node_modules', 'node-gyp-build');
  const [dep] = JSON.parse(run(process.execPath, [npmCli, 'pack', '--json', '--pack-destination', out, dependency]));
  dependencyTarball = path.join(out, dep.filename);
  bareBin = makeBareBin();
});

after(() => {
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

test('the tarball holds what a consumer needs and nothing else', () => {
  const host = `prebuilds/${os.platform()}-${os.arch()}/etf-napi.glibc.node`;
  assert.ok(packedFiles.includes(host), `${host} is packed`);
  for (const file of ['LICENSE', 'README.md', 'package.json', 'binding.gyp', 'index.js', 'index.mjs',
    'index.d.ts', 'index.d.mts', 'lib/binding.js', 'src/napi/zlib_functions.cc']) {
    assert.ok(packedFiles.includes(file), `${file} is packed`);
  }
  // Nothing a consumer does not need: no tests, benchmarks, examples,
  // scripts, CI or build output.
  const devOnly = /^(test|bench|examples|scripts|\.ci|build|node_modules)\//;
  assert.deepEqual(packedFiles.filter((file) => devOnly.test(file)), []);
  const prebuilds = packedFiles.filter((file) => file.startsWith('prebuilds/'));
  assert.deepEqual(prebuilds.filter((file) => !/^prebuilds\/[a-z0-9]+-[a-z0-9]+\/etf-napi\.glibc\.node$/.test(file)), []);
  // The scratch copy is left as it was: prepack's prebuilds go at postpack.
  assert.equal(fs.existsSync(path.join(scratch, 'tree', 'prebuilds')), false);
});

test('a linux-arm64 prebuild is packed when the cross compiler is installed', (t) => {
  if (spawnSync('sh', ['-c', 'command -v aarch64-linux-gnu-g++']).status !== 0) {
    t.skip('no aarch64-linux-gnu-g++ here');
    return;
  }
  assert.ok(packedFiles.includes('prebuilds/linux-arm64/etf-napi.glibc.node'));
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
  ['npm-ignore-scripts', (dir) => {
    run(process.execPath, [npmCli, 'install', '--ignore-scripts', '--offline', '--no-audit', '--no-fund',
      tarball, dependencyTarball], { cwd: dir, env: consumerEnv() });
  }],
  ['pnpm-defaults', (dir) => {
    const pnpm = binOf('pnpm', 'pnpm');
    run(process.execPath, [pnpm, 'add', '--offline', '--store-dir', path.join(scratch, 'pnpm-store'), tarball],
      { cwd: dir, env: consumerEnv() });
    assert.equal(fs.existsSync(path.join(dir, 'node_modules', 'etf-napi', 'build')), false, 'nothing was built');
  }, { pnpm: { overrides: { 'node-gyp-build': `file:${dependencyTarball}` } } }],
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
