'use strict';

// Builds the binary of each platform package (scripts/targets.js): Linux x64
// and arm64 with glibc by prebuildify with node-gyp, Linux with musl, macOS
// and Windows by scripts/cross-build.js. A target whose toolchain is not
// installed is skipped, saying so (`npm run toolchains` installs them all).
// scripts/pack-packages.js puts each binary into its package.
//
// ETF_NAPI_TARGETS=linux-x64-gnu,win32-x64 builds only those targets.
//
// prebuildify runs node-gyp in the folder of binding.gyp and moves the
// result out of build/, so each of its targets is built in a copy of the
// sources of its own: the working tree's src/build/ stays as it is, and the
// targets build side by side.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { targets } = require('./targets.js');
const { crossBuild, makePool } = require('./cross-build.js');

const root = path.join(__dirname, '..');
const prebuildify = require.resolve('prebuildify/bin.js');

// node-gyp builds in src/, where binding.gyp is; prebuildify names its
// output after the package.json it finds there.
function prebuildifyBuild(target, toolchain, scratch) {
  const dir = path.join(scratch, target.name, 'src');
  fs.cpSync(path.join(root, 'src'), dir, { recursive: true, filter: (from) => path.basename(from) !== 'build' });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'etf-napi' }));
  const args = [prebuildify, '--napi', '--strip', '--tag-libc', '--arch', target.arch, ...(toolchain.args ?? [])];
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, {
      cwd: dir,
      env: { ...process.env, JOBS: process.env.JOBS ?? '4', ...toolchain.env },
      // Progress goes to stderr, so that what a caller prints stays its own.
      stdio: ['ignore', process.stderr, 'inherit'],
    });
    child.on('error', reject);
    child.on('exit', (code) => {
      if (code !== 0) return reject(new Error(`the build for ${target.name} failed (exit ${code})`));
      resolve(path.join(dir, 'prebuilds', `${target.platform}-${target.arch}`, `etf-napi.${target.libc}.node`));
    });
  });
}

function wanted() {
  const only = process.env.ETF_NAPI_TARGETS;
  if (!only) return targets;
  const names = new Set(only.split(',').map((s) => s.trim()).filter(Boolean));
  for (const name of names) {
    if (!targets.some((t) => t.name === name)) throw new Error(`build-binaries: no target ${name}`);
  }
  return targets.filter((t) => names.has(t.name));
}

// Builds each wanted target in `scratch`: gives [{ target, file }] for the
// built ones and [{ target, missing }] for those skipped.
async function buildBinaries(scratch) {
  // npm puts its own node-gyp on the PATH of scripts and passes its nodedir.
  if (!process.env.npm_lifecycle_event) throw new Error('run it through npm: npm run pack:packages');
  if (os.platform() !== 'linux' || os.arch() !== 'x64') {
    throw new Error('build-binaries: the binaries are made on Linux x64');
  }
  const pool = makePool(Math.max(2, Math.min(8, Math.floor(os.availableParallelism() / 2))));
  const builds = [];
  const skipped = [];
  for (const target of wanted()) {
    const toolchain = target.host ? {} : target.toolchain();
    if (toolchain.missing) {
      console.error(`build-binaries: ${toolchain.missing} is not installed, so there is no ${target.name} binary`);
      skipped.push({ target, missing: toolchain.missing });
      continue;
    }
    const build = target.how === 'prebuildify'
      ? prebuildifyBuild(target, toolchain, scratch)
      : crossBuild({ root, target, toolchain, scratch, pool });
    builds.push(build.then((file) => ({ target, file })));
  }
  const results = await Promise.allSettled(builds);
  const failed = results.filter((r) => r.status === 'rejected');
  if (failed.length > 0) throw new Error(failed.map((r) => r.reason.message).join('\n'));
  return { built: results.map((r) => r.value), skipped };
}

module.exports = { buildBinaries };
