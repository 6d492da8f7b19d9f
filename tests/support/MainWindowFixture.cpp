/*
 * Builds a main window that works entirely inside one temporary folder. It copies the delivered
 * setting.ini into a private program folder, points the options form's download path at a private
 * download folder and opens a job database in the same temporary folder. The engine, detection and
 * window are wired to the options form through callbacks that read the form's controls each time
 * they run. reset() tears everything down in the reverse order of construction, and the destructor
 * calls it.
 */
#include "support/MainWindowFixture.h"

#include "core/settings/SettingsStore.h"
#include "ui/forms/frmOptions.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>

MainWindowFixture::MainWindowFixture(const QString &types, JobWorkers workers) {
    m_folder = m_dir.path() + QStringLiteral("/program/");
    m_downloads = m_dir.path() + QStringLiteral("/downloads/");
    QDir().mkpath(m_folder);
    const QString ini = m_folder + QStringLiteral("setting.ini");
    QFile::copy(QStringLiteral(VIDTRAWL_SOURCE_DIR "/assets/setting.ini"), ini);
    // Owner read and write, so rewriteSetting can write the copy even when the source file is
    // read-only.
    QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    options = std::make_unique<OptionsHost>(m_folder);
    options->get()->txtDownloadPath->setText(m_downloads);
    store = std::make_unique<JobStore>(m_dir.path() + QStringLiteral("/data/jobs.sqlite"));
    engine = std::make_unique<JobEngine>(std::move(workers), store.get());
    // The checkbox is read on each call, so a test that ticks it later changes what the engine
    // does.
    engine->setDeleteOriginal([this] { return options->get()->chkDeleteOriginalFile->isChecked(); });
    OptionsHost *host = options.get();
    // Core.dll lies beside the test program.
    detection = std::make_unique<Detection>(
        SettingsStore::programFolder(), types,
        Detection::Gate{[host] { return host->get()->Check_adfilter->isChecked(); },
                        [host] { return host->get()->txtFileSize->text(); }});
    // The guarded pointer goes null once detection is destroyed; reset() destroys detection before
    // the engine, so a call in between gets empty headers.
    engine->setSessionHeaders([d = QPointer<Detection>(detection.get())](const QString &url) {
        return d ? d->Session.lookup(url) : RequestHeaders();
    });
    main = std::make_unique<frmMain>(*options, *engine, *detection);
    options->settingChanged = [this] { main->SettingChanged(); };
}

MainWindowFixture::~MainWindowFixture() {
    reset();
}

void MainWindowFixture::rewriteSetting(const QString &key, const QString &value) {
    QFile file(m_folder + QStringLiteral("setting.ini"));
    file.open(QIODevice::ReadOnly);
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    file.close();
    const QString prefix = key + QLatin1Char('=');
    QStringList kept;
    for (const QString &line : lines) {
        // Each line beginning with "key=" is dropped (null value) or replaced in place; all other
        // lines keep their order. An empty but non-null value writes "key=".
        if (!line.startsWith(prefix)) {
            kept << line;
        } else if (!value.isNull()) {
            kept << prefix + value;
        }
    }
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(kept.join(QLatin1Char('\n')).toUtf8());
    file.close();
    options->unload();
    // Set again after unload so the form points at the private download folder once more.
    options->get()->txtDownloadPath->setText(m_downloads);
}

bool MainWindowFixture::load() {
    return main->Load();
}

void MainWindowFixture::reset() {
    // The window goes first because it holds references to the options, engine and detection; the
    // engine holds a pointer to the store.
    main.reset();
    detection.reset();
    engine.reset();
    store.reset();
    options.reset();
    // Runs pending deleteLater deletions now, while the temporary folder still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
