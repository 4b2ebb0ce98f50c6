'use strict';

// npm run test:platforms: writes the nine tarballs as
// `npm run pack:packages` does (every platform package whose toolchain is
// installed: npm run toolchains), then checks each platform package's
// binary as far as this Linux x64 machine allows, from a tree laid out as a
// package manager lays it (etf-napi with node_modules/@etf-napi/<platform>),
// and says per target what was run and what was only inspected:
//
//   linux-x64-gnu     loaded by this Node.js: a round trip, compression too
//   win32-x64         run under wine by node.exe 20 and 22: the round trip
//                     and the test files that need no Erlang and no
//                     multi-GiB children; and inspected
//   linux-arm64-gnu   the same, by Node.js 22 for arm64 under qemu
//   linux-x64-musl    run by Bun's musl build where it starts, else loaded
//                     by musl's dynamic linker (every symbol bound); and
//                     inspected
//   the others        inspected (scripts/binary-headers.js)
//
// Then the registry test (scripts/registry-test.js) installs the tarballs
// from Verdaccio with each package manager, and a project installed without
// optional dependencies builds the add-on from source with the command the
// loader's Error gives. Not part of npm test or CI: it needs the toolchains.
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { targets, packageName } = require('./targets.js');
const { packPackages } = require('./pack-packages.js');
const { registryTest } = require('./registry-test.js');
const { ADDON_FILE } = require('../lib/load-addon.js');
const { tools, toolchainDir, nodeHeaders } = require('./toolchains.js');
const { inspectElf, inspectMachO, inspectPe } = require('./binary-headers.js');
const { makePool, napiFunctions } = require('./cross-build.js');

const root = path.join(__dirname, '..');

// Loads the package from the current folder and round-trips a term with
// everything that depends on the platform: zlib, the property keys, the
// text float reader, big integers.
const ROUND_TRIP = `
  const etf = require('./');
  const value = { user: 'ada', big: 2n ** 80n, list: [1, 2.5, 'x'.repeat(300)], nested: { k: -1 } };
  const bytes = etf.encode(value, { compress: true });
  const back = etf.decode(bytes);
  if (bytes[1] !== 80 || back.big !== value.big || back.list[2] !== value.list[2] || back.nested.k !== -1) {
    throw new Error('round trip changed the value');
  }
  const float = Buffer.alloc(33);
  float.set([131, 99]);
  float.write('0x1.8p1', 2, 'latin1');
  if (etf.decode(float) !== 3) throw new Error('a hexadecimal text float');
  float.fill(0, 2).write('2.5e-3', 2, 'latin1');
  if (etf.decode(float) !== 0.0025) throw new Error('a decimal text float');
  console.log('round trip ok on ' + process.platform + '-' + process.arch + ' ' + process.version);
`;

// Test files not run on the other systems, and why; files that start an
// Erlang node are left out as well.
const NOT_PORTABLE = {
  'package.test.js': 'packs with npm and runs the Linux builds of Bun and Deno',
  'encode-limits.test.js': 'runs children of several GiB',
  'decode-heap.test.js': 'runs children of several GiB',
  'decode-limits.test.js': 'runs children of several GiB',
  'fuzz-smoke.test.js': 'thousands of cases: too slow when emulated',
};
// Portable test files that start child processes of process.execPath.
const STARTS_CHILDREN = Object.fromEntries(['cli.test.js', 'decode-kept-keys.test.js', 'packet.test.js',
  'term-classes.test.js'].map((f) => [f, true]));
