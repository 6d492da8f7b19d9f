/*
 * Checks that a JobList bound to a QTreeWidget mirrors a JobEngine driven by fake workers.
 * CreateColumns sets the headers and widths, and Populate loads the jobs already in the engine.
 * Later engine calls (add, start, remove) then update the rows without another Populate.
 */
#include "ui/forms/JobList.h"

#include "support/FakeWorkers.h"

#include <QHeaderView>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

// The list draws its rows from the engine: added, changed and removed jobs show at once, and the
// rows of a list kept from the last run come back in their order.
TEST(JobList, RowsFollowTheEngine) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    FakeWorkers fakes;
    JobEngine engine(fakes.workers(), nullptr);
    const QString finished = addJobShowing(engine, fakes, folder, QStringLiteral("Finished! "));

    QTreeWidget view;
    JobList jobs(&view, engine);
    jobs.CreateColumns();
    ASSERT_EQ(view.columnCount(), 11);
    // Header texts keep their trailing padding, so comparisons must match the spaces exactly.
    EXPECT_EQ(view.headerItem()->text(0), QStringLiteral("Name               "));
    EXPECT_EQ(view.headerItem()->text(3), QStringLiteral("Status") + QString(40, QLatin1Char(' ')));
    EXPECT_EQ(view.headerItem()->text(7), QStringLiteral("OrignalName"));
    // Columns 0 and 3 get one and a half default widths with integer division, so a default of 100
    // gives 150; column 1 keeps the default.
    const int w = view.header()->defaultSectionSize();
    EXPECT_EQ(view.columnWidth(0), w * 3 / 2);
    EXPECT_EQ(view.columnWidth(3), w * 3 / 2);
    EXPECT_EQ(view.columnWidth(1), w);

    jobs.Populate();
    EXPECT_EQ(jobs.Keys(), QStringList{finished});
    // Jobs added after Populate must appear at once as new rows, kept in the order they were
    // added.
    const QString running = addJobShowing(engine, fakes, folder, QStringLiteral("Downloading (43%)"));
    const QString failed = addJobShowing(engine, fakes, folder, QStringLiteral("Failed!"));
    EXPECT_EQ(jobs.Keys(), (QStringList{finished, running, failed}));
    EXPECT_EQ(jobs.Statuses(), (QStringList{QStringLiteral("Finished! "), QStringLiteral("Downloading (43%)"),
                                            QStringLiteral("Failed!")}));
    EXPECT_EQ(jobs.ToolTip(failed), QStringLiteral("HTTP 500"));
    EXPECT_EQ(jobs.Text(running, JobRow::Speed), QStringLiteral("1KB/S"));
    EXPECT_EQ(jobs.Text(running, JobRow::ActionType), QStringLiteral("Download"));

    // Restarting a failed job replaces its status and drops the error tooltip.
    engine.start(failed);
    EXPECT_EQ(jobs.Text(failed, JobRow::Status), QStringLiteral("Connectting..."));
    EXPECT_EQ(jobs.ToolTip(failed), QString());

    jobs.Select(running);
    EXPECT_EQ(jobs.SelectedKey(), running);
    // Removing the selected job drops its row, and Text on a missing key yields an empty string.
    engine.remove(running);
    EXPECT_FALSE(jobs.Contains(running));
    EXPECT_EQ(jobs.Text(running, JobRow::Status), QString());
    EXPECT_EQ(jobs.Count(), 2);
}
