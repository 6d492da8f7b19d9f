// The main window's job list: the scheduler, the selection rules, the job buttons and the list's
// commands.
#include "core/settings/Naming.h"
#include "ui/forms/frmMain.h"
#include "ui/controls/ComboXP.h"
#include "ui/controls/ControlTags.h"
#include "ui/controls/PictureButton.h"
#include "ui/forms/frmConvertnew.h"
#include "ui/forms/JobDialog.h"
#include "ui/forms/JobList.h"
#include "core/jobs/JobRow.h"
#include "core/jobs/JobRules.h"
#include "ui/forms/frmDownload.h"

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
#include <QScopeGuard>
#include <QTreeWidget>
#include <QUrl>

namespace {

JobDialog *workerOf(const QPointer<QWidget> &form) {
    return qobject_cast<JobDialog *>(form.data());
}

} // namespace

void frmMain::CreateJobMenu() {
    mnuMain = new QMenu(QStringLiteral("Main"), this);
    mnuResume = mnuMain->addAction(QStringLiteral("&Resume"));
    mnuStop = mnuMain->addAction(QStringLiteral("&Stop"));
    mnuPlay = mnuMain->addAction(QStringLiteral("&Play"));
    mnuConvert = mnuMain->addAction(QStringLiteral("Convert Selected Item"));
    mnuConvert->setEnabled(false);
    mnuCopyURL = mnuMain->addAction(QStringLiteral("&Copy URL to Clipboard    "));
    mnuDelete = mnuMain->addAction(QStringLiteral("&Delete"));
    mnuLocation = mnuMain->addAction(QStringLiteral("&Location"));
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

    Jobs = new JobList(listviewDownload, this);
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
        PopupPending = mouse->button() == Qt::RightButton;
        // A press beside the rows selects nothing: the menu stays closed.
        if (PopupPending && !listviewDownload->itemAt(mouse->position().toPoint())) {
            PopupPending = false;
        }
        return false;
    }
    // The list reports clicks of the left button only; a right click on a row is a click too, and
    // it is the one that brings up the menu.
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::RightButton || !PopupPending) {
            return false;
        }
        QTreeWidgetItem *item = listviewDownload->itemAt(mouse->position().toPoint());
        if (!item) {
            PopupPending = false;
            return false;
        }
        listviewDownload->setCurrentItem(item);
        item->setSelected(true);
        m_popupAt = mouse->globalPosition().toPoint();
        listviewDownload_ItemClick();
        return true;
    }
    return false;
}

void frmMain::setJobButtonsForStartedJob(const QString &key) {
    // A start that ended at once (a refused file, a folder that cannot be written) leaves a row
    // that is already over: its buttons are those of its state.
    if (JobRules::HasEnded(Jobs->Text(key, JobRow::Status))) {
        if (Jobs->SelectedKey() == key) {
            ReSetBtnState();
        }
        return;
    }
    SpeedBtnDelete->setEnabled(true);
    SpeedBtnStop->setEnabled(true);
    SpeedBtnStart->setEnabled(false);
}

