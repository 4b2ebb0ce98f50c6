// Erlang's term order over encoded terms, as the writer needs it to put the
// pairs of a map in the order of their keys (encode's `deterministic`):
//   number < atom < reference < fun < port < pid < tuple < map < [] < list
//   < bit string,
// with the map key order for numbers: every integer before every float.
// Tuples compare by arity first, maps by size, then keys, then values.
// The terms are the writer's own output, read only within the bytes that
// skipTerm checked.
#pragma once

#include <cstdint>

// The end of the encoded term at `p`, or nullptr when it does not end by
// `end` (or holds a tag the writer does not write).
const uint8_t* skipTerm(const uint8_t* p, const uint8_t* end);

// Negative, zero or positive as the term at `a` sorts before, with or after
// the term at `b`; both are terms that skipTerm accepted.
int compareTerms(const uint8_t* a, const uint8_t* b);
