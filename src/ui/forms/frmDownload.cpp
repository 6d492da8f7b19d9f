/*
 * Builds the new-download dialog and turns a URL into a download job. Setting the hidden lblURL
 * text runs lblURL_Change, which proposes a save name, its extension (kept as the name box's tag)
 * and a format list. If setStream was called before that, the proposal comes from the stream's
 * qualities instead. Choosing a quality reshapes the tag, size and format list. Download saves the
 * "Download immediately" choice to the options, builds a DownloadRequest for the main window's
 * engine, keeps the returned key in FileKey and closes. Every close reports the dialog's PopKey to
 * the main window through OfferClosed.
 */
#include "ui/forms/frmDownload.h"

#include "core/convert/AVCCTL.h"
#include "core/detect/StreamOffer.h"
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
#include <QSignalBlocker>
#include <QUrl>
#include <QWindow>

namespace {

constexpr char kDownloadImmediately[] = "Download immediately";

// Each dialog gets its own number, rising by four: 0x10004, then 0x10008 and so on, which PopKey
// turns into "Key65540", "Key65544" and onward.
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
    // A strip along the top; a press on it moves the window (see eventFilter).
    lblTitle = placeTwips(new QLabel(this), 360, 0, 6000, 150);
    // A stream's qualities take the room left of the buttons, which a file leaves empty, so the
    // rest of the dialog stands where it always does.
    Quality = placeTwips(new QLabel(QStringLiteral("Quality:"), this), 148, 2160, 800, 255);
    ComboQuality = placeTwips(new ComboXP(this), 967, 2130, 2350, 315);
    ComboQuality->setLocked(true);
    Quality->hide();
    ComboQuality->hide();
    // Captions end where the control beside them begins.
    for (QLabel *caption : {Format, Saveto, Filename, Quality}) {
        // Example: the format box starts at twips(967) = 64 pixels and each caption at twips(148)
        // = 10, so these captions are 54 pixels wide.
        caption->resize(ComboConvertType->x() - caption->x(), caption->height());
    }
    // The checkbox caption likewise ends at the checkbox: twips(1875) = 125, so it is 125 - 10 =
    // 115 pixels wide.
    Lbl_downloadnow->resize(Check_downloadnow->x() - Lbl_downloadnow->x(), Lbl_downloadnow->height());
    for (QLabel *caption : {Format, Saveto, Filename, Lbl_downloadnow, Quality}) {
        fitTextToWidth(caption, caption->text(), caption->width() - 2);
    }
    lblTitle->installEventFilter(this);
    // Kept hidden and disabled; it only carries the URL, and setting its text is what starts
    // lblURL_Change.
    lblURL = new QLineEdit(this);
    lblURL->hide();
    lblURL->setEnabled(false);

    connect(ComboTargetPath, &ComboXP::Change, this, [this] { ComboTargetPath_Change(); });
    connect(ComboConvertType, &ComboXP::Change, this, [this] { ComboConvertType_Change(); });
    connect(lblURL, &QLineEdit::textChanged, this, [this] { lblURL_Change(); });
    // Two entries may read alike, and choosing the other then changes no text.
    connect(ComboQuality, &ComboXP::Change, this, [this] { ComboQuality_Change(); });
    connect(ComboQuality, &ComboXP::Click, this, [this] { ComboQuality_Change(); });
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
    // The folder list is copied from the main window's folder box, so each dialog starts with the
    // folders known so far.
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
    // Any stored value other than "1" or "0", an empty one included, leaves the box checked as it
    // was built.
    if (now == QLatin1String("1") || now == QLatin1String("0")) {
        Check_downloadnow->setChecked(now == QLatin1String("1"));
    }
}

void frmDownload::copyFoldersToMain() {
    // The main window's list is rebuilt from this dialog's list, so removals made here by Clear
    // show there too.
    m_main.ComboTargetPath->clear();
    for (int i = 0; i < ComboTargetPath->ListCount(); ++i) {
        m_main.ComboTargetPath->addItem(ComboTargetPath->List(i));
    }
}

