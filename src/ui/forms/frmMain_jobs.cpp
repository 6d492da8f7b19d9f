// The main window's job list: the scheduler, the selection rules, the job buttons and the list's
// commands.
#include "core/jobs/JobEngine.h"
#include "core/jobs/JobRow.h"
#include "core/jobs/JobRules.h"
#include "core/jobs/JobText.h"
#include "core/settings/Naming.h"
#include "ui/controls/ComboXP.h"
#include "ui/controls/ControlTags.h"
#include "ui/controls/MessageBox.h"
#include "ui/controls/PictureButton.h"
#include "ui/forms/JobList.h"
#include "ui/forms/frmConvertnew.h"
#include "ui/forms/frmDownload.h"
#include "ui/forms/frmMain.h"
#include "ui/shell/TaskBarIcon.h"

#include "core/detect/Detection.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <optional>

// Builds the list's context menu and the JobList, then routes the engine's and the list's signals.
// The list and the job buttons must exist before this runs.
void frmMain::CreateJobMenu() {
    mnuMain = new QMenu(QStringLiteral("Main"), this);
    mnuResume = mnuMain->addAction(QStringLiteral("&Resume"));
    mnuStop = mnuMain->addAction(QStringLiteral("&Stop"));
    mnuPlay = mnuMain->addAction(QStringLiteral("&Play"));
    mnuConvert = mnuMain->addAction(QStringLiteral("Convert Selected Item"));
    // Stays off until listviewDownload_ItemClick finds a selected job that does not run.
    mnuConvert->setEnabled(false);
    mnuCopyURL = mnuMain->addAction(QStringLiteral("&Copy URL to Clipboard    "));
    mnuDelete = mnuMain->addAction(QStringLiteral("&Delete"));
    mnuLocation = mnuMain->addAction(QStringLiteral("&Location"));
    // Only these four carry the "mnu" tag; Play, Convert and Copy URL do not.
    for (QAction *a : {mnuResume, mnuStop, mnuDelete, mnuLocation}) {
        ControlTags::setTag(a, QStringLiteral("mnu"));
    }
    connect(mnuResume, &QAction::triggered, this, [this] { mnuResume_Click(); });
    connect(mnuStop, &QAction::triggered, this, [this] { mnuStop_Click(); });
    connect(mnuPlay, &QAction::triggered, this, [this] { Play(); });
    connect(mnuConvert, &QAction::triggered, this, [this] { mnuConvert_Click(); });
    connect(mnuCopyURL, &QAction::triggered, this, [this] { CopyURL(); });
    connect(mnuDelete, &QAction::triggered, this, [this] { mnuDelete_Click(); });
    connect(mnuLocation, &QAction::triggered, this, [this] { Location(); });

    // JobList joins the tree widget and the engine; its SelectedKey drives every command below.
    Jobs = new JobList(listviewDownload, m_engine, this);
    // A job that ends shows its buttons at once when it is the selected one.
    connect(&m_engine, &JobEngine::ended, this, [this](const QString &key) {
        // A job that is not selected keeps its old buttons until its row is clicked.
        if (Jobs->SelectedKey() == key) {
            ReSetBtnState();
        }
    });
    // A second handler on the same signal sends the tray notice.
    connect(&m_engine, &JobEngine::ended, this, &frmMain::noticeEnded);
    // Mouse presses arrive at the viewport, which is the watched object listviewDownload_MouseDown
    // expects.
    listviewDownload->viewport()->installEventFilter(this);
    connect(listviewDownload, &QTreeWidget::itemClicked, this, [this] { listviewDownload_ItemClick(); });
    connect(listviewDownload, &QTreeWidget::itemDoubleClicked, this, [this] { listviewDownload_DblClick(); });
    connect(SpeedBtnStart, &PictureButton::Click, this, [this] { SpeedBtnStart_Click(); });
    connect(SpeedBtnStop, &PictureButton::Click, this, [this] { SpeedBtnStop_Click(); });
    connect(SpeedBtnDelete, &PictureButton::Click, this, [this] { SpeedBtnDelete_Click(); });
    connect(SpeedBtnLocation, &PictureButton::Click, this, [this] { Location(); });
    connect(BtnConvert, &PictureButton::Click, this, [this] { BtnConvert_Click(); });
}

