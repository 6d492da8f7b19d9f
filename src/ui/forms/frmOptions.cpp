/*
 * Builds the options dialog with three pages behind a tab strip, reads its values from the
 * settings file and writes them back. The constructor builds the pages, connects every edit to
 * enableApply and sets design defaults; Load must run next to place the pages, find the settings
 * file and read each key, ending with Apply disabled. Apply, and OK through it, write every key
 * through the shared mINI object and then call SettingChanged when one is set; Cancel and Esc only
 * hide the dialog, while the close box deletes it. Pages switch by moving the chosen page into
 * view and the others far to the left, and Ctrl+Tab is caught by an application-wide event filter.
 */
#include "ui/forms/frmOptions.h"

#include "core/settings/Naming.h"
#include "core/settings/SettingsStore.h"
#include "ui/controls/MessageBox.h"
#include "ui/controls/TarnCommonDialog.h"
#include "ui/controls/Twips.h"
#include "ui/shell/SystemIntegration.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>

namespace S = SettingsStore;

namespace {

// Page positions in twips; kPageAway puts a page far left of the dialog, out of sight without
// being hidden.
constexpr int kPageTop = 600;
constexpr int kPageLeft = 210;
constexpr int kPageAway = -20000;
// Room for the pages' controls inside the tab strip.
constexpr int kPageWidth = 5895;
constexpr int kPageHeight = 4695;

// Each helper creates a control with its caption read as UTF-8 and places it in twips on parent,
// which owns it.
QCheckBox *checkBox(QWidget *parent, const char *caption, double l, double t, double w, double h) {
    return placeTwips(new QCheckBox(QString::fromUtf8(caption), parent), l, t, w, h);
}

QLabel *label(QWidget *parent, const char *caption, double l, double t, double w, double h) {
    auto *l1 = placeTwips(new QLabel(QString::fromUtf8(caption), parent), l, t, w, h);
    l1->setWordWrap(true);
    l1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l1;
}

QPushButton *button(QWidget *parent, const char *caption, double l, double t, double w, double h) {
    auto *b = placeTwips(new QPushButton(QString::fromUtf8(caption), parent), l, t, w, h);
    // Without autoDefault a focused button does not become the dialog's default, so Enter does not
    // press it.
    b->setAutoDefault(false);
    return b;
}

QComboBox *dropDownList(QWidget *parent, const QStringList &items, double l, double t, double w, double h) {
    auto *c = placeTwips(new QComboBox(parent), l, t, w, h);
    c->addItems(items);
    c->setEditable(false); // a choice from the list only
    // No entry is chosen until Load or a default sets one; currentIndex stays -1 meanwhile.
    c->setCurrentIndex(-1);
    return c;
}

QGroupBox *frame(QWidget *parent, const char *caption, double l, double t, double w, double h) {
    auto *g = placeTwips(new QGroupBox(QString::fromUtf8(caption), parent), l, t, w, h);
    // Frame captions in the active-caption colour; the frame's contents keep the normal text colour.
    QPalette pal = g->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 84, 227));
    g->setPalette(pal);
    return g;
}

void setCheck(QCheckBox *box, const std::optional<int> &value) {
    // Only 0 and 1 change the box; a missing value or any other number leaves it as it was, so a
    // broken key keeps the current state.
    if (value == 0 || value == 1) {
        box->setChecked(*value == 1);
    }
}

void setPosition(QComboBox *box, const std::optional<int> &position) {
    // A missing value or an index outside 0 to count - 1 keeps the current choice; on a five-entry
    // list 5 is ignored and 4 picks the last entry.
    if (position && *position >= 0 && *position < box->count()) {
        box->setCurrentIndex(*position);
    }
}