void frmMain::applySelection(const QString &status) {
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

void frmMain::ReSetBtnState() {
    const QString key = Jobs->SelectedKey();
    if (key.isEmpty()) {
        return;
    }
    applySelection(Jobs->Text(key, JobRow::Status));
}

void frmMain::listviewDownload_ItemClick() {
    if (Jobs->Count() == 0) {
        SpeedBtnDelete->setEnabled(false);
        SpeedBtnStart->setEnabled(false);
        SpeedBtnStop->setEnabled(false);
        mnuPlay->setEnabled(false);
        SpeedBtnLocation->setEnabled(true);
        return;
    }
    const QString key = Jobs->SelectedKey();
    if (key.isEmpty()) {
        return;
    }
    applySelection(Jobs->Text(key, JobRow::Status));
    mnuConvert->setEnabled(!mnuStop->isEnabled());
    if (PopupPending) {
        PopupPending = false;
        mnuMain->popup(m_popupAt);
    }
}

void frmMain::StartRow(const QString &key) {
    if (m_startingRows.contains(key)) {
        return;
    }
    m_startingRows.insert(key);
    const auto done = qScopeGuard([this, key] { m_startingRows.remove(key); });
    if (Jobs->Text(key, JobRow::ActionType) != QLatin1String(JobRow::kActionDownload)) {
        auto *dialog = new frmConvertnew(*this);
        dialog->txtInputFile->setText(Jobs->Text(key, JobRow::OrignalName));
        dialog->txtOutputPath->setText(Jobs->Text(key, JobRow::Path));
        dialog->ComboConvertType->setText(Jobs->Text(key, JobRow::ConvertType));
        dialog->IsResume = true;
        dialog->FileKey = key;
        dialog->btnConvert_Click();
        return;
    }
    auto *dialog = new frmDownload(*this);
    const QString original = Jobs->Text(key, JobRow::OrignalName);
    dialog->ComboTargetPath->setText(Jobs->Text(key, JobRow::Path));
    dialog->setSaveName(Naming::GetMainFileName(original), Naming::GetFileExtension(original));
    dialog->ComboConvertType->setText(Jobs->Text(key, JobRow::ConvertType));
    dialog->IsResume = true;
    dialog->FileKey = key;
    dialog->lblURL->setText(Jobs->Text(key, JobRow::URL));
    dialog->CmdStartDownload_Click();
}

void frmMain::DoNextJob() {
    if (!JobRules::SlotFree(ProcessCount, AllowedProcess)) {
        return;
    }
    const QStringList keys = Jobs->Keys();
    QStringList statuses = Jobs->Statuses();
    for (int i = 0; i < keys.size(); ++i) {
        if (m_startingRows.contains(keys[i])) {
            statuses[i].clear(); // already on its way
        }
    }
    const int row = JobRules::NextPendingRow(statuses);
    if (row < 0) {
        return;
    }
    StartRow(keys.at(row));
}

void frmMain::SpeedBtnStart_Click() {
    const QString key = Jobs->SelectedKey();
    if (key.isEmpty() || Jobs->Text(key, JobRow::Status).contains(QLatin1Char('%'))) {
        return;
    }
    SpeedBtnStop->setEnabled(true);
    SpeedBtnStart->setEnabled(false);
    StartRow(key);
}

void frmMain::StopRow(const QString &key) {
    QPointer<QWidget> form = WorkingForms.value(key);
    JobDialog *worker = workerOf(form);
    if (!worker) {
        return;
    }
    worker->StopJob();
    Jobs->SetText(key, JobRow::Status, QLatin1String(JobRow::kCancelled));
    Jobs->SetText(key, JobRow::Speed, QLatin1String(JobRow::kNoSpeed));
    if ((worker = workerOf(form))) {
        worker->ReleaseSlot();
    }
}

void frmMain::SpeedBtnStop_Click() {
    const QString key = Jobs->SelectedKey();
    if (key.isEmpty()) {
        return;
    }
    if (!workerOf(WorkingForms.value(key))) {
        return;
    }
    StopRow(key);
    DoNextJob();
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
    QPointer<QWidget> form = WorkingForms.value(key);
    if (JobDialog *worker = workerOf(form)) {
        const QString status = Jobs->Text(key, JobRow::Status);
        if (!status.contains(QLatin1String("Finished")) && !status.contains(QLatin1String("Cancelled"))) {
            worker->StopJob();
        }
        if ((worker = workerOf(form))) {
            worker->ReleaseSlot();
        }
        if (form) {
            form->close(); // an idle worker too: its row is going
        }
    }
    Jobs->Remove(key);
    DoNextJob();
    SpeedBtnDelete->setEnabled(false);
    SpeedBtnLocation->setEnabled(true);
    SpeedBtnStart->setEnabled(false);
    SpeedBtnStop->setEnabled(false);
}

void frmMain::mnuResume_Click() {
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
    for (QAction *a : {mnuDelete, mnuStop, mnuResume, mnuLocation}) {
        a->setEnabled(false);
    }
    SpeedBtnDelete_Click();
}

void frmMain::Location() {
    QString folder;
    if (Jobs->Count() > 0) {
        const QString key = Jobs->SelectedKey();
        if (key.isEmpty()) {
            return;
        }
        folder = Jobs->Text(key, JobRow::Path);
    } else {
        folder = DownloadPath;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void frmMain::Play() {
    const QString key = Jobs->SelectedKey();
    if (key.isEmpty()) {
        return;
    }
    QString folder = Jobs->Text(key, JobRow::Path);
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    const QString file = folder + Jobs->Text(key, JobRow::Name);
    // No program for the file type: show the file's folder so the user can pick one there.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
}

void frmMain::CopyURL() {
    const QString key = Jobs->SelectedKey();
    if (key.isEmpty()) {
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(Jobs->Text(key, JobRow::URL));
}

void frmMain::mnuConvert_Click() {
    const QString key = Jobs->SelectedKey();
    if (key.isEmpty()) {
        return;
    }
    const QString file = Jobs->Text(key, JobRow::Path) + Jobs->Text(key, JobRow::Name);
    if (!QFileInfo(file).isFile()) {
        return;
    }
    auto *dialog = new frmConvertnew(*this);
    dialog->txtInputFile->setText(file);
    dialog->show();
}

void frmMain::BtnConvert_Click() {
    auto *dialog = new frmConvertnew(*this);
    dialog->show();
}

void frmMain::listviewDownload_DblClick() {
    const QString key = Jobs->SelectedKey();
    if (key.isEmpty()) {
        return;
    }
    switch (JobRules::DoubleClickFor(Jobs->Text(key, JobRow::Status))) {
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
    auto *dialog = new frmDownload(*this);
    dialog->Waitting = false;
    dialog->lblURL->setText(url);
    dialog->lblFileSize->setText(sizeLabel);
    PopURLS.insert(dialog->PopKey(), url);
    dialog->show();
    return dialog;
}