bool frmMain::listviewDownload_MouseDown(QObject *watched, QEvent *event) {
    if (watched != listviewDownload->viewport()) {
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Every press sets the flag anew, so a left press clears a pending right click.
        PopupPending = mouse->button() == Qt::RightButton;
        // A press beside the rows selects nothing: the menu stays closed.
        if (PopupPending && !listviewDownload->itemAt(mouse->position().toPoint())) {
            PopupPending = false;
        }
        // False lets the list handle the press as usual.
        return false;
    }
    // The list reports clicks of the left button only; a right click on a row is a click too, and
    // it is the one that brings up the menu.
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // A release needs a matching right press on a row; pressing off the rows and releasing on
        // one shows no menu.
        if (mouse->button() != Qt::RightButton || !PopupPending) {
            return false;
        }
        QTreeWidgetItem *item = listviewDownload->itemAt(mouse->position().toPoint());
        if (!item) {
            PopupPending = false;
            return false;
        }
        // The row is selected first so SelectedKey names the clicked job when ItemClick reads it;
        // ItemClick then opens mnuMain at m_popupAt.
        listviewDownload->setCurrentItem(item);
        item->setSelected(true);
        m_popupAt = mouse->globalPosition().toPoint();
        listviewDownload_ItemClick();
        // The release is consumed once the menu path has run.
        return true;
    }
    return false;
}

QString frmMain::selectedStatus() const {
    // When no job has the selected key, the status is empty, which callers treat as no selection.
    const Job *job = m_engine.find(Jobs->SelectedKey());
    return job ? JobText::status(*job) : QString();
}

void frmMain::setJobButtonsForStartedJob(const QString &key) {
    // A start that ended at once (a refused file, a folder that cannot be written) leaves a job
    // that is already over: its buttons are those of its state.
    const Job *job = m_engine.find(key);
    // A job that has already ended gets the buttons of its state, and only when it is the selected
    // row.
    if (job && JobRules::HasEnded(JobText::status(*job))) {
        if (Jobs->SelectedKey() == key) {
            ReSetBtnState();
        }
        return;
    }
    // Otherwise the job runs or waits: Delete and Stop are on, Start is off.
    SpeedBtnDelete->setEnabled(true);
    SpeedBtnStop->setEnabled(true);
    SpeedBtnStart->setEnabled(false);
}

void frmMain::noticeEnded(const QString &key) {
    const Job *job = m_engine.find(key);
    // Only finished or failed jobs get a notice, and none while the window is visible and active.
    if (!job || (job->state != JobState::Finished && job->state != JobState::Failed) ||
        (isVisible() && isActiveWindow())) {
        return;
    }
    const bool failed = job->state == JobState::Failed;
    const bool conversion = job->action == JobAction::Convert;
    const QString title =
        conversion ? (failed ? QStringLiteral("Conversion failed") : QStringLiteral("Conversion finished"))
                   : (failed ? QStringLiteral("Download failed") : QStringLiteral("Download finished"));
    // The reason is added only for a failure that has one, e.g. "clip.mp4: disk full".
    const QString text =
        failed && !job->failure.isEmpty() ? job->name + QStringLiteral(": ") + job->failure : job->name;
    // Kept so a click on the notice can select this job.
    m_noticedKey = key;
    TaskBarIcon1->ShowNotice(title, text);
}

void frmMain::ShowNewJob(const QString &key) {
    // The download page is shown first so the selected row can be seen.
    btnDownload_Click();
    Jobs->Select(key);
    const Job *job = m_engine.find(key);
    // Cancelled here means the dialog added the job without starting it; the row is selected but
    // the buttons stay as they were.
    if (!job || job->state == JobState::Cancelled) {
        return; // added without starting
    }
    // ItemClick sets the buttons from the status; setJobButtonsForStartedJob then applies those of
    // a started job.
    listviewDownload_ItemClick();
    listviewDownload->setFocus();
    setJobButtonsForStartedJob(key);
}

void frmMain::applySelection(const QString &status) {
    // JobRules maps the status text to the buttons and entries that apply; Convert and Copy URL
    // are set elsewhere.
    const JobRules::Selection s = JobRules::SelectionFor(status);
    SpeedBtnStart->setEnabled(s.start);
    SpeedBtnStop->setEnabled(s.stop);
    SpeedBtnLocation->setEnabled(s.location);
    SpeedBtnDelete->setEnabled(s.remove);
    mnuResume->setEnabled(s.menuResume);
    mnuStop->setEnabled(s.menuStop);
    mnuPlay->setEnabled(s.menuPlay);
    mnuLocation->setEnabled(s.menuLocation);
    mnuDelete->setEnabled(s.menuDelete);
}

// Nothing changes while no job is selected.
void frmMain::ReSetBtnState() {
    if (const Job *job = m_engine.find(Jobs->SelectedKey())) {
        applySelection(JobText::status(*job));
    }
}

