#include "ui/forms/JobList.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <gtest/gtest.h>

TEST(JobList, ColumnsAndKeyedRows) {
    QTreeWidget view;
    JobList jobs(&view);
    jobs.CreateColumns();
    ASSERT_EQ(view.columnCount(), 11);
    EXPECT_EQ(view.headerItem()->text(0), QStringLiteral("Name               "));
    EXPECT_EQ(view.headerItem()->text(3), QStringLiteral("Status") + QString(40, QLatin1Char(' ')));
    EXPECT_EQ(view.headerItem()->text(7), QStringLiteral("OrignalName"));
    const int w = view.header()->defaultSectionSize();
    EXPECT_EQ(view.columnWidth(0), w * 3 / 2);
    EXPECT_EQ(view.columnWidth(3), w * 3 / 2);
    EXPECT_EQ(view.columnWidth(1), w);

    EXPECT_TRUE(jobs.Add(QStringLiteral("Key1"), QStringLiteral("a.flv")));
    EXPECT_TRUE(jobs.Add(QStringLiteral("Key2"), QStringLiteral("b.flv")));
    EXPECT_FALSE(jobs.Add(QStringLiteral("Key1"), QStringLiteral("c.flv")));
    EXPECT_FALSE(jobs.Add(QString(), QStringLiteral("c.flv")));
    EXPECT_TRUE(jobs.SetText(QStringLiteral("Key2"), JobRow::Status, QStringLiteral("Pending...")));
    EXPECT_EQ(jobs.Statuses(), (QStringList{QString(), QStringLiteral("Pending...")}));
    EXPECT_EQ(jobs.Keys(), (QStringList{QStringLiteral("Key1"), QStringLiteral("Key2")}));

    jobs.SelectLast();
    EXPECT_EQ(jobs.SelectedKey(), QStringLiteral("Key2"));
    EXPECT_TRUE(jobs.Remove(QStringLiteral("Key2")));
    EXPECT_FALSE(jobs.Remove(QStringLiteral("Key2")));
    // A row that is gone is not found; writing to it changes nothing.
    EXPECT_FALSE(jobs.SetText(QStringLiteral("Key2"), JobRow::Status, QStringLiteral("Finished! ")));
    EXPECT_EQ(jobs.Text(QStringLiteral("Key2"), JobRow::Status), QString());
    EXPECT_EQ(jobs.Count(), 1);
    EXPECT_TRUE(jobs.SetToolTip(QStringLiteral("Key1"), QStringLiteral("HTTP 404")));
    EXPECT_EQ(jobs.ToolTip(QStringLiteral("Key1")), QStringLiteral("HTTP 404"));
}
