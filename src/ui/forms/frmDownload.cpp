#include "ui/forms/frmDownload.h"

#include "core/settings/Naming.h"
#include "ui/forms/frmMain.h"
#include "ui/controls/ComboXP.h"
#include "ui/controls/ControlTags.h"
#include "ui/controls/FitText.h"
#include "ui/controls/TarnCommonDialog.h"
#include "ui/controls/TextEX.h"
#include "ui/controls/Twips.h"
#include "core/convert/AVCCTL.h"
#include "core/transfer/DownloaderIII.h"
#include "ui/forms/JobList.h"
#include "core/jobs/JobRow.h"
#include "core/jobs/JobRules.h"
#include "ui/forms/OptionsHost.h"
#include "ui/shell/SystemIntegration.h"
#include "ui/forms/frmOptions.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

namespace {

constexpr char kDownloadImmediately[] = "Download immediately";
constexpr char kOriginal[] = "Original Format(No Conversion)";
// How long a finished transfer may take to show its file before the conversion gives up on it.
constexpr int kFileWaitMs = 10000;

quint64 nextHandle() {
    static quint64 handle = 0x10000;
    return handle += 4;
}

} // namespace

frmDownload::frmDownload(frmMain &main, QWidget *parent) : JobDialog(main, parent), m_handle(nextHandle()) {
    setWindowTitle(QStringLiteral("Creat New Download"));
    setFont(QFont(QStringLiteral("Arial"), 9));
    setFixedSize(twips(6810), twips(2580));

    Format = placeTwips(new QLabel(QStringLiteral("Format:"), this), 148, 220, 800, 255);
    ComboConvertType = placeTwips(new ComboXP(this), 967, 180, 4934, 315);
    ComboConvertType->setLocked(true);
    Saveto = placeTwips(new QLabel(QStringLiteral("Save  to:"), this), 148, 720, 800, 255);
    ComboTargetPath = placeTwips(new ComboXP(this), 967, 680, 4934, 315);
    ComboTargetPath->setLocked(true);
    BtnBrowse = placeTwips(new QPushButton(QStringLiteral("Browse"), this), 5961, 640, 735, 375);
    Filename = placeTwips(new QLabel(QStringLiteral("File name:"), this), 148, 1220, 800, 255);
    txtSaveName = placeTwips(new TextEX(this), 967, 1180, 4934, 315);
    txtSaveName->setText(QStringLiteral("(Use Default Name)"));
    Lbl_downloadnow =
        placeTwips(new QLabel(QStringLiteral("Download immediately"), this), 148, 1700, 1700, 255);
    Check_downloadnow = placeTwips(new QCheckBox(this), 1875, 1680, 300, 255);
    Check_downloadnow->setChecked(true);
    lblFileSize = placeTwips(new QLabel(QStringLiteral("Size"), this), 3503, 1700, 1400, 255);
    lblDiskSpace = placeTwips(new QLabel(QStringLiteral("Diskspace"), this), 4905, 1700, 1800, 255);
    CmdStartDownload = placeTwips(new QPushButton(QStringLiteral("Download"), this), 3434, 2100, 1199, 375);
    CmdCancelDownload = placeTwips(new QPushButton(QStringLiteral("Cancel"), this), 4855, 2100, 1199, 375);
    lblTitle = placeTwips(new QLabel(this), 360, 0, 6000, 150);
    // Captions end where the control beside them begins.
    for (QLabel *caption : {Format, Saveto, Filename}) {
        caption->resize(ComboConvertType->x() - caption->x(), caption->height());
    }
    Lbl_downloadnow->resize(Check_downloadnow->x() - Lbl_downloadnow->x(), Lbl_downloadnow->height());
    for (QLabel *caption : {Format, Saveto, Filename, Lbl_downloadnow}) {
        fitTextToWidth(caption, caption->text(), caption->width() - 2);
    }
    lblTitle->installEventFilter(this);
    lblURL = new QLineEdit(this);
    lblURL->hide();
    lblURL->setEnabled(false);
    Downloader2 = new DownloaderIII(this);
    AVCCTL1 = new AVCCTL(this);
    tmrConvert = new QTimer(this);
    tmrConvert->setInterval(600);
    tmrConvert->setSingleShot(true);

    connect(ComboTargetPath, &ComboXP::Change, this, [this] { ComboTargetPath_Change(); });
    connect(ComboConvertType, &ComboXP::Change, this, [this] { ComboConvertType_Change(); });
    connect(lblURL, &QLineEdit::textChanged, this, [this] { lblURL_Change(); });
    connect(BtnBrowse, &QPushButton::clicked, this, [this] { BtnBrowse_Click(); });
    connect(CmdStartDownload, &QPushButton::clicked, this, [this] { CmdStartDownload_Click(); });
    connect(CmdCancelDownload, &QPushButton::clicked, this, [this] { CmdCancelDownload_Click(); });
    connect(Downloader2, &DownloaderIII::DownloadProgress, this, &frmDownload::Downloader2_DownloadProgress);
    connect(Downloader2, &DownloaderIII::DownloadComplete, this, &frmDownload::Downloader2_DownloadComplete);
    connect(Downloader2, &DownloaderIII::DownloadCancelled, this,
            &frmDownload::Downloader2_DownloadCancelled);
    connect(Downloader2, &DownloaderIII::DownloadError, this, &frmDownload::Downloader2_DownloadError);
    connect(tmrConvert, &QTimer::timeout, this, [this] { tmrConvert_Timer(); });
    connect(AVCCTL1, &AVCCTL::Progress, this, &frmDownload::AVCCTL1_Progress);
    connect(AVCCTL1, &AVCCTL::Status, this, &frmDownload::AVCCTL1_Status);

    Form_Load();
}

