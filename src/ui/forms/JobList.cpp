/*
 * Shows the job engine's jobs as rows of a QTreeWidget, with one JobItem per key kept in m_rows.
 * The engine's added, changed and removed signals drive add, render and remove, and Populate makes
 * rows for jobs already in the engine. Each JobItem reads its texts from the engine when first
 * asked and keeps them until redraw marks them stale. When VIDTRAWL_REPORT_JOBS is set, every new
 * or changed row prints each change of its Name, Size, Completed and Status texts to stderr, and
 * m_reported tracks what was printed.
 */
#include "ui/forms/JobList.h"

#include "core/jobs/JobEngine.h"
#include "core/jobs/JobText.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <cstdio>
#include <utility>

namespace {

// Role under which a JobItem answers its job key for column 0; KeyOf reads the key back through
// it.
constexpr int kKeyRole = Qt::UserRole + 1;

bool reportingJobs() {
    return qEnvironmentVariableIsSet("VIDTRAWL_REPORT_JOBS");
}

// A row that draws its texts from the job's record when the view first asks, and keeps them until
// the job changes: a long kept list costs no texts until its rows are painted, and painting reads
// kept texts.
class JobItem : public QTreeWidgetItem {
public:
    JobItem(const JobEngine &engine, const QString &key) : m_engine(engine), m_key(key) {}

    QVariant data(int column, int role) const override {
        if (role == kKeyRole && column == 0) {
            return m_key;
        }
        // Only display and tooltip texts within the job's columns come from the engine; other
        // roles and columns fall back to the item's stored data.
        if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || column < 0 ||
            column >= JobRow::ColumnCount) {
            return QTreeWidgetItem::data(column, role);
        }
        if (!m_drawn) {
            const Job *job = m_engine.find(m_key);
            // A job missing from the engine gives an empty value and leaves m_drawn false, so the
            // next request tries again.
            if (!job) {
                return {};
            }
            // All columns and the tooltip are filled together on the first request, so painting
            // the remaining columns reads the cache.
            for (int c = 0; c < JobRow::ColumnCount; ++c) {
                m_texts[static_cast<std::size_t>(c)] = JobText::column(*job, static_cast<JobRow::Column>(c));
            }
            m_tip = JobText::toolTip(*job);
            m_drawn = true;
        }
        if (role == Qt::DisplayRole) {
            return m_texts[static_cast<std::size_t>(column)];
        }
        // An empty tooltip gives an invalid QVariant rather than an empty string.
        return m_tip.isEmpty() ? QVariant() : QVariant(m_tip);
    }

    // The job changed: its texts are drawn again when next asked.
    void redraw() {
        m_drawn = false;
        // emitDataChanged lets the view repaint the row, which calls data again and refills the
        // cache from the job's current record.
        emitDataChanged();
    }

private:
    const JobEngine &m_engine;
    const QString m_key;
    mutable bool m_drawn = false;
    mutable std::array<QString, JobRow::ColumnCount> m_texts;
    mutable QString m_tip;
};

// Prints each change of the row's Name, Size, Completed or Status text (last: the texts printed so
// far), for whole-program tests that watch the rows as the user does.
void report(std::array<QString, 4> &last, const QString &key, const QTreeWidgetItem *item) {
    // Indexed by column number, so JobRow::Name through JobRow::Status must be columns 0 to 3,
    // matching the four slots of last.
    static const char *const kNames[] = {"Name", "Size", "Completed", "Status"};
    for (int column = JobRow::Name; column <= JobRow::Status; ++column) {
        const QString text = item->text(column);
        QString &shown = last[static_cast<std::size_t>(column)];
        // Unchanged texts are skipped, so a redraw that alters nothing prints nothing.
        if (text == shown) {
            continue;
        }
        shown = text;
        std::fprintf(stderr, "Job[%s] %s=%s\n", qUtf8Printable(key), kNames[column], qUtf8Printable(text));
    }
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
    // Example: a default section size of 100 pixels gives Name and Status 150 pixels and every
    // other column 100.
    const int w = m_view->header()->defaultSectionSize();
    for (int c = 0; c < JobRow::ColumnCount; ++c) {
        const bool wide = c == JobRow::Name || c == JobRow::Status;
        m_view->setColumnWidth(c, wide ? w * 3 / 2 : w);
    }
}

void JobList::Populate() {
    // The rows join the view in one insertion; each draws its texts only when painted.
    const QStringList keys = m_engine.keys();
    QList<QTreeWidgetItem *> items;
    items.reserve(keys.size());
    m_rows.reserve(m_rows.size() + keys.size());
    for (const QString &key : keys) {
        // Empty keys and keys that already have a row are skipped, so a second Populate adds only
        // jobs that are new.
        if (key.isEmpty() || m_rows.contains(key)) {
            continue;
        }
        auto *item = new JobItem(m_engine, key);
        m_rows.insert(key, item);
        items << item;
    }
    m_view->addTopLevelItems(items);
    if (reportingJobs()) {
        for (const QTreeWidgetItem *item : std::as_const(items)) {
            const QString key = KeyOf(item);
            report(m_reported[key], key, item);
        }
    }
}

void JobList::add(const QString &key) {
    // No row is made for an empty key, a key that already has a row, or a key the engine no longer
    // holds.
    if (key.isEmpty() || m_rows.contains(key) || !m_engine.contains(key)) {
        return;
    }
    auto *item = new JobItem(m_engine, key);
    m_rows.insert(key, item);
    m_view->addTopLevelItem(item);
    if (reportingJobs()) {
        report(m_reported[key], key, item);
    }
}

void JobList::render(const QString &key) {
    // m_rows holds only JobItem objects made by add or Populate, so the static cast holds; an
    // unknown key gives null and is ignored.
    auto *item = static_cast<JobItem *>(m_rows.value(key));
    if (!item) {
        return;
    }
    item->redraw();
    if (reportingJobs()) {
        report(m_reported[key], key, item);
    }
}

void JobList::remove(const QString &key) {
    // Deleting the item also takes it out of the tree widget, and take on an unknown key gives
    // null, which delete ignores; dropping the reported texts lets a reused key report from
    // scratch.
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
        // The constructor sets single selection, so the first selected item is the only one.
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
