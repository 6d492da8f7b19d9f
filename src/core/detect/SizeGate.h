#pragma once

#include "core/settings/Currency.h"

#include <QString>

#include <cstdint>

class CQueueCurrency;

// The size gate's decision: whether a probed size is worth a new-download dialog.
namespace SizeGate {

inline constexpr std::int64_t kVideoByteRate = 59733; // bytes per second of a video file
inline constexpr std::int64_t kAudioByteRate = 7168;  // bytes per second of an "mp3" or "wma" file
inline constexpr std::int64_t kFixedLimit = 204800;   // the limit without the advertising filter
inline constexpr std::int32_t kRepeatWindowMs = 8000;
inline constexpr std::int32_t kHistorySlots = 2;

// The smallest size worth offering. With the advertising filter: the URL's byte rate times the
// number at the start of fileSizeText (seconds; 0 without one), kept to four decimals. Without it:
// the fixed limit.
Currency SizeLimit(bool adFilter, const QString &fileSizeText, const QString &strURL);

// True when FileSize is above limit and repeats none of the sizes in history that were read or
// pushed less than the repeat window ago; such a size is pushed into history.
bool Accepts(CQueueCurrency &history, Currency FileSize, Currency limit);

// The shortest stream worth offering, in seconds. A stream states its duration, and the filter is
// set in seconds of media to begin with: for a file the gate turns those seconds into bytes at an
// assumed byte rate only because a size is all a probe learns. So with the advertising filter a
// stream is judged by the seconds as typed, and without it by the time the fixed limit stands for
// at the byte rate the gate assumes for that kind of media (about 3.4 s of video, 28.6 s of
// sound), which keeps the two gates in step.
double StreamSecondsLimit(bool adFilter, const QString &fileSizeText, bool audioOnly);

// True when a stream of durationSeconds is longer than limitSeconds. A live stream has no length
// to judge and always passes: advertisements are clips, not broadcasts.
bool AcceptsStream(bool live, double durationSeconds, double limitSeconds);

} // namespace SizeGate
