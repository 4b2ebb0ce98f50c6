'use strict';

// The packages as users get them: Verdaccio (a real npm registry, pinned,
// run by Node.js 22 on 127.0.0.1 and a free port, with no uplink and its
// storage in the scratch folder) is given the nine tarballs of
// `npm run pack:packages`; then fresh projects run the README's install
// command with npm, pnpm, Yarn 4 (node-modules and Plug'n'Play) and Bun.
// Each install must bring exactly the platform package of this machine and
// print nothing about install scripts, and the module must decode and
// encode under Node.js (and under Bun and Deno in the npm project). npm's
// --os, --cpu and --libc must pick the package of the platform they name.
// The registry is stopped at the end, whatever happened.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { tools, nodeHeaders } = require('./toolchains.js');
const { platformPackage, linuxLibc } = require('../lib/load-addon.js');

const root = path.join(__dirname, '..');
const SCOPE = '@etf-napi';

function optionalBinary(request) {
  try {
    return require.resolve(request, { paths: [root] });
  } catch {
    return undefined;
  }
}

// The script behind a dev dependency's command.
function binOf(name, command) {
  try {
    const dir = path.join(root, 'node_modules', name);
    const { bin } = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
    return path.join(dir, typeof bin === 'string' ? bin : bin[command]);
  } catch {
    return undefined;
  }
}

// What a user's code does, in both module systems.
const CONSUMER = {
  'main.cjs': `
    const etf = require('etf-napi');
    const value = { user: 'ada', big: 2n ** 80n, text: 'x'.repeat(300) };
    const bytes = etf.encode(value, { compress: true });
    const back = etf.decode(bytes);
    if (bytes[1] !== 80 || back.big !== value.big || back.text !== value.text) throw new Error('round trip');
    console.log('cjs ok');
  `,
  'main.mjs': `
    import { decode, encode } from 'etf-napi';
    const bytes = encode({ text: 'y'.repeat(300) }, { compress: true });
    if (bytes[1] !== 80 || decode(bytes).text !== 'y'.repeat(300)) throw new Error('round trip');
    console.log('mjs ok');
  `,
};

// What a package manager prints when it skips, blocks or asks to approve a
// dependency's build or install script.
const SCRIPT_WARNING = /(install|build|lifecycle) scripts?|approve|allowScripts|must be built|postinstall|trust(ed)?Dependencies|blocked/i;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Runs a command to its end within `seconds`; gives its status and output.
function run(command, args, { cwd, env, seconds = 180 }) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), seconds * 1000);
    child.on('error', (error) => { output += error.message; });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output });
    });
  });
}

async function startRegistry(scratch) {
  const verdaccio = tools.verdaccio();
  const node22 = tools.node22();
  if (!verdaccio || !node22) return { missing: 'Verdaccio or Node.js 22 (npm run toolchains)' };
  const dir = path.join(scratch, 'registry');
  fs.mkdirSync(dir, { recursive: true });
  const port = await freePort();
  const url = `http://127.0.0.1:${port}/`;
  const config = path.join(dir, 'config.yaml');
  // No uplinks: the registry serves what was published to it, and nothing
  // else (etf-napi has no dependencies).
  fs.writeFileSync(config, [
    `storage: ${path.join(dir, 'storage')}`,
    'auth:',
    '  htpasswd:',
    `    file: ${path.join(dir, 'htpasswd')}`,
    '    max_users: 10',
    'uplinks: {}',
    'packages:',
    "  '**':",
    '    access: $all',
    '    publish: $authenticated',
    'log: { type: stdout, format: pretty, level: warn }',
    '',
  ].join('\n'));
  const log = fs.openSync(path.join(dir, 'verdaccio.log'), 'w');
  const child = spawn(node22, [verdaccio, '--config', config, '--listen', `127.0.0.1:${port}`], {
    cwd: dir,
    stdio: ['ignore', log, log],
    env: { PATH: process.env.PATH, HOME: dir },
  });
  // Stopped at the end; and if this process ends first, with it.
  const killOnExit = () => child.kill('SIGKILL');
  process.once('exit', killOnExit);
  const stop = () => new Promise((resolve) => {
    process.removeListener('exit', killOnExit);
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 5000).unref();
  });
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) break;
    try {
      const response = await fetch(`${url}-/ping`, { signal: AbortSignal.timeout(5000) });
      if (response.ok) break;
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }
  fs.closeSync(log);
  try {
    const response = await fetch(`${url}-/ping`, { signal: AbortSignal.timeout(5000) });
    if (!response.ok) throw new Error(`ping answered ${response.status}`);
  } catch (error) {
    await stop();
    throw new Error(`Verdaccio did not start: ${error.message}\n${fs.readFileSync(path.join(dir, 'verdaccio.log'), 'utf8')}`);
  }
  // A user to publish as, as `npm adduser` makes one.
  const user = await fetch(`${url}-/user/org.couchdb.user:test`, {
    method: 'PUT',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ name: 'test', password: 'test-password', type: 'user' }),
    signal: AbortSignal.timeout(10_000),
  });
  const { token } = await user.json();
  if (!token) {
    await stop();
    throw new Error(`Verdaccio gave no token (${user.status})`);
  }
  return { url, token, stop };
}

