#pragma once

#include "core/jobs/JobRow.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>

class QTreeWidget;
class QTreeWidgetItem;

// The job list's rows, kept in a list view and found by their job key through a hash. Every
// command addresses a row by key; a row that is gone is simply not found (its job was deleted
// while an event was on its way).
class JobList : public QObject {
    Q_OBJECT
public:
    explicit JobList(QTreeWidget *view, QObject *parent = nullptr);

    QTreeWidget *view() const { return m_view; }

    // The eleven columns with their headers; "Name" and "Status" are one and a half times as wide
    // as the others.
    void CreateColumns();

    // Adds a row at the bottom; false when the key is taken or empty.
    bool Add(const QString &key, const QString &name);
    bool Contains(const QString &key) const { return m_rows.contains(key); }
    bool Remove(const QString &key);
    int Count() const;

    // A column's text; empty when the row is gone.
    QString Text(const QString &key, JobRow::Column column) const;
    // Sets a column's text; false when the row is gone.
    bool SetText(const QString &key, JobRow::Column column, const QString &text);
    // The row's tooltip (the reason of a failure).
    bool SetToolTip(const QString &key, const QString &text);
    QString ToolTip(const QString &key) const;

    // The selected row's key, or empty text.
    QString SelectedKey() const;
    void Select(const QString &key);
    void SelectLast();

    // Keys and statuses from the top.
    QStringList Keys() const;
    QStringList Statuses() const;
    QString KeyOf(const QTreeWidgetItem *item) const;

    QTreeWidgetItem *Item(const QString &key) const { return m_rows.value(key); }

private:
    QTreeWidget *m_view;
    QHash<QString, QTreeWidgetItem *> m_rows;
    // The texts last reported per row (Name, Size, Completed, Status) under VIDTRAWL_REPORT_JOBS.
    QHash<QString, std::array<QString, 4>> m_reported;
};
