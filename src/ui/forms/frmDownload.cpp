#include "ui/forms/frmDownload.h"

#include "core/convert/AVCCTL.h"
#include "core/jobs/JobEngine.h"
#include "core/jobs/JobRules.h"
#include "core/settings/Naming.h"
#include "ui/controls/ComboXP.h"
#include "ui/controls/ControlTags.h"
#include "ui/controls/FitText.h"
#include "ui/controls/TarnCommonDialog.h"
#include "ui/controls/TextEX.h"
#include "ui/controls/Twips.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmMain.h"
#include "ui/forms/frmOptions.h"
#include "ui/shell/SystemIntegration.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

namespace {

constexpr char kDownloadImmediately[] = "Download immediately";

quint64 nextHandle() {
    static quint64 handle = 0x10000;
    return handle += 4;
}

} // namespace

frmDownload::frmDownload(frmMain &main, QWidget *parent)
    : QDialog(parent ? parent : &main), m_main(main), m_handle(nextHandle()) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_QuitOnClose, false);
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

    connect(ComboTargetPath, &ComboXP::Change, this, [this] { ComboTargetPath_Change(); });
    connect(ComboConvertType, &ComboXP::Change, this, [this] { ComboConvertType_Change(); });
    connect(lblURL, &QLineEdit::textChanged, this, [this] { lblURL_Change(); });
    connect(BtnBrowse, &QPushButton::clicked, this, [this] { BtnBrowse_Click(); });
    connect(CmdStartDownload, &QPushButton::clicked, this, [this] { CmdStartDownload_Click(); });
    connect(CmdCancelDownload, &QPushButton::clicked, this, [this] { CmdCancelDownload_Click(); });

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
    AVCCTL::InitialParam(*ComboConvertType, false);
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
    if (!FileKey.isEmpty()) {
        return;
    }
    const QString url = lblURL->text();
    QPointer<frmDownload> self(this);
    const QString tail = url.right(4).toLower();
    if (tail == QLatin1String(".mp3") || tail == QLatin1String(".wma")) {
        ComboConvertType->setText(ComboConvertType->List(0));
        AVCCTL::InitialParam(*ComboConvertType, true);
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
    close();
}

void frmDownload::closeEvent(QCloseEvent *event) {
    m_main.OfferClosed(PopKey());
    event->accept();
    hide();
    deleteLater();
}

void frmDownload::CmdStartDownload_Click() {
    if (!FileKey.isEmpty()) {
        return; // handed over already
    }
    frmOptions *options = m_main.Options().get();
    options->mINI.Section = QStringLiteral("Download");
    options->mINI.Key = QLatin1String(kDownloadImmediately);
    options->mINI.setValue(Check_downloadnow->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    m_main.OfferClosed(PopKey());

    const QString tag = SaveNameTag();
    const QString folderText = ComboTargetPath->Text();
    if (QFileInfo::exists(folderText + txtSaveName->Text() + QLatin1Char('.') + tag) &&
        options->cboFileExistedAction->currentIndex() == 0) {
        txtSaveName->setText(Naming::GetFreeFileName(folderText, txtSaveName->Text(), tag, false));
    }
    DownloadRequest request;
    request.url = lblURL->text();
    request.folder = Naming::IncludeBackSlash(folderText);
    // The name box takes anything typed or pasted; what lands on disk has no control characters.
    request.name = Naming::StripControls(txtSaveName->Text() + QLatin1Char('.') + tag);
    request.format = ComboConvertType->Text();
    request.sizeText = lblFileSize->text().remove(QStringLiteral("File Size:"));
    request.startNow = Check_downloadnow->isChecked();
    QPointer<frmDownload> self(this);
    FileKey = m_main.Engine().addDownload(request);
    m_main.ShowNewJob(FileKey);
    if (self) {
        close();
    }
}

bool frmDownload::eventFilter(QObject *watched, QEvent *event) {
    if (watched == lblTitle && event->type() == QEvent::MouseButtonPress && windowHandle()) {
        windowHandle()->startSystemMove();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
