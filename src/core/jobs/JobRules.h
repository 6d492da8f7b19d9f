#pragma once

#include <QString>
#include <QStringList>
#include <QTime>

#include <cstdint>
#include <functional>
#include <optional>

// The decisions of the job list, scheduler and job execution, as functions over row texts and
// counters, so that tables of cases can check them without a window.
namespace JobRules {

// A row is busy while its status holds a percentage or is blank.
bool IsBusy(const QString &status);

// Whether the row's job is over: finished or failed (a stopped one is "Cancelled!").
bool HasEnded(const QString &status);

// Whether a job may take a slot: at most AllowedProcess + 1 jobs run at once.
bool SlotFree(std::int32_t processCount, std::int32_t allowedProcess);

// Index of the topmost row whose status contains "Pending", or -1.
int NextPendingRow(const QStringList &statuses);

// What the job buttons and the list's context menu allow for the selected row's status.
struct Selection {
    bool start = false;
    bool stop = false;
    bool location = true;
    bool remove = true;
    bool menuResume = false;
    bool menuStop = false;
    bool menuPlay = false;
    bool menuLocation = false;
    bool menuDelete = true;
    bool menuConvert = false;
};
Selection SelectionFor(const QString &status);

// What a double-click on a row does.
enum class DoubleClick { Stop, Play, Start };
DoubleClick DoubleClickFor(const QString &status);

// "Key" + the time of day (HHmmss); a key that exists already gets "_2", "_3", ... so that no two
// jobs ever share one.
QString JobKey(const QTime &time, const std::function<bool(const QString &)> &exists);

// The proposed name for a URL without a known ending: the time of day as digits.
QString TimeName(const QTime &time);

// Download progress: the new whole percentage to show, or nothing when the row stays as it is
// (total unknown, or the percentage has not grown by more than one).
std::optional<int> ProgressStep(double curBytes, double fileSize, int lastPercent);

// What a finished transfer leads to.
enum class Completion {
    AlreadyInFormat, // the file is already in the chosen format: finished
    Original,        // "Original Format(No Conversion)": finished
    Convert,         // a conversion follows
};
Completion CompletionFor(const QString &downloadedFile, const QString &formatText);

// The format entry for keeping a file as it is.
QString OriginalFormatEntry(const QString &extension);

// "Converting (45%)": the position against the duration, or against 120 s while none is known.
QString ConvertingStatus(double grossTime, double currentTime);

// "Downloading (45%)".
QString DownloadingStatus(const QString &percentText);

// A conversion job's input size: megabytes rounded to a whole number (halves to even) shown with
// two decimals, e.g. "12.00MB".
QString WholeSizeText(std::int64_t bytes);

} // namespace JobRules
