#include "ui/forms/JobList.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <cstdio>

namespace {
constexpr int kKeyRole = Qt::UserRole + 1;
}

JobList::JobList(QTreeWidget *view, QObject *parent) : QObject(parent), m_view(view) {
    m_view->setRootIsDecorated(false);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setUniformRowHeights(true);
    m_view->setAllColumnsShowFocus(true);
    // Rows added by the program keep their order; the user never sorts the jobs away from the scheduler.
    m_view->setSortingEnabled(false);
    if (qEnvironmentVariableIsSet("VIDTRAWL_REPORT_JOBS")) {
        // Whole-program tests watch the rows as the user does: every change of a row's Name, Size,
        // Completed or Status text is printed to stderr as "Job[<key>] <column>=<text>".
        connect(m_view, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
            static const char *const kNames[] = {"Name", "Size", "Completed", "Status"};
            if (column < JobRow::Name || column > JobRow::Status) {
                return;
            }
            const QString text = item->text(column);
            QString &last = m_reported[KeyOf(item)][column];
            if (text == last) {
                return;
            }
            last = text;
            std::fprintf(stderr, "Job[%s] %s=%s\n", qUtf8Printable(KeyOf(item)), kNames[column],
                         qUtf8Printable(text));
            std::fflush(stderr);
        });
    }
}

void JobList::CreateColumns() {
    QStringList headers;
    for (const char *h : JobRow::kHeaders) {
        headers << QString::fromLatin1(h);
    }
    m_view->setColumnCount(JobRow::ColumnCount);
    m_view->setHeaderLabels(headers);
    const int w = m_view->header()->defaultSectionSize();
    for (int c = 0; c < JobRow::ColumnCount; ++c) {
        const bool wide = c == JobRow::Name || c == JobRow::Status;
        m_view->setColumnWidth(c, wide ? w * 3 / 2 : w);
    }
}

bool JobList::Add(const QString &key, const QString &name) {
    if (key.isEmpty() || m_rows.contains(key)) {
        return false;
    }
    auto *item = new QTreeWidgetItem(m_view);
    item->setData(0, kKeyRole, key);
    item->setText(JobRow::Name, name);
    m_rows.insert(key, item);
    return true;
}

bool JobList::Remove(const QString &key) {
    m_reported.remove(key);
    QTreeWidgetItem *item = m_rows.take(key);
    delete item;
    return item != nullptr;
}

int JobList::Count() const {
    return m_view->topLevelItemCount();
}

QString JobList::Text(const QString &key, JobRow::Column column) const {
    const QTreeWidgetItem *item = m_rows.value(key);
    return item ? item->text(column) : QString();
}

bool JobList::SetText(const QString &key, JobRow::Column column, const QString &text) {
    QTreeWidgetItem *item = m_rows.value(key);
    if (!item) {
        return false;
    }
    if (item->text(column) != text) {
        item->setText(column, text);
    }
    return true;
}

bool JobList::SetToolTip(const QString &key, const QString &text) {
    QTreeWidgetItem *item = m_rows.value(key);
    if (!item) {
        return false;
    }
    for (int c = 0; c < JobRow::ColumnCount; ++c) {
        item->setToolTip(c, text);
    }
    return true;
}

QString JobList::ToolTip(const QString &key) const {
    const QTreeWidgetItem *item = m_rows.value(key);
    return item ? item->toolTip(JobRow::Name) : QString();
}

QString JobList::SelectedKey() const {
    const QList<QTreeWidgetItem *> selected = m_view->selectedItems();
    if (!selected.isEmpty()) {
        return KeyOf(selected.first());
    }
    return {};
}

void JobList::Select(const QString &key) {
    if (QTreeWidgetItem *item = m_rows.value(key)) {
        m_view->setCurrentItem(item);
        item->setSelected(true);
    }
}

void JobList::SelectLast() {
    const int n = m_view->topLevelItemCount();
    if (n > 0) {
        QTreeWidgetItem *item = m_view->topLevelItem(n - 1);
        m_view->setCurrentItem(item);
        item->setSelected(true);
        m_view->scrollToItem(item);
    }
}

QStringList JobList::Keys() const {
    QStringList keys;
    for (int i = 0; i < m_view->topLevelItemCount(); ++i) {
        keys << KeyOf(m_view->topLevelItem(i));
    }
    return keys;
}

QStringList JobList::Statuses() const {
    QStringList statuses;
    for (int i = 0; i < m_view->topLevelItemCount(); ++i) {
        statuses << m_view->topLevelItem(i)->text(JobRow::Status);
    }
    return statuses;
}

QString JobList::KeyOf(const QTreeWidgetItem *item) const {
    return item ? item->data(0, kKeyRole).toString() : QString();
}