// The environment of every command: a home, caches and config of the
// project's own, the registry the only one any client knows.
function clientEnv(project, url) {
  return {
    PATH: process.env.PATH,
    HOME: project,
    npm_config_registry: url,
    npm_config_cache: path.join(project, '.cache', 'npm'),
    npm_config_update_notifier: 'false',
    npm_config_fund: 'false',
    npm_config_audit: 'false',
    XDG_CACHE_HOME: path.join(project, '.cache'),
    XDG_CONFIG_HOME: path.join(project, '.config'),
    XDG_DATA_HOME: path.join(project, '.local'),
    BUN_INSTALL_CACHE_DIR: path.join(project, '.cache', 'bun'),
    DENO_DIR: path.join(project, '.cache', 'deno'),
    DENO_NO_UPDATE_CHECK: '1',
    YARN_ENABLE_TELEMETRY: '0',
    YARN_ENABLE_GLOBAL_CACHE: '0',
    NO_COLOR: '1',
    FORCE_COLOR: '0',
  };
}

function newProject(scratch, name, url, files = {}) {
  const dir = path.join(scratch, 'projects', name);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), `${JSON.stringify({ name, version: '1.0.0', private: true }, null, 2)}\n`);
  fs.writeFileSync(path.join(dir, '.npmrc'), `registry=${url}\n`);
  fs.writeFileSync(path.join(dir, 'bunfig.toml'), `[install]\nregistry = "${url}"\n`);
  for (const [file, source] of Object.entries({ ...CONSUMER, ...files })) fs.writeFileSync(path.join(dir, file), source);
  return dir;
}

// The platform packages in a node_modules tree: @etf-napi/<name> folders.
function scopeEntries(dir) {
  try {
    return fs.readdirSync(path.join(dir, 'node_modules', SCOPE)).map((name) => `${SCOPE}/${name}`).sort();
  } catch {
    return [];
  }
}

// pnpm's own store of the project: node_modules/.pnpm/@etf-napi+<name>@<version>.
function pnpmEntries(dir) {
  return fs.readdirSync(path.join(dir, 'node_modules', '.pnpm'))
    .filter((name) => name.startsWith(`${SCOPE}+`))
    .map((name) => name.replace('+', '/').replace(/@[^@]*$/, ''))
    .sort();
}

// Yarn's cache of the project (Plug'n'Play): a zip per package fetched,
// named @etf-napi-<name>-npm-<version>-<hash>.zip.
function yarnCacheEntries(dir) {
  return fs.readdirSync(path.join(dir, '.yarn', 'cache'))
    .filter((name) => name.startsWith(`${SCOPE}-`))
    .map((name) => `${SCOPE}/${name.slice(SCOPE.length + 1).replace(/-npm-.*$/, '')}`)
    .sort();
}

const YARNRC = (url, linker) => [
  `nodeLinker: ${linker}`,
  `npmRegistryServer: "${url.replace(/\/$/, '')}"`,
  'unsafeHttpWhitelist:',
  '  - 127.0.0.1',
  'enableGlobalCache: false',
  'enableTelemetry: false',
  // The packages were published a moment ago, younger than Yarn's default
  // age gate of a day.
  'npmMinimalAgeGate: 0',
  ...(linker === 'pnp' ? ['pnpEnableEsmLoader: true'] : []),
  '',
].join('\n');

