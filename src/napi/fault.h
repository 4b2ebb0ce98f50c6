// The stable codes of the errors the add-on throws. Every Error made here is
// a plain Error of its message; its code, taken from the message by one
// table (fault.cc), goes to the record errorInfo gives (src/napi/faults.js),
// so that a program can tell the errors apart without reading their
// messages, which stay as they are. decode's errors about the input give
// the byte where the fault was found (`offset`). (Errors about options are
// made by the options' reader, src/napi/options.js.)
#pragma once

#include <node_api.h>

#include <cstdint>

#include "error_code.h"

// The code of an error message: "ERR_ETF_..."; ERR_ETF_INTERNAL for the
// names of Node-API statuses and other failures that are the add-on's own.
const char* faultCode(const char* message);

// The offset of an error that is not about a byte of decode's input.
constexpr double kNoOffset = -1;

// Throws an Error of `message`, its code and `offset` (the input byte where
// the fault was found, or kNoOffset) noted through `note` (the NOTE_FAULT
// helper; nullptr for none). Gives ExceptionThrown when the throw took
// place; otherwise the code of the refusal (pending_exception when an
// exception is already pending).
ErrorCode throwFault(napi_env env, napi_ref note, const char* message, double offset);
