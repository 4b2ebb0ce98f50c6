'use strict';

// npm run test:types: the declarations against every @types/node a user may
// have (20, 22, 24, 26) with TypeScript's current release (and the 5.9 of
// the dev dependencies, which npm test runs with @types/node 20), in each module
// resolution of Node.js and bundlers (node16, nodenext, bundler), without
// skipLibCheck. The versions are installed into a scratch folder, one per
// @types/node, holding a copy of the package's declarations and of
// test/types, so that `node:stream` and the like resolve to that version.
// npm test type-checks the same files with the pinned dev dependencies.
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const TYPESCRIPT = 'typescript@7.1.2';
const TYPES_NODE = ['20.19.43', '22.20.8', '24.19.5', '26.6.12'];
const RESOLUTIONS = {
  node16: { module: 'node16', moduleResolution: 'node16' },
  nodenext: { module: 'nodenext', moduleResolution: 'nodenext' },
  bundler: { module: 'preserve', moduleResolution: 'bundler' },
};

function npmInstall(prefix, wanted) {
  const npm = process.env.npm_execpath;
  if (!npm) throw new Error('run it through npm: npm run test:types');
  execFileSync(process.execPath, [npm, 'install', '--prefix', prefix, '--no-save', '--no-package-lock', '--no-audit',
    '--no-fund', '--loglevel=error', wanted], { stdio: ['ignore', 'ignore', 'inherit'] });
}

// The declarations and what resolves them: package.json (its exports and
// typesVersions), every .d.ts and .d.mts, and the type tests.
function copyDeclarations(to) {
  const declaration = (file) => /\.d\.m?ts$/.test(file);
  fs.copyFileSync(path.join(root, 'package.json'), path.join(to, 'package.json'));
  for (const file of fs.readdirSync(root).filter(declaration)) fs.copyFileSync(path.join(root, file), path.join(to, file));
  fs.cpSync(path.join(root, 'lib'), path.join(to, 'lib'), {
    recursive: true,
    filter: (from) => fs.statSync(from).isDirectory() || declaration(from),
  });
  fs.cpSync(path.join(root, 'test', 'types'), path.join(to, 'test', 'types'), { recursive: true });
}

function tsc(tscBin, project) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [tscBin, '-p', project], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    child.on('close', (code) => resolve({ code, output }));
  });
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-types-'));
  let failed = false;
  try {
    const tsDir = path.join(scratch, 'typescript');
    npmInstall(tsDir, TYPESCRIPT);
    const compilers = [path.join(tsDir, 'node_modules', 'typescript'), path.join(root, 'node_modules', 'typescript')]
      .map((dir) => ({ tscBin: path.join(dir, 'bin', 'tsc'), ts: JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8')).version }));
    const runs = [];
    for (const version of TYPES_NODE) {
      const dir = path.join(scratch, `types-node-${version}`);
      npmInstall(dir, `@types/node@${version}`);
      copyDeclarations(dir);
      for (const [name, options] of Object.entries(RESOLUTIONS)) {
        const project = path.join(dir, 'test', 'types', `tsconfig.${name}.json`);
        fs.writeFileSync(project, JSON.stringify({ extends: './tsconfig.json', compilerOptions: options }));
        for (const { tscBin, ts } of compilers) runs.push(tsc(tscBin, project).then((result) => ({ ts, version, name, ...result })));
      }
    }
    for (const { ts, version, name, code, output } of await Promise.all(runs)) {
      const verdict = code === 0 ? 'ok' : 'FAILED';
      console.log(`TypeScript ${ts}, @types/node ${version}, ${name}: ${verdict}`);
      if (code !== 0) {
        console.log(output.trim().split('\n').map((line) => `  ${line}`).join('\n'));
        failed = true;
      }
    }
    console.log(`${runs.length} combinations, skipLibCheck off`);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  if (failed) process.exitCode = 1;
}

main().catch((error) => {
  console.error(error.stack);
  process.exitCode = 1;
});