async function registryTest({ tarballs, scratch }) {
  const runs = [];
  const problems = [];
  const notes = [];
  const npmCli = process.env.npm_execpath;
  const yarn = tools.yarn();
  const bun = optionalBinary('@oven/bun-linux-x64/bin/bun');
  const deno = optionalBinary('@deno/linux-x64-glibc/deno');
  const pnpm = binOf('pnpm', 'pnpm');
  const host = platformPackage(process.platform, process.arch, process.platform === 'linux' ? linuxLibc() : undefined);

  const main = tarballs.find((file) => /\/etf-napi-\d/.test(file));
  const listing = await run('tar', ['-tzf', main], { cwd: scratch });
  const binaries = listing.output.split('\n').filter((file) => file.endsWith('.node'));
  if (binaries.length > 0) problems.push(`etf-napi's tarball holds ${binaries.join(', ')}`);
  const manifest = JSON.parse((await run('tar', ['-xzOf', main, 'package/package.json'], { cwd: scratch })).output);
  for (const script of ['preinstall', 'install', 'postinstall']) {
    if (manifest.scripts?.[script]) problems.push(`etf-napi's tarball has the script ${script}`);
  }

  const registry = await startRegistry(scratch);
  if (registry.missing) return { runs, problems: [...problems, `the registry test did not run: ${registry.missing} is not installed`], notes };
  try {
    const { url, token } = registry;
    const publisher = path.join(scratch, 'publisher');
    fs.mkdirSync(publisher, { recursive: true });
    const npmrc = path.join(publisher, '.npmrc');
    fs.writeFileSync(npmrc, `registry=${url}\n//${url.replace(/^http:\/\//, '')}:_authToken=${token}\n`);
    const published = await Promise.all(tarballs.map((file) => run(process.execPath,
      [npmCli, 'publish', file, '--userconfig', npmrc, '--access', 'public', '--ignore-scripts'],
      { cwd: publisher, env: { ...clientEnv(publisher, url), npm_config_userconfig: npmrc } })));
    const unpublished = published.flatMap((result, i) => (result.code === 0 ? []
      : [`npm publish ${path.basename(tarballs[i])} failed: ${result.output.trim().split('\n').slice(-3).join(' | ')}`]));
    if (unpublished.length > 0) return { runs, problems: [...problems, ...unpublished], notes };
    runs.push(`Verdaccio on ${url}: ${tarballs.length} packages published`);

    // [name, installed packages of the tree, install command, runtimes to run the module with]
    const installs = [
      ['npm', scopeEntries, (dir) => [process.execPath, [npmCli, 'install', 'etf-napi']], true],
      ['pnpm', pnpmEntries, (dir) => (pnpm ? [process.execPath, [pnpm, 'add', 'etf-napi', '--store-dir', path.join(dir, '.cache', 'pnpm-store')]] : undefined)],
      ['Yarn 4, node-modules', scopeEntries, () => (yarn ? [process.execPath, [yarn, 'add', 'etf-napi']] : undefined)],
      ['Yarn 4, Plug\'n\'Play', yarnCacheEntries, () => (yarn ? [process.execPath, [yarn, 'add', 'etf-napi']] : undefined)],
      ['Bun', scopeEntries, () => (bun ? [bun, ['add', 'etf-napi']] : undefined)],
    ];
    await Promise.all(installs.map(async ([name, installed, command, allRuntimes]) => {
      const slug = name.replace(/\W+/g, '-').toLowerCase();
      const files = name.startsWith('Yarn') ? { '.yarnrc.yml': YARNRC(url, name.includes('Play') ? 'pnp' : 'node-modules'), 'yarn.lock': '' } : {};
      const dir = newProject(scratch, slug, url, files);
      const env = clientEnv(dir, url);
      const how = command(dir);
      if (!how) {
        problems.push(`${name}: its client is not installed here (npm install, npm run toolchains)`);
        return;
      }
      const result = await run(how[0], how[1], { cwd: dir, env });
      fs.writeFileSync(path.join(dir, 'install.log'), result.output);
      if (result.code !== 0) {
        problems.push(`${name}: the install failed (exit ${result.code}): ${result.output.trim().split('\n').slice(-5).join(' | ')}`);
        return;
      }
      const warning = result.output.split('\n').find((line) => SCRIPT_WARNING.test(line));
      if (warning) problems.push(`${name}: the install printed "${warning.trim()}" (${path.join(dir, 'install.log')})`);
      const got = installed(dir);
      if (got.join() !== host) problems.push(`${name}: installed ${got.join(', ') || 'no platform package'}, not ${host} alone`);
      // The module, in each runtime: under Yarn's Plug'n'Play through
      // `yarn node`, which loads its resolver.
      const runtimes = name.includes('Play')
        ? [['Node.js', process.execPath, [yarn, 'node']]]
        : [['Node.js', process.execPath, []],
          ...(allRuntimes || name === 'Bun' ? [['Bun', bun, []]] : []),
          ...(allRuntimes ? [['Deno', deno, ['run', '--allow-ffi', '--allow-read']]] : [])];
      const ran = [];
      for (const [runtime, binary, prefix] of runtimes) {
        if (!binary) {
          notes.push(`${name}: ${runtime} is not installed here, not run`);
          continue;
        }
        for (const file of Object.keys(CONSUMER)) {
          const r = await run(binary, [...prefix, file], { cwd: dir, env, seconds: 60 });
          if (r.code === 0 && /ok$/m.test(r.output)) ran.push(`${runtime} ${file}`);
          else problems.push(`${name}: ${runtime} ${file} failed: ${r.output.trim().split('\n').slice(0, 4).join(' | ')}`);
        }
      }
      runs.push(`${name}: installed ${got.join(', ')}${warning ? '' : ', no script warning'}; decode and encode under ${ran.join(', ')}`);
    }));

    // npm's --os, --cpu and --libc: the tree holds the package of the
    // platform they name (its binary is not run here).
    const foreign = [
      [['--os=darwin', '--cpu=arm64'], `${SCOPE}/darwin-arm64`],
      [['--os=linux', '--cpu=arm64', '--libc=musl'], `${SCOPE}/linux-arm64-musl`],
      [['--os=win32', '--cpu=x64'], `${SCOPE}/win32-x64`],
    ];
    await Promise.all(foreign.map(async ([flags, wanted]) => {
      const dir = newProject(scratch, `npm${flags.join('').replace(/\W+/g, '-')}`, url);
      const result = await run(process.execPath, [npmCli, 'install', 'etf-napi', ...flags], { cwd: dir, env: clientEnv(dir, url) });
      const got = scopeEntries(dir);
      if (result.code !== 0) problems.push(`npm install ${flags.join(' ')} failed: ${result.output.trim().split('\n').slice(-3).join(' | ')}`);
      else if (got.join() !== wanted) problems.push(`npm install ${flags.join(' ')} installed ${got.join(', ') || 'none'}, not ${wanted}`);
      else runs.push(`npm install ${flags.join(' ')}: ${got.join()}`);
    }));
    await sourceBuild({ url, npmCli, scratch, runs, problems });
  } finally {
    await registry.stop();
  }
  return { runs, problems, notes };
}

