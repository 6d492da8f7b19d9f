#pragma once

#include "app/Currency.h"
#include "detect/CQueueCurrency.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>

class OptionsHost;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;
class SizeProbe;
class SnifferV;
class SnifferVC;

// The main window and the state it keeps for every other part of the program.
class frmMain : public QWidget {
    Q_OBJECT
public:
    // options: the live settings; strFileTypes: the monitored types, fixed for the run.
    frmMain(OptionsHost &options, const QString &strFileTypes, QWidget *parent = nullptr);
    ~frmMain() override;

    // The load sequence. False when the program must end (another instance, an invalid download
    // folder).
    bool Load();

    // Re-applies the settings from the options' fields (at load and after every Apply).
    void SettingChanged();
    void SetSites();
    void SetFileTypes();

    // Starts capture unless it runs.
    void cmdStart_Click();

    // Detection: the analysis of each captured message, the size probes and the size gate
    // (detect/frmMain_Detection.cpp).
    void Sniffer1_OnPacket(const QString &cPacket);
    void PopDownloadWindow(const QString &strURL);
    void JudgeFileSize(Currency FileSize, const QString &strURL);
    // The probe result handler of probe control index.
    void DownloaderIII1_DownloadProgress(int index);
    // Places probe control index (0 to 4) and connects its progress event.
    void SetProbe(int index, SizeProbe *probe);
    // The size gate's last step: offers strURL, with its size label, in a new-download dialog and
    // adds it to PopURLS.
    void OfferDownload(const QString &strURL, const QString &sizeLabel);
    // The tray menu's monitor switch.
    void mnuEnableSniffer_Click();

    // Closes the window through the unload sequence; false when the user chose to stay.
    bool closeMainWindow();

    OptionsHost &Options() { return m_options; }

    // Shared state.
    QString appPath;      // the program folder, ending in "/"
    QString DownloadPath; // the default download folder, ending in "/"
    QHash<QString, QPointer<QWidget>> WorkingForms;
    std::int16_t ProcessCount = 0;
    std::int16_t AllowedProcess = 0;
    bool bEnableVideoMonitor = false;
    QMap<QString, QString> PopURLS;
    QStringList vSites;
    std::int32_t nSites = -1;
    QStringList vFileTypes;
    std::int32_t nFileTypes = -1;
    std::int32_t FORMWIDTH = 0;  // twips
    std::int32_t FORMHEIGHT = 0; // twips
    QString strFileTypes;

    // Working state of the detection.
    QString LastURL;             // the URL last taken for examination
    std::int32_t ProbeIndex = 0; // the probe control that takes the next probe
    CQueueCurrency RecentSizes;  // sizes recently offered, made with two slots by the load

    // Parts other parts use.
    SnifferVC *Sniffer1 = nullptr;
    SnifferV *SnifferV1 = nullptr;
    std::array<SizeProbe *, 5> DownloaderIII1{}; // the size probes, used in turn
    QTreeWidget *listviewDownload = nullptr;
    QComboBox *ComboTargetPath = nullptr;
    QLabel *lblTitle = nullptr;
    QTimer *tmrStart = nullptr;
    QPushButton *cmdStart = nullptr;
    QMenu *mnuTray = nullptr;
    QAction *mnuShowHideMainWindow = nullptr;
    QAction *mnuEnableSniffer = nullptr;
    QAction *mnuOptions = nullptr;
    QAction *mnuExit = nullptr;

    // The site keyword: a list of keywords separated by ","; "*" switches the site check off.
    static constexpr char kSiteKeyword[] = "quillo";
    static constexpr char kCaption[] = "Velmora Quillo Downloader";

    // The Status text (fourth column) of the rows that count as running for the exit question.
    static bool IsRunningStatus(const QString &status);

signals:
    // A URL was offered for download (OfferDownload).
    void DownloadOffered(const QString &strURL, const QString &sizeLabel);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The unload sequence; false when the user answered No.
    bool Unload();

    OptionsHost &m_options;
    bool m_unloaded = false;
};
