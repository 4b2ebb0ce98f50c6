'use strict';

// Writes the prebuilt binaries that the package ships: prebuilds/linux-x64
// (or whatever this machine is), and prebuilds/linux-arm64 as well when
// Debian's cross compiler (g++-aarch64-linux-gnu) is installed. Run at
// prepack, so a tarball always carries binaries of the sources beside them.
//
// prebuildify runs node-gyp in the package directory and moves the result
// out of build/, so each target is built in a copy of the sources of its own:
// the working tree's build/ stays as it is, and the targets build side by side.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const prebuildify = require.resolve('prebuildify/bin.js');
// What node-gyp needs to build: the sources and the package's name.
const SOURCES = ['binding.gyp', 'package.json', 'src'];

function onPath(command) {
  return spawnSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' }).status === 0;
}

function targets() {
  const host = { arch: os.arch(), env: {}, args: [] };
  const list = [host];
  const crossCxx = 'aarch64-linux-gnu-g++';
  if (os.platform() === 'linux' && os.arch() === 'x64' && onPath(crossCxx)) {
    list.push({
      arch: 'arm64',
      env: { CC: 'aarch64-linux-gnu-gcc', CXX: crossCxx, LINK: crossCxx },
      args: ['--strip-bin', 'aarch64-linux-gnu-strip'],
    });
  } else {
    console.error(`prebuild: ${crossCxx} is not installed, so there is no linux-arm64 prebuild`);
  }
  return list;
}

function build(target, scratch) {
  const dir = path.join(scratch, target.arch);
  for (const name of SOURCES) fs.cpSync(path.join(root, name), path.join(dir, name), { recursive: true });
  const args = [prebuildify, '--napi', '--strip', '--tag-libc', '--arch', target.arch, ...target.args];
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, {
      cwd: dir,
      env: { ...process.env, JOBS: process.env.JOBS ?? '4', ...target.env },
      // Progress goes to stderr, so that `npm pack --json` prints JSON alone.
      stdio: ['ignore', process.stderr, 'inherit'],
    });
    child.on('error', reject);
    child.on('exit', (code) => {
      if (code !== 0) return reject(new Error(`prebuild for ${target.arch} failed (exit ${code})`));
      const from = path.join(dir, 'prebuilds');
      fs.cpSync(from, path.join(root, 'prebuilds'), { recursive: true });
      resolve();
    });
  });
}

async function main() {
  // npm puts its own node-gyp on the PATH of scripts and passes its nodedir.
  if (!process.env.npm_lifecycle_event) throw new Error('run it through npm: npm run prebuild-binaries');
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-prebuild-'));
  try {
    fs.rmSync(path.join(root, 'prebuilds'), { recursive: true, force: true });
    await Promise.all(targets().map((target) => build(target, scratch)));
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
