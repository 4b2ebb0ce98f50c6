'use strict';

// Build step: embeds the add-on's own JavaScript files into a C++ source, so
// that the add-on stays one self-contained binary that compiles them once per
// environment (js_helpers.cc), and writes the protocols between the C++ and
// that JavaScript (src/format/protocol.js) for both languages: OUT.h for the
// C++, and one more embedded source, kProtocolSource, whose value is the
// object of constants handed to every file's factory.
//
//   node src/napi/embed_js.js OUT.cc OUT.h src/decoder/builder.js ...
//
// Each file becomes a constant named after it, `k` + its base name in
// PascalCase + `Source` (builder.js: kBuilderSource), of type JsSource
// (js_sources.h). The text is written as byte values, so no character of the
// file can end a C++ literal early. Each file is compiled here first, so that
// a syntax error fails the build instead of the add-on's load.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const protocol = require('../format/protocol.js');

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
  const [out, header, ...files] = argv;
  if (out === undefined || header === undefined || !header.endsWith('.h') || files.length === 0) {
    throw new Error('usage: node embed_js.js OUT.cc OUT.h FILE.js...');
  }
  const parts = [
    '// Written by src/napi/embed_js.js from the files named below; do not edit.',
    '#include "napi/js_sources.h"',
    '',
  ];
  const sources = files.map((file) => ({
    name: constantName(file),
    display: path.relative(process.cwd(), path.resolve(file)).split(path.sep).join('/'),
    text: fs.readFileSync(file),
  }));
  sources.push({
    name: 'kProtocolSource',
    display: 'src/format/protocol.js',
    text: Buffer.from(`(${JSON.stringify(protocol.constants)})`),
  });
  for (const { name, display, text } of sources) {
    new vm.Script(text.toString('utf8'), { filename: display }); // syntax check
    parts.push(
      `// ${display}`,
      `static const char ${name}Text[] = {`,
      byteLines(text),
      '};',
      `extern const JsSource ${name} = {${name}Text, sizeof ${name}Text};`,
      '',
    );
  }
  fs.mkdirSync(path.dirname(out), { recursive: true });
  fs.writeFileSync(out, parts.join('\n'));
  fs.mkdirSync(path.dirname(header), { recursive: true });
  fs.writeFileSync(header, protocol.cppHeader(protocol.tables));
}

main(process.argv.slice(2));
