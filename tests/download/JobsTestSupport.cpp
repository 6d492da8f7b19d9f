/*
 * Sets up the shared fixture for the download tests. SetUp makes the short clip, points the test
 * HTTP server at the clip folder, runs beforeLoad and loads the window. It then connects the
 * engine's added and changed signals to a recorder that keeps every Status text each row shows and
 * fires matching onStatus triggers. The other helpers drive the window as a user would: offering a
 * URL, pressing Download, selecting rows and right-clicking them.
 */
#include "JobsTestSupport.h"

#include "core/jobs/JobRow.h"
#include "support/TestFiles.h"
#include "ui/controls/ComboXP.h"
#include "ui/forms/JobList.h"
#include "ui/forms/frmDownload.h"
#include "ui/forms/frmOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// An existing file is reused, so each clip is generated at most once per process. A false result
// makes the callers return an empty path, which SetUp asserts against.
bool makeClip(const QString &path, int seconds, const QString &size) {
    return QFile::exists(path) || makeFlvClip(path, seconds, size);
}

} // namespace

QString JobsTest::clipFolder() {
    // A function-local static, so the folder lasts until the process ends and clips made for one
    // test serve all later ones.
    static QTemporaryDir folder;
    return folder.path();
}

QString JobsTest::shortClip() {
    const QString path = clipFolder() + QStringLiteral("/clip.flv");
    return makeClip(path, 2, QStringLiteral("160x120")) ? path : QString();
}

QString JobsTest::longClip() {
    const QString path = clipFolder() + QStringLiteral("/long.flv");
    return makeClip(path, 60, QStringLiteral("640x480")) ? path : QString();
}

void JobsTest::SetUp() {
    ASSERT_FALSE(shortClip().isEmpty());
    server.setFileRoot(clipFolder().toStdString());
    ASSERT_TRUE(server.start());
    beforeLoad();
    ASSERT_TRUE(fx.load());
    // Each change of a job shows in its row at once: the row's Status as the list shows it then.
    const auto record = [this](const QString &key) {
        const QString text = main->Jobs->Text(key, JobRow::Status);
        QStringList &shown = m_history[key];
        if (!shown.isEmpty() && shown.last() == text) {
            return; // another column of the row changed
        }
        shown.append(text);
        // Only the first matching trigger runs for a change. It is removed before it is queued, so
        // it fires once even if the same text shows again.
        for (qsizetype i = 0; i < m_triggers.size(); ++i) {
            if (m_triggers[i].key == key && text.contains(m_triggers[i].part)) {
                // The action is moved out before removeAt, which destroys the element.
                auto action = std::move(m_triggers[i].action);
                m_triggers.removeAt(i);
                // A zero-delay timer runs the action from the event loop after this signal handler
                // has returned.
                QTimer::singleShot(0, main.get(), std::move(action));
                break;
            }
        }
    };
    // main is the context object, so recording stops when the window is released.
    QObject::connect(engine.get(), &JobEngine::added, main.get(), record);
    QObject::connect(engine.get(), &JobEngine::changed, main.get(), record);
}

void JobsTest::onStatus(const QString &key, const QString &part, std::function<void()> action) {
    m_triggers.append({key, part, std::move(action)});
}

void JobsTest::TearDown() {
    fx.reset();
    server.stop();
}

frmDownload *JobsTest::offer(const QString &address) {
    return main->OfferDownload(address, QStringLiteral("File Size:1.00MB"));
}

QString JobsTest::download(const QString &address, const QString &format) {
    frmDownload *dialog = offer(address);
    if (!format.isEmpty()) {
        dialog->ComboConvertType->setText(format);
    }
    dialog->CmdStartDownload_Click();
    return dialog->FileKey;
}

QString JobsTest::status(const QString &key) const {
    return main->Jobs->Text(key, JobRow::Status);
}

bool JobsTest::waitFor(const std::function<bool()> &condition, int ms) {
    return QTest::qWaitFor(condition, ms);
}

bool JobsTest::waitForStatus(const QString &key, const QString &part, int ms) {
    // A substring test, so a part like "Downloading (" matches any percentage.
    return waitFor([&] { return status(key).contains(part); }, ms);
}

void JobsTest::select(const QString &key) {
    main->listviewDownload->clearSelection();
    main->Jobs->Select(key);
}

void JobsTest::rightClick(const QString &key) {
    // visualItemRect is in viewport coordinates, which is why rightClickAt presses on the viewport
    // and not on the list.
    rightClickAt(main->listviewDownload->visualItemRect(main->Jobs->Item(key)).center());
}

void JobsTest::rightClickAt(const QPoint &point) {
    QWidget *viewport = main->listviewDownload->viewport();
    QTest::mousePress(viewport, Qt::RightButton, {}, point);
    QTest::mouseRelease(viewport, Qt::RightButton, {}, point);
}