frmDownload::~frmDownload() = default;

QString frmDownload::PopKey() const {
    return QStringLiteral("Key") + QString::number(m_handle);
}

void frmDownload::Form_Load() {
    CenterForm(this);
    SetTopmost(this, true);
    QPointer<frmDownload> self(this);
    ComboTargetPath->setText(m_main.DownloadPath);
    for (int i = 0; i < m_main.ComboTargetPath->count(); ++i) {
        ComboTargetPath->AddItem(m_main.ComboTargetPath->itemText(i));
    }
    ComboConvertType->setText(ComboConvertType->List(0));
    AVCCTL1->InitialParam(*ComboConvertType, false);
    if (!self) {
        return;
    }
    frmOptions *options = m_main.Options().get();
    options->mINI.Section = QStringLiteral("Download");
    options->mINI.Key = QLatin1String(kDownloadImmediately);
    const QString now = options->mINI.Value();
    if (now == QLatin1String("1") || now == QLatin1String("0")) {
        Check_downloadnow->setChecked(now == QLatin1String("1"));
    }
}

void frmDownload::copyFoldersToMain() {
    m_main.ComboTargetPath->clear();
    for (int i = 0; i < ComboTargetPath->ListCount(); ++i) {
        m_main.ComboTargetPath->addItem(ComboTargetPath->List(i));
    }
}

void frmDownload::ComboTargetPath_Change() {
    const QString text = ComboTargetPath->Text();
    if (text != QLatin1String("Clear")) {
        lblDiskSpace->setText(Naming::FreeSpaceText(Naming::GetDiskFreeSpaceGB(text)));
        return;
    }
    lblDiskSpace->setText(Naming::FreeSpaceText(Naming::GetDiskFreeSpaceGB(m_main.appPath)));
    ComboTargetPath->Clear();
    ComboTargetPath->AddItem(Naming::IncludeBackSlash(m_main.appPath + QStringLiteral("Download")));
    ComboTargetPath->AddItem(QStringLiteral("Clear"));
    ComboTargetPath->setListIndex(0);
    copyFoldersToMain();
    ComboTargetPath->setText(ComboTargetPath->List(0));
}

void frmDownload::ComboConvertType_Change() {
    if (ComboConvertType->Text().contains(QLatin1String("----"))) {
        ComboConvertType->setListIndex(0);
    }
}

void frmDownload::setSaveName(const QString &name, const QString &extension) {
    txtSaveName->setText(name);
    ControlTags::setTag(txtSaveName, extension);
}

