/*
 * Builds and runs the main window. The constructor lays out the title, the job list, a hidden
 * start button with its two-second start timer and the tray menu, then the shell and job menu, and
 * routes each detection offer to OfferFind. Load runs the startup sequence: it checks for one
 * instance, checks the download folder, fills the job list, starts capture by timer, and ends by
 * pushing the settings into detection, the engine and the tray through SettingChanged. Every close
 * goes through closeEvent to Unload, which may ask about running jobs and then tears down jobs,
 * encoders, capture and the other windows. m_unloaded keeps that sequence from running twice.
 */
#include "ui/forms/frmMain.h"

#include "core/detect/Detection.h"
#include "core/jobs/JobEngine.h"
#include "core/jobs/JobText.h"
#include "core/platform/ProcessList.h"
#include "core/platform/SingleInstance.h"
#include "core/settings/Naming.h"
#include "core/settings/SettingsStore.h"
#include "ui/controls/ControlTags.h"
#include "ui/controls/MessageBox.h"
#include "ui/controls/PictureButton.h"
#include "ui/controls/Twips.h"
#include "ui/forms/JobList.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmOptions.h"
#include "ui/shell/SystemIntegration.h"
#include "ui/shell/TaskBarIcon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

namespace {

// Twips are passed to twips() for setFixedSize; Load turns the resulting pixel size back into
// twips for FORMWIDTH and FORMHEIGHT.
constexpr int kFormWidth = 12000; // twips
constexpr int kFormHeight = 8550;
// How often the exit sequence tries to end a remaining encoder before it gives up on it.
constexpr int kMaxEncoderKills = 50;

} // namespace

frmMain::frmMain(OptionsHost &options, JobEngine &engine, Detection &detection, QWidget *parent)
    : QWidget(parent), m_options(options), m_engine(engine), m_detection(detection) {
    setObjectName(QStringLiteral("frmMain"));
    setFixedSize(twips(kFormWidth), twips(kFormHeight));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(93, 142, 232));
    setPalette(pal);
    setFont(QFont(QStringLiteral("Tahoma"), 9));

    lblTitle = new QLabel(this);
    lblTitle->setGeometry(twipsRect(450, 60, 5610, 330));
    QFont titleFont(QStringLiteral("Tahoma"));
    titleFont.setPointSizeF(8.25);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    lblTitle->setStyleSheet(QStringLiteral("color: palette(highlighted-text); background: transparent;"));

    listviewDownload = new QTreeWidget(this);
    listviewDownload->setObjectName(QStringLiteral("listviewDownload"));
    listviewDownload->setRootIsDecorated(false);
    // No columns yet; Load adds them through Jobs->CreateColumns once the job list exists.
    listviewDownload->setColumnCount(0);

    // Never shown: it only holds the entries Load adds, the default folder and "Clear".
    ComboTargetPath = new QComboBox(this);
    ComboTargetPath->hide();

    // Capture is started through cmdStart_Click from tmrStart, not by a visible click;
    // cmdStart_Click disables the button once capture runs.
    cmdStart = new QPushButton(QStringLiteral("Start"), this);
    cmdStart->hide();
    connect(cmdStart, &QPushButton::clicked, this, [this] { cmdStart_Click(); });

    tmrStart = new QTimer(this);
    // Load starts this single-shot timer, so capture begins about 2000 ms after loading.
    tmrStart->setInterval(2000);
    tmrStart->setSingleShot(true);
    connect(tmrStart, &QTimer::timeout, this, [this] {
        tmrStart->stop();
        cmdStart_Click();
    });

    mnuTray = new QMenu(this);
    mnuShowHideMainWindow = mnuTray->addAction(QStringLiteral("Show/Hide Main Window"));
    mnuEnableSniffer = mnuTray->addAction(QStringLiteral("Enable video monitor engine"));
    // Starts checked; SettingChanged sets it to the chkEnableEngine option each time.
    mnuEnableSniffer->setCheckable(true);
    mnuEnableSniffer->setChecked(true);
    mnuOptions = mnuTray->addAction(QStringLiteral("Options\u2026"));
    mnuExit = mnuTray->addAction(QStringLiteral("Exit"));

    // CreateJobMenu connects the job buttons and BtnConvert and wraps listviewDownload, so it runs
    // after buildShell.
    buildShell();
    CreateJobMenu();
    // Each find goes to OfferFind, which opens a dialog or queues the find when too many are open.
    connect(&m_detection, &Detection::offer, this, &frmMain::OfferFind);
}

