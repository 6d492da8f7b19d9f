#pragma once

#include "core/jobs/Job.h"
#include "core/jobs/JobRow.h"

#include <QString>

// The list's texts for a job, drawn from its record: the Status column's state texts ("Connectting...",
// "Downloading (42%)", "Finished! ", ...) and the other columns.
namespace JobText {

QString status(const Job &job);
QString column(const Job &job, JobRow::Column column);
// The row's tooltip: why the job failed, or nothing.
QString toolTip(const Job &job);

} // namespace JobText
