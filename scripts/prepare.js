'use strict';

// `npm install` in this tree (npm's prepare): builds the add-on from source
// into src/build/ when none is there, as the tests and the benchmark load
// that build. A build that is there is kept: `npm run build:addon` builds
// again. The package as published runs nothing at install.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { ADDON_FILE, SOURCE_BUILD_SCRIPT } = require('../lib/load-addon.js');

const root = path.join(__dirname, '..');
if (!fs.existsSync(path.join(root, 'src', 'build', 'Release', ADDON_FILE))) {
  const npm = process.env.npm_execpath;
  if (!npm) throw new Error('run it through npm: npm install');
  const result = spawnSync(process.execPath, [npm, 'run', SOURCE_BUILD_SCRIPT], { cwd: root, stdio: 'inherit' });
  process.exitCode = result.status ?? 1;
}
