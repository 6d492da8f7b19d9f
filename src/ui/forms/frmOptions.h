#pragma once

#include "core/settings/cInifile.h"

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabBar;

// The options dialog. Its fields are the live settings of the run: every other part reads the
// field it needs at the moment it needs it. Loaded hidden at start-up, shown without blocking the
// main window, hidden again by OK and Cancel; its close box unloads it (see OptionsHost).
class frmOptions : public QDialog {
    Q_OBJECT
public:
    // programFolder: the folder that "<app>/" stands for, ending in "/"; setting.ini lies there
    // unless the folder is not the user's (SettingsStore::settingsFile).
    explicit frmOptions(const QString &programFolder, QWidget *parent = nullptr);

    // Reads setting.ini into the fields (the dialog's load).
    void Load();
    // Apply: writes every key, disables Apply, runs SettingChanged.
    void cmdApply_Click();
    // "Restore default settings" of page 0 (General), 1 (Monitor) or 2 (Download).
    void cmdReset_Click(int index);

    void cmdOK_Click();
    void cmdCancel_Click();
    void btnBrowserForFolder_Click();
    void tbsOptions_Click();

    // The main window's SettingChanged, run at the end of every Apply.
    std::function<void()> SettingChanged;

    // Fields, named as the settings table names them.
    QTabBar *tbsOptions;
    std::array<QWidget *, 3> picOptions{};
    QCheckBox *chkEnableEngine;
    QCheckBox *chkStartStartUp;
    QCheckBox *chkMinimizetoTray;
    QCheckBox *chkClosetoTray;
    QPushButton *cmdCheckNow;
    QLabel *Label1;
    QComboBox *cboUpdate;
    std::array<QPushButton *, 3> cmdReset{};
    QGroupBox *Frame1;
    QPlainTextEdit *txtFileTypes;
    QLabel *Label2;
    QCheckBox *Check_adfilter;
    QLabel *lblsecond;
    QLineEdit *txtFileSize;
    QLabel *Label5;
    QLabel *lblSites;
    QLineEdit *txtSites; // "Monitored sites"
    QLabel *lblSitesHint;
    QGroupBox *Frame2;
    QLineEdit *txtDownloadPath;
    QPushButton *btnBrowserForFolder;
    QCheckBox *chkDeleteOriginalFile;
    QLabel *Label3;
    QComboBox *cboFileExistedAction;
    QLabel *Label4;
    QComboBox *cboJobs;
    QLabel *lblConnections;
    QComboBox *cboConnections; // "Connections per download", 1-16
    QPushButton *cmdOK;
    QPushButton *cmdCancel;
    QPushButton *cmdApply;

    cInifile mINI;
    QString RunDay;
    std::int32_t RunDays = 0;
    // What "<HomeDrive>/" and "<app>/" stand for, worked out by the load.
    QString HomeDrive;
    QString AppPath;

    // Whether setting.ini was missing at the load (or its place could not be made).
    bool SettingsFileMissing() const { return m_fileMissing; }

signals:
    // The close box unloaded the dialog; the next reader loads it anew.
    void unloaded();

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildGeneralPage(QWidget *page);
    void buildMonitorPage(QWidget *page);
    void buildDownloadPage(QWidget *page);
    void layoutStep();
    void showPage(int index);
    void enableApply();
    void txtFileSize_Change();
    void txtDownloadPath_Change();
    QString readKey(const char *section, const char *key, bool *present) const;
    void writeKey(const char *section, const char *key, const QString &value);

    QString m_programFolder;
    bool m_fileMissing = false;
    bool m_unloading = false;
};