void frmDownload::ComboTargetPath_Change() {
    const QString text = ComboTargetPath->Text();
    // "Clear" is a list entry, not a folder. Choosing it resets the list to the program's Download
    // folder plus Clear, and shows the free space of the program folder.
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
    // The extension travels as the name box's tag, apart from its text; Download joins the two as
    // name.tag.
    ControlTags::setTag(txtSaveName, extension);
}

QString frmDownload::SaveName() const {
    return txtSaveName->Text();
}

QString frmDownload::SaveNameTag() const {
    return ControlTags::tag(txtSaveName);
}

void frmDownload::lblURL_Change() {
    // Once Download has handed the job over, URL changes no longer alter the proposal.
    if (!FileKey.isEmpty()) {
        return;
    }
    const QString url = lblURL->text();
    // A stream set through setStream takes its own path, and the file path below never runs for
    // it.
    if (m_stream) {
        proposeStream(url);
        return;
    }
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
        // Example: a file name "clip_part1.mp4" gives extension "mp4", and its last ten
        // characters, "_part1.mp4", go to GetMainFileName.
        setSaveName(Naming::GetMainFileName(name.right(10)), extension);
    } else {
        // With no file name in the URL, the name comes from the current time and the extension
        // stays "flv".
        setSaveName(JobRules::TimeName(QTime::currentTime()), extension);
    }
    // With an empty extension, no original-format entry is added and the list keeps its current
    // choice.
    if (!extension.isEmpty()) {
        const QString entry = JobRules::OriginalFormatEntry(extension);
        ComboConvertType->AddItem(entry, 0);
        ComboConvertType->setText(entry);
    }
    // Appended after either proposal, so every proposed name ends in "_" plus the URL's site word.
    txtSaveName->setText(txtSaveName->Text() + QLatin1Char('_') + Naming::GetSiteWord(url));
}

void frmDownload::setStream(const StreamSpec &stream) {
    m_stream = stream;
    // Signals are blocked while the list is refilled, so ComboQuality_Change does not choose a
    // quality during setup.
    const QSignalBlocker quiet(ComboQuality);
    ComboQuality->Clear();
    int chosen = 0;
    for (qsizetype i = 0; i < stream.qualities.size(); ++i) {
        const StreamSpec::Quality &q = stream.qualities[i];
        ComboQuality->AddItem(q.label);
        // The entry matching the stream's current video and audio is chosen. With several matches
        // the last one wins, and with none the first entry is chosen.
        if (q.video == stream.video && q.audio == stream.audio) {
            chosen = static_cast<int>(i);
        }
    }
    ComboQuality->setListIndex(chosen);
    // The quality row shows only when there is more than one quality to choose from.
    const bool several = stream.qualities.size() > 1;
    Quality->setVisible(several);
    ComboQuality->setVisible(several);
}

void frmDownload::proposeStream(const QString &url) {
    // For sound alone the format list is rebuilt with audio formats first; if the dialog was
    // deleted meanwhile, nothing more is done.
    if (m_stream->audioOnly && !fillStreamFormats()) {
        return;
    }
    const QString extension = StreamOffer::extension(*m_stream);
    if (!m_stream->audioOnly) {
        // The whole list is in already: only the original format's entry is the stream's own.
        const QString entry = JobRules::OriginalFormatEntry(extension);
        ComboConvertType->AddItem(entry, 0);
        ComboConvertType->setText(entry);
        // Records that the list holds the full format set, which ComboQuality_Change compares with
        // the chosen quality.
        m_streamFormatsAudio = false;
    }
    // The manifest's name with the joined file's extension, then cut as a file's name is.
    const QString manifestName = QUrl(url).fileName();
    // Example: "index.m3u8" gives the base "index"; ".m3u8" has its dot at 0, so the whole name is
    // kept as the base.
    const qsizetype dot = manifestName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? manifestName.left(dot) : manifestName;
    if (!base.isEmpty()) {
        const QString name = Naming::ReplaceIllegalChars(base + QLatin1Char('.') + extension);
        setSaveName(Naming::GetMainFileName(name.right(10)), extension);
    } else {
        setSaveName(JobRules::TimeName(QTime::currentTime()), extension);
    }
    txtSaveName->setText(txtSaveName->Text() + QLatin1Char('_') + Naming::GetSiteWord(url));
}