QString frmDownload::SaveName() const {
    return txtSaveName->Text();
}

QString frmDownload::SaveNameTag() const {
    return ControlTags::tag(txtSaveName);
}

void frmDownload::lblURL_Change() {
    if (IsResume || IsDownloading) {
        return;
    }
    const QString url = lblURL->text();
    QPointer<frmDownload> self(this);
    const QString tail = url.right(4).toLower();
    if (tail == QLatin1String(".mp3") || tail == QLatin1String(".wma")) {
        ComboConvertType->setText(ComboConvertType->List(0));
        AVCCTL1->InitialParam(*ComboConvertType, true);
        if (!self) {
            return;
        }
    }
    const QString name = Naming::GetFileNameFromURL(url);
    QString extension = QStringLiteral("flv");
    if (!name.isEmpty()) {
        extension = Naming::GetFileExtension(name);
        setSaveName(Naming::GetMainFileName(name.right(10)), extension);
    } else {
        setSaveName(JobRules::TimeName(QTime::currentTime()), extension);
    }
    if (!extension.isEmpty()) {
        const QString entry = JobRules::OriginalFormatEntry(extension);
        ComboConvertType->AddItem(entry, 0);
        ComboConvertType->setText(entry);
    }
    txtSaveName->setText(txtSaveName->Text() + QLatin1Char('_') + Naming::GetSiteWord(url));
}

void frmDownload::BtnBrowse_Click() {
    TarnCommonDialog ComDlg1(this);
    ComDlg1.ShowBrowseForFolder();
    const QString folder = ComDlg1.FolderPath.trimmed();
    if (folder.isEmpty()) {
        ComboTargetPath->setText(Naming::IncludeBackSlash(m_main.Options().get()->txtDownloadPath->text()));
        return;
    }
    const QString text = Naming::IncludeBackSlash(folder);
    ComboTargetPath->setText(text);
    ComboTargetPath->AddItem(text, 0);
    copyFoldersToMain();
}

void frmDownload::CmdCancelDownload_Click() {
    m_main.PopURLS.remove(PopKey());
    CloseJob();
}

void frmDownload::CmdStartDownload_Click() {
    QPointer<frmDownload> self(this);
    frmOptions *options = m_main.Options().get();
    options->mINI.Section = QStringLiteral("Download");
    options->mINI.Key = QLatin1String(kDownloadImmediately);
    options->mINI.setValue(Check_downloadnow->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));

    m_main.btnDownload_Click();
    m_main.PopURLS.remove(PopKey());

    JobList &jobs = *m_main.Jobs;
    const QString tag = SaveNameTag();
    if (!IsResume) {
        const QString folderText = ComboTargetPath->Text();
        if (QFileInfo::exists(folderText + txtSaveName->Text() + QLatin1Char('.') + tag) &&
            options->cboFileExistedAction->currentIndex() == 0) {
            txtSaveName->setText(Naming::GetFreeFileName(folderText, txtSaveName->Text(), tag, false));
        }
        TargetFolder = Naming::IncludeBackSlash(folderText);
        TargetName = txtSaveName->Text() + QLatin1Char('.') + tag;
        FileKey =
            JobRules::JobKey(QTime::currentTime(), [&jobs](const QString &k) { return jobs.Contains(k); });
        jobs.Add(FileKey, TargetName);
        const QString size = lblFileSize->text().remove(QStringLiteral("File Size:"));
        jobs.SetText(FileKey, JobRow::Path, TargetFolder);
        jobs.SetText(FileKey, JobRow::URL, lblURL->text());
        jobs.SetText(FileKey, JobRow::OrignalName, TargetName);
        jobs.SetText(FileKey, JobRow::ConvertType, ComboConvertType->Text());
        jobs.SetText(FileKey, JobRow::Size, size);
        jobs.SetText(FileKey, JobRow::ActionType, QLatin1String(JobRow::kActionDownload));
        jobs.SetText(FileKey, JobRow::SizeSave, size);
        jobs.SelectLast();
        if (!Check_downloadnow->isChecked()) {
            jobs.SetText(FileKey, JobRow::Status, QLatin1String(JobRow::kCancelled));
            CloseJob();
            return;
        }
    } else {
        jobs.SetText(FileKey, JobRow::Name, jobs.Text(FileKey, JobRow::OrignalName));
        TargetFolder = jobs.Text(FileKey, JobRow::Path);
        TargetName = jobs.Text(FileKey, JobRow::OrignalName);
        jobs.SetText(FileKey, JobRow::Size, jobs.Text(FileKey, JobRow::SizeSave));
        jobs.SetToolTip(FileKey, QString());
        hide();
    }

    jobs.Select(FileKey);
    m_main.listviewDownload_ItemClick();
    m_main.listviewDownload->setFocus();

    if (!JobRules::SlotFree(m_main.ProcessCount, m_main.AllowedProcess)) {
        Waitting = true;
        jobs.SetText(FileKey, JobRow::Status, QLatin1String(JobRow::kPending));
        CloseJob();
    } else {
        jobs.SetText(FileKey, JobRow::Status, QLatin1String(JobRow::kConnecting));
        // Registered before the transfer starts: a transfer that fails at once finds its dialog.
        TakeSlot();
        LastPercent = 0;
        Downloader2->BeginDownload(lblURL->text(), TargetFolder + TargetName);
        if (!self) {
            return;
        }
    }
    m_main.setJobButtonsForStartedJob(FileKey);
    if (!Closing()) {
        hide();
    }
}

