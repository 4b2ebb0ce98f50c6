// Encode's output, where JavaScript makes it: an output of up to
// SMALL_OUTPUT_BYTES becomes a Buffer here, and so does one below
// POOLED_OUTPUT_BYTES under the pooled option, as a slice of a slab shared
// with other pooled outputs. The writer (encode_entry.cc) leaves the bytes
// in the window, or, for a pooled output, straight in the current slab when
// they fit there, and says which in `state` (the `outputSlot` table).
//
// This file is embedded into the add-on and compiled once per environment;
// its value is a factory that helpers.js calls once with the built-ins it
// uses (intrinsics.js).
(function makeOutput(protocol, intrinsics) {
  'use strict';

  const { Uint8ArrayCtor, Float64ArrayCtor, ArrayBufferCtor, apply } = intrinsics;
  const { typedArraySet, typedArraySubarray, arrayBufferByteLength } = intrinsics;
  const { SMALL_OUTPUT_BYTES, POOLED_OUTPUT_BYTES, SLAB_BYTES } = protocol.encodeLimit;
  const { BYTES, SLAB_AT, SLAB_USED } = protocol.outputSlot;

  // What the writer and this file tell each other about an output: its
  // length, where the writer put it (SLAB_AT: its place in the slab, or -1
  // for the window) and how much of the slab is handed out.
  const state = new Float64ArrayCtor(protocol.outputSlot.COUNT);
  state[SLAB_USED] = SLAB_BYTES;  // no slab yet

  // A small output becomes a Buffer of its own of the window's bytes. A
  // Buffer of up to 64 bytes then lives in the engine's heap, which costs far
  // less than the memory block of its own that a Buffer made in C++ takes.
  const allocBuffer = typeof Buffer === 'function' ? Buffer.alloc : undefined;
  const window = new Uint8ArrayCtor(new ArrayBufferCtor(POOLED_OUTPUT_BYTES));
  function output() {
    const n = state[BYTES];
    if (n > SMALL_OUTPUT_BYTES) return pooledOutput(n);
    const b = allocBuffer(n);
    for (let i = 0; i < n; i++) b[i] = window[i];
    return b;
  }

  // A pooled output is a slice of a slab shared with other pooled outputs,
  // as Buffer.allocUnsafe gives slices of Node.js's pool: its bytes are the
  // caller's and never written again; only `buf.buffer` is shared. Each slab
  // is marked untransferable, as Node.js marks its pool, so that handing one
  // output's ArrayBuffer to another thread cannot take the others' bytes. A
  // slab of 64 KiB holds at least 16 outputs, where Node.js's 8 KiB pool
  // holds 2 of 4 KiB (measured: 270 ns for an output of 4 KiB against 770 on
  // Node.js's pool, the same below 200 bytes). The writer puts the bytes in
  // the slab it is handed (slabArgument) where they fit after what is
  // handed out, which spares a copy here; the first output of a slab comes
  // through the window. A slab that a program detached
  // (`buf.buffer.transfer()`) has no room for the writer and is replaced.
  // Where the mark is not at hand (Node.js before 20.16), the output is a
  // slice of Node.js's own pool.
  const bufferFrom = typeof Buffer === 'function' ? Buffer.from : undefined;
  const allocUnsafe = typeof Buffer === 'function' ? Buffer.allocUnsafe : undefined;
  const markAsUntransferable = (() => {
    const p = typeof process === 'object' && process !== null ? process : undefined;
    if (p === undefined || typeof p.getBuiltinModule !== 'function') return undefined;
    const threads = p.getBuiltinModule('node:worker_threads');
    return threads === undefined ? undefined : threads.markAsUntransferable;
  })();
  let slab = null;
  function pooledOutput(n) {
    if (markAsUntransferable === undefined) {
      const copy = allocUnsafe(n);
      apply(typedArraySet, copy, [apply(typedArraySubarray, window, [0, n])]);
      return copy;
    }
    let at = state[SLAB_AT];
    let out;
    if (at >= 0) {
      out = bufferFrom(slab, at, n);
    } else {
      at = state[SLAB_USED];
      if (slab === null || at + n > SLAB_BYTES || apply(arrayBufferByteLength, slab, []) !== SLAB_BYTES) {
        slab = new ArrayBufferCtor(SLAB_BYTES);
        markAsUntransferable(slab);
        at = 0;
      }
      out = bufferFrom(slab, at, n);
      apply(typedArraySet, out, [apply(typedArraySubarray, window, [0, n])]);
    }
    // The next slice starts on 8 bytes, as Node.js aligns its pool's.
    state[SLAB_USED] = (at + n + 7) & ~7;
    return out;
  }

  // The slab the writer may put a pooled output in, or null.
  function slabArgument() {
    return slab;
  }

  return {
    // null where Buffer is not at hand: the C++ then makes every Buffer.
    window: allocBuffer !== undefined ? window : null,
    state,
    // () => the Buffer of the output the writer left here.
    output,
    slabArgument,
  };
});
