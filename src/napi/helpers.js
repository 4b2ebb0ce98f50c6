// Puts the add-on's JavaScript together: calls each embedded file's factory
// once and gives the array of helpers that the C++ reads by index, in the
// order of the `helper` table (src/format/protocol.js), whose constants
// come first and go to every factory.
//
// This file is embedded into the add-on like the others; js_helpers.cc
// compiles every file, then calls this function with their factories.
(function assembleHelpers(protocol, makeIntrinsics, makeFaults, makeTerms, makeTermFields, makeBuilder,
  makeEncodeWalk, makeOutput, makeOptions, makeEntryPoints) {
  'use strict';
  const intrinsics = makeIntrinsics();
  const faults = makeFaults();
  const terms = makeTerms(protocol, faults);
  const builder = makeBuilder(protocol, terms);
  const fields = makeTermFields(protocol, intrinsics, terms, faults);
  const encodeWalk = makeEncodeWalk(protocol, intrinsics, terms, fields, faults);
  const output = makeOutput(protocol, intrinsics);
  const options = makeOptions(protocol, faults);
  const entryPoints = makeEntryPoints(protocol, options, encodeWalk, output, builder);
  const { helper } = protocol;
  // The bytes the JavaScript heap has left for values that last, by the
  // engine's own statistics, which decode compares with what a large term
  // will make: the heap's limit, less what it holds, less the young
  // generation (three semi-spaces), which the limit counts but where no
  // lasting value stays. The engine gives no figure for it; on 64-bit
  // Node.js its semi-space is 16 MiB with V8 11 and 12 (Node.js 20, 22),
  // 64 MiB with V8 13 (24) and 32 MiB with V8 14 (26), whatever the old
  // generation's size; an engine not listed is taken at the largest.
  // Infinity where Node.js does not give the statistics (before 20.16).
  const YOUNG_GENERATION = (() => {
    const MiB = 1024 * 1024;
    const v8Major = typeof process === 'object' && process !== null && process.versions
      ? parseInt(process.versions.v8, 10) : NaN;
    const semiSpace = { 11: 16, 12: 16, 13: 64, 14: 32 }[v8Major] ?? 64;
    return 3 * semiSpace * MiB;
  })();
  const heapStatistics = (() => {
    const p = typeof process === 'object' && process !== null ? process : undefined;
    if (p === undefined || typeof p.getBuiltinModule !== 'function') return undefined;
    const v8 = p.getBuiltinModule('node:v8');
    return v8 === undefined ? undefined : v8.getHeapStatistics;
  })();
  const heapRoom = () => {
    if (heapStatistics === undefined) return Infinity;
    const s = heapStatistics();
    // No global is looked up here: decode calls this while it reads the
    // caller's input in place, where a program's own Math.max could detach it.
    const left = s.heap_size_limit - s.used_heap_size - YOUNG_GENERATION;
    return left > 0 ? left : 0;
  };
  const helpers = [];
  helpers[helper.BUILD] = builder.build;
  helpers[helper.BUILD_FROM_ARGS] = builder.buildFromArgs;
  helpers[helper.ARRAY_OF] = builder.arrayOf;
  helpers[helper.PUSH_ALL] = builder.pushAll;
  helpers[helper.ENCODE_SHARED] = encodeWalk.sharedHolder;
  helpers[helper.MAX_BUFFER_LENGTH] = encodeWalk.maxBufferLength;
  // The term classes, and beside them the rules of their fields, which
  // format (lib/format.js) checks with too.
  helpers[helper.TERMS] = terms;
  terms.fields = fields;
  helpers[helper.KEPT_KEYS] = builder.keptKeys;
  helpers[helper.OUTPUT_WINDOW] = output.window;
  helpers[helper.OUTPUT_STATE] = output.state;
  helpers[helper.HEAP_ROOM] = heapRoom;
  helpers[helper.DECODE_OPTION_VALUES] = options.decodeValues;
  helpers[helper.ENCODE_OPTION_VALUES] = options.encodeValues;
  helpers[helper.ENTRY_POINTS] = entryPoints;
  helpers[helper.LENT_VALUES] = builder.lentValues;
  helpers[helper.HAND_OVER] = builder.handOver;
  helpers[helper.NOTE_FAULT] = faults.note;
  helpers[helper.ERRORS] = { errorInfo: faults.errorInfo, note: faults.note };
  return helpers;
});
