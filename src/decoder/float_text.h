// The text of an old-style float (FLOAT_EXT): a sign, then a decimal or
// hexadecimal number, inf, infinity or nan. A single '_' may stand between two
// digits. Gives false when the text is not one of these forms.
#pragma once

#include <cstddef>
#include <cstdint>

bool parseFloatText(const uint8_t* text, size_t length, double* out);
