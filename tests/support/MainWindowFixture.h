#pragma once

#include "core/detect/Detection.h"
#include "core/jobs/JobEngine.h"
#include "core/jobs/JobStore.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmMain.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A loaded main window on a private program folder (the delivered setting.ini), download folder
// and job database: what the window, detection and job tests start from.
class MainWindowFixture {
public:
    // types: the monitored file types the window is made with; workers: what runs its jobs.
    explicit MainWindowFixture(const QString &types, JobWorkers workers = JobWorkers::real());
    ~MainWindowFixture();

    // Gives key a new line in the program folder's setting.ini (value), or none (a null value), and
    // loads the settings again from the file as a start does; before load().
    void rewriteSetting(const QString &key, const QString &value);
    // Loads the window; false when the load sequence ended the program.
    bool load();
    // Tears the window and the settings down (before the fixture goes, when a test needs it earlier).
    void reset();

    QString folder() const { return m_folder; }       // the program folder, ending in "/"
    QString downloads() const { return m_downloads; } // the download folder, ending in "/"

    std::unique_ptr<OptionsHost> options;
    std::unique_ptr<JobStore> store;
    std::unique_ptr<JobEngine> engine;
    std::unique_ptr<Detection> detection;
    std::unique_ptr<frmMain> main;

private:
    QTemporaryDir m_dir;
    QString m_folder;
    QString m_downloads;
};
