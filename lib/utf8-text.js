'use strict';

// The text of bytes that are valid UTF-8, or null: the rule by which a
// binary reads as a string (parse), prints as <<"text"/utf8>> (format) or
// stands as text in the command's JSON. A byte-order mark is kept as a
// character, since it is part of the binary.
const strictUtf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

function utf8Text(bytes) {
  try {
    return strictUtf8.decode(bytes);
  } catch {
    return null;
  }
}

module.exports = { utf8Text };
