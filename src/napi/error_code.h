// The one set of failure codes. Every operation in the add-on returns its
// result or one of these; the callback wrapper turns a code into a thrown
// Error whose message is the code's name.
#pragma once

#include <node_api.h>

#include <cstdint>

enum class ErrorCode : uint16_t {
  Ok = 0,
  OutOfMemory = 1,
  // Codes 2 to 24 mirror the Node-API statuses 1 to 23.
  InvalidArg,
  ObjectExpected,
  StringExpected,
  NameExpected,
  FunctionExpected,
  NumberExpected,
  BooleanExpected,
  ArrayExpected,
  GenericFailure,
  PendingException,
  Cancelled,
  EscapeCalledTwice,
  HandleScopeMismatch,
  CallbackScopeMismatch,
  QueueFull,
  Closing,
  BigintExpected,
  DateExpected,
  ArraybufferExpected,
  DetachableArraybufferExpected,
  WouldDeadlock,
  NoExternalBuffersAllowed,
  CannotRunJs,
  ExceptionThrown,
  BufferSizeMismatch,
  WrongFormatVersion,
  SignificantBitError,
  WrongTag,
};

// The message of the Error thrown for a code: a NUL-terminated ASCII name.
const char* errorName(ErrorCode code);

// Node-API status s (1..23) becomes code s + 1; napi_ok becomes Ok. A status
// that a newer host might add is reported as generic_failure, never as success.
inline ErrorCode statusToError(napi_status status) {
  if (status == napi_ok) return ErrorCode::Ok;
  if (status >= 1 && status <= 23) {
    return static_cast<ErrorCode>(static_cast<uint16_t>(status) + 1);
  }
  return ErrorCode::GenericFailure;
}
