// Rounding and number-to-text conventions shared by every module:
//  - rounding to a whole number sends ties to the even neighbour;
//  - fixed-decimal text rounds the exact binary value, ties to even;
//  - reals written without a fixed format use the shortest text that reads
//    back as the same double, with ".0" on whole values (1.0, 0.5, 1e+16).
#pragma once

#include <cstdint>
#include <string>

namespace tavel::util {

// Nearest whole number, ties to even (2.5 -> 2, 3.5 -> 4, -0.5 -> 0).
std::int64_t round_half_even(double value);

// Shortest round-trip text; plain notation for 1e-4 <= |v| < 1e16, otherwise
// exponent notation with a sign and at least two exponent digits ("1e-05").
// Whole values in plain notation end in ".0". Non-finite values give "inf",
// "-inf" and "nan".
std::string shortest(double value);

// `value` with exactly `decimals` digits after the point, ties to even.
std::string fixed(double value, int decimals);

}  // namespace tavel::util
