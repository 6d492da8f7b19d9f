/*
 * Builds the new-conversion dialog at fixed twips positions and connects its controls to handlers.
 * The input and output boxes are read-only and are filled only through the two Browse dialogs. The
 * format list comes from AVCCTL::InitialParam, which is called again with audio set for .mp3 or
 * .wma input. Convert asks the main window's engine for a conversion job, keeps its key in
 * FileKey, shows the job and closes. Closing hides the dialog and deletes it later.
 */
#include "ui/forms/frmConvertnew.h"

#include "core/convert/AVCCTL.h"
#include "core/jobs/JobEngine.h"
#include "core/settings/Naming.h"
#include "ui/controls/ComboXP.h"
#include "ui/controls/FitText.h"
#include "ui/controls/TarnCommonDialog.h"
#include "ui/controls/Twips.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmMain.h"
#include "ui/forms/frmOptions.h"
#include "ui/shell/SystemIntegration.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {

constexpr char kInputFilter[] =
    "ALL Files|*.flv;*.f4v;*.iflv;*.wmv;*.asf;*.3gp;*.3g2;*.mp4;*.m4v;*.rm;*.rmvb;*.mov;"
    "*.avi;*.mpg;*.mpeg;*.mp3;*.wma;*.mp3;*.wav";

// Compares the last four characters in lower case: "Song.MP3" gives ".mp3" and counts as audio,
// while a bare "mp3" gives "mp3" and does not.
bool isAudioPath(const QString &path) {
    const QString tail = path.right(4).toLower();
    return tail == QLatin1String(".mp3") || tail == QLatin1String(".wma");
}

} // namespace

frmConvertnew::frmConvertnew(frmMain &main, QWidget *parent)
    : QDialog(parent ? parent : &main), m_main(main) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_QuitOnClose, false);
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
        // Example: the input box starts at twips(967) = 64 pixels and each caption at twips(148) =
        // 10, so every caption is 54 pixels wide.
        caption->resize(txtInputFile->x() - caption->x(), caption->height());
        fitTextToWidth(caption, caption->text(), caption->width() - 2);
    }

    connect(txtInputFile, &QLineEdit::textChanged, this, [this] { txtInputFile_Change(); });
    connect(txtOutputPath, &QLineEdit::textChanged, this, [this] { txtOutputPath_Change(); });
    connect(ComboConvertType, &ComboXP::Change, this, [this] { ComboConvertType_Change(); });
    connect(Command_addfile, &QPushButton::clicked, this, [this] { Command_addfile_Click(); });
    connect(BtnBrowse, &QPushButton::clicked, this, [this] { BtnBrowse_Click(); });
    connect(btnConvert, &QPushButton::clicked, this, [this] { btnConvert_Click(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancel_Click(); });

    Form_Load();
}

void frmConvertnew::Form_Load() {
    CenterForm(this);
    // The output folder starts as the download folder set in the options, which loads the options
    // dialog if it is not loaded.
    txtOutputPath->setText(Naming::IncludeBackSlash(m_main.Options().get()->txtDownloadPath->text()));
    ComboConvertType->setText(ComboConvertType->List(0));
    AVCCTL::InitialParam(*ComboConvertType, false);
}

void frmConvertnew::txtInputFile_Change() {
    if (isAudioPath(txtInputFile->text())) {
        ComboConvertType->setText(ComboConvertType->List(0));
        QPointer<frmConvertnew> self(this);
        // The guard returns if the dialog was deleted while InitialParam ran, before any control
        // is touched again.
        AVCCTL::InitialParam(*ComboConvertType, true);
        if (!self) {
            return;
        }
    }
    // Reached for every input, so the format resets to the first entry whenever the file changes.
    ComboConvertType->setText(ComboConvertType->List(0));
}

void frmConvertnew::txtOutputPath_Change() {
    const QString fixed = Naming::IncludeBackSlash(txtOutputPath->text());
    // Writing the text back triggers this handler again; that second pass finds the text already
    // fixed and stops.
    if (fixed != txtOutputPath->text()) {
        txtOutputPath->setText(fixed);
    }
}

void frmConvertnew::ComboConvertType_Change() {
    // An entry containing "----" counts as a divider, and the choice moves to entry 1.
    if (ComboConvertType->Text().contains(QLatin1String("----"))) {
        ComboConvertType->setListIndex(1);
    }
}

void frmConvertnew::Command_addfile_Click() {
    TarnCommonDialog dialog(this);
    dialog.Filter = QLatin1String(kInputFilter);
    // Cleared before opening, so an empty Filename afterwards means no file was returned and the
    // current input stays.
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
    // An empty folder choice resets the output to the options' download folder instead of keeping
    // the current one.
    if (folder.isEmpty()) {
        txtOutputPath->setText(Naming::IncludeBackSlash(m_main.Options().get()->txtDownloadPath->text()));
    } else {
        txtOutputPath->setText(Naming::IncludeBackSlash(folder));
    }
}

void frmConvertnew::btnCancel_Click() {
    close();
}

void frmConvertnew::closeEvent(QCloseEvent *event) {
    event->accept();
    hide();
    deleteLater();
}

void frmConvertnew::btnConvert_Click() {
    if (!FileKey.isEmpty()) {
        return; // handed over already
    }
    // The main window's download action runs first, before the input is checked, so it runs even
    // when no conversion is made.
    m_main.btnDownload_Click();
    const QString input = txtInputFile->text().trimmed();
    // A blank input, or a path that is not an existing file, does nothing and leaves the dialog
    // open.
    if (input.isEmpty() || !QFileInfo(input).isFile()) {
        return;
    }
    // close runs only if the dialog was not deleted during addConversion or ShowNewJob.
    QPointer<frmConvertnew> self(this);
    FileKey = m_main.Engine().addConversion({input, txtOutputPath->text(), ComboConvertType->Text()});
    // An empty key means the engine made no job; FileKey stays empty, so Convert can be pressed
    // again.
    if (FileKey.isEmpty()) {
        return;
    }
    m_main.ShowNewJob(FileKey);
    if (self) {
        close();
    }
}
