// The encoder's walk: reads one JavaScript value, and everything inside it,
// and writes what it read to a flat tape that the native writer
// (writer.cc) turns into the bytes of the format. One call per `encode`.
//
// The walk only reads values; the format (tags, integer classes, float
// bits, UTF-8, big integers, limits) is the writer's. It reads exactly what
// the plain walk reads, in the same order, one ordinary property read per
// value: an array's length once, then each element (a hole reads through
// the prototype chain); an object's own names (Object.getOwnPropertyNames
// order: index keys first, then strings; non-enumerable ones included,
// symbols left out), then for each name the value. So getters and Proxy
// traps run as often and in the same order, and the first exception wins:
// it leaves the walk unchanged.
//
// The tape (its kinds numbered by src/format/protocol.js, described in
// encode_tape.h):
//   kinds     Uint8Array: one entry per item, precise enough that the
//             writer does not classify again (small integer, integer, ...);
//   ints      Int32Array: integers, counts, UTF-16 lengths, key references;
//   floats    Float64Array: doubles;
//   bigs      BigInt64Array: BigInts that fit in 64 bits;
//   side      the rest, by reference: long strings, larger BigInts, byte
//             arrays;
//   segments  strings joined into segments of at most SEGMENT_UNITS UTF-16
//             units; each piece of a segment is one string, its length in
//             `ints`, so the writer reads a segment with one call.
// The walk's tape (WalkTape) holds the lanes and each lane's entries so
// far (kindCount, intCount, ...); the walk's call (WalkCall) its options and
// tables of names; the environment's shared tape (SharedWalk) what is kept
// between calls.
// Map keys and atom names are written once per call: the first time the
// writer records where their bytes are, and a later REF copies them.
//
// This file is embedded into the add-on and compiled once per environment;
// its value is a factory that helpers.js calls once with the built-ins it
// uses (intrinsics.js), the term classes and the rules of their fields
// (term_fields.js).
(function makeEncodeWalk(protocol, intrinsics, terms, fields, faults) {
  'use strict';

  // Built-ins, taken when the add-on loads (intrinsics.js).
  const { RangeErrorCtor, Uint8ArrayCtor, Int32ArrayCtor, Float64ArrayCtor, BigInt64ArrayCtor, NativeNumber } = intrinsics;
  const { isArray, getOwnPropertyNames, createObject, assign, setPrototypeOf, isView, apply, floor } =
    intrinsics;
  const { typedArrayTag, mapSize, mapForEach, typedArrayByteLength, typedArraySet, typedArraySubarray } = intrinsics;
  const kindOf = terms.kindOf;
  const isTuple = terms.isTuple;

  // Node.js's own checks, which no Proxy fools and no trap sees.
  const types = (() => {
    const p = typeof process === 'object' && process !== null ? process : undefined;
    if (p === undefined || typeof p.getBuiltinModule !== 'function') return undefined;
    const util = p.getBuiltinModule('node:util');
    return util === undefined ? undefined : util.types;
  })();
  // Where Node.js lacks them (before 20.16), a Proxy of an array counts as
  // an array, and a Map is told by its size getter, which throws for
  // anything else (slow, but right).
  const isProxy = types !== undefined ? types.isProxy : () => false;
  const isExternal = types !== undefined ? types.isExternal : () => false;
  const isMap = types !== undefined ? types.isMap : (v) => {
    try {
      apply(mapSize, v, []);
      return true;
    } catch {
      return false;
    }
  };
  // The largest Buffer Node.js makes: output beyond it cannot be handed out.
  const MAX_LENGTH = (() => {
    const p = typeof process === 'object' && process !== null ? process : undefined;
    if (p !== undefined && typeof p.getBuiltinModule === 'function') {
      const b = p.getBuiltinModule('node:buffer');
      if (b !== undefined && b.constants !== undefined) return b.constants.MAX_LENGTH;
    }
    return 2 ** 32;
  })();
  const TOO_LARGE = `The encoded term would be larger than the largest Buffer (${MAX_LENGTH} bytes)`;
  // The most entries one tape holds, whatever the runtime: the writer counts
  // them in 32 bits, as the format counts a list's elements. Every element,
  // key, value and list end is an entry, so an array longer than this is
  // refused before its first element is read. From Node.js 22 on the
  // largest Buffer is 2^53 - 1 bytes, and this is the bound that a count
  // alone can show to be out of reach.
  const MAX_ENTRIES = 2 ** 32 - 1;
  const TOO_MANY = `The term has more values than one encode takes (${MAX_ENTRIES})`;

  // The tape's kinds, numbered by src/format/protocol.js.
  const { NIL, TRUE, FALSE, NUMBER, FLOAT, BIG64, BIG_SIDE, STR, STR_SIDE, KEY, KEY_SIDE, ATOM,
    ATOM_SIDE, REF, SEGMENT, LIST, LIST_END, MAP, TUPLE, BINARY, PID, PORT, REFERENCE,
    EXPORT, MAP_END, IMPROPER_END, FUN, FUN_END, BIT_BINARY, KEEP, KEPT } = protocol.tapeKind;
  // What the call's options ask (encode_entry.cc).
  const { ATOM_KEYS, DETERMINISTIC } = protocol.walkFlag;

  // The term classes' kinds (terms.js).
  const { ATOM: T_ATOM, PID: T_PID, PORT: T_PORT, REFERENCE: T_REFERENCE,
    EXPORT_FUN: T_EXPORT_FUN, IMPROPER_LIST: T_IMPROPER_LIST, FLOAT: T_FLOAT, FUN: T_FUN,
    BIT_BINARY: T_BIT_BINARY } = protocol.termKind;
  // The slots of a tape holder and of its counts.
  const HOLDER = protocol.holderSlot;
  const COUNT = protocol.countSlot;

  // The most UTF-16 units in one segment; longer strings go to `side`.
  const { SEGMENT_UNITS, KEPT_KEYS, KEPT_KEY_UNITS } = protocol.encodeLimit;
  // Room kept free in every lane at the start of each value: no value
  // writes more than this many entries to one lane before the next check.
  const MARGIN = 32;
  const SHARED_ENTRIES = 8192;
  const NESTED_ENTRIES = 256;
  // A shared tape grown past this is let go after its call. One grown up to
  // it (44 MiB of lanes at most, 100,000 rows of 8 fields) is kept for the
  // calls after it, so that a run of large encodes does not make its lanes
  // again each time: memory outside the engine's heap, which it counts
  // towards full collections, which made a third of such a call's time. It
  // goes back to SHARED_ENTRIES after SPARSE_CALLS walks in a row that each
  // used less than an eighth of it.
  const KEEP_ENTRIES = 1 << 21;
  const SPARSE_CALLS = 64;
  // The shared tape grows to this many entries a lane at most (as many as
  // it keeps between calls; smaller pieces, 2^16 and 2^18 entries, made
  // rows of 100,000 12-20% slower): a larger term's tape is handed to the
  // writer in pieces of this size as they fill (writePiece), each written
  // at once, and the walk fills the same lanes again. So neither the lanes nor the segments and side values grow with
  // the term, or outlive the young generation: made and dropped for every
  // call, they cost the collection of a heap that holds the term (rows of
  // 1,000,000: 700 MB of lanes made for each call, the collector 16% of its
  // time and each row four times the cost of one of 1,000 rows).
  const PIECE_ENTRIES = KEEP_ENTRIES;
  // The limits of terms, alike everywhere (src/format/protocol.js).
  const { ATOM_CHARACTERS: LONGEST_ATOM, U32_MAX } = protocol.termLimit;
  // The rules of the term classes' fields.
  const { atomLengthFits, atomField, u32Field, i32Field, portId, referenceWords, referenceWord, arityField,
    funUniq, funFree, bitBinaryBytes, bitBinaryBits, improperElements } = fields;
  const BIG64_MIN = -9223372036854775808n;
  const BIG64_MAX = 9223372036854775807n;

  // The tape one walk writes (the lanes of the header's list) and where it
  // is in each lane: a lane's count is its entries so far, and the next
  // entry goes there. The fields are all made here, in one order, so that
  // every tape has one shape.
  class WalkTape {
    constructor() {
      this.kinds = null;
      this.ints = null;
      this.floats = null;
      this.bigs = null;
      this.clear();
      // What reading the last full segment's first unit gave (see piece());
      // kept so that the read is not left out as unused.
      this.flattened = 0;
      // Where the lanes must be grown before the next value. The lanes have
      // the same length, and every item of floats and bigs goes with a
      // kind, so the kinds' count tells for them. Ints run ahead of the
      // kinds only where a pid or reference writes its fields (no other
      // value writes more ints than kinds), and the room is made smaller
      // there by as much, so the kinds' count tells for the ints too.
      this.kindRoom = 0;
      // The list the segments go to when there are several: the shared
      // tape's kept one, or null for a list of its own.
      this.spareSegments = null;
      // Whether the tape may be handed to the writer in pieces (the shared
      // walk's may).
      this.inPieces = false;
    }

    // A walk's start: no entries, side values or segments yet (the lanes
    // stay as they are).
    clear() {
      this.kindCount = 0;
      this.intCount = 0;
      this.floatCount = 0;
      this.bigCount = 0;
      this.side = null;
      this.sideCount = 0;
      this.segments = null;
      this.segmentCount = 0;
      // The UTF-16 units of the strings in `side`: with three bytes a unit
      // at most, the writer tells from it when it must first check that
      // the output can fit the largest Buffer.
      this.sideUnits = 0;
      // The segment being joined, and its UTF-16 units.
      this.text = '';
      this.textUnits = 0;
      // The pieces handed over so far.
      this.pieces = 0;
    }
  }

  // What one call's walk knows besides its tape: its options and its
  // tables of names.
  class WalkCall {
    constructor() {
      // The call's options (encode_entry.cc): string keys of objects as
      // atoms; maps closed with MAP_END, for the writer to sort their pairs.
      this.atomKeys = false;
      this.deterministic = false;
      // Each key's and atom's id, by name.
      this.keyIds = null;
      this.atomIds = null;
      // The names last seen in objects of each size (by the count's low
      // four bits), with their keys' ids: objects of one shape list the
      // same names, which are then compared, not looked up.
      this.slotNames = null;
      this.slotIds = null;
      // Keys and atoms are numbered in the order the writer records them,
      // from 0 in each call. The tables above keep, for each name, its
      // number plus the call's `idBase`, so that the environment's tables
      // are kept from one call to the next: an entry below this call's base
      // is from an earlier call and counts as absent. (An index key's
      // entry, -1 - index, holds for every call.) An encode started from a
      // getter gets tables of its own.
      this.nextId = 0;
      this.idBase = 0;
      // The names the tables hold, which bounds what they keep.
      this.tableEntries = 0;
      // Whether this walk keeps keys between calls (only the shared walk
      // does): see `shared.keptNext`.
      this.keeping = false;
    }
  }

  // The walk in progress: its tape and its call. An encode started from a
  // getter puts their fields aside (saveState) and gives them back.
  const tape = new WalkTape();
  const call = new WalkCall();

  // Keys whose bytes the writer keeps between calls, as the decoder keeps
  // property keys: the first call that meets a key of at most
  // KEPT_KEY_UNITS units writes it as KEEP, and the writer stores its bytes
  // under the next kept number; every later occurrence, in that call or a
  // later one, is KEPT, which copies them, with no text to join, read or
  // convert. The key table holds a kept number n as KEPT_BASE - n, below
  // every index key's entry, and as those, for every call. Only the shared
  // walk keeps keys (`call.keeping`); the numbers start again from 0
  // whenever the table is emptied, and the writer stores over the old ones.
  //
  // The environment's tape and tables, lent to one call at a time, and kept
  // from one call to the next.
  class SharedWalk {
    constructor() {
      // The lanes, and the holder the writer keeps, which it reads their
      // memory from again only when their generation changes, after they
      // grew.
      this.kinds = new Uint8ArrayCtor(SHARED_ENTRIES);
      this.ints = new Int32ArrayCtor(SHARED_ENTRIES);
      this.floats = new Float64ArrayCtor(SHARED_ENTRIES);
      this.bigs = new BigInt64ArrayCtor(SHARED_ENTRIES);
      this.counts = new Float64ArrayCtor(COUNT.COUNT);
      this.holder = [];
      // The list of segments, kept too (see releaseShared).
      this.segmentList = null;
      // Walks in a row that used less than an eighth of grown lanes.
      this.sparseCalls = 0;
      // Whether a walk has the tape now.
      this.lent = false;
      // Whether the walk that just returned was this one (takeSharedWalk).
      this.walked = false;
      // The key and atom tables, kept between calls while they stay small,
      // and the base of the next call's ids.
      this.keyIds = null;
      this.atomIds = null;
      this.slotNames = null;
      this.slotIds = null;
      this.nextBase = 0;
      // The next kept key's number.
      this.keptNext = 0;
      // The native function that writes a piece of the tape
      // (setPieceWriter), and whether an encode started from a getter has
      // run during this walk: that one's options have replaced this call's,
      // which the first piece would take, so a walk that has handed over no
      // piece before then grows its lanes instead.
      this.writePiece = null;
      this.nestedRan = false;
    }
  }
  const shared = new SharedWalk();

  // One entry to a lane (there is room: see makeRoom).
  function putKind(kind) {
    tape.kinds[tape.kindCount++] = kind;
  }
  function putInt(n) {
    tape.ints[tape.intCount++] = n;
  }
  function putFloat(d) {
    tape.floats[tape.floatCount++] = d;
  }
  // Room in the lanes for the next value's entries.
  function makeRoom() {
    if (tape.kindCount >= tape.kindRoom) grow();
  }

  function setRooms() {
    const ahead = tape.intCount - tape.kindCount;
    tape.kindRoom = tape.kinds.length - MARGIN - (ahead > 0 ? ahead : 0);
  }

  function grown(Ctor, old, used) {
    const larger = new Ctor(old.length * 2);
    apply(typedArraySet, larger, [apply(typedArraySubarray, old, [0, used])]);
    return larger;
  }

  // The lanes double up to 2^32 entries, whose room is below MAX_ENTRIES.
  // Memory for them that the engine cannot get is the encoder's
  // "OutOfMemory", as for its output, not the engine's RangeError.
  function grow() {
    if (tape.inPieces && tape.kinds.length >= PIECE_ENTRIES && (tape.pieces !== 0 || !shared.nestedRan)) {
      handOverPiece();
      return;
    }
    if (tape.kinds.length * 2 > MAX_ENTRIES + 1) throw tooMany();
    try {
      tape.kinds = grown(Uint8ArrayCtor, tape.kinds, tape.kindCount);
      tape.ints = grown(Int32ArrayCtor, tape.ints, tape.intCount);
      tape.floats = grown(Float64ArrayCtor, tape.floats, tape.floatCount);
      tape.bigs = grown(BigInt64ArrayCtor, tape.bigs, tape.bigCount);
    } catch (error) {
      if (error instanceof RangeErrorCtor) throw failure('OutOfMemory', 'ERR_ETF_OUT_OF_MEMORY');
      throw error;
    }
    setRooms();
  }

  // Arrays of our own with no prototype, so that storing past their end
  // runs no setter a program put on Array.prototype.
  function ownList() {
    const a = [];
    setPrototypeOf(a, null);
    return a;
  }
  // The shared tape's segment list is kept too. The segments are strings
  // of the walk's own, flattened when the writer reads them, so they hold
  // none of the caller's strings; the writer empties the list (sets its
  // length to 0) after a call of several segments, and a call's one segment
  // is replaced by the next call's. An encode started from a getter makes a
  // list of its own. The side values are the caller's: the writer lets go
  // of them after every call.
  shared.segmentList = ownList();
  function pushSide(v) {
    if (tape.side === null) tape.side = ownList();
    tape.side[tape.sideCount++] = v;
  }
  function segmentList() {
    return tape.spareSegments !== null ? tape.spareSegments : ownList();
  }

  // A plain Error of the walk's own; errorInfo gives its stable code (the
  // README's table of errors).
  const failure = faults.fault;
  const nestingError = () => failure('Reached nesting limit', 'ERR_ETF_TOO_DEEP');
  const tooLarge = () => failure(TOO_LARGE, 'ERR_ETF_OUTPUT_TOO_LARGE');
  const tooMany = () => failure(TOO_MANY, 'ERR_ETF_OUTPUT_TOO_LARGE');

  // A string piece: joined into the current segment, or on its own in
  // `side` when it is long. (A piece ending with a lone high surrogate
  // before one starting with a lone low surrogate makes a pair in the
  // joined text; the writer converts each piece on its own, so they stay
  // two lone halves.)
  function piece(s, inline, alone) {
    const e = s.length;
    if (e > SEGMENT_UNITS) {
      putKind(alone);
      putInt(e);
      tape.sideUnits += e;
      pushSide(s);
      return;
    }
    if (tape.textUnits + e > SEGMENT_UNITS) {
      if (tape.segments === null) tape.segments = segmentList();
      // Reading a unit makes the joined text one flat string, and the pieces'
      // chain of joins garbage while it is young. Kept as it was to the
      // writer, the chains of a large term's segments outlived the young
      // generation and cost every collection during the walk (rows of
      // 100,000: 30% of encode's time in the collector, 3% this way).
      tape.flattened = tape.text.charCodeAt(0);
      tape.segments[tape.segmentCount++] = tape.text;
      tape.text = '';
      tape.textUnits = 0;
      putKind(SEGMENT);
    }
    tape.text += s;
    tape.textUnits += e;
    putKind(inline);
    putInt(e);
  }

  // A number goes over as it is: which of the format's integer or float
  // terms it becomes is the writer's to tell, in one place.
  function number(v) {
    putKind(NUMBER);
    putFloat(v);
  }

  function bigint(v) {
    if (v >= BIG64_MIN && v <= BIG64_MAX) {
      putKind(BIG64);
      tape.bigs[tape.bigCount++] = v;
    } else {
      putKind(BIG_SIDE);
      pushSide(v);
    }
  }

  // Kept keys' entries in the key table: KEPT_BASE - n for kept number n.
  const KEPT_BASE = -(2 ** 40);

  // Index keys: the canonical names of array indices, 0 to 2^32 - 2.
  function indexOf(name) {
    const n = +name;
    return n >>> 0 === n && n !== U32_MAX && `${n}` === name ? n : -1;
  }

  // An object's key: an integer for an index key, else a binary, written
  // once per call and referred to after.
  function key(name) {
    if (call.keyIds === null) call.keyIds = createObject(null);
    const id = call.keyIds[name];
    if (id !== undefined && (id >= call.idBase || id < 0)) {
      keyById(id);
      return id;
    }
    // An entry of an earlier call is not an index key's (those hold for
    // every call), so only a name new to the table is tested.
    if (id === undefined) call.tableEntries++;
    const index = id === undefined ? indexOf(name) : -1;
    if (index >= 0) {
      call.keyIds[name] = -1 - index;
      number(index);
      return -1 - index;
    }
    if (call.atomKeys && name.length > LONGEST_ATOM && !atomLengthFits(name)) {
      throw failure(`An atom name is at most ${LONGEST_ATOM} characters`, 'ERR_ETF_ATOM_TOO_LONG');
    }
    if (call.keeping && shared.keptNext < KEPT_KEYS && name.length <= KEPT_KEY_UNITS) {
      const kept = KEPT_BASE - shared.keptNext;
      call.keyIds[name] = kept;
      piece(name, KEEP, KEEP);
      putInt(shared.keptNext++);
      // The entry's second int runs the ints ahead of the kinds.
      tape.kindRoom--;
      return kept;
    }
    const fresh = call.idBase + call.nextId++;
    call.keyIds[name] = fresh;
    if (call.atomKeys) piece(name, ATOM, ATOM_SIDE);
    else piece(name, KEY, KEY_SIDE);
    return fresh;
  }
  // Whether a stored entry belongs to this call (or is an index key's or a
  // kept key's).
  function current(id) {
    return id >= call.idBase || id < 0;
  }
  function keyById(id) {
    if (id >= 0) {
      putKind(REF);
      putInt(id - call.idBase);
    } else if (id > KEPT_BASE) {
      putKind(NUMBER);
      putFloat(-1 - id);
    } else {
      putKind(KEPT);
      putInt(KEPT_BASE - id);
    }
  }
  // Sixteen own slots, each holding '' (no name: an object's names are
  // compared with them, string to string): reads and writes within them
  // never reach a prototype.
  const sixteen = () => ['', '', '', '', '', '', '', '', '', '', '', '', '', '', '', ''];
  // An id slot not filled yet (the name slot's '' can be a real name): no
  // comparison holds for it, so current() is false.
  const NO_ID = NaN;
  const noIds = () => [NO_ID, NO_ID, NO_ID, NO_ID, NO_ID, NO_ID, NO_ID, NO_ID,
    NO_ID, NO_ID, NO_ID, NO_ID, NO_ID, NO_ID, NO_ID, NO_ID];

  // An atom by its name, written once per call and referred to after.
  function atom(name) {
    if (call.atomIds === null) call.atomIds = createObject(null);
    const id = call.atomIds[name];
    if (id !== undefined && id >= call.idBase) {
      putKind(REF);
      putInt(id - call.idBase);
      return;
    }
    if (id === undefined) call.tableEntries++;
    call.atomIds[name] = call.idBase + call.nextId++;
    piece(name, ATOM, ATOM_SIDE);
  }

  // Array.isArray throws for a revoked Proxy, which is then an object whose
  // names fail to be read, as any revoked Proxy's do.
  function arrayTest(v) {
    try {
      return isArray(v);
    } catch {
      return false;
    }
  }

  // One value. Tested with `typeof v === ...` one kind at a time, which the
  // compiler turns into type checks, commonest first. Containers recurse
  // through here, so it is one frame a level.
  function value(v, d) {
    makeRoom();
    if (typeof v === 'string') {
      piece(v, STR, STR_SIDE);
      return;
    }
    if (typeof v === 'number') {
      number(v);
      return;
    }
    if (typeof v !== 'object') {
      primitive(v);
      return;
    }
    if (v === null) {
      putKind(NIL);
      return;
    }
    // Arrays first: no term object is an array, and neither test runs a
    // trap, so the order is not observable.
    if (arrayTest(v)) {
      if (isTuple(v)) {
        elements(v, d, TUPLE);
      } else if (!isProxy(v)) {
        elements(v, d, LIST);
        makeRoom();
        putKind(LIST_END);
      } else {
        object(v, d);
      }
      return;
    }
    const kind = kindOf(v);
    if (kind !== 0) {
      term(v, kind, d);
    } else if (isView(v) && apply(typedArrayTag, v, []) === 'Uint8Array') {
      putKind(BINARY);
      // The length seen here goes with it: the writer reads the bytes after
      // the walk, and refuses them if a getter run since has detached or
      // resized the array, instead of writing fewer bytes than were seen.
      putInt(apply(typedArrayByteLength, v, []));
      pushSide(v);
    } else if (isMap(v)) {
      map(v, d);
    } else {
      object(v, d);
    }
  }

  function primitive(v) {
    if (typeof v === 'boolean') {
      putKind(v ? TRUE : FALSE);
    } else if (v === undefined) {
      putKind(NIL);
    } else if (typeof v === 'bigint') {
      bigint(v);
    } else if (typeof v === 'symbol') {
      throw failure('Symbols are not supported', 'ERR_ETF_UNSUPPORTED_VALUE');
    } else {
      throw failure('Functions are not supported', 'ERR_ETF_UNSUPPORTED_VALUE');
    }
  }

  // A list or tuple: the length read once, then every element; a hole or an
  // element gone since reads as undefined and is written as nil. The loop
  // is the last thing here: a long loop is compiled while it runs, and code
  // after it would have nothing to be compiled from. Numbers are written
  // here, not in value(): a double handed to a call would be boxed first.
  // The tape's counts are kept in locals while the elements are numbers, and
  // handed back before anything else is walked (a getter may start an
  // encode of its own, which puts the walk's state aside). A list's end
  // is written by the caller.
  function elements(a, d, kind) {
    const n = a.length;
    if (n > MAX_ENTRIES - 2 - tape.kindCount) throw tooMany();
    if (n * 2 + 7 > MAX_LENGTH) throw tooLarge();
    putKind(kind);
    putInt(n);
    const c = d - 1;
    let kindLane = tape.kinds;
    let floatLane = tape.floats;
    let kindsDone = tape.kindCount;
    let floatsDone = tape.floatCount;
    let room = tape.kindRoom;
    for (let i = 0; i < n; i++) {
      const e = a[i];
      if (c === 0) throw nestingError();
      if (typeof e === 'number' && kindsDone < room) {
        kindLane[kindsDone++] = NUMBER;
        floatLane[floatsDone++] = e;
      } else {
        tape.kindCount = kindsDone;
        tape.floatCount = floatsDone;
        value(e, c);
        kindLane = tape.kinds;
        floatLane = tape.floats;
        kindsDone = tape.kindCount;
        floatsDone = tape.floatCount;
        room = tape.kindRoom;
      }
    }
    tape.kindCount = kindsDone;
    tape.floatCount = floatsDone;
  }

  // Other objects: maps of their own string- and index-keyed properties.
  function object(o, d) {
    const names = getOwnPropertyNames(o);
    const n = names.length;
    if (n === 0 && isExternal(o)) throw failure('Externals are not supported', 'ERR_ETF_UNSUPPORTED_VALUE');
    if (n * 4 + 6 > MAX_LENGTH) throw tooLarge();
    putKind(MAP);
    putInt(n);
    if (n === 0) return;
    const c = d - 1;
    if (c === 0) throw nestingError();
    if (call.slotNames === null) {
      call.slotNames = sixteen();
      call.slotIds = sixteen();
    }
    const slot = n & 15;
    let seen = call.slotNames[slot];
    let seenIds = call.slotIds[slot];
    if (seen === '') {
      seen = sixteen();
      seenIds = noIds();
      call.slotNames[slot] = seen;
      call.slotIds[slot] = seenIds;
    }
    for (let i = 0; i < n; i++) {
      const name = names[i];
      makeRoom();
      if (i >= 16) {
        key(name);
      } else if (seen[i] === name && current(seenIds[i])) {
        keyById(seenIds[i]);
      } else {
        seen[i] = name;
        seenIds[i] = key(name);
      }
      const v = o[name];
      if (typeof v === 'number') number(v);
      else value(v, c);
    }
    if (call.deterministic) {
      makeRoom();
      putKind(MAP_END);
    }
  }

  // A Map: its entries as they are when it is reached (reading them runs no
  // JavaScript), keys encoded as any value.
  function map(m, d) {
    const n = apply(mapSize, m, []);
    if (n * 4 + 6 > MAX_LENGTH) throw tooLarge();
    putKind(MAP);
    putInt(n);
    if (n === 0) return;
    const c = d - 1;
    if (c === 0) throw nestingError();
    const entries = ownList();
    let j = 0;
    apply(mapForEach, m, [(v, key) => {
      entries[j++] = key;
      entries[j++] = v;
    }]);
    entryLoop(entries, j, c);
    if (call.deterministic) {
      makeRoom();
      putKind(MAP_END);
    }
  }
  function entryLoop(entries, n, c) {
    for (let i = 0; i < n; i++) value(entries[i], c);
  }

  function term(v, kind, d) {
    switch (kind) {
      case T_ATOM:
        atom(v.name);
        return;
      case T_FLOAT:
        putKind(FLOAT);
        putFloat(v.value);
        return;
      case T_PID: {
        const node = atomField(v.node, 'Pid node');
        const id = u32Field(v.id, 'Pid id');
        const serial = u32Field(v.serial, 'Pid serial');
        const creation = u32Field(v.creation, 'Pid creation');
        putKind(PID);
        putInt(id);
        putInt(serial);
        putInt(creation);
        atom(node);
        setRooms();
        return;
      }
      case T_PORT: {
        const node = atomField(v.node, 'Port node');
        // The id's 64 bits as two words.
        const id = portId(v.id);
        let high;
        let low;
        if (typeof id === 'number') {
          high = floor(id / 4294967296);
          low = id - high * 4294967296;
        } else {
          high = NativeNumber(id >> 32n);
          low = NativeNumber(id & 4294967295n);
        }
        const creation = u32Field(v.creation, 'Port creation');
        putKind(PORT);
        putInt(high);
        putInt(low);
        putInt(creation);
        atom(node);
        setRooms();
        return;
      }
      case T_REFERENCE: {
        const node = atomField(v.node, 'Reference node');
        const creation = u32Field(v.creation, 'Reference creation');
        const id = v.id;
        const words = referenceWords(id);
        putKind(REFERENCE);
        putInt(words);
        putInt(creation);
        for (let i = 0; i < words; i++) putInt(referenceWord(id, i));
        atom(node);
        setRooms();
        return;
      }
      case T_EXPORT_FUN: {
        const mod = atomField(v.mod, 'ExportFun mod');
        const fun = atomField(v.fun, 'ExportFun fun');
        const arity = arityField(v.arity, 'ExportFun arity');
        putKind(EXPORT);
        putInt(arity);
        atom(mod);
        atom(fun);
        return;
      }
      case T_FUN: {
        // A local fun as the node that made it wrote it: its fields, then
        // the old index, old uniq and pid as terms, then the free values.
        const module = atomField(v.module, 'Fun module');
        const arity = arityField(v.arity, 'Fun arity');
        const uniq = funUniq(v.uniq);
        const index = u32Field(v.index, 'Fun index');
        const oldIndex = i32Field(v.oldIndex, 'Fun oldIndex');
        const oldUniq = i32Field(v.oldUniq, 'Fun oldUniq');
        // The pid of the process that made it, or any other term: Erlang
        // reads any term there, and a Fun decodes with what it read.
        const pid = v.pid;
        const free = funFree(v.free);
        const n = free.length;
        if (n > MAX_ENTRIES - 8 - tape.kindCount) throw tooMany();
        const c = d - 1;
        if (c === 0) throw nestingError();
        putKind(FUN);
        putInt(arity);
        putInt(index);
        putInt(n);
        for (let i = 0; i < 16; i += 4) {
          putInt((uniq[i] << 24) | (uniq[i + 1] << 16) | (uniq[i + 2] << 8) | uniq[i + 3]);
        }
        atom(module);
        setRooms();
        number(oldIndex);
        number(oldUniq);
        value(pid, c);
        for (let i = 0; i < n; i++) value(free[i], c);
        makeRoom();
        putKind(FUN_END);
        return;
      }
      case T_BIT_BINARY: {
        const bytes = v.bytes;
        const bits = v.bits;
        bitBinaryBytes(bytes);
        bitBinaryBits(bits);
        putKind(BIT_BINARY);
        putInt(bits);
        // As for a binary: the length seen goes with it.
        putInt(apply(typedArrayByteLength, bytes, []));
        pushSide(bytes);
        setRooms();
        return;
      }
      case T_IMPROPER_LIST: {
        const list = improperElements(v.elements);
        const tail = v.tail;
        const n = list.length;
        if (n > MAX_ENTRIES - 2 - tape.kindCount) throw tooMany();
        if (n * 2 + 7 > MAX_LENGTH) throw tooLarge();
        const c = d - 1;
        if (c === 0) throw nestingError();
        // [] ++ Tail is Tail: with no elements, the tail is the term.
        if (n !== 0) {
          putKind(LIST);
          putInt(n);
          for (let i = 0; i < n; i++) value(list[i], c);
        }
        value(tail, c);
        if (call.deterministic && n !== 0) {
          makeRoom();
          putKind(IMPROPER_END);
        }
        return;
      }
      default:
        throw failure('Unknown term kind', 'ERR_ETF_INTERNAL');
    }
  }

  // The holder handed to the writer (its slots: the `holderSlot` table):
  // the lanes, side, segments and counts, a Float64Array (its places: the
  // `countSlot` table) of the entries used in each lane, the generation of
  // the shared lanes (below) and the side strings' units.
  function finishText() {
    if (tape.textUnits !== 0) {
      if (tape.segments === null) tape.segments = segmentList();
      tape.segments[tape.segmentCount++] = tape.text;
    }
  }
  // What the holder's segment slot holds: the one segment itself, which
  // spares the writer reading it from a list, else the list of them.
  function segmentsOut() {
    return tape.segmentCount === 1 ? tape.segments[0] : tape.segments;
  }
  function writeCounts(counts) {
    counts[COUNT.KINDS] = tape.kindCount;
    counts[COUNT.INTS] = tape.intCount;
    counts[COUNT.FLOATS] = tape.floatCount;
    counts[COUNT.BIGS] = tape.bigCount;
    counts[COUNT.SIDE] = tape.sideCount;
    counts[COUNT.SEGMENTS] = tape.segmentCount;
    counts[COUNT.SIDE_UNITS] = tape.sideUnits;
    counts[COUNT.PIECES] = tape.pieces;
  }
  function makeHolder(counts) {
    const holder = ownList();
    holder[HOLDER.KINDS] = tape.kinds;
    holder[HOLDER.INTS] = tape.ints;
    holder[HOLDER.FLOATS] = tape.floats;
    holder[HOLDER.BIGS] = tape.bigs;
    holder[HOLDER.SIDE] = tape.side;
    holder[HOLDER.SEGMENTS] = segmentsOut();
    holder[HOLDER.COUNTS] = counts;
    return holder;
  }
  function ownHolder() {
    const counts = new Float64ArrayCtor(COUNT.COUNT);
    writeCounts(counts);
    return makeHolder(counts);
  }

  // The shared tape is full: what it holds is written now, after the pieces
  // before it, and the lanes are filled again from the start. The segment
  // being joined closes here, so that no segment spans two pieces. The
  // writer reads the side values now too: a byte array that a later getter
  // detaches was written as it was seen.
  function handOverPiece() {
    if (tape.kinds !== shared.kinds) shareLanes(tape.kinds, tape.ints, tape.floats, tape.bigs);
    finishText();
    tape.text = '';
    tape.textUnits = 0;
    writeCounts(shared.counts);
    const first = tape.pieces === 0;
    tape.pieces++;
    shared.writePiece(first, segmentsOut(), tape.side);
    tape.kindCount = 0;
    tape.intCount = 0;
    tape.floatCount = 0;
    tape.bigCount = 0;
    tape.side = null;
    tape.sideCount = 0;
    tape.sideUnits = 0;
    if (tape.segments === shared.segmentList) shared.segmentList.length = 0;
    tape.segments = null;
    tape.segmentCount = 0;
    setRooms();
  }

  // The shared tape's holder.
  const sharedHolder = shared.holder;
  sharedHolder[HOLDER.KINDS] = shared.kinds;
  sharedHolder[HOLDER.INTS] = shared.ints;
  sharedHolder[HOLDER.FLOATS] = shared.floats;
  sharedHolder[HOLDER.BIGS] = shared.bigs;
  sharedHolder[HOLDER.SIDE] = undefined;
  sharedHolder[HOLDER.SEGMENTS] = undefined;
  sharedHolder[HOLDER.COUNTS] = shared.counts;

  function reset(entries) {
    tape.clear();
    shared.nestedRan = false;
    call.nextId = 0;
    if (entries === 0) {
      tape.kinds = shared.kinds;
      tape.ints = shared.ints;
      tape.floats = shared.floats;
      tape.bigs = shared.bigs;
    } else {
      tape.kinds = new Uint8ArrayCtor(entries);
      tape.ints = new Int32ArrayCtor(entries);
      tape.floats = new Float64ArrayCtor(entries);
      tape.bigs = new BigInt64ArrayCtor(entries);
    }
    setRooms();
  }

  function setOptions(flags) {
    call.atomKeys = (flags & ATOM_KEYS) !== 0;
    call.deterministic = (flags & DETERMINISTIC) !== 0;
  }

  // Gives the shared holder when the tape is in it; a tape that grew very
  // large comes in a holder of its own and is let go after the call.
  // `budget` is the nesting budget of the top-level value: one more than
  // the levels that may nest below it (options.js settles it).
  function walkShared(v, flags, budget) {
    shared.lent = true;
    if (shared.sparseCalls >= SPARSE_CALLS) shrinkShared();
    reset(0);
    setOptions(flags);
    call.keyIds = shared.keyIds;
    call.atomIds = shared.atomIds;
    call.slotNames = shared.slotNames;
    call.slotIds = shared.slotIds;
    call.idBase = shared.nextBase;
    tape.spareSegments = shared.segmentList;
    call.keeping = true;
    const keptBefore = shared.keptNext;
    let handedOver = false;
    try {
      value(v, budget);
      finishText();
      handedOver = true;
      shared.walked = true;
      if (tape.kinds !== shared.kinds) {
        if (tape.kinds.length > KEEP_ENTRIES) return ownHolder();
        shareLanes(tape.kinds, tape.ints, tape.floats, tape.bigs);
      }
      // A walk that handed over pieces filled the lanes.
      if (shared.kinds.length > SHARED_ENTRIES) {
        shared.sparseCalls = tape.pieces === 0 && tape.kindCount * 8 < shared.kinds.length ? shared.sparseCalls + 1 : 0;
      }
      writeCounts(shared.counts);
      sharedHolder[HOLDER.SIDE] = tape.side;
      sharedHolder[HOLDER.SEGMENTS] = segmentsOut();
      return sharedHolder;
    } finally {
      // A walk that threw hands nothing to the writer: its segments go here.
      if (!handedOver) shared.segmentList.length = 0;
      tape.side = null;
      tape.segments = null;
      tape.text = '';
      keepTables();
      if (!handedOver && shared.keptNext !== keptBefore) forgetKept();
      call.keeping = false;
      shared.lent = false;
    }
  }

  // Grown shared lanes that the last SPARSE_CALLS walks hardly used give way
  // to new ones of SHARED_ENTRIES.
  function shrinkShared() {
    shared.sparseCalls = 0;
    shareLanes(new Uint8ArrayCtor(SHARED_ENTRIES), new Int32ArrayCtor(SHARED_ENTRIES),
      new Float64ArrayCtor(SHARED_ENTRIES), new BigInt64ArrayCtor(SHARED_ENTRIES));
  }
  // The shared tape's new lanes, whose memory the writer reads again as
  // their generation changed.
  function shareLanes(kindLane, intLane, floatLane, bigLane) {
    shared.kinds = kindLane;
    shared.ints = intLane;
    shared.floats = floatLane;
    shared.bigs = bigLane;
    sharedHolder[HOLDER.KINDS] = kindLane;
    sharedHolder[HOLDER.INTS] = intLane;
    sharedHolder[HOLDER.FLOATS] = floatLane;
    sharedHolder[HOLDER.BIGS] = bigLane;
    shared.counts[COUNT.GENERATION]++;
  }

  // Whether the walk that just returned was the environment's own, not one
  // started from a getter: its tape, in the shared holder or (grown very
  // large) in one of its own, is let go of with releaseShared after its
  // write. Taking it clears it.
  function takeSharedWalk() {
    const was = shared.walked;
    shared.walked = false;
    return was;
  }

  // After the shared walk's tape is written (or its write failed): the
  // shared holder lets go of the side values (the caller's long strings,
  // large BigInts and byte arrays), so that the environment keeps none of
  // them, and the shared list of several segments is emptied for the next
  // call (a call's one segment, a string of the walk's own, is replaced by
  // the next call's). A write that failed may have stored some of the keys
  // the walk numbered to keep and not others: they are forgotten.
  function releaseShared(holder, written) {
    sharedHolder[HOLDER.SIDE] = null;
    if (holder[HOLDER.SEGMENTS] === shared.segmentList) shared.segmentList.length = 0;
    if (!written) forgetKept();
  }

  // The environment's key and atom tables are kept between calls while
  // they stay this small.
  const KEEP_TABLE_ENTRIES = 4096;
  function keepTables() {
    shared.nextBase = call.idBase + call.nextId;
    if (call.tableEntries > KEEP_TABLE_ENTRIES || shared.nextBase > 2 ** 52) {
      call.keyIds = null;
      call.atomIds = null;
      call.slotNames = null;
      call.slotIds = null;
      call.tableEntries = 0;
      shared.nextBase = 0;
      shared.keptNext = 0;
    }
    shared.keyIds = call.keyIds;
    shared.atomIds = call.atomIds;
    shared.slotNames = call.slotNames;
    shared.slotIds = call.slotIds;
  }
  // A call that met keys new to the table and then failed, in its walk or
  // its write: the writer may have stored some of them and not others, so
  // the kept keys are all forgotten (the key table and the names last seen,
  // which hold their numbers), and numbered again from 0. The atom table
  // goes too, as the count of entries starts again.
  function forgetKept() {
    shared.keyIds = null;
    shared.atomIds = null;
    shared.slotNames = null;
    shared.slotIds = null;
    call.tableEntries = 0;
    shared.keptNext = 0;
  }

  // What an encode started from a getter puts aside of the walk in
  // progress, and gives back when it ends: copies of its tape and call,
  // which have the same fields (only data properties of their own).
  function saveState() {
    return { tape: assign(new WalkTape(), tape), call: assign(new WalkCall(), call) };
  }
  function restoreState(saved) {
    assign(tape, saved.tape);
    assign(call, saved.call);
    setRooms();
  }

  // An encode started from a getter during another one: the outer walk's
  // state is put aside and the inner one gets a tape and tables of its own.
  function walkNested(v, flags, budget) {
    const saved = saveState();
    reset(NESTED_ENTRIES);
    setOptions(flags);
    call.keyIds = null;
    call.atomIds = null;
    call.slotNames = null;
    call.slotIds = null;
    call.idBase = 0;
    tape.spareSegments = null;
    tape.inPieces = false;
    shared.nestedRan = true;
    call.keeping = false;
    try {
      value(v, budget);
      finishText();
      return ownHolder();
    } finally {
      restoreState(saved);
    }
  }

  return {
    // (value, flags, budget) => the tape's holder; flags of
    // protocol.walkFlag, budget the levels allowed below the top plus one.
    walk: (v, flags, budget) => (shared.lent ? walkNested(v, flags, budget) : walkShared(v, flags, budget)),
    // What the writer keeps for the environment, and lets go of after each
    // write of it.
    sharedHolder,
    takeSharedWalk,
    releaseShared,
    maxBufferLength: MAX_LENGTH,
    // Gives the walk the native writePiece(first, segments, side).
    setPieceWriter: (writePiece) => {
      shared.writePiece = writePiece;
      tape.inPieces = true;
    },
  };
});
