// The stable codes of the errors the add-on throws. Every Error made here is
// a plain Error of its message; its code, taken from the message by one
// table (fault.cc), goes to the record errorInfo gives (src/napi/faults.js),
// so that a program can tell the errors apart without reading their
// messages, which stay as they are. Errors about an option also name it
// (`option`), and decode's errors about the input give the byte where the
// fault was found (`offset`).
#pragma once

#include <node_api.h>

#include <cstdint>

#include "error_code.h"

// The code of an error message: "ERR_ETF_..."; ERR_ETF_INTERNAL for the
// names of Node-API statuses and other failures that are the add-on's own.
const char* faultCode(const char* message);

// What an error carries besides its message and code.
struct FaultDetail {
  const char* option = nullptr;  // the option at fault
  double offset = -1;            // the input byte where the fault was found
};

// Throws an Error of `message`, its code and detail noted through `note`
// (the NOTE_FAULT helper; nullptr for none). Gives ExceptionThrown when the
// throw took place; otherwise the code of the refusal (pending_exception
// when an exception is already pending).
ErrorCode throwFault(napi_env env, napi_ref note, const char* message, FaultDetail detail);
