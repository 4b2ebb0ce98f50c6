// The built-ins that the encoder's JavaScript calls, taken once when the
// add-on loads: a program that later replaces Array.isArray, Reflect.apply
// or a typed array's methods changes nothing the add-on does. Each file
// takes the ones it uses by name.
//
// This file is embedded into the add-on and compiled once per environment;
// its value is a factory that helpers.js calls once, handing what it gives
// to the walk (walk.js), the rules of term fields (term_fields.js) and the
// output (output.js).
(function makeIntrinsics() {
  'use strict';

  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const getPrototypeOf = Object.getPrototypeOf;
  const typedArrayPrototype = getPrototypeOf(Uint8Array.prototype);
  const getter = (prototype, name) => getOwnPropertyDescriptor(prototype, name).get;

  return Object.freeze({
    // Constructors.
    ArrayBufferCtor: ArrayBuffer,
    BigInt64ArrayCtor: BigInt64Array,
    Float64ArrayCtor: Float64Array,
    Int32ArrayCtor: Int32Array,
    NativeNumber: Number,
    RangeErrorCtor: RangeError,
    Uint8ArrayCtor: Uint8Array,
    // Functions called as they are.
    apply: Reflect.apply,
    assign: Object.assign,
    createObject: Object.create,
    floor: Math.floor,
    getOwnPropertyDescriptor,
    getOwnPropertyNames: Object.getOwnPropertyNames,
    getPrototypeOf,
    isArray: Array.isArray,
    isView: ArrayBuffer.isView,
    setPrototypeOf: Object.setPrototypeOf,
    // Methods and getters, called through `apply` on their object.
    arrayBufferByteLength: getter(ArrayBuffer.prototype, 'byteLength'),
    mapForEach: Map.prototype.forEach,
    mapSize: getter(Map.prototype, 'size'),
    typedArrayByteLength: getter(typedArrayPrototype, 'byteLength'),
    typedArraySet: typedArrayPrototype.set,
    typedArraySubarray: typedArrayPrototype.subarray,
    typedArrayTag: getter(typedArrayPrototype, Symbol.toStringTag),
  });
});
