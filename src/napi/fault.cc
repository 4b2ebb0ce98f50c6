/*
 * Turns a failure message into a thrown JavaScript Error and a stable code for it. throwFault has
 * makeFault build the Error and then throws it; on the way, makeFault asks faultCode for the
 * message's code and hands Error, code and offset to the JavaScript function behind `note`. The
 * message text is therefore the lookup key: rewording a message without its table entry changes
 * the code that is noted.
 */
#include "fault.h"

#include <cstring>

namespace {

// One table entry. Several messages may share a code, but the search stops at the first entry that
// matches, so a prefix entry must not stand before a longer message that needs another code.
struct Fault {
  const char* message;  // the whole message, or its start when `prefix`
  bool prefix;
  const char* code;
};

// Every message the add-on's C++ throws, with its code (the README's table
// of errors lists them). Messages with numbers in them match by their start.
constexpr Fault kFaults[] = {
    {"Buffer is empty", false, "ERR_ETF_EMPTY_INPUT"},
    {"invalid_arg", false, "ERR_ETF_INVALID_INPUT"},
    {"WrongFormatVersion", false, "ERR_ETF_WRONG_VERSION"},
    {"BufferSizeMismatch", false, "ERR_ETF_TRUNCATED"},
    {"BufferSizeMismatch: Items leftover.", false, "ERR_ETF_TRAILING_BYTES"},
    {"Unknown tag", false, "ERR_ETF_UNKNOWN_TAG"},
    {"Distribution header is not supported", false, "ERR_ETF_UNSUPPORTED_TAG"},
    {"Bit binary is not supported", false, "ERR_ETF_UNSUPPORTED_TAG"},
    {"Atom cache ref is not supported", false, "ERR_ETF_UNSUPPORTED_TAG"},
    {"Invalid tail", false, "ERR_ETF_IMPROPER_LIST"},
    {"Atom is too long", false, "ERR_ETF_ATOM_TOO_LONG"},
    {"Invalid UTF-8 in atom", false, "ERR_ETF_INVALID_ATOM"},
    {"An atom name is at most 255 characters", false, "ERR_ETF_ATOM_TOO_LONG"},
    {"WrongTag", false, "ERR_ETF_WRONG_TAG"},
    {"SignificantBitError", false, "ERR_ETF_FIELD_TOO_WIDE"},
    {"Invalid length for new_reference id", false, "ERR_ETF_REFERENCE_TOO_LONG"},
    {"Invalid length for newer_reference id", false, "ERR_ETF_REFERENCE_TOO_LONG"},
    {"Failed to parse old float", false, "ERR_ETF_BAD_FLOAT_TEXT"},
    {"Invalid bit count of a bit binary", false, "ERR_ETF_BAD_BIT_BINARY"},
    {"Failed to uncompress", false, "ERR_ETF_BAD_COMPRESSED"},
    {"Nested compressed term is not supported", false, "ERR_ETF_NESTED_COMPRESSED"},
    {"Reached nesting limit", false, "ERR_ETF_TOO_DEEP"},
    {"Array is too large", false, "ERR_ETF_ARRAY_TOO_LARGE"},
    {"Binary is too long for a JavaScript string", false, "ERR_ETF_STRING_TOO_LONG"},
    {"The compressed term inflates to ", true, "ERR_ETF_LIMIT_EXCEEDED"},
    {"A big integer of ", true, "ERR_ETF_LIMIT_EXCEEDED"},
    {"The decoded value would not fit in the JavaScript heap", true, "ERR_ETF_HEAP_EXHAUSTED"},
    {"Out of memory", false, "ERR_ETF_OUT_OF_MEMORY"},
    {"OutOfMemory", false, "ERR_ETF_OUT_OF_MEMORY"},
    {"The encoded term would be larger than the largest Buffer", true, "ERR_ETF_OUTPUT_TOO_LARGE"},
    {"A binary is at most 4294967295 bytes", false, "ERR_ETF_BINARY_TOO_LONG"},
    {"A Uint8Array changed length while it was encoded", false, "ERR_ETF_CHANGED_WHILE_ENCODED"},
    {"Failed to compress", false, "ERR_ETF_COMPRESS_FAILED"},
    {"zlib is not available", true, "ERR_ETF_ZLIB_UNAVAILABLE"},
};

}  // namespace

// Exact entries compare the whole text, which keeps "BufferSizeMismatch" from also claiming
// "BufferSizeMismatch: Items leftover.". A prefix entry compares only its own length: "A big
// integer of " matches on its 17 characters, whatever number follows. The result is a string
// literal, so the caller never frees it.
const char* faultCode(const char* message) {
  for (const Fault& f : kFaults) {
    const size_t n = strlen(f.message);
    if (f.prefix ? strncmp(message, f.message, n) == 0 : strcmp(message, f.message) == 0) {
      return f.code;
    }
  }
  return "ERR_ETF_INTERNAL";
}

namespace {

// A plain Error of `message`: its code and offset go to errorInfo's record
// through `note` (nullptr before the add-on's JavaScript is set up, when
// the error goes without one).
napi_status makeFault(napi_env env, napi_ref note, const char* message, double offset,
                      napi_value* error) {
  napi_value text;
  napi_status status = napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &text);
  if (status != napi_ok) return status;
  status = napi_create_error(env, nullptr, text, error);
  // Without `note` the Error is already complete, and its code is not even looked up.
  if (status != napi_ok || note == nullptr) return status;
  napi_value noteFn;
  napi_value args[3];
  args[0] = *error;
  status = napi_get_reference_value(env, note, &noteFn);
  // Each step runs only while the status is still napi_ok, so the first failure is the one
  // returned.
  if (status == napi_ok) status = napi_create_string_utf8(env, faultCode(message), NAPI_AUTO_LENGTH, &args[1]);
  if (status == napi_ok) status = napi_create_double(env, offset, &args[2]);
  napi_value undefined;
  if (status == napi_ok) status = napi_get_undefined(env, &undefined);
  napi_value noted;
  // If the noting function itself throws, this gives napi_pending_exception; throwFault then skips
  // its own throw and the earlier exception stays pending.
  if (status == napi_ok) status = napi_call_function(env, undefined, noteFn, 3, args, &noted);
  return status;
}

}  // namespace

ErrorCode throwFault(napi_env env, napi_ref note, const char* message, double offset) {
  napi_value error;
  napi_status status = makeFault(env, note, message, offset, &error);
  if (status == napi_ok) status = napi_throw(env, error);
  const ErrorCode code = statusToError(status);
  // A successful throw must still count as a failure, or TRY in the callers would carry on with an
  // exception pending; hence Ok becomes ExceptionThrown.
  return code == ErrorCode::Ok ? ErrorCode::ExceptionThrown : code;
}
