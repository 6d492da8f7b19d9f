#include "ui/forms/JobList.h"

#include "core/jobs/JobEngine.h"
#include "core/jobs/JobText.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <cstdio>

namespace {
constexpr int kKeyRole = Qt::UserRole + 1;
}

JobList::JobList(QTreeWidget *view, JobEngine &engine, QObject *parent)
    : QObject(parent), m_view(view), m_engine(engine) {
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
    connect(&m_engine, &JobEngine::added, this, &JobList::add);
    connect(&m_engine, &JobEngine::changed, this, &JobList::render);
    connect(&m_engine, &JobEngine::removed, this, &JobList::remove);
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

void JobList::Populate() {
    for (const QString &key : m_engine.keys()) {
        add(key);
    }
}

void JobList::add(const QString &key) {
    if (key.isEmpty() || m_rows.contains(key)) {
        return;
    }
    auto *item = new QTreeWidgetItem(m_view);
    item->setData(0, kKeyRole, key);
    m_rows.insert(key, item);
    render(key);
}

void JobList::render(const QString &key) {
    QTreeWidgetItem *item = m_rows.value(key);
    const Job *job = m_engine.find(key);
    if (!item || !job) {
        return;
    }
    for (int c = 0; c < JobRow::ColumnCount; ++c) {
        const QString text = JobText::column(*job, static_cast<JobRow::Column>(c));
        if (item->text(c) != text) {
            item->setText(c, text);
        }
    }
    const QString tip = JobText::toolTip(*job);
    if (item->toolTip(JobRow::Name) != tip) {
        for (int c = 0; c < JobRow::ColumnCount; ++c) {
            item->setToolTip(c, tip);
        }
    }
}

void JobList::remove(const QString &key) {
    m_reported.remove(key);
    delete m_rows.take(key);
}

int JobList::Count() const {
    return m_view->topLevelItemCount();
}

QString JobList::Text(const QString &key, JobRow::Column column) const {
    const QTreeWidgetItem *item = m_rows.value(key);
    return item ? item->text(column) : QString();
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
