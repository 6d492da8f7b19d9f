#include "app/StartInitial.h"

#include "core/detect/Detection.h"
#include "core/jobs/JobEngine.h"
#include "core/jobs/JobStore.h"
#include "core/platform/EndSignals.h"
#include "core/platform/RuntimeFolder.h"
#include "core/platform/SingleInstance.h"
#include "core/settings/SettingsStore.h"
#include "ui/controls/MessageBox.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmMain.h"
#include "ui/forms/frmOptions.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include <cstdio>

StartInitial::StartInitial() = default;

StartInitial::~StartInitial() {
    m_endSignals.reset();
    m_main.reset();
    m_detection.reset();
    m_engine.reset();
    m_store.reset();
    m_options.reset();
    SingleInstance::release();
}

int StartInitial::Main() {
    const QString appFolder = SettingsStore::programFolder();
    if (!QFile::exists(appFolder + QStringLiteral("Core.dll"))) {
        MsgBox::show(nullptr, QStringLiteral("Missed requisite file!"), QMessageBox::Ok,
                     QMessageBox::Critical);
        return 1;
    }
    const std::string noRuntimeFolder = RuntimeFolder::problem();
    if (!noRuntimeFolder.empty()) {
        MsgBox::show(nullptr,
                     QStringLiteral("Vidtrawl cannot start: it has no private runtime folder (") +
                         QString::fromStdString(noRuntimeFolder) +
                         QStringLiteral("). Set XDG_RUNTIME_DIR to a folder of your own."),
                     QMessageBox::Ok, QMessageBox::Critical);
        return 1;
    }
    QString strFileTypes = QLatin1String(kDefaultFileTypes);

    m_options = std::make_unique<OptionsHost>(appFolder);
    frmOptions *options = m_options->get();

    if (!SingleInstance::acquire()) {
        return 0; // another instance runs: end without a word
    }
    if (!options->txtFileTypes->toPlainText().isEmpty()) {
        strFileTypes = options->txtFileTypes->toPlainText();
    }

    // The job list of the last run; only one instance ever opens it.
    m_store = std::make_unique<JobStore>(JobStore::defaultPath());
    m_engine = std::make_unique<JobEngine>(JobWorkers::real(), m_store.get());
    m_engine->setDeleteOriginal(
        [options = m_options.get()] { return options->get()->chkDeleteOriginalFile->isChecked(); });
    m_engine->load();

    OptionsHost *host = m_options.get();
    m_detection = std::make_unique<Detection>(
        appFolder, strFileTypes,
        Detection::Gate{[host] { return host->get()->Check_adfilter->isChecked(); },
                        [host] { return host->get()->txtFileSize->text(); }});
    // Every start of a download sends the browser's session as captured by then.
    m_engine->setSessionHeaders([detection = QPointer<Detection>(m_detection.get())](const QString &url) {
        return detection ? detection->Session.lookup(url) : RequestHeaders();
    });
    m_main = std::make_unique<frmMain>(*m_options, *m_engine, *m_detection);
    m_options->settingChanged = [main = m_main.get()] { main->SettingChanged(); };
    if (!m_main->Load()) {
        return 0;
    }
    if (!m_store->problem().isEmpty()) {
        MsgBox::show(m_main.get(), m_store->problem(), QMessageBox::Ok, QMessageBox::Warning);
    }
    QObject::connect(m_engine.get(), &JobEngine::storeFailed, m_main.get(),
                     [main = m_main.get()](const QString &why) {
                         MsgBox::show(main, why, QMessageBox::Ok, QMessageBox::Warning);
                     });
    // A signal to end is an Exit without the question: jobs keep their state for the next start.
    m_endSignals = std::make_unique<EndSignals>();
    QObject::connect(m_endSignals.get(), &EndSignals::received, m_main.get(),
                     [main = m_main.get()] { main->ExitNow(); });
    // What was running or waiting when the program last ended starts again.
    m_engine->resume();
    if (qEnvironmentVariableIsSet("VIDTRAWL_REPORT_READY")) {
        // Benchmarks time the start as a user sees it: the first turn of the event loop comes after
        // the window and its list have been shown and painted.
        QTimer::singleShot(0, [] {
            std::fputs("Ready\n", stderr);
            std::fflush(stderr);
        });
    }
    return -1;
}
