// The ES module entry of etf-napi/terms (lib/terms.mjs): every export of the
// CommonJS entry by name, and its exports object as the default export.
import terms from './terms.js';

export type { AtomName, FormatOptions, ParseOptions } from './terms.js';
export { atom, tuple, float, format, parse, Atom, Tuple, Pid, Port, Reference, ExportFun, ImproperList, Float, Fun, BitBinary } from './terms.js';
export default terms;
