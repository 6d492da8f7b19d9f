#include "core/detect/SizeGate.h"

#include "core/detect/CQueueCurrency.h"
#include "core/settings/Naming.h"
#include "core/settings/SettingsStore.h"

#include <algorithm>
#include <cmath>

namespace SizeGate {

Currency SizeLimit(bool adFilter, const QString &fileSizeText, const QString &strURL) {
    if (!adFilter) {
        return Currency::fromBytes(kFixedLimit);
    }
    const QString ext = Naming::GetFileExtension(strURL);
    const bool audio = ext == QLatin1String("mp3") || ext == QLatin1String("wma");
    const double rate = static_cast<double>(audio ? kAudioByteRate : kVideoByteRate);
    // Kept to four decimals, halves to the even neighbour; beyond what the fixed point holds, the
    // largest value it holds.
    const double scaled = std::nearbyint(rate * SettingsStore::leadingNumber(fileSizeText) *
                                         static_cast<double>(Currency::kScale));
    constexpr double kMax = 9.2e18;
    return Currency::fromScaled(static_cast<std::int64_t>(std::clamp(scaled, -kMax, kMax)));
}

bool Accepts(CQueueCurrency &history, Currency FileSize, Currency limit) {
    if (FileSize <= limit) {
        return false;
    }
    // Each timed read re-stamps its slot, so ElapsedTime is the time since that slot was last seen.
    for (std::int32_t i = 0; i < history.Count(); ++i) {
        if (history.Peek(0) == FileSize && history.ElapsedTime() < kRepeatWindowMs) {
            return false;
        }
    }
    history.Push(FileSize);
    return true;
}

double StreamSecondsLimit(bool adFilter, const QString &fileSizeText, bool audioOnly) {
    if (adFilter) {
        return SettingsStore::leadingNumber(fileSizeText);
    }
    return static_cast<double>(kFixedLimit) /
           static_cast<double>(audioOnly ? kAudioByteRate : kVideoByteRate);
}

bool AcceptsStream(bool live, double durationSeconds, double limitSeconds) {
    return live || durationSeconds > limitSeconds;
}

} // namespace SizeGate
