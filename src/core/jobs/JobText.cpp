/*
 * Turns a job record into the texts the job list shows: the Status column's state text, each
 * column's cell text and the row's tooltip. Every function reads only the record and holds no
 * state, so the results change only when the record does.
 */
#include "core/jobs/JobText.h"

#include "core/jobs/JobRules.h"
#include "core/settings/Naming.h"

namespace JobText {

// A value outside the listed states matches no case and falls through to the empty text below.
// Downloading shows job.fraction as a percentage, and Converting passes the total and the position
// reached on to JobRules.
QString status(const Job &job) {
    switch (job.state) {
    case JobState::Cancelled:
        return QLatin1String(JobRow::kCancelled);
    case JobState::Pending:
        return QLatin1String(JobRow::kPending);
    case JobState::Connecting:
        return QLatin1String(JobRow::kConnecting);
    case JobState::Downloading:
        return JobRules::DownloadingStatus(Naming::PercentText(job.fraction));
    case JobState::Preparing:
        return QLatin1String(JobRow::kPreparing);
    case JobState::Converting:
        return JobRules::ConvertingStatus(job.convertTotal, job.convertPosition);
    case JobState::Finished:
        return QLatin1String(JobRow::kFinished);
    case JobState::Failed:
        return QLatin1String(JobRow::kFailed);
    }
    return {};
}

// Download and convert jobs fill some columns from different fields, chosen by job.action.
// ColumnCount and any value outside the enum give an empty cell.
QString column(const Job &job, JobRow::Column column) {
    const bool download = job.action == JobAction::Download;
    switch (column) {
    case JobRow::Name:
        return job.name;
    case JobRow::Size:
        // A known output size (zero or more bytes) is formatted fresh, while a negative one falls
        // back to the size text kept with the record.
        return job.outputBytes >= 0 ? Naming::SizeText(static_cast<double>(job.outputBytes)) : job.sizeText;
    case JobRow::Completed:
        return job.completedBytes >= 0 ? Naming::SizeText(static_cast<double>(job.completedBytes))
                                       : QString();
    case JobRow::Status:
        return status(job);
    case JobRow::Speed:
        // A negative speed is a stalled transfer.
        return job.state == JobState::Downloading && job.speed >= 0 ? Naming::SpeedText(job.speed)
                                                                    : QLatin1String(JobRow::kNoSpeed);
    case JobRow::Path:
        return job.folder;
    case JobRow::URL:
        return download ? job.url : QLatin1String(JobRow::kNoURL);
    case JobRow::OrignalName:
        // For a convert job the source file's path takes the place of the download's original
        // name.
        return download ? job.originalName : job.sourceFile;
    case JobRow::ConvertType:
        return job.format;
    case JobRow::ActionType:
        return QLatin1String(download ? JobRow::kActionDownload : JobRow::kActionConvert);
    case JobRow::SizeSave:
        return job.sizeText;
    case JobRow::ColumnCount:
        break;
    }
    return {};
}

// Only a failed job has a tooltip, and it shows the recorded failure text.
QString toolTip(const Job &job) {
    return job.state == JobState::Failed ? job.failure : QString();
}

} // namespace JobText