void frmDownload::Downloader2_DownloadProgress(Currency CurBytes) {
    IsDownloading = true;
    const double total = Downloader2->FileSize().toDouble();
    if (total == 0) {
        return;
    }
    const double current = CurBytes.toDouble();
    QPointer<frmDownload> self(this);
    QCoreApplication::processEvents();
    if (!self || Closing()) {
        return;
    }
    if (const auto percent = JobRules::ProgressStep(current, total, LastPercent)) {
        LastPercent = *percent;
        JobList &jobs = *m_main.Jobs;
        jobs.SetText(FileKey, JobRow::Status,
                     JobRules::DownloadingStatus(Naming::PercentText(current / total)));
        jobs.SetText(FileKey, JobRow::Speed, Naming::SpeedText(Downloader2->Speed));
        jobs.SetText(FileKey, JobRow::Completed, Naming::SizeText(current));
    }
}

void frmDownload::Downloader2_DownloadComplete(Currency) {
    JobList &jobs = *m_main.Jobs;
    const QString file = Downloader2->Filename();
    const QString size = Naming::SizeText(static_cast<double>(QFileInfo(file).size()));
    const QString rowName = jobs.Text(FileKey, JobRow::Name);
    if (rowName.isEmpty() || !file.contains(rowName)) {
        return;
    }
    IsDownloading = false;
    DownloadedFile = TargetFolder + rowName;
    const QString format = ComboConvertType->Text();
    const JobRules::Completion kind = JobRules::CompletionFor(file, format);
    if (kind != JobRules::Completion::Convert) {
        jobs.SetText(FileKey, JobRow::Completed, size);
        jobs.SetText(FileKey, JobRow::Status, QLatin1String(JobRow::kFinished));
        jobs.SetText(FileKey, JobRow::Speed, QLatin1String(JobRow::kNoSpeed));
        ReleaseSlot();
        m_main.DoNextJob();
        if (kind == JobRules::Completion::AlreadyInFormat) {
            m_main.ReSetBtnState();
        }
        CloseJob();
        return;
    }
    // The transfer renames its spool over the target before it reports; the wait only covers a
    // file system that shows the name late.
    QPointer<frmDownload> self(this);
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(DownloadedFile) && waited.elapsed() < kFileWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!self || Closing()) {
            return;
        }
        QThread::msleep(10);
    }
    if (!QFileInfo::exists(DownloadedFile)) {
        FailJob(QStringLiteral("The downloaded file is missing: ") + DownloadedFile);
        return;
    }
    tmrConvert->start();
}