QString flag(const QCheckBox *box) {
    // Check boxes are stored as "1" or "0", the only values setCheck accepts back.
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

frmOptions::frmOptions(const QString &programFolder, QWidget *parent)
    : QDialog(parent), m_programFolder(programFolder) {
    setWindowTitle(QStringLiteral("Options"));
    // The customize hint drops the default title-bar buttons, leaving the title and the close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(twips(6420), twips(6450));

    // The panel starts 360 twips below the tab strip's top and is that much shorter, so the strip
    // sits above it.
    auto *pane = placeTwips(new QFrame(this), 120, 120 + 360, 6135, 5325 - 360);
    pane->setFrameShape(QFrame::StyledPanel);
    tbsOptions = new QTabBar(this);
    tbsOptions->setDrawBase(false);
    tbsOptions->setExpanding(false);
    tbsOptions->addTab(QStringLiteral("General"));
    tbsOptions->addTab(QStringLiteral("Monitor"));
    tbsOptions->addTab(QStringLiteral("Download"));
    tbsOptions->setTabToolTip(0, QStringLiteral("Set Options for General"));
    tbsOptions->setTabToolTip(1, QStringLiteral("Set Options for Video Monitor"));
    tbsOptions->setTabToolTip(2, QStringLiteral("Set Options for Download"));
    tbsOptions->move(twips(120), twips(120));
    // The tab bar is in no layout, so it is sized to its own hint by hand.
    tbsOptions->resize(tbsOptions->sizeHint());

    // Each page is a plain child of the dialog with a fixed size; layoutStep and showPage only
    // move and enable them.
    for (int i = 0; i < 3; ++i) {
        picOptions[i] = new QWidget(this);
        picOptions[i]->resize(twips(kPageWidth), twips(kPageHeight));
    }
    buildGeneralPage(picOptions[0]);
    buildMonitorPage(picOptions[1]);
    buildDownloadPage(picOptions[2]);
    // Only the frames' captions take the caption colour; what they hold keeps the normal text colour.
    QPalette plain = palette();
    // Setting the role, even to the dialog's own colour, marks it as set on each child, so the
    // caption colour given by frame() does not pass down to the controls a group box holds.
    plain.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    for (QGroupBox *box : {Frame1, Frame2}) {
        for (QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            child->setPalette(plain);
        }
    }

    cmdOK = button(this, "OK", 2640, 5535, 1095, 375);
    cmdCancel = button(this, "Cancel", 3840, 5535, 1095, 375);
    cmdApply = button(this, "Apply", 5040, 5535, 1095, 375);

    // currentChanged also fires for Ctrl+Tab, since eventFilter changes the page through
    // setCurrentIndex.
    connect(tbsOptions, &QTabBar::currentChanged, this, [this] { tbsOptions_Click(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    connect(cmdApply, &QPushButton::clicked, this, [this] { cmdApply_Click(); });
    for (int i = 0; i < 3; ++i) {
        connect(cmdReset[i], &QPushButton::clicked, this, [this, i] { cmdReset_Click(i); });
    }
    for (QCheckBox *box :
         {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray, chkDeleteOriginalFile}) {
        // Every edit enables Apply; the design values set below fire these too, which Load undoes
        // at its end.
        connect(box, &QCheckBox::toggled, this, [this] { enableApply(); });
    }
    for (QComboBox *box : {cboUpdate, cboFileExistedAction, cboJobs, cboConnections}) {
        connect(box, &QComboBox::currentIndexChanged, this, [this] { enableApply(); });
    }
    connect(txtFileTypes, &QPlainTextEdit::textChanged, this, [this] { enableApply(); });
    connect(txtSites, &QLineEdit::textChanged, this, [this] { enableApply(); });
    // The size box can be edited only while the advertising filter is on.
    connect(Check_adfilter, &QCheckBox::toggled, this, [this](bool on) {
        txtFileSize->setEnabled(on);
        enableApply();
    });
    // Size and folder edits pass through their own checks before enabling Apply.
    connect(txtFileSize, &QLineEdit::textChanged, this, [this] { txtFileSize_Change(); });
    connect(txtDownloadPath, &QLineEdit::textChanged, this, [this] { txtDownloadPath_Change(); });
    connect(btnBrowserForFolder, &QPushButton::clicked, this, [this] { btnBrowserForFolder_Click(); });

    // The dialog sees key presses before its controls (Ctrl+Tab switches pages from anywhere).
    qApp->installEventFilter(this);

    // Design values: the "Initial" column of the settings table.
    chkEnableEngine->setChecked(true);
    Check_adfilter->setChecked(true);
    txtFileSize->setText(QLatin1String(S::kInitialFileSize));
    txtFileTypes->setPlainText(QLatin1String(S::kInitialFileTypes));
    txtSites->setText(QLatin1String(S::kDefaultSites));
    txtDownloadPath->setText(S::initialDownloadPath());
    // With no choice the scheduler would never find a free slot and every download would wait for
    // good: a missing or unusable value keeps the delivered default.
    cboJobs->setCurrentIndex(S::kDefaultMaxJobs - 1);
    // Both lists show counts from 1, so entry i holds i + 1 and a default count n sits at index n
    // - 1.
    cboConnections->setCurrentIndex(S::kDefaultConnections - 1);
}

void frmOptions::buildGeneralPage(QWidget *page) {
    chkEnableEngine = checkBox(page, "Enable video monitor engine", 120, 120, 5655, 255);
    chkStartStartUp = checkBox(page, "Start on system statup", 120, 600, 5655, 255);
    chkMinimizetoTray = checkBox(page, "Minimise to system tray", 120, 1080, 5655, 255);
    chkClosetoTray = checkBox(page, "Close to system tray", 120, 1560, 5655, 255);
    cmdCheckNow = button(page, "Check for update", 120, 2160, 2400, 375);
    Label1 = label(page, "Check for update automatically", 120, 2760, 2295, 345);
    cboUpdate = dropDownList(page,
                             {QStringLiteral("Never"), QStringLiteral("1Week"), QStringLiteral("2Weeks"),
                              QStringLiteral("1Month"), QStringLiteral("3Month")},
                             2520, 2760, 1815, 315);
    // The update controls exist but stay hidden; cboUpdate's index is still read and written with
    // the other general keys.
    cmdCheckNow->hide();
    Label1->hide();
    cboUpdate->hide();
    cmdReset[0] = button(page, "Restore default settings", 120, 4080, 2400, 375);
}

void frmOptions::buildMonitorPage(QWidget *page) {
    Frame1 = frame(page, "Monitor the following file types: ", 120, 130, 5775, 1680);
    txtFileTypes = placeTwips(new QPlainTextEdit(Frame1), 120, 240, 5535, 975);
    txtFileTypes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtFileTypes->setTabChangesFocus(true);
    Label2 = label(Frame1, "(separaate file types with semicolon)", 120, 1320, 5535, 200);
    Label2->setWordWrap(false);
    Check_adfilter = checkBox(page, "Enable Advertising Filter", 240, 2040, 2175, 255);
    lblsecond = label(page, "Do not monitor the video which less than ", 480, 2445, 3015, 375);
    txtFileSize = placeTwips(new QLineEdit(page), 3600, 2400, 615, 285);
    Label5 = label(page, "seconds.", 4320, 2445, 1095, 375);
    lblSites = label(page, "Monitored sites:", 240, 2955, 1335, 255);
    txtSites = placeTwips(new QLineEdit(page), 1680, 2910, 4095, 315);
    lblSitesHint = label(page, "(separate sites with comma; * for every site)", 1680, 3315, 4095, 255);
    lblSitesHint->setWordWrap(false);
    cmdReset[1] = button(page, "Restore default settings", 120, 4080, 2400, 375);
}

void frmOptions::buildDownloadPage(QWidget *page) {
    Frame2 = frame(page, "Default locationg of downloaded files", 120, 120, 5415, 1185);
    txtDownloadPath = placeTwips(new QLineEdit(Frame2), 240, 480, 3735, 375);
    btnBrowserForFolder = button(Frame2, "Browse...", 4080, 480, 1215, 375);
    chkDeleteOriginalFile = checkBox(page, "Delete the original downloaded files after conversion is finish",
                                     120, 1440, 5415, 255);
    Label3 = label(page, "If the file already exists:", 120, 2040, 1935, 375);
    cboFileExistedAction =
        dropDownList(page, {QStringLiteral("Rename"), QStringLiteral("Overwrite")}, 2040, 2000, 1335, 315);
    Label4 = label(page, "Max simultaneous jobs:  ", 120, 2520, 1935, 375);
    QStringList jobs;
    // The entries read "1" to "20", so cboJobs entry i means i + 1 jobs.
    for (int n = 1; n <= 20; ++n) {
        jobs << QString::number(n);
    }
    cboJobs = dropDownList(page, jobs, 2040, 2480, 1335, 315);
    lblConnections = label(page, "Connections per download:", 120, 3000, 1935, 375);
    // The same list cut to its first kMostConnections entries serves the connection choice,
    // keeping entry i as i + 1.
    jobs.resize(S::kMostConnections);
    cboConnections = dropDownList(page, jobs, 2040, 2960, 1335, 315);
    cmdReset[2] = button(page, "Restore default settings", 120, 4080, 2400, 375);
}

void frmOptions::layoutStep() {
    CenterForm(this);
    setFixedSize(twips(6420), twips(6450));
    for (int i = 0; i < 3; ++i) {
        // Disabling the pages kept away stops Tab from moving focus into controls that are out of
        // view.
        picOptions[i]->move(twips(i == 0 ? kPageLeft : kPageAway), twips(kPageTop));
        picOptions[i]->setEnabled(i == 0);
    }
}

// Moves the page numbered index into place and every other one away; an index that matches no page
// leaves all of them away.
void frmOptions::showPage(int index) {
    for (int i = 0; i < static_cast<int>(picOptions.size()); ++i) {
        picOptions[i]->move(twips(i == index ? kPageLeft : kPageAway), twips(kPageTop));
        picOptions[i]->setEnabled(i == index);
    }
}

void frmOptions::tbsOptions_Click() {
    showPage(tbsOptions->currentIndex());
}

void frmOptions::enableApply() {
    cmdApply->setEnabled(true);
}

void frmOptions::txtFileSize_Change() {
    // Only the leading number counts; outside 1 to 200 seconds the text is reset to the initial
    // value, whose own textChanged runs this check again. "250" is reset, "30" enables Apply.
    const double seconds = S::leadingNumber(txtFileSize->text());
    if (seconds > 200 || seconds < 1) {
        txtFileSize->setText(QLatin1String(S::kInitialFileSize));
        return;
    }
    enableApply();
}

void frmOptions::txtDownloadPath_Change() {
    // Placeholders are expanded against AppPath and HomeDrive; writing back only when expansion
    // changed the text lets the nested textChanged call stop once the text no longer changes.
    const QString expanded = S::expandFolder(txtDownloadPath->text(), AppPath, HomeDrive);
    if (expanded != txtDownloadPath->text()) {
        txtDownloadPath->setText(expanded);
    }
    enableApply();
}

QString frmOptions::readKey(const char *section, const char *key, bool *present) const {
    // A value no settings file holds tells a missing key from an empty one.
    static const QString missing = QStringLiteral("\x01missing\x01");
    cInifile ini;
    // A fresh cInifile on the same path is used, so mINI's section and key stay as writeKey last
    // set them.
    ini.Path = mINI.Path;
    ini.Section = QLatin1String(section);
    ini.Key = QLatin1String(key);
    ini.Default = missing;
    const QString value = ini.Value();
    *present = value != missing;
    // A missing key comes back as an empty string with present set to false.
    return *present ? value : QString();
}

void frmOptions::Load() {
    // Page placement and the two list resets happen on every Load, before any key is read.
    layoutStep();
    cboFileExistedAction->setCurrentIndex(0);
    cboUpdate->setCurrentIndex(0);

    // HomeDrive and AppPath are set first because txtDownloadPath_Change expands against them.
    HomeDrive = S::homeDrivePrefix();
    AppPath = m_programFolder;
    // "<app>/" names the program folder even where the settings are the user's own copy elsewhere.
    QString problem;
    mINI.Path = S::settingsFile(AppPath, &problem);
    // The initial folder carries no placeholder, but expand it against the worked-out folders all the same.
    txtDownloadPath_Change();

    // With a problem from settingsFile, or no file at the path, m_fileMissing is set and the
    // dialog hides, keeping the constructor's defaults.
    if (!problem.isEmpty()) {
        m_fileMissing = true;
        MsgBox::show(
            this, QStringLiteral("Settings cannot be kept: %1. The default settings are used.").arg(problem),
            QMessageBox::Ok, QMessageBox::Critical);
        hide();
        return;
    }
    if (!QFile::exists(mINI.Path)) {
        m_fileMissing = true;
        MsgBox::show(this, QStringLiteral("missed Setting file!"), QMessageBox::Ok, QMessageBox::Critical);
        hide();
        return;
    }
    m_fileMissing = false;

    bool present = false;
    // Each read of a missing key gives nullopt, so setCheck and setPosition keep what the control
    // already shows.
    auto number16 = [&](const char *section, const char *key) -> std::optional<int> {
        const QString text = readKey(section, key, &present);
        return present ? S::toInt16(text) : std::nullopt;
    };
    setCheck(chkEnableEngine, number16(S::kGeneral, S::kEnableEngine));
    setCheck(chkStartStartUp, number16(S::kGeneral, S::kStartStartUp));
    setCheck(chkMinimizetoTray, number16(S::kGeneral, S::kMinimizeToTray));
    setCheck(chkClosetoTray, number16(S::kGeneral, S::kCloseToTray));
    setPosition(cboUpdate, number16(S::kGeneral, S::kUpdate));

    // countDay reads from mINI against today's date; both counts are kept on the dialog.
    const S::DayCount days = S::countDay(mINI, QDate::currentDate());
    RunDay = days.RunDay;
    RunDays = days.RunDays;

    setCheck(Check_adfilter, number16(S::kMonitor, S::kAdFilter));
    QString text = readKey(S::kMonitor, S::kFileSize, &present);
    if (present) {
        // setText runs txtFileSize_Change, so a stored size outside 1 to 200 becomes the initial
        // value at once.
        txtFileSize->setText(text);
    }
    text = readKey(S::kMonitor, S::kFileTypes, &present);
    if (present) {
        txtFileTypes->setPlainText(text);
    }
    // An older setting.ini has no such key: the sites watched before stay watched.
    text = readKey(S::kMonitor, S::kSites, &present);
    if (present && !text.trimmed().isEmpty()) {
        txtSites->setText(text);
    }

    text = readKey(S::kDownload, S::kDefaultLocation, &present);
    if (present) {
        // setText runs txtDownloadPath_Change, so the stored folder is expanded as soon as it is
        // set, the reverse of collapseAppFolder on write.
        txtDownloadPath->setText(text);
    }
    setPosition(cboFileExistedAction, number16(S::kDownload, S::kFileExisted));
    setCheck(chkDeleteOriginalFile, number16(S::kDownload, S::kDeleteOriginal));
    const std::optional<int> jobs = number16(S::kDownload, S::kMaxJobs);
    // Stored counts start at 1 and indexes at 0: a stored 5 selects index 4, while 0 gives -1 and
    // 25 gives 24, both refused by setPosition.
    setPosition(cboJobs, jobs ? std::optional<int>(*jobs - 1) : std::nullopt);
    // Missing (an older setting.ini) or out of range: the delivered value stays.
    const std::optional<int> connections = number16(S::kDownload, S::kConnections);
    if (connections && *connections >= 1 && *connections <= S::kMostConnections) {
        cboConnections->setCurrentIndex(*connections - 1);
    }

    // Each value set above fired its change signal and enabled Apply; a fresh load starts with
    // nothing to apply.
    cmdApply->setEnabled(false);
}

void frmOptions::writeKey(const char *section, const char *key, const QString &value) {
    // mINI's section and key are overwritten on every call, so each write stands on its own.
    mINI.Section = QLatin1String(section);
    mINI.Key = QLatin1String(key);
    mINI.setValue(value);
}

void frmOptions::cmdApply_Click() {
    // Every key is written whether it changed or not; list positions go out as indexes, the two
    // counts as index + 1.
    writeKey(S::kGeneral, S::kEnableEngine, flag(chkEnableEngine));
    writeKey(S::kGeneral, S::kStartStartUp, flag(chkStartStartUp));
    writeKey(S::kGeneral, S::kMinimizeToTray, flag(chkMinimizetoTray));
    writeKey(S::kGeneral, S::kCloseToTray, flag(chkClosetoTray));
    writeKey(S::kGeneral, S::kUpdate, QString::number(cboUpdate->currentIndex()));

    writeKey(S::kMonitor, S::kAdFilter, flag(Check_adfilter));
    writeKey(S::kMonitor, S::kFileSize, txtFileSize->text());
    // The box takes Enter, yet the list is one line of the file: its lines join with nothing.
    QString fileTypes = txtFileTypes->toPlainText();
    fileTypes.remove(QLatin1Char('\r'));
    fileTypes.remove(QLatin1Char('\n'));
    writeKey(S::kMonitor, S::kFileTypes, fileTypes);
    QString sites = txtSites->text();
    sites.remove(QLatin1Char('\r'));
    sites.remove(QLatin1Char('\n'));
    writeKey(S::kMonitor, S::kSites, sites);

    // The folder is stored with the program folder collapsed back into its placeholder, the
    // reverse of the expansion on read.
    writeKey(S::kDownload, S::kDefaultLocation, S::collapseAppFolder(txtDownloadPath->text(), AppPath));
    writeKey(S::kDownload, S::kFileExisted, QString::number(cboFileExistedAction->currentIndex()));
    writeKey(S::kDownload, S::kDeleteOriginal, flag(chkDeleteOriginalFile));
    writeKey(S::kDownload, S::kMaxJobs, QString::number(cboJobs->currentIndex() + 1));
    writeKey(S::kDownload, S::kConnections, QString::number(cboConnections->currentIndex() + 1));

    cmdApply->setEnabled(false);
    // SettingChanged is an optional callback; an empty one is skipped.
    if (SettingChanged) {
        SettingChanged();
    }
}

// Each page's reset restores only that page's controls and writes nothing; the values reach the
// file on Apply or OK.
void frmOptions::cmdReset_Click(int index) {
    switch (index) {
    case 0:
        chkEnableEngine->setChecked(true);
        chkStartStartUp->setChecked(false);
        chkMinimizetoTray->setChecked(false);
        chkClosetoTray->setChecked(false);
        cboUpdate->setCurrentIndex(0);
        break;
    case 1:
        txtFileTypes->setPlainText(QLatin1String(S::kDefaultFileTypes));
        txtSites->setText(QLatin1String(S::kDefaultSites));
        txtFileSize->setText(QLatin1String(S::kInitialFileSize));
        Check_adfilter->setEnabled(true);
        // Ticking fires the toggled handler only if the box was unticked, and that handler enables
        // the size box.
        Check_adfilter->setChecked(true);
        break;
    case 2:
        txtDownloadPath->setText(QLatin1String(S::kDefaultDownloadPath));
        cboFileExistedAction->setCurrentIndex(0);
        chkDeleteOriginalFile->setChecked(false);
        cboJobs->setCurrentIndex(S::kDefaultMaxJobs - 1);
        cboConnections->setCurrentIndex(S::kDefaultConnections - 1);
        break;
    default:
        // Only indexes 0 to 2 exist; any other shows an error and leaves Apply as it was.
        MsgBox::show(this, QStringLiteral("Invalid page index"), QMessageBox::Ok, QMessageBox::Critical,
                     QStringLiteral("Error"));
        return;
    }
    enableApply();
}

void frmOptions::cmdOK_Click() {
    // OK applies and then hides; the dialog object stays alive.
    cmdApply_Click();
    hide();
}

void frmOptions::cmdCancel_Click() {
    // The edits stay in the controls; only Apply's state is reset before the dialog hides.
    cmdApply->setEnabled(false);
    hide();
}

void frmOptions::reject() {
    cmdCancel_Click(); // Esc presses Cancel
}

void frmOptions::btnBrowserForFolder_Click() {
    TarnCommonDialog ComDlg1(this);
    ComDlg1.ShowBrowseForFolder();
    // An empty folder path leaves the box as it is; otherwise the trimmed path goes through
    // Naming::IncludeBackSlash, and setting it runs the folder expansion.
    if (!ComDlg1.FolderPath.isEmpty()) {
        txtDownloadPath->setText(Naming::IncludeBackSlash(ComDlg1.FolderPath.trimmed()));
    }
}

void frmOptions::closeEvent(QCloseEvent *event) {
    // The close box unloads the dialog with its unapplied edits.
    event->accept();
    // m_unloading keeps a second close from emitting unloaded or scheduling deletion twice; the
    // application filter is removed first so no further key events reach an object about to be
    // deleted.
    if (!m_unloading) {
        m_unloading = true;
        qApp->removeEventFilter(this);
        emit unloaded();
        deleteLater();
    }
}

bool frmOptions::eventFilter(QObject *watched, QEvent *event) {
    // The filter sees every event in the application; only key presses on widgets inside this
    // dialog's window are examined.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == this) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
            // The next page wraps around: from the last of three tabs, (2 + 1) % 3 gives 0. The
            // key press is consumed, so the focused control never sees it.
            tbsOptions->setCurrentIndex((tbsOptions->currentIndex() + 1) % tbsOptions->count());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
