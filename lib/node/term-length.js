'use strict';

// Finds where one term in the external format ends, without building it. A
// pass-through frame holds two terms back to back (the control message, then
// the message) and `decode` reads exactly one complete term, so the frame is
// cut at the end of the first one. Only the structure is walked: a count of
// terms still to skip grows by the arity of each tuple, list or map met.
//
// Returns the offset just past the term that starts at `start` (its version
// byte included), or throws a plain Error that names what was wrong.

const VERSION = 131;

function termEnd(bytes, start) {
  const end = bytes.length;
  let pos = start;

  const need = (count) => {
    if (pos + count > end) throw new Error('the control message is cut short');
  };
  const u8 = () => {
    need(1);
    return bytes[pos++];
  };
  const u16 = () => {
    need(2);
    const value = (bytes[pos] << 8) | bytes[pos + 1];
    pos += 2;
    return value;
  };
  const u32 = () => {
    need(4);
    const value = ((bytes[pos] << 24) | (bytes[pos + 1] << 16) | (bytes[pos + 2] << 8) | bytes[pos + 3]) >>> 0;
    pos += 4;
    return value;
  };
  const skip = (count) => {
    need(count);
    pos += count;
  };
  // The node of a pid, port or reference and the parts of an export fun are
  // atoms, read in place.
  const atom = () => {
    const tag = u8();
    switch (tag) {
      case 100: // ATOM_EXT
      case 118: // ATOM_UTF8_EXT
        skip(u16());
        return;
      case 115: // SMALL_ATOM_EXT
      case 119: // SMALL_ATOM_UTF8_EXT
        skip(u8());
        return;
      default:
        throw new Error(`an atom was expected, not tag ${tag}`);
    }
  };

  if (u8() !== VERSION) throw new Error('a term does not start with the version byte 131');
  let pending = 1;
  while (pending > 0) {
    pending -= 1;
    const tag = u8();
    switch (tag) {
      case 97: // SMALL_INTEGER_EXT
        skip(1);
        break;
      case 98: // INTEGER_EXT
        skip(4);
        break;
      case 70: // NEW_FLOAT_EXT
        skip(8);
        break;
      case 99: // FLOAT_EXT
        skip(31);
        break;
      case 100:
      case 118:
        skip(u16());
        break;
      case 115:
      case 119:
        skip(u8());
        break;
      case 106: // NIL_EXT
        break;
      case 107: // STRING_EXT
        skip(u16());
        break;
      case 109: // BINARY_EXT
        skip(u32());
        break;
      case 77: // BIT_BINARY_EXT
        skip(u32() + 1);
        break;
      case 110: // SMALL_BIG_EXT
        skip(u8() + 1);
        break;
      case 111: // LARGE_BIG_EXT
        skip(u32() + 1);
        break;
      case 104: // SMALL_TUPLE_EXT
        pending += u8();
        break;
      case 105: // LARGE_TUPLE_EXT
        pending += u32();
        break;
      case 108: // LIST_EXT: the elements, then the tail
        pending += u32() + 1;
        break;
      case 116: // MAP_EXT: keys and values
        pending += 2 * u32();
        break;
      case 88: // NEW_PID_EXT
        atom();
        skip(12);
        break;
      case 103: // PID_EXT
        atom();
        skip(9);
        break;
      case 89: // NEW_PORT_EXT
        atom();
        skip(8);
        break;
      case 102: // PORT_EXT
        atom();
        skip(5);
        break;
      case 120: // V4_PORT_EXT
        atom();
        skip(12);
        break;
      case 90: {
        // NEWER_REFERENCE_EXT
        const words = u16();
        atom();
        skip(4 + 4 * words);
        break;
      }
      case 114: {
        // NEW_REFERENCE_EXT
        const words = u16();
        atom();
        skip(1 + 4 * words);
        break;
      }
      case 101: // REFERENCE_EXT
        atom();
        skip(5);
        break;
      case 113: // EXPORT_EXT: module, function, arity
        pending += 3;
        break;
      case 112: {
        // NEW_FUN_EXT: its size counts itself
        const size = u32();
        if (size < 4) throw new Error('a fun of impossible size');
        skip(size - 4);
        break;
      }
      default:
        throw new Error(`the control message holds tag ${tag}, which is not read here`);
    }
  }
  return pos;
}

module.exports = { termEnd };
