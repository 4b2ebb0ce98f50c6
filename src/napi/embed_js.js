'use strict';

// Build step: embeds the add-on's own JavaScript files into a C++ source, so
// that the add-on stays one self-contained binary that compiles them once per
// environment (js_helpers.cc).
//
//   node src/napi/embed_js.js OUT.cc src/decoder/builder.js ...
//
// Each file becomes a constant named after it, `k` + its base name in
// PascalCase + `Source` (builder.js: kBuilderSource), of type JsSource
// (js_sources.h). The text is written as byte values, so no character of the
// file can end a C++ literal early. Each file is compiled here first, so that
// a syntax error fails the build instead of the add-on's load.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

function constantName(file) {
  const base = path.basename(file, '.js');
  const pascal = base
    .split(/[_-]/)
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join('');
  return `k${pascal}Source`;
}

function byteLines(bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 24) {
    lines.push('    ' + Array.from(bytes.subarray(i, i + 24), (b) => `${b},`).join(''));
  }
  return lines.join('\n');
}

function main(argv) {
  const [out, ...files] = argv;
  if (out === undefined || files.length === 0) {
    throw new Error('usage: node embed_js.js OUT.cc FILE.js...');
  }
  const parts = [
    '// Written by src/napi/embed_js.js from the files named below; do not edit.',
    '#include "napi/js_sources.h"',
    '',
  ];
  for (const file of files) {
    const text = fs.readFileSync(file);
    new vm.Script(text.toString('utf8'), { filename: file }); // syntax check
    const name = constantName(file);
    const display = path.relative(process.cwd(), path.resolve(file)).split(path.sep).join('/');
    parts.push(
      `// ${display}`,
      `static const char ${name}Text[] = {`,
      byteLines(text),
      '};',
      `extern const JsSource ${name} = {"${display}", ${name}Text, sizeof ${name}Text};`,
      '',
    );
  }
  fs.mkdirSync(path.dirname(out), { recursive: true });
  const generated = parts.join('\n');
  fs.writeFileSync(out, generated);
}

main(process.argv.slice(2));
