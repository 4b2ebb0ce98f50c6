'use strict';

// The stable code of an error of the subpaths (format, the packet streams,
// the distribution node), as the README's table of errors lists them: an own
// data property `code`, and `option` for an option's value, which
// errorInfo (lib/errors.js) gives too, as it does for the errors of decode
// and encode.
const { errors } = require('./binding.js');

function withCode(error, code, option) {
  const data = { value: code, writable: true, enumerable: true, configurable: true };
  Object.defineProperty(error, 'code', data);
  if (option !== undefined) Object.defineProperty(error, 'option', { ...data, value: option });
  return errors.note(error, code, -1, option);
}

module.exports = { withCode };