const USES_ERLANG = /helpers\/erlang-|escript|\berlc?\b['"]/;

// The tarballs of pack:packages, and an installed tree of them: etf-napi
// unpacked, every platform package unpacked into its node_modules (the
// loader takes the one of the system that runs it), beside links to the
// dev dependencies some tests use.
async function pack(scratch) {
  const out = path.join(scratch, 'tarballs');
  const packed = await packPackages(out);
  const pkg = path.join(scratch, 'package');
  execFileSync('tar', ['-xzf', packed.main, '-C', scratch]);
  const modules = path.join(pkg, 'node_modules');
  fs.mkdirSync(modules);
  for (const name of fs.readdirSync(path.join(root, 'node_modules'))) {
    if (!name.startsWith('.')) fs.symlinkSync(path.join(root, 'node_modules', name), path.join(modules, name));
  }
  const binaries = {};
  for (const { target, name, file } of packed.platforms) {
    const dir = path.join(modules, ...name.split('/'));
    fs.mkdirSync(dir, { recursive: true });
    execFileSync('tar', ['-xzf', file, '-C', dir, '--strip-components=1']);
    binaries[target.name] = path.join(dir, ADDON_FILE);
  }
  return { pkg, binaries, tarballs: [...packed.platforms.map((p) => p.file), packed.main] };
}

// Runs a command with its output into a file (node.exe under wine cannot
// write to a pipe), within `seconds`.
function runToFile(command, args, { cwd, env, seconds, log }) {
  return new Promise((resolve) => {
    const fd = fs.openSync(log, 'w');
    const child = spawn(command, args, { cwd, env, stdio: ['ignore', fd, fd] });
    const timer = setTimeout(() => child.kill('SIGKILL'), seconds * 1000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      fs.closeSync(fd);
      resolve({ code, signal, output: fs.readFileSync(log, 'utf8') });
    });
  });
}

// The test files that run on another system: all but those that need
// Erlang, npm packing or multi-GiB children. They are copied beside the
// package they load with require('..').
function portableTestFiles(pkg) {
  if (!fs.existsSync(path.join(pkg, 'test'))) {
    fs.cpSync(path.join(root, 'test'), path.join(pkg, 'test'), { recursive: true });
  }
  return fs.readdirSync(path.join(pkg, 'test')).filter((f) => f.endsWith('.test.js')).sort()
    .filter((f) => !(f in NOT_PORTABLE) && !USES_ERLANG.test(fs.readFileSync(path.join(pkg, 'test', f), 'utf8')));
}

const pool = makePool(Math.max(2, Math.min(8, Math.floor(os.availableParallelism() / 2))));