void frmDownload::Downloader2_DownloadCancelled(Currency) {
    JobList &jobs = *m_main.Jobs;
    const QString rowName = jobs.Text(FileKey, JobRow::Name);
    if (rowName.isEmpty() || !Downloader2->Filename().contains(rowName)) {
        return;
    }
    IsDownloading = false;
    DownloadedFile = TargetFolder + rowName;
    if (JobRules::CompletionFor(Downloader2->Filename(), ComboConvertType->Text()) !=
        JobRules::Completion::Convert) {
        CloseJob();
    }
}

void frmDownload::Downloader2_DownloadError(const QString &strError) {
    IsDownloading = false;
    FailJob(strError);
}

void frmDownload::tmrConvert_Timer() {
    tmrConvert->stop();
    m_main.Jobs->SetText(FileKey, JobRow::Speed, QLatin1String(JobRow::kNoSpeed));
    // Returns when the conversion has ended; the dialog may have closed meanwhile (it is deleted
    // only after this call has returned), so nothing of it is touched afterwards.
    AVCCTL1->ConvertFLV(ComboConvertType->Text(), DownloadedFile, TargetFolder);
}

void frmDownload::AVCCTL1_Progress(std::int32_t GrossTime, std::int32_t CurrentTime) {
    QPointer<frmDownload> self(this);
    QCoreApplication::processEvents();
    if (!self || Closing()) {
        return;
    }
    IsDownloading = false;
    IsConvertting = true;
    JobList &jobs = *m_main.Jobs;
    jobs.SetText(FileKey, JobRow::Status, JobRules::ConvertingStatus(GrossTime, CurrentTime));
    const QString target = AVCCTL1->TargetFileName;
    if (!target.isEmpty() && target != jobs.Text(FileKey, JobRow::Name)) {
        jobs.SetText(FileKey, JobRow::Name, target);
    }
}

void frmDownload::AVCCTL1_Status(const QString &StatusText) {
    JobList &jobs = *m_main.Jobs;
    if (StatusText == QLatin1String("Cancelled")) {
        jobs.SetText(FileKey, JobRow::Status, QLatin1String(JobRow::kCancelled));
        jobs.SetText(FileKey, JobRow::Speed, QLatin1String(JobRow::kNoSpeed));
        IsConvertting = false;
        return;
    }
    if (StatusText != QLatin1String("Done")) {
        IsConvertting = false;
        FailJob(StatusText);
        return;
    }
    jobs.SetText(FileKey, JobRow::Status, QLatin1String(JobRow::kFinished));
    const QString size = Naming::SizeText(static_cast<double>(QFileInfo(AVCCTL1->TargetFile).size()));
    jobs.SetText(FileKey, JobRow::Completed, size);
    jobs.SetText(FileKey, JobRow::Size, size);
    jobs.SetToolTip(FileKey, QString());
    if (m_main.Options().get()->chkDeleteOriginalFile->isChecked()) {
        QFile::remove(DownloadedFile);
    }
    IsConvertting = false;
    ReleaseSlot();
    m_main.DoNextJob();
    m_main.ReSetBtnState();
    CloseJob();
}

void frmDownload::FailJob(const QString &reason) {
    JobList &jobs = *m_main.Jobs;
    jobs.SetText(FileKey, JobRow::Status, QLatin1String(JobRow::kFailed));
    jobs.SetText(FileKey, JobRow::Speed, QLatin1String(JobRow::kNoSpeed));
    jobs.SetToolTip(FileKey, reason);
    const bool released = ReleaseSlot();
    if (released) {
        m_main.DoNextJob();
    }
    m_main.ReSetBtnState();
    CloseJob();
}

void frmDownload::StopJob() {
    const bool converting = IsConvertting;
    if (IsDownloading || Downloader2->Busy()) {
        Downloader2->CancelAllDownload(true);
    }
    if (converting || AVCCTL1->isBusy()) {
        AVCCTL1->ConvertFLVStop();
    }
    tmrConvert->stop();
}

bool frmDownload::eventFilter(QObject *watched, QEvent *event) {
    if (watched == lblTitle && event->type() == QEvent::MouseButtonPress && windowHandle()) {
        windowHandle()->startSystemMove();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
