// Puts the add-on's JavaScript together: calls each embedded file's factory
// once and gives the array of helpers that the C++ reads by index
// (js_helpers.h: the order here is the order there).
//
// This file is embedded into the add-on like the others; js_helpers.cc
// compiles every file, then calls this function with their factories.
(function assembleHelpers(makeTerms, makeBuilder, makeEncodeWalk) {
  'use strict';
  const terms = makeTerms();
  const builder = makeBuilder(terms);
  const encodeWalk = makeEncodeWalk(terms);
  return [
    builder.build,
    builder.buildFromArgs,
    builder.arrayOf,
    builder.pushAll,
    encodeWalk.walk,
    encodeWalk.shared,
    terms,
  ];
});
