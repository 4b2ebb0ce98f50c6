/*
 * Turns an ErrorCode into its message by using the code's number as an index into a table of
 * names, so the table must follow the enum's order.
 */
#include "error_code.h"

namespace {

constexpr const char* kNames[] = {
    "",  // Ok has no name
    "OutOfMemory",
    "invalid_arg",
    "object_expected",
    "string_expected",
    "name_expected",
    "function_expected",
    "number_expected",
    "boolean_expected",
    "array_expected",
    "generic_failure",
    "pending_exception",
    "cancelled",
    "escape_called_twice",
    "handle_scope_mismatch",
    "callback_scope_mismatch",
    "queue_full",
    "closing",
    "bigint_expected",
    "date_expected",
    "arraybuffer_expected",
    "detachable_arraybuffer_expected",
    "would_deadlock",
    "no_external_buffers_allowed",
    "cannot_run_js",
    "ExceptionThrown",
    "BufferSizeMismatch",
    "WrongFormatVersion",
    "SignificantBitError",
    "WrongTag",
};

constexpr uint16_t kCount = sizeof(kNames) / sizeof(kNames[0]);
// Catches a missing or extra name, but not two swapped ones.
static_assert(kCount == static_cast<uint16_t>(ErrorCode::WrongTag) + 1);

}  // namespace

const char* errorName(ErrorCode code) {
  const auto index = static_cast<uint16_t>(code);
  // Node-API status 9 becomes code 10, and entry 10 is generic_failure. A number past the table
  // gets that name too.
  return index < kCount ? kNames[index] : "generic_failure";
}