// The round trip, then each portable test file in a process of its own,
// by `command` (node under wine or qemu); gives what ran, and problems.
async function runSuite(label, command, prefix, { pkg, scratch, env, inProcess = false, skip = {} }) {
  const log = (name) => path.join(scratch, `${label.replace(/\W+/g, '-')}-${name}.log`);
  const problems = [];
  const trip = await runToFile(command, [...prefix, '-e', ROUND_TRIP], { cwd: pkg, env, seconds: 120, log: log('round-trip') });
  if (trip.code !== 0) problems.push(`${label}: the round trip failed: ${trip.output.trim().split('\n').slice(-3).join(' | ')}`);
  const files = portableTestFiles(pkg).filter((file) => !(file in skip));
  // In process, the file is run as a script, its tests reported as TAP;
  // else by the test runner, which starts a child process for it.
  const mode = inProcess ? ['--test-reporter=tap'] : ['--test'];
  const passed = await Promise.all(files.map((file) => pool(async () => {
    const r = await runToFile(command, [...prefix, ...mode, `test/${file}`], { cwd: pkg, env, seconds: 300, log: log(file) });
    const fail = Number(/^# fail (\d+)/m.exec(r.output)?.[1] ?? 0);
    if (r.code !== 0) problems.push(`${label}: ${file} failed (exit ${r.code ?? r.signal}, ${fail} failing, log ${log(file)})`);
    return Number(/^# pass (\d+)/m.exec(r.output)?.[1] ?? 0);
  })));
  const version = /v\d+\.\d+\.\d+/.exec(trip.output)?.[0] ?? '';
  const run = `${label} ${version}: round trip, ${files.length} test files, ${passed.reduce((a, b) => a + b, 0)} tests passed`;
  return { run, problems };
}

async function underWine(pkg, scratch) {
  const wine = tools.wine();
  if (!wine) return { runs: [], problems: ['wine64 is not installed'] };
  const env = {
    ...process.env,
    WINEPREFIX: path.join(toolchainDir, 'wineprefix'),
    WINEDEBUG: '-all',
    // Wine says it is Windows 7, which node.exe would refuse.
    NODE_SKIP_PLATFORM_CHECK: '1',
  };
  const runs = [];
  const problems = [];
  for (const major of ['20', '22']) {
    const exe = tools.nodeExe('x64', major);
    if (!exe) {
      problems.push(`node.exe ${major} is not installed`);
      continue;
    }
    const result = await runSuite(`node.exe ${major} under wine`, wine, [exe], { pkg, scratch, env });
    runs.push(result.run);
    problems.push(...result.problems);
  }
  runs.push(`not run: ${Object.keys(NOT_PORTABLE).join(', ')} and the Erlang tests`);
  return { runs, problems };
}

// Node.js for arm64 under qemu's user-mode emulation, with the arm64 glibc
// of Debian's cross compiler as its system root.
async function underQemu(pkg, scratch) {
  const qemu = tools.qemuAarch64();
  const node = tools.nodeLinuxArm64();
  const sysroot = '/usr/aarch64-linux-gnu';
  if (!qemu || !node || !fs.existsSync(path.join(sysroot, 'lib', 'libc.so.6'))) {
    return { runs: [], problems: [], notes: ['qemu-user-static, Node.js for arm64 or the arm64 glibc is not installed'] };
  }
  // A child process of this Node.js would need qemu again, which the
  // system does not start by itself here (no binfmt_misc): each file runs
  // in the one process, and files that start children are left out.
  const result = await runSuite('Node.js arm64 under qemu', qemu, ['-L', sysroot, node],
    { pkg, scratch, env: process.env, inProcess: true, skip: STARTS_CHILDREN });
  return { runs: [result.run, `not run: ${Object.keys(STARTS_CHILDREN).join(', ')}, which start child processes`], problems: result.problems, notes: [] };
}

// Bun's musl build needs a libstdc++ built for musl, which Debian does not
// have: where it does not start, the musl binary is loaded by a small
// program of musl's own instead (musl-gcc), which exports every Node-API
// function as a stub, so that the loader binds every symbol the add-on
// needs (RTLD_NOW): musl's libc functions, and Node-API's from the host.
// It cannot run the add-on's init, whose Node-API calls need a runtime.
function underBunMusl(pkg) {
  const bun = tools.bunMusl();
  const loader = tools.muslLoader();
  if (!bun || !loader) return { runs: [], notes: ['Bun for musl or Debian\'s musl loader is not installed'] };
  const r = spawnSync(loader, [bun, '-e', ROUND_TRIP], { cwd: pkg, encoding: 'utf8', timeout: 60000 });
  if (r.status === 0) return { runs: [`Bun (musl): ${r.stdout.trim()}`], notes: [] };
  const why = `${r.stderr || r.stdout || ''}`.trim().split('\n')[0];
  return { runs: [], notes: [`Bun's musl build does not start here (${why})`] };
}

function muslLoad(file, scratch) {
  const muslGcc = tools.muslGcc();
  const headers = nodeHeaders();
  if (!muslGcc || !headers) return { runs: [], problems: [], notes: ['musl-gcc (Debian musl-tools) is not installed'] };
  const source = path.join(scratch, 'musl-host.c');
  const host = path.join(scratch, 'musl-host');
  fs.writeFileSync(source, [
    '#include <dlfcn.h>',
    '#include <stdint.h>',
    '#include <stdio.h>',
    ...napiFunctions(headers).map((name) => `int ${name}(void) { return 9; /* napi_generic_failure */ }`),
    'int main(int argc, char** argv) {',
    '  void* addon = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);',
    '  if (!addon) { printf("%s\\n", dlerror()); return 1; }',
    '  int32_t (*version)(void) = (int32_t (*)(void))dlsym(addon, "node_api_module_get_api_version_v1");',
    '  if (!version || !dlsym(addon, "napi_register_module_v1")) { printf("no module functions\\n"); return 1; }',
    '  printf("loaded by musl\'s dynamic linker, every symbol bound; Node-API %d\\n", (int)version());',
    '  return 0;',
    '}',
    '',
  ].join('\n'));
  execFileSync(muslGcc, ['-rdynamic', '-o', host, source]);
  const r = spawnSync(host, [file], { encoding: 'utf8' });
  if (r.status === 0) return { runs: [r.stdout.trim()], problems: [], notes: [] };
  return { runs: [], problems: [`musl's dynamic linker refused it: ${(r.stdout || r.stderr).trim()}`], notes: [] };
}

function inspect(file, target) {
  if (target.platform === 'linux') return inspectElf(file, target);
  if (target.platform === 'darwin') return inspectMachO(file, target);
  const arch = target.arch;
  const exes = (arch === 'x64' ? ['20', '22'] : ['22']).map((major) => [`${major} (${arch})`, tools.nodeExe(arch, major)]);
  const missing = exes.filter(([, exe]) => !exe).map(([v]) => `node.exe ${v} is not installed`);
  const result = inspectPe(file, target, exes.filter(([, exe]) => exe));
  return { problems: [...result.problems, ...missing], facts: result.facts };
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-platforms-'));
  let failed = false;
  try {
    const { pkg, binaries, tarballs } = await pack(scratch);
    const report = [];
    for (const target of targets) {
      const file = binaries[target.name];
      const entry = { target: target.name, file: `${packageName(target)}/${ADDON_FILE}`, runs: [], loads: [], facts: [], problems: [], notes: [] };
      report.push(entry);
      if (!file) {
        entry.problems.push('no package: its toolchain is missing (npm run toolchains)');
        continue;
      }
      const inspected = inspect(file, target);
      entry.facts.push(...inspected.facts);
      entry.problems.push(...inspected.problems);
      if (target.name === 'linux-x64-gnu') {
        const r = spawnSync(process.execPath, ['-e', ROUND_TRIP], { cwd: pkg, encoding: 'utf8' });
        if (r.status === 0) entry.runs.push(`Node.js ${process.version}: ${r.stdout.trim()}`);
        else entry.problems.push(`the round trip failed: ${r.stderr.trim().split('\n')[0]}`);
      } else if (target.name === 'win32-x64') {
        const wine = await underWine(pkg, scratch);
        entry.runs.push(...wine.runs);
        entry.problems.push(...wine.problems);
      } else if (target.name === 'linux-arm64-gnu') {
        const qemu = await underQemu(pkg, scratch);
        entry.runs.push(...qemu.runs);
        entry.problems.push(...qemu.problems);
        entry.notes.push(...qemu.notes);
      } else if (target.name === 'linux-x64-musl') {
        const bun = underBunMusl(pkg);
        entry.runs.push(...bun.runs);
        entry.notes.push(...bun.notes);
        if (bun.runs.length === 0) {
          const load = muslLoad(file, scratch);
          entry.loads.push(...load.runs);
          entry.problems.push(...load.problems);
          entry.notes.push(...load.notes);
        }
      }
    }
    const registry = await registryTest({ tarballs, scratch });
    report.push({ target: 'the registry', file: 'Verdaccio', loads: [], facts: [], ...registry });
    for (const entry of report) {
      let how = 'inspected only';
      if (entry.runs.length > 0) how = entry.facts.length > 0 ? 'RUN and inspected' : 'RUN';
      else if (entry.loads.length > 0) how = 'LOADED (no JavaScript run) and inspected';
      const verdict = entry.problems.length === 0 ? 'ok' : 'FAILED';
      console.log(`${entry.target}: ${verdict}, ${how} (${entry.file})`);
      for (const line of entry.runs) console.log(`  ran: ${line}`);
      for (const line of entry.loads) console.log(`  loaded: ${line}`);
      if (entry.facts.length > 0) console.log(`  inspected: ${entry.facts.join('; ')}`);
      for (const line of entry.notes) console.log(`  note: ${line}`);
      for (const line of entry.problems) console.log(`  problem: ${line}`);
      if (entry.problems.length > 0) failed = true;
    }
  } finally {
    if (!failed) fs.rmSync(scratch, { recursive: true, force: true });
    else console.log(`logs kept in ${scratch}`);
  }
  if (failed) process.exitCode = 1;
}

main().catch((error) => {
  console.error(error.stack);
  process.exitCode = 1;
});
