// The canonical JSON writer: the one compact, key-ordered text form in which every JSON text and every
// signing text is written. No whitespace; integers in plain decimal; doubles in their shortest
// round-trip digits laid out as described at append_double; strings with only the quotation mark,
// the backslash and bytes below 0x20 escaped. Writing never fails. No locks.
#pragma once

#include "json/value.h"

#include <string>
#include <string_view>

namespace json {

std::string write(Value const& value);

// Appends the canonical text of `value` to `out`.
void append(std::string& out, Value const& value);

// Appends `text` as a JSON string: '"' is written \", '\' \\, the bytes 0x08, 0x09, 0x0A, 0x0C, 0x0D as
// \b \t \n \f \r, other bytes below 0x20 as \u00xx (lowercase hex); every other byte unchanged.
void append_string(std::string& out, std::string_view text);

// Appends a double: non-finite values as `null`; otherwise the shortest digits d1..dn that read back to
// the same double (nearest to the exact value among those), with p such that the value is 0.d1..dn x 10^p:
// zero as 0.0 or -0.0; n <= p <= 16 as the digits, p - n zeros and ".0"; 0 < p < n as the digits with a
// point after the first p; -5 < p <= 0 as "0.", -p zeros and the digits; otherwise d1[.d2..dn]e(p-1).
void append_double(std::string& out, double value);

}
