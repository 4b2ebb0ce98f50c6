'use strict';

// The stable code of an error of format and the packet streams, as the
// add-on's own errors carry one (the README's table of errors): an own data
// property `code`, and `option` for an option's value.
function withCode(error, code, option) {
  const data = { value: code, writable: true, enumerable: true, configurable: true };
  Object.defineProperty(error, 'code', data);
  if (option !== undefined) Object.defineProperty(error, 'option', { ...data, value: option });
  return error;
}

module.exports = { withCode };
