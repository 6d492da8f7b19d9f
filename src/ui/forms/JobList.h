#pragma once

#include "core/jobs/JobRow.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>

class JobEngine;
class QTreeWidget;
class QTreeWidgetItem;

// The job list's rows: a view of the job engine. Each row is drawn from its job's record when the
// engine reports a change; nothing is kept here but the row of each key.
class JobList : public QObject {
    Q_OBJECT
public:
    JobList(QTreeWidget *view, JobEngine &engine, QObject *parent = nullptr);

    QTreeWidget *view() const { return m_view; }

    // The eleven columns with their headers; "Name" and "Status" are one and a half times as wide
    // as the others.
    void CreateColumns();
    // One row per job of the engine, in its order (the list kept from the last run).
    void Populate();

    bool Contains(const QString &key) const { return m_rows.contains(key); }
    int Count() const;

    // A column's text as shown; empty when the row is gone.
    QString Text(const QString &key, JobRow::Column column) const;
    QString ToolTip(const QString &key) const;

    // The selected row's key, or empty text.
    QString SelectedKey() const;
    void Select(const QString &key);

    // Keys and statuses from the top, as shown.
    QStringList Keys() const;
    QStringList Statuses() const;
    QString KeyOf(const QTreeWidgetItem *item) const;

    QTreeWidgetItem *Item(const QString &key) const { return m_rows.value(key); }

private:
    void add(const QString &key);
    void render(const QString &key);
    void remove(const QString &key);

    QTreeWidget *m_view;
    JobEngine &m_engine;
    QHash<QString, QTreeWidgetItem *> m_rows;
    // The texts last reported per row (Name, Size, Completed, Status) under VIDTRAWL_REPORT_JOBS.
    QHash<QString, std::array<QString, 4>> m_reported;
};
