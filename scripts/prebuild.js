'use strict';

// Writes the prebuilt binaries that the package ships (scripts/targets.js):
// Linux x64 and arm64 with glibc, built by prebuildify with node-gyp, and
// Linux with musl, macOS and Windows, built by scripts/cross-build.js. A
// target whose toolchain is not installed is skipped, saying so
// (`npm run toolchains` installs them all). Run at prepack, so a tarball
// always carries binaries of the sources beside them.
//
// ETF_NAPI_PREBUILDS=linux-x64-glibc,win32-x64 builds only those targets.
//
// prebuildify runs node-gyp in the package directory and moves the result
// out of build/, so each of its targets is built in a copy of the sources of
// its own: the working tree's build/ stays as it is, and the targets build
// side by side.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { targets, prebuildFile } = require('./targets.js');
const { crossBuild, makePool } = require('./cross-build.js');

const root = path.join(__dirname, '..');
const prebuildify = require.resolve('prebuildify/bin.js');
// What node-gyp needs to build: the sources and the package's name.
const SOURCES = ['binding.gyp', 'package.json', 'src'];

function prebuildifyBuild(target, toolchain, scratch) {
  const dir = path.join(scratch, target.name);
  for (const name of SOURCES) fs.cpSync(path.join(root, name), path.join(dir, name), { recursive: true });
  const args = [prebuildify, '--napi', '--strip', '--tag-libc', '--arch', target.arch, ...(toolchain.args ?? [])];
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, {
      cwd: dir,
      env: { ...process.env, JOBS: process.env.JOBS ?? '4', ...toolchain.env },
      // Progress goes to stderr, so that `npm pack --json` prints JSON alone.
      stdio: ['ignore', process.stderr, 'inherit'],
    });
    child.on('error', reject);
    child.on('exit', (code) => {
      if (code !== 0) return reject(new Error(`prebuild for ${target.name} failed (exit ${code})`));
      fs.cpSync(path.join(dir, 'prebuilds'), path.join(root, 'prebuilds'), { recursive: true });
      resolve();
    });
  });
}

function wanted() {
  const only = process.env.ETF_NAPI_PREBUILDS;
  if (!only) return targets;
  const names = new Set(only.split(',').map((s) => s.trim()).filter(Boolean));
  for (const name of names) {
    if (!targets.some((t) => t.name === name)) throw new Error(`prebuild: no target ${name}`);
  }
  return targets.filter((t) => names.has(t.name));
}

async function main() {
  // npm puts its own node-gyp on the PATH of scripts and passes its nodedir.
  if (!process.env.npm_lifecycle_event) throw new Error('run it through npm: npm run prebuild-binaries');
  if (os.platform() !== 'linux' || os.arch() !== 'x64') {
    throw new Error('prebuild: the prebuilds are made on Linux x64');
  }
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-prebuild-'));
  const pool = makePool(Math.max(2, Math.min(8, Math.floor(os.availableParallelism() / 2))));
  try {
    fs.rmSync(path.join(root, 'prebuilds'), { recursive: true, force: true });
    const builds = [];
    for (const target of wanted()) {
      const toolchain = target.host ? {} : target.toolchain();
      if (toolchain.missing) {
        console.error(`prebuild: ${toolchain.missing} is not installed, so there is no ${target.name} prebuild`);
        continue;
      }
      if (target.how === 'prebuildify') {
        builds.push(prebuildifyBuild(target, toolchain, scratch));
      } else {
        builds.push(crossBuild({ root, target, toolchain, scratch, pool }).then((file) => {
          const to = path.join(root, prebuildFile(target));
          fs.mkdirSync(path.dirname(to), { recursive: true });
          fs.copyFileSync(file, to);
        }));
      }
    }
    const results = await Promise.allSettled(builds);
    const failed = results.filter((r) => r.status === 'rejected');
    if (failed.length > 0) throw new Error(failed.map((r) => r.reason.message).join('\n'));
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  for (const dir of fs.readdirSync(path.join(root, 'prebuilds'))) {
    for (const file of fs.readdirSync(path.join(root, 'prebuilds', dir))) {
      console.error(`prebuild: prebuilds/${dir}/${file}`);
    }
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
