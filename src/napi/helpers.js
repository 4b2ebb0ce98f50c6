// Puts the add-on's JavaScript together: calls each embedded file's factory
// once and gives the array of helpers that the C++ reads by index, in the
// order of the `helper` table (src/format/protocol.js), whose constants
// come first and go to every factory.
//
// This file is embedded into the add-on like the others; js_helpers.cc
// compiles every file, then calls this function with their factories.
(function assembleHelpers(protocol, makeTerms, makeBuilder, makeEncodeWalk) {
  'use strict';
  const terms = makeTerms(protocol);
  const builder = makeBuilder(protocol, terms);
  const encodeWalk = makeEncodeWalk(protocol, terms);
  const { helper } = protocol;
  const helpers = [];
  helpers[helper.BUILD] = builder.build;
  helpers[helper.BUILD_FROM_ARGS] = builder.buildFromArgs;
  helpers[helper.ARRAY_OF] = builder.arrayOf;
  helpers[helper.PUSH_ALL] = builder.pushAll;
  helpers[helper.ENCODE_WALK] = encodeWalk.walk;
  helpers[helper.ENCODE_SHARED] = encodeWalk.sharedHolder;
  helpers[helper.MAX_BUFFER_LENGTH] = encodeWalk.maxBufferLength;
  helpers[helper.TERMS] = terms;
  return helpers;
});