void frmMain::listviewDownload_ItemClick() {
    // Empty list: only Location stays on, since Location then opens DownloadPath.
    if (Jobs->Count() == 0) {
        SpeedBtnDelete->setEnabled(false);
        SpeedBtnStart->setEnabled(false);
        SpeedBtnStop->setEnabled(false);
        mnuPlay->setEnabled(false);
        SpeedBtnLocation->setEnabled(true);
        return;
    }
    const QString status = selectedStatus();
    if (status.isEmpty()) {
        return;
    }
    applySelection(status);
    // Convert is on exactly when Stop is off, i.e. for a job that does not run.
    mnuConvert->setEnabled(!mnuStop->isEnabled());
    // The menu opens only after a right click on a row, and after its entries were set for that
    // row.
    if (PopupPending) {
        PopupPending = false;
        mnuMain->popup(m_popupAt);
    }
}

void frmMain::SpeedBtnStart_Click() {
    const QString key = Jobs->SelectedKey();
    // A status with '%' counts as running, so Start does nothing for it.
    if (key.isEmpty() || selectedStatus().contains(QLatin1Char('%'))) {
        return;
    }
    // The buttons flip before the start; setJobButtonsForStartedJob then resets them if the start
    // ended at once.
    SpeedBtnStop->setEnabled(true);
    SpeedBtnStart->setEnabled(false);
    m_engine.start(key);
    setJobButtonsForStartedJob(key);
}

void frmMain::SpeedBtnStop_Click() {
    const QString key = Jobs->SelectedKey();
    // Only a job the engine reports as running can be stopped.
    if (key.isEmpty() || !m_engine.isRunning(key)) {
        return;
    }
    m_engine.stop(key);
    SpeedBtnStop->setEnabled(false);
    SpeedBtnStart->setEnabled(true);
    mnuStop->setEnabled(false);
    mnuResume->setEnabled(true);
}

void frmMain::SpeedBtnDelete_Click() {
    const QString key = Jobs->SelectedKey();
    if (key.isEmpty()) {
        return;
    }
    // After removal the buttons are set as for no selection, with Location left on.
    m_engine.remove(key);
    SpeedBtnDelete->setEnabled(false);
    SpeedBtnLocation->setEnabled(true);
    SpeedBtnStart->setEnabled(false);
    SpeedBtnStop->setEnabled(false);
}

void frmMain::mnuResume_Click() {
    // The entries flip first; the shared Start path may still return without starting.
    mnuResume->setEnabled(false);
    mnuStop->setEnabled(true);
    SpeedBtnStart_Click();
}

void frmMain::mnuStop_Click() {
    mnuStop->setEnabled(false);
    mnuResume->setEnabled(true);
    SpeedBtnStop_Click();
}

void frmMain::mnuDelete_Click() {
    // Menu entries go off; SpeedBtnDelete_Click then resets the buttons.
    for (QAction *a : {mnuDelete, mnuStop, mnuResume, mnuLocation}) {
        a->setEnabled(false);
    }
    SpeedBtnDelete_Click();
}