bool frmDownload::fillStreamFormats() {
    QPointer<frmDownload> self(this);
    const bool audio = m_stream->audioOnly;
    // The QPointer check returns false, touching nothing more, if the dialog was deleted while
    // InitialParam ran.
    AVCCTL::InitialParam(*ComboConvertType, audio);
    if (!self) {
        return false;
    }
    const QString entry = JobRules::OriginalFormatEntry(StreamOffer::extension(*m_stream));
    ComboConvertType->AddItem(entry, 0);
    ComboConvertType->setText(entry);
    // Records which kind of list is shown, so a later quality change rebuilds the list only when
    // the kind differs.
    m_streamFormatsAudio = audio;
    return true;
}

void frmDownload::ComboQuality_Change() {
    const int i = ComboQuality->ListIndex();
    // Nothing happens without a stream, after the job is handed over, or with no entry chosen.
    if (!m_stream || !FileKey.isEmpty() || i < 0) {
        return;
    }
    // The old original-format entry is worked out before choose changes the stream, so it can
    // still be found and replaced.
    const QString oldEntry = JobRules::OriginalFormatEntry(StreamOffer::extension(*m_stream));
    const bool wasOriginal = ComboConvertType->Text() == oldEntry;
    // A choice the stream refuses leaves the tag, size and formats as they were.
    if (!m_stream->choose(i)) {
        return;
    }
    const QString extension = StreamOffer::extension(*m_stream);
    ControlTags::setTag(txtSaveName, extension);
    lblFileSize->setText(StreamOffer::sizeLabel(*m_stream));
    if (m_stream->audioOnly != m_streamFormatsAudio) {
        // Sound alone offers the audio formats, as an audio file does; pictures offer them all.
        fillStreamFormats();
        return;
    }
    const QString entry = JobRules::OriginalFormatEntry(extension);
    // Entry 0 is replaced only while it still holds the old original-format entry.
    if (ComboConvertType->List(0) == oldEntry) {
        ComboConvertType->RemoveItem(0);
        ComboConvertType->AddItem(entry, 0);
    }
    // The choice follows the new original format only when the old one was chosen; any other
    // chosen format stays.
    if (wasOriginal) {
        ComboConvertType->setText(entry);
    }
}

void frmDownload::BtnBrowse_Click() {
    TarnCommonDialog ComDlg1(this);
    ComDlg1.ShowBrowseForFolder();
    const QString folder = ComDlg1.FolderPath.trimmed();
    // An empty folder choice shows the options' download folder without adding it to the list.
    if (folder.isEmpty()) {
        ComboTargetPath->setText(Naming::IncludeBackSlash(m_main.Options().get()->txtDownloadPath->text()));
        return;
    }
    const QString text = Naming::IncludeBackSlash(folder);
    ComboTargetPath->setText(text);
    // A new folder goes to the top of this list and, through copyFoldersToMain, of the main
    // window's list.
    ComboTargetPath->AddItem(text, 0);
    copyFoldersToMain();
}

void frmDownload::CmdCancelDownload_Click() {
    close();
}

void frmDownload::closeEvent(QCloseEvent *event) {
    // Runs for every close, whether by Cancel, by Download or by the close box.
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
    // When the target file already exists and the options' existing-file action is its first
    // entry, GetFreeFileName gives the name a free form.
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
    // The "File Size:" prefix is removed from the size label, leaving only the size text.
    request.sizeText = lblFileSize->text().remove(QStringLiteral("File Size:"));
    request.startNow = Check_downloadnow->isChecked();
    if (m_stream) {
        request.stream = m_stream->toText();
    }
    QPointer<frmDownload> self(this);
    FileKey = m_main.Engine().addDownload(request);
    m_main.ShowNewJob(FileKey);
    // close runs only if the dialog was not deleted during addDownload or ShowNewJob.
    if (self) {
        close();
    }
}

bool frmDownload::eventFilter(QObject *watched, QEvent *event) {
    // A press on the title strip hands the move to the window system and is consumed; all other
    // events pass on as usual.
    if (watched == lblTitle && event->type() == QEvent::MouseButtonPress && windowHandle()) {
        windowHandle()->startSystemMove();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
