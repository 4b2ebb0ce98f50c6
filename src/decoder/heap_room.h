// Whether the values a tape will make can fit in the JavaScript heap that is
// left. The engine aborts the whole process when its heap runs out, an end no
// caller can catch; decode asks first and refuses a term that cannot fit.
#pragma once

#include "decoder.h"

// Fails with "The decoded value would not fit in the JavaScript heap ..."
// when the least the builder would allocate for the tape exceeds what the
// engine's heap has left. A tape too small to matter is not looked at.
ErrorCode checkHeapRoom(const Decoder& decoder);

// Called as the values made while the input is read (strings, BigInts)
// reach `made`: fails the same way when as many again, or as many as the
// rest of the input can still make, would not fit at their least.
ErrorCode checkLeafRoom(const Decoder& decoder, uint32_t made);