void frmMain::Location() {
    QString folder;
    // With jobs listed, the selected job's folder is opened, or nothing when none is selected; an
    // empty list opens the default download folder.
    if (Jobs->Count() > 0) {
        const Job *job = m_engine.find(Jobs->SelectedKey());
        if (!job) {
            return;
        }
        folder = job->folder;
    } else {
        folder = DownloadPath;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void frmMain::Play() {
    const Job *job = m_engine.find(Jobs->SelectedKey());
    if (!job) {
        return;
    }
    QString folder = job->folder;
    // A separator is added when missing, e.g. "/home/u/Videos" and "clip.mp4" give
    // "/home/u/Videos/clip.mp4".
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    const QString file = folder + job->name;
    if (!QFileInfo::exists(file)) {
        MsgBox::show(this, QStringLiteral("The file is gone: ") + file, QMessageBox::Ok,
                     QMessageBox::Information);
        return;
    }
    // No program for the file type: show the file's folder so the user can pick one there.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
}

void frmMain::CopyURL() {
    const Job *job = m_engine.find(Jobs->SelectedKey());
    if (!job) {
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Copies the text of the URL column as the list shows it.
    clipboard->setText(JobText::column(*job, JobRow::URL));
}

void frmMain::mnuConvert_Click() {
    const Job *job = m_engine.find(Jobs->SelectedKey());
    if (!job) {
        return;
    }
    const QString file = job->folder + job->name;
    // The convert dialog opens only when that path is an existing regular file; otherwise nothing
    // happens.
    if (!QFileInfo(file).isFile()) {
        return;
    }
    auto *dialog = new frmConvertnew(*this);
    dialog->txtInputFile->setText(file);
    dialog->show();
}

void frmMain::BtnConvert_Click() {
    // No input file is set here; the dialog starts empty.
    auto *dialog = new frmConvertnew(*this);
    dialog->show();
}

void frmMain::listviewDownload_DblClick() {
    const QString status = selectedStatus();
    if (status.isEmpty()) {
        return;
    }
    // JobRules picks one of three actions from the status; each runs through the same checks as
    // its button.
    switch (JobRules::DoubleClickFor(status)) {
    case JobRules::DoubleClick::Stop:
        SpeedBtnStop_Click();
        break;
    case JobRules::DoubleClick::Play:
        Play();
        break;
    case JobRules::DoubleClick::Start:
        SpeedBtnStart_Click();
        break;
    }
}

frmDownload *frmMain::OfferDownload(const QString &url, const QString &sizeLabel) {
    // Each offer gets a new dialog. PopKey keys its PopURLS entry, which OfferFind counts against
    // kMaxOfferDialogs and OfferClosed removes.
    auto *dialog = new frmDownload(*this);
    if (const std::optional<StreamSpec> stream = m_detection.streamOffer(url)) {
        dialog->setStream(*stream); // before the URL, which proposes the name
    }
    dialog->lblURL->setText(url);
    dialog->lblFileSize->setText(sizeLabel);
    // Registered before show, so the open dialog already counts toward the limit.
    m_detection.PopURLS.insert(dialog->PopKey(), url);
    dialog->show();
    return dialog;
}

void frmMain::OfferClosed(const QString &popKey) {
    // A key that is not in PopURLS frees no place, so a dialog closing twice releases only one.
    if (m_detection.PopURLS.remove(popKey) == 0 || m_waitingOffers.isEmpty()) {
        return;
    }
    // The next waiting find takes the freed place once the closing dialog's event is over.
    QTimer::singleShot(0, this, [this] {
        // The room is checked again when the timer fires, because another find may have taken the
        // place; OfferFind may still queue the find again.
        if (!m_waitingOffers.isEmpty() && m_detection.PopURLS.size() < kMaxOfferDialogs) {
            const auto [url, sizeLabel] = m_waitingOffers.takeFirst();
            OfferFind(url, sizeLabel);
        }
    });
}

void frmMain::OfferFind(const QString &url, const QString &sizeLabel) {
    // A page full of media must not bury the desktop in dialogs: the rest wait their turn.
    if (m_detection.PopURLS.size() >= kMaxOfferDialogs) {
        // Only the waiting list is searched for the URL, so a find already waiting is not queued
        // twice.
        const bool waiting = std::any_of(m_waitingOffers.cbegin(), m_waitingOffers.cend(),
                                         [&url](const auto &offer) { return offer.first == url; });
        if (!waiting) {
            m_waitingOffers.append({url, sizeLabel});
        }
        return;
    }
    // The QPointer turns null if the dialog is deleted before these lines use it, and then the
    // test hooks are skipped.
    const QPointer<frmDownload> dialog = OfferDownload(url, sizeLabel);
    if (dialog && qEnvironmentVariableIsSet("VIDTRAWL_REPORT_OFFERS")) {
        // Whole-program tests watch for the dialogs the detection opens, as the dialog holds them.
        std::fprintf(stderr, "Offer[%s] %s\n", qUtf8Printable(dialog->lblFileSize->text()),
                     qUtf8Printable(dialog->lblURL->text()));
        std::fflush(stderr);
    }
    // An unset or empty variable skips the automatic answer.
    const QString answer = qEnvironmentVariable("VIDTRAWL_ANSWER_OFFERS");
    frmDownload *offered = dialog.data();
    if (offered != nullptr && !answer.isEmpty()) {
        // Whole-program tests accept each offer as a user would: the first format entry that
        // starts with the answer is chosen, then "Download" is pressed once the dialog is shown
        // (the timer dies with the dialog).
        ComboXP &formats = *offered->ComboConvertType;
        // The answer is a prefix match, e.g. "MP3" picks the first entry starting with "MP3"; with
        // no match, the current choice stays.
        for (int i = 0; i < formats.ListCount(); ++i) {
            if (formats.List(i).startsWith(answer)) {
                formats.setListIndex(i);
                break;
            }
        }
        QPushButton &start = *offered->CmdStartDownload;
        // The button is the timer's context, so the click is dropped if the dialog and button are
        // gone. It also fires only after pending events, and only while the button is visible.
        QTimer::singleShot(0, &start, [&start] {
            if (start.isVisible()) {
                start.click();
            }
        });
    }
}
