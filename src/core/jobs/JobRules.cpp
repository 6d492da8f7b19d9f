/*
 * Implements the job list's decisions as pure functions over status texts, counters, times and
 * byte counts, so they can be checked without a window. Status tests compare against JobRow's
 * exact texts or against substrings of them, so a change to those texts changes these answers. The
 * rest builds job keys, proposed names, progress steps and the status and size texts shown in
 * rows.
 */
#include "core/jobs/JobRules.h"

#include "core/settings/Naming.h"
#include "core/jobs/JobRow.h"

#include <algorithm>
#include <cmath>

namespace JobRules {

bool IsBusy(const QString &status) {
    // A blank status counts as busy too: "   " trims to empty.
    return status.contains(QLatin1Char('%')) || status.trimmed().isEmpty();
}

bool HasEnded(const QString &status) {
    return status == QLatin1String(JobRow::kFinished) || status == QLatin1String(JobRow::kFailed);
}

bool SlotFree(std::int32_t processCount, std::int32_t allowedProcess) {
    // The test is <=, so with allowedProcess 3 a fourth job still gets a slot while three run.
    return processCount <= allowedProcess;
}

int NextPendingRow(const QStringList &statuses) {
    for (int i = 0; i < statuses.size(); ++i) {
        if (statuses[i].contains(QLatin1String("Pending"))) {
            return i;
        }
    }
    return -1;
}

Selection SelectionFor(const QString &status) {
    const bool busy = IsBusy(status);
    Selection s;
    s.start = !busy;
    s.stop = busy;
    s.location = true;
    s.remove = true;
    s.menuResume = !busy;
    s.menuStop = busy;
    s.menuPlay = !busy;
    s.menuLocation = !busy;
    s.menuDelete = true;
    // A stopped or failed job has no finished file to play or show.
    if (status == QLatin1String(JobRow::kCancelled) || status == QLatin1String(JobRow::kFailed)) {
        s.location = true;
        s.menuPlay = false;
        s.menuLocation = false;
    }
    // Follows menuStop, so converting is offered exactly when the row is not busy.
    s.menuConvert = !s.menuStop;
    return s;
}

DoubleClick DoubleClickFor(const QString &status) {
    // "ing" also matches "Connectting...", "Preparing..." and "Pending...", so all of them lead to
    // Stop; this test must stay before the "Finished" one.
    if (status.contains(QLatin1String("ing"))) {
        return DoubleClick::Stop;
    }
    if (status.contains(QLatin1String("Finished"))) {
        return DoubleClick::Play;
    }
    if (!status.trimmed().isEmpty()) {
        return DoubleClick::Start;
    }
    // A blank status, which IsBusy treats as busy, also leads to Stop.
    return DoubleClick::Stop;
}

QString JobKey(const QTime &time, const std::function<bool(const QString &)> &exists) {
    const QString base = QStringLiteral("Key") + time.toString(QStringLiteral("HHmmss"));
    QString key = base;
    // With no exists function the base key is kept; if "Key143005" exists, the next tries are
    // "Key143005_2", then "_3".
    for (int n = 2; exists && exists(key); ++n) {
        key = base + QLatin1Char('_') + QString::number(n);
    }
    return key;
}

QString TimeName(const QTime &time) {
    return time.toString(QStringLiteral("HHmmss"));
}

std::optional<int> ProgressStep(double curBytes, double fileSize, int lastPercent) {
    if (fileSize <= 0) {
        return std::nullopt;
    }
    const int percent = static_cast<int>(std::lround(curBytes / fileSize * 100.0));
    // With 1000 of 4000 bytes the percent is 25: after a last value of 23 it returns 25, after 24
    // it returns nothing.
    if (percent - lastPercent > 1) {
        return percent;
    }
    return std::nullopt;
}

Completion CompletionFor(const QString &downloadedFile, const QString &formatText) {
    // "clip.MP4" gives "mp4", so a format text holding "mp4" counts as already in that format;
    // this test runs before the Original one.
    const QString tail = downloadedFile.right(3).toLower();
    if (formatText.toLower().contains(tail)) {
        return Completion::AlreadyInFormat;
    }
    if (formatText.contains(QLatin1String("Original Format(No Conversion)"))) {
        return Completion::Original;
    }
    return Completion::Convert;
}

QString OriginalFormatEntry(const QString &extension) {
    return QStringLiteral("Original Format(No Conversion)(*.") + extension + QLatin1Char(')');
}

QString ConvertingStatus(double grossTime, double currentTime) {
    const double g = grossTime == 0 ? 120.0 : grossTime;
    // With no duration, 54 s gives 54/120 = 0.45; min() keeps the fraction at most 1.
    const double fraction = std::min(g, currentTime) / g;
    return QLatin1String(JobRow::kConverting) + QLatin1Char('(') + Naming::PercentText(fraction) +
           QLatin1Char(')');
}

QString DownloadingStatus(const QString &percentText) {
    return QLatin1String(JobRow::kDownloading) + QLatin1Char('(') + percentText + QLatin1Char(')');
}

QString WholeSizeText(std::int64_t bytes) {
    const double mb = static_cast<double>(bytes) / 1024.0 / 1024.0;
    // 2.5 MB shows as "2.00MB" and 3.5 MB as "4.00MB".
    const double whole = std::nearbyint(mb); // the default rounding mode: halves to even
    return QString::number(whole, 'f', 2) + QStringLiteral("MB");
}

} // namespace JobRules
