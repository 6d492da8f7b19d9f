#include "ui/forms/JobList.h"

#include "core/jobs/JobEngine.h"
#include "core/jobs/JobText.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <cstdio>
#include <utility>

namespace {

constexpr int kKeyRole = Qt::UserRole + 1;

bool reportingJobs() {
    return qEnvironmentVariableIsSet("VIDTRAWL_REPORT_JOBS");
}

// Gives the row the job's texts and tooltip, touching only what differs.
void draw(QTreeWidgetItem *item, const Job &job) {
    for (int c = 0; c < JobRow::ColumnCount; ++c) {
        const QString text = JobText::column(job, static_cast<JobRow::Column>(c));
        if (item->text(c) != text) {
            item->setText(c, text);
        }
    }
    const QString tip = JobText::toolTip(job);
    if (item->toolTip(JobRow::Name) != tip) {
        for (int c = 0; c < JobRow::ColumnCount; ++c) {
            item->setToolTip(c, tip);
        }
    }
}

// Prints a change of the row's Name, Size, Completed or Status text (last: the texts printed so far).
void report(std::array<QString, 4> &last, const QString &key, const QTreeWidgetItem *item, int column) {
    static const char *const kNames[] = {"Name", "Size", "Completed", "Status"};
    if (column < JobRow::Name || column > JobRow::Status) {
        return;
    }
    const QString text = item->text(column);
    QString &shown = last[static_cast<std::size_t>(column)];
    if (text == shown) {
        return;
    }
    shown = text;
    std::fprintf(stderr, "Job[%s] %s=%s\n", qUtf8Printable(key), kNames[column], qUtf8Printable(text));
    std::fflush(stderr);
}

} // namespace

JobList::JobList(QTreeWidget *view, JobEngine &engine, QObject *parent)
    : QObject(parent), m_view(view), m_engine(engine) {
    m_view->setRootIsDecorated(false);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setUniformRowHeights(true);
    m_view->setAllColumnsShowFocus(true);
    // Rows added by the program keep their order; the user never sorts the jobs away from the scheduler.
    m_view->setSortingEnabled(false);
    if (reportingJobs()) {
        // Whole-program tests watch the rows as the user does: every change of a row's Name, Size,
        // Completed or Status text is printed to stderr as "Job[<key>] <column>=<text>".
        connect(m_view, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
            const QString key = KeyOf(item);
            report(m_reported[key], key, item, column);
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
    // The rows are made and drawn before they join the view, and join it in one insertion: a row in
    // the view tells the view of each of its texts, which for a long kept list costs more than the
    // rows themselves.
    const QStringList keys = m_engine.keys();
    QList<QTreeWidgetItem *> items;
    items.reserve(keys.size());
    m_rows.reserve(m_rows.size() + keys.size());
    for (const QString &key : keys) {
        const Job *job = m_engine.find(key);
        if (key.isEmpty() || m_rows.contains(key) || !job) {
            continue;
        }
        auto *item = new QTreeWidgetItem;
        item->setData(0, kKeyRole, key);
        draw(item, *job);
        m_rows.insert(key, item);
        items << item;
    }
    m_view->addTopLevelItems(items);
    if (reportingJobs()) {
        // What the view would have reported had the rows joined it one by one.
        for (const QTreeWidgetItem *item : std::as_const(items)) {
            const QString key = KeyOf(item);
            for (int c = JobRow::Name; c <= JobRow::Status; ++c) {
                report(m_reported[key], key, item, c);
            }
        }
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
    draw(item, *job);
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