// Without its optional dependencies (npm install --omit=optional) no
// binary is there: the Error gives the command that builds from source,
// which is run as given, and then the module loads its own build.
async function sourceBuild({ url, npmCli, scratch, runs, problems }) {
  const dir = newProject(scratch, 'source-build', url);
  const env = clientEnv(dir, url);
  const install = await run(process.execPath, [npmCli, 'install', 'etf-napi', '--omit=optional'], { cwd: dir, env });
  if (install.code !== 0 || scopeEntries(dir).length > 0) {
    problems.push(`source build: npm install --omit=optional failed or installed ${scopeEntries(dir).join(', ')}: ${install.output.trim()}`);
    return;
  }
  const before = await run(process.execPath, ['main.cjs'], { cwd: dir, env, seconds: 60 });
  const command = /^To build the add-on from source:\n\s+(.+)$/m.exec(before.output)?.[1];
  if (before.code === 0 || !command || !/: not installed$/m.test(before.output)) {
    problems.push(`source build: without a binary, the Error gives no command: ${before.output.trim().split('\n').slice(0, 8).join(' | ')}`);
    return;
  }
  // node-gyp's headers of this Node.js where they are here: this machine
  // reaches no download site but the registries.
  const headers = nodeHeaders();
  const nodedir = headers ? { npm_config_nodedir: path.resolve(headers, '..', '..') } : {};
  const build = await run('sh', ['-c', command], { cwd: dir, env: { ...env, ...nodedir }, seconds: 900 });
  fs.writeFileSync(path.join(dir, 'build.log'), build.output);
  if (build.code !== 0) {
    problems.push(`source build: ${command} failed (exit ${build.code}, log ${path.join(dir, 'build.log')})`);
    return;
  }
  const ran = [];
  for (const file of Object.keys(CONSUMER)) {
    const r = await run(process.execPath, [file], { cwd: dir, env, seconds: 60 });
    if (r.code === 0) ran.push(file);
    else problems.push(`source build: ${file} failed after the build: ${r.output.trim().split('\n').slice(0, 4).join(' | ')}`);
  }
  runs.push(`npm install --omit=optional: the Error gave \`${command}\`, which built the add-on; then ${ran.join(' and ')} decoded and encoded`);
}

module.exports = { registryTest };
