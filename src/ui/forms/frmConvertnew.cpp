#include "ui/forms/frmConvertnew.h"

#include "core/settings/Naming.h"
#include "ui/forms/frmMain.h"
#include "ui/controls/ComboXP.h"
#include "ui/controls/FitText.h"
#include "ui/controls/TarnCommonDialog.h"
#include "ui/controls/Twips.h"
#include "core/convert/AVCCTL.h"
#include "ui/forms/JobList.h"
#include "core/jobs/JobRow.h"
#include "core/jobs/JobRules.h"
#include "ui/forms/OptionsHost.h"
#include "ui/shell/SystemIntegration.h"
#include "ui/forms/frmOptions.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace {

constexpr char kInputFilter[] =
    "ALL Files|*.flv;*.f4v;*.iflv;*.wmv;*.asf;*.3gp;*.3g2;*.mp4;*.m4v;*.rm;*.rmvb;*.mov;"
    "*.avi;*.mpg;*.mpeg;*.mp3;*.wma;*.mp3;*.wav";

bool isAudioPath(const QString &path) {
    const QString tail = path.right(4).toLower();
    return tail == QLatin1String(".mp3") || tail == QLatin1String(".wma");
}

} // namespace

frmConvertnew::frmConvertnew(frmMain &main, QWidget *parent) : JobDialog(main, parent) {
    setWindowTitle(QStringLiteral("Creat New Convert"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(twips(6810), twips(2220));

    lblInput = placeTwips(new QLabel(QStringLiteral("Add File:"), this), 148, 220, 800, 255);
    txtInputFile = placeTwips(new QLineEdit(this), 967, 180, 4934, 315);
    txtInputFile->setReadOnly(true);
    Command_addfile = placeTwips(new QPushButton(QStringLiteral("Browse"), this), 5961, 160, 735, 375);
    lblFormat = placeTwips(new QLabel(QStringLiteral("Format:"), this), 148, 720, 800, 255);
    ComboConvertType = placeTwips(new ComboXP(this), 967, 680, 4934, 315);
    ComboConvertType->setLocked(true);
    lblOutput = placeTwips(new QLabel(QStringLiteral("Save to:"), this), 148, 1220, 800, 255);
    txtOutputPath = placeTwips(new QLineEdit(this), 967, 1180, 4934, 315);
    txtOutputPath->setReadOnly(true);
    BtnBrowse = placeTwips(new QPushButton(QStringLiteral("Browse"), this), 5961, 1160, 735, 375);
    btnConvert = placeTwips(new QPushButton(QStringLiteral("Convert"), this), 3434, 1720, 1199, 375);
    btnCancel = placeTwips(new QPushButton(QStringLiteral("Cancel"), this), 4855, 1720, 1199, 375);
    // Captions end where the control beside them begins.
    for (QLabel *caption : {lblInput, lblFormat, lblOutput}) {
        caption->resize(txtInputFile->x() - caption->x(), caption->height());
        fitTextToWidth(caption, caption->text(), caption->width() - 2);
    }
    AVCCTL1 = new AVCCTL(this);
    tmrConvert = new QTimer(this);
    tmrConvert->setInterval(100);
    tmrConvert->setSingleShot(true);

    connect(txtInputFile, &QLineEdit::textChanged, this, [this] { txtInputFile_Change(); });
    connect(txtOutputPath, &QLineEdit::textChanged, this, [this] { txtOutputPath_Change(); });
    connect(ComboConvertType, &ComboXP::Change, this, [this] { ComboConvertType_Change(); });
    connect(Command_addfile, &QPushButton::clicked, this, [this] { Command_addfile_Click(); });
    connect(BtnBrowse, &QPushButton::clicked, this, [this] { BtnBrowse_Click(); });
    connect(btnConvert, &QPushButton::clicked, this, [this] { btnConvert_Click(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancel_Click(); });
    connect(tmrConvert, &QTimer::timeout, this, [this] { tmrConvert_Timer(); });
    connect(AVCCTL1, &AVCCTL::Progress, this, &frmConvertnew::AVCCTL1_Progress);
    connect(AVCCTL1, &AVCCTL::Status, this, &frmConvertnew::AVCCTL1_Status);

    Form_Load();
}

void frmConvertnew::Form_Load() {
    CenterForm(this);
    txtOutputPath->setText(Naming::IncludeBackSlash(m_main.Options().get()->txtDownloadPath->text()));
    ComboConvertType->setText(ComboConvertType->List(0));
    AVCCTL1->InitialParam(*ComboConvertType, false);
}

void frmConvertnew::txtInputFile_Change() {
    if (isAudioPath(txtInputFile->text())) {
        ComboConvertType->setText(ComboConvertType->List(0));
        QPointer<frmConvertnew> self(this);
        AVCCTL1->InitialParam(*ComboConvertType, true);
        if (!self) {
            return;
        }
    }
    ComboConvertType->setText(ComboConvertType->List(0));
}

void frmConvertnew::txtOutputPath_Change() {
    const QString fixed = Naming::IncludeBackSlash(txtOutputPath->text());
    if (fixed != txtOutputPath->text()) {
        txtOutputPath->setText(fixed);
    }
}

void frmConvertnew::ComboConvertType_Change() {
    if (ComboConvertType->Text().contains(QLatin1String("----"))) {
        ComboConvertType->setListIndex(1);
    }
}

void frmConvertnew::Command_addfile_Click() {
    TarnCommonDialog dialog(this);
    dialog.Filter = QLatin1String(kInputFilter);
    dialog.Filename = QString();
    dialog.ShowOpen();
    if (!dialog.Filename.isEmpty()) {
        txtInputFile->setText(dialog.Filename);
    }
}

void frmConvertnew::BtnBrowse_Click() {
    TarnCommonDialog dialog(this);
    dialog.ShowBrowseForFolder();
    const QString folder = dialog.FolderPath.trimmed();
    if (folder.isEmpty()) {
        txtOutputPath->setText(Naming::IncludeBackSlash(m_main.Options().get()->txtDownloadPath->text()));
    } else {
        txtOutputPath->setText(Naming::IncludeBackSlash(folder));
    }
}

void frmConvertnew::btnCancel_Click() {
    CloseJob();
}

void frmConvertnew::btnConvert_Click() {
    m_main.btnDownload_Click();
    const QString input = txtInputFile->text().trimmed();
    if (input.isEmpty() || !QFileInfo(input).isFile()) {
        return;
    }
    const QString size = JobRules::WholeSizeText(QFileInfo(input).size());
    JobList &jobs = *m_main.Jobs;
    if (IsResume) {
        AVCCTL1->TargetFileName = jobs.Text(FileKey, JobRow::Name);
        AVCCTL1->TargetFile = jobs.Text(FileKey, JobRow::Path) + jobs.Text(FileKey, JobRow::Name);
        jobs.SetText(FileKey, JobRow::Size, jobs.Text(FileKey, JobRow::SizeSave));
        jobs.SetText(FileKey, JobRow::Name, FileNamePart(jobs.Text(FileKey, JobRow::OrignalName)));
        jobs.SetToolTip(FileKey, QString());
        hide();
    } else {
        FileKey =
            JobRules::JobKey(QTime::currentTime(), [&jobs](const QString &k) { return jobs.Contains(k); });
        QPointer<frmConvertnew> self(this);
        AVCCTL1->ConvertFLV(ComboConvertType->Text(), input, txtOutputPath->text(), true);
        if (!self) {
            return;
        }
        jobs.Add(FileKey, AVCCTL1->TargetFileName);
        jobs.SetText(FileKey, JobRow::Path, txtOutputPath->text());
        jobs.SetText(FileKey, JobRow::Size, size);
        jobs.SetText(FileKey, JobRow::OrignalName, input);
        jobs.SetText(FileKey, JobRow::ConvertType, ComboConvertType->Text());
        jobs.SetText(FileKey, JobRow::Speed, QLatin1String(JobRow::kNoSpeed));
        jobs.SetText(FileKey, JobRow::URL, QLatin1String(JobRow::kNoURL));
        jobs.SetText(FileKey, JobRow::SizeSave, size);
        jobs.SetText(FileKey, JobRow::ActionType, QLatin1String(JobRow::kActionConvert));
        jobs.SelectLast();
    }
    m_main.listviewDownload_ItemClick();
    if (!JobRules::SlotFree(m_main.ProcessCount, m_main.AllowedProcess)) {
        Waitting = true;
    }
    if (Waitting) {
        jobs.SetText(FileKey, JobRow::Status, QLatin1String(JobRow::kPending));
        CloseJob();
    } else {
        jobs.SetText(FileKey, JobRow::Status, QLatin1String(JobRow::kPreparing));
        tmrConvert->start();
        hide();
        TakeSlot();
    }
    m_main.setJobButtonsForStartedJob(FileKey);
}

void frmConvertnew::tmrConvert_Timer() {
    tmrConvert->stop();
    AVCCTL1->ConvertFLV(ComboConvertType->Text(), txtInputFile->text(), txtOutputPath->text(), false);
}

void frmConvertnew::AVCCTL1_Progress(std::int32_t GrossTime, std::int32_t CurrentTime) {
    QPointer<frmConvertnew> self(this);
    QCoreApplication::processEvents();
    if (!self || Closing()) {
        return;
    }
    IsConvertting = true;
    if (AVCCTL1->TargetFileName.isEmpty()) {
        return;
    }
    JobList &jobs = *m_main.Jobs;
    jobs.SetText(FileKey, JobRow::Name, AVCCTL1->TargetFileName);
    jobs.SetText(FileKey, JobRow::Status, JobRules::ConvertingStatus(GrossTime, CurrentTime));
    jobs.SetText(FileKey, JobRow::Completed,
                 Naming::SizeText(static_cast<double>(QFileInfo(AVCCTL1->TargetFile).size())));
}

void frmConvertnew::AVCCTL1_Status(const QString &StatusText) {
    JobList &jobs = *m_main.Jobs;
    if (StatusText == QLatin1String("Cancelled")) {
        jobs.SetText(FileKey, JobRow::Status, QLatin1String(JobRow::kCancelled));
        jobs.SetText(FileKey, JobRow::Speed, QLatin1String(JobRow::kNoSpeed));
    } else if (StatusText == QLatin1String("Done")) {
        const QString size = Naming::SizeText(static_cast<double>(QFileInfo(AVCCTL1->TargetFile).size()));
        jobs.SetText(FileKey, JobRow::Status, QLatin1String(JobRow::kFinished));
        jobs.SetText(FileKey, JobRow::Completed, size);
        jobs.SetText(FileKey, JobRow::Size, size);
        IsConvertting = false;
        ReleaseSlot();
        m_main.DoNextJob();
        m_main.ReSetBtnState();
    } else {
        // The conversion failed: the row says so and why, and the slot goes back.
        jobs.SetText(FileKey, JobRow::Status, QLatin1String(JobRow::kFailed));
        jobs.SetText(FileKey, JobRow::Speed, QLatin1String(JobRow::kNoSpeed));
        jobs.SetToolTip(FileKey, StatusText);
        IsConvertting = false;
        if (ReleaseSlot()) {
            m_main.DoNextJob();
        }
        m_main.ReSetBtnState();
    }
    CloseJob();
}

void frmConvertnew::StopJob() {
    tmrConvert->stop();
    AVCCTL1->ConvertFLVStop();
}