frmMain::~frmMain() = default;

// A match anywhere counts, e.g. "45%" or "Pending..." is running, while "Finished" is not.
bool frmMain::IsRunningStatus(const QString &status) {
    return status.contains(QLatin1String("Pending...")) || status.contains(QLatin1Char('%'));
}

bool frmMain::Load() {
    // A second instance stops here, before the window is shown, and the caller ends the program.
    if (!SingleInstance::acquire()) {
        return false;
    }
    TaskBarIcon1->setBaseIcon(imgTrayIconActive);
    TaskBarIcon1->setEnabled(true);
    appPath = SettingsStore::programFolder();
    setWindowIcon(QIcon());
    ClipToClientArea(this);
    CenterForm(this);
    // Read after clipping and centring, from the fixed pixel size.
    FORMHEIGHT = height() * kTwipsPerPixel;
    FORMWIDTH = width() * kTwipsPerPixel;
    show();
    // Lets the window paint before the folder checks, which may show message boxes.
    QCoreApplication::processEvents();

    // The download folder: made when missing (one level); a folder that can be neither found nor
    // made ends the program.
    frmOptions *options = m_options.get();
    bool emptyFolder = false;
    // The trailing separator is stripped for the existence check and mkdir. An empty field raises
    // an error box, but loading goes on.
    DownloadPath = Naming::ExcludeBackSlash(options->txtDownloadPath->text(), &emptyFolder);
    if (emptyFolder) {
        MsgBox::show(this, QStringLiteral("Invalid procedure call or argument"), QMessageBox::Ok,
                     QMessageBox::Critical, QStringLiteral("Error in ExcludeBackSlash"));
    }
    // Only a path containing '/' is checked. mkdir makes one level, so a missing parent fails and
    // Load returns false.
    if (DownloadPath.contains(QLatin1Char('/')) && !QFileInfo::exists(DownloadPath)) {
        if (!QDir().mkdir(DownloadPath)) {
            MsgBox::show(this,
                         QLatin1Char('\'') + DownloadPath + QStringLiteral("' is Invalid Save Directory!"),
                         QMessageBox::Ok, QMessageBox::NoIcon, QStringLiteral("Load"));
            return false;
        }
    }
    // Read again with the trailing separator, as DownloadPath is kept ending in "/".
    DownloadPath = Naming::IncludeBackSlash(m_options.get()->txtDownloadPath->text());
    ComboTargetPath->addItem(DownloadPath);
    ComboTargetPath->addItem(QStringLiteral("Clear"));
    setWindowTitle(QLatin1String(kCaption));

    Jobs->CreateColumns();
    Jobs->Populate();
    lblTitle->setText(QLatin1String(kCaption) + QStringLiteral("  ") +
                      QString::number(VIDTRAWL_VERSION_MAJOR) + QLatin1Char('.') +
                      QString::number(VIDTRAWL_VERSION_MINOR));
    btnDownload_Click();
    btnDownload->setChecked(true);
    // Capture starts from the timer's cmdStart_Click about two seconds later.
    tmrStart->start();
    for (QObject *control : ControlTags::tagged(this, QStringLiteral("speed"))) {
        ControlTags::setVisible(control, true);
    }
    show();

    QHeaderView *header = listviewDownload->header();
    header->setFixedHeight(20);
    header->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: rgb(227,235,245);"
                       " color: rgb(0,144,212); border: 0px; border-right: 1px solid rgb(200,210,225); }"
                       "QHeaderView::section:hover { color: rgb(255,0,0); }"));
    // Runs after the tray icon, menu and list exist, because it sets all of them.
    SettingChanged();
    // The hint shows only when both checks hold.
    picUACHint->setVisible(IsVistaOrLater() && IsUACEnabled());
    return true;
}

