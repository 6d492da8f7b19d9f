#pragma once

#include <QStringView>

#include <cstdint>

// Reading the encoder's status text: the input's length ("Duration: 00:03:25.12") and the
// position reached ("time=49.36"), both in whole seconds.
namespace EncoderStatus {

// The decimal number at the start of text: blanks are skipped, reading stops at the first
// character that cannot continue the number; 0 when there is none.
double readNumber(QStringView text);

// Rounded to a whole number, halves to the even neighbour (10.5 gives 10, 11.5 gives 12);
// limited to the 32-bit range.
std::int32_t roundHalfEven(double value);

// "hh:mm:ss" in seconds; 0 when there are fewer than three fields.
std::int32_t durationSeconds(QStringView text);

} // namespace EncoderStatus
