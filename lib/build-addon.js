'use strict';

// `npm run build:addon`: builds the add-on from source into src/build/, with
// the node-gyp that npm brings to its scripts (npm_config_node_gyp). The
// loader takes that build before the platform package. It is the command
// the loader's Error gives where no binary loads.
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const nodeGyp = process.env.npm_config_node_gyp;
if (!nodeGyp) {
  console.error('Run it through npm, which brings node-gyp: npm run build:addon');
  process.exitCode = 1;
} else {
  const src = path.join(__dirname, '..', 'src');
  const result = spawnSync(process.execPath, [nodeGyp, 'rebuild', `--directory=${src}`], { stdio: 'inherit' });
  if (result.error) console.error(result.error.message);
  process.exitCode = result.status ?? 1;
}