void frmMain::SettingChanged() {
    m_detection.SetSites(m_options.get()->txtSites->text());
    m_detection.SetFileTypes();
    frmOptions *options = m_options.get();
    SetRunAtStartup(options->chkStartStartUp->isChecked());
    const bool monitor = options->chkEnableEngine->isChecked();
    m_detection.bEnableVideoMonitor = monitor;
    TaskBarIcon1->setBaseIcon(monitor ? imgTrayIconActive : imgTrayIconDeActive);
    mnuEnableSniffer->setChecked(monitor);
    // Before the job limit, which may start waiting jobs at once.
    m_engine.setConnections(options->cboConnections->currentIndex() + 1);
    // The combo indexes are zero-based, so index 2 means 3 jobs.
    m_engine.setMaxJobs(options->cboJobs->currentIndex() + 1);
}

void frmMain::cmdStart_Click() {
    // Re-entry guard: a call while capture already runs, such as the timer after a manual start,
    // does nothing.
    if (m_detection.Sniffing()) {
        return;
    }
    m_detection.setSniffing(true);
    cmdStart->setEnabled(false);
    const QString problem = m_detection.captureProblem();
    // m_captureProblemSaid is never reset here, so later starts show no box.
    if (!problem.isEmpty() && !m_captureProblemSaid) {
        // Said once: the tray keeps saying it for whoever looks there later.
        m_captureProblemSaid = true;
        const QString text =
            QStringLiteral("The browser's finds cannot reach Vidtrawl: ") + problem + QLatin1Char('.');
        TaskBarIcon1->setTip(text);
        MsgBox::show(this, text, QMessageBox::Ok, QMessageBox::Warning);
    }
}

// close() runs closeEvent before returning, so m_unloaded already tells whether Unload went
// through.
bool frmMain::closeMainWindow() {
    close();
    return m_unloaded;
}

void frmMain::closeEvent(QCloseEvent *event) {
    // An already unloaded window closes without running Unload again.
    if (m_unloaded || Unload(true)) {
        event->accept();
    } else {
        event->ignore();
    }
}

// No question is asked; a call after unloading does nothing.
void frmMain::ExitNow() {
    if (!m_unloaded) {
        Unload(false);
    }
}

bool frmMain::Unload(bool ask) {
    // The question is asked only with ask set, a non-empty list and at least one job whose status
    // counts as running.
    if (ask && Jobs->Count() > 0) {
        int running = 0;
        for (const QString &key : m_engine.keys()) {
            running += IsRunningStatus(JobText::status(*m_engine.find(key))) ? 1 : 0;
        }
        if (running > 0 &&
            MsgBox::show(this, QStringLiteral("Some jobs are running?\r\nAre you sure you want to exit?"),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::NoIcon,
                         QLatin1String("")) == QMessageBox::No) {
            return false;
        }
    }
    // Set before the teardown so a later close event accepts at once.
    m_unloaded = true;
    // Jobs keep their state for the next start; nothing of theirs runs on.
    m_engine.shutdown();

    // The encoders this program started; another program's encoders are not ours to end.
    const QString encoder = QStringLiteral("avformat.dll");
    // At most kMaxEncoderKills tries; the loop stops early when no such encoder remains or a kill
    // fails, so it cannot spin.
    for (int attempt = 0;
         attempt < kMaxEncoderKills && ProcessList::IsProcessRunning(encoder, false, ::getpid()); ++attempt) {
        if (!ProcessList::KillProcess(encoder, ::getpid())) {
            break;
        }
    }

    // Capture stops only after jobs and encoders have ended.
    m_detection.setSniffing(false);

    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        // Menus are top-level widgets too, so they are skipped; dialogs and the options window are
        // closed.
        if (w != this && w->isWindow() && !qobject_cast<QMenu *>(w)) {
            w->close();
        }
    }
    m_options.unload();
    TaskBarIcon1->setEnabled(false);
    // Ends the event loop; the true return lets closeEvent accept the close.
    QCoreApplication::quit();
    return true;
}
