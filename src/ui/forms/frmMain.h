#pragma once

#include "ui/controls/Picture.h"

#include <QList>
#include <QPair>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>

class Detection;
class JobEngine;
class JobList;
class frmDownload;
class OptionsHost;
class PictureButton;
class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;
class TaskBarIcon;

// The main window and the state it keeps for every other part of the program.
class frmMain : public QWidget {
    Q_OBJECT
public:
    // options: the live settings; engine: the jobs the list shows; detection: what offers the
    // browser's finds.
    frmMain(OptionsHost &options, JobEngine &engine, Detection &detection, QWidget *parent = nullptr);
    ~frmMain() override;

    // The load sequence. False when the program must end (another instance, an invalid download
    // folder).
    bool Load();

    // Re-applies the settings from the options' fields (at load and after every Apply).
    void SettingChanged();

    // Starts capture unless it runs.
    void cmdStart_Click();

    // Closes the window through the unload sequence; false when the user chose to stay.
    bool closeMainWindow();
    // Ends the program as Exit does, without a question (a signal to end).
    void ExitNow();

    OptionsHost &Options() { return m_options; }
    JobEngine &Engine() { return m_engine; }

    // Shared state.
    QString appPath;             // the program folder, ending in "/"
    QString DownloadPath;        // the default download folder, ending in "/"
    std::int32_t FORMWIDTH = 0;  // twips
    std::int32_t FORMHEIGHT = 0; // twips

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

    static constexpr char kCaption[] = "Velmora Quillo Downloader";

    // The Status text (fourth column) of the rows that count as running for the exit question.
    static bool IsRunningStatus(const QString &status);

    // The shell: the skinned face, the two pages, moving and sizing the window, minimise and close,
    // the tray icon and its menu (src/shell/frmMain_shell.cpp).
    void btnDownload_Click(); // shows the download page
    void BtnGUIDE_Click();    // shows the guide page
    void BtnAbout_Click();    // opens the tutorial page
    void BtnSites_Click();    // opens the product's page
    void BtnOptions_Click();  // shows the options dialog without blocking
    void btnMinimize_Click();
    void btnExit_Click();
    void mnuShowHideMainWindow_Click();
    void mnuEnableSniffer_Click();
    void mnuExit_Click();
    void btnUACHint_Click();
    void btnUACHint2_Click();
    void TaskBarIcon1_LeftClick();
    void TaskBarIcon1_RightClick();
    // A click on the notice of an ended job: the window, with that job's row selected.
    void TaskBarIcon1_NoticeClicked();

    // Whether a hidden window can be brought back from the tray: the desktop has a notification
    // area now. Without one, the tray settings fall back to minimising and closing.
    bool TrayReachable() const;

    // Draws the artwork into the window and its controls with the font family given and returns
    // the texts that would not fit their places.
    QStringList applySkin(const QString &family);

    QLabel *lblTitle2 = nullptr;
    PictureButton *btnMinimize = nullptr;
    PictureButton *btnExit = nullptr;
    PictureButton *BtnGUIDE = nullptr;
    PictureButton *btnDownload = nullptr;
    PictureButton *BtnConvert = nullptr; // its click belongs to the convert-a-file dialog
    PictureButton *BtnOptions = nullptr;
    PictureButton *BtnAbout = nullptr;
    PictureButton *BtnSites = nullptr;
    QLabel *ImgGUIDE = nullptr;
    QFrame *frameDownload = nullptr;
    std::array<QWidget *, 4> frameLines{}; // top, bottom, left, right edges of the job list
    // The job buttons (tag "speed"); their clicks belong to the job commands.
    PictureButton *SpeedBtnStart = nullptr;
    PictureButton *SpeedBtnStop = nullptr;
    PictureButton *SpeedBtnDelete = nullptr;
    PictureButton *SpeedBtnLocation = nullptr;
    QLabel *picUACHint = nullptr;
    QPushButton *btnUACHint = nullptr;
    QPushButton *btnUACHint2 = nullptr;
    TaskBarIcon *TaskBarIcon1 = nullptr;
    Picture imgTrayIconActive;
    Picture imgTrayIconDeActive;

    // The job list: its rows, the scheduler, the selection rules, the job buttons and the list's
    // commands (src/download/frmMain_jobs.cpp).
    JobList *Jobs = nullptr;
    bool PopupPending = false; // the last press on the list was the right button
    QPoint m_popupAt;          // where the menu opens: the screen point of that right click
    QMenu *mnuMain = nullptr;
    QAction *mnuResume = nullptr;
    QAction *mnuStop = nullptr;
    QAction *mnuPlay = nullptr;
    QAction *mnuConvert = nullptr;
    QAction *mnuCopyURL = nullptr;
    QAction *mnuDelete = nullptr;
    QAction *mnuLocation = nullptr;

    // The job buttons and menu entries for the selected row.
    void ReSetBtnState();
    void listviewDownload_ItemClick();
    void listviewDownload_DblClick();
    void SpeedBtnStart_Click();
    void SpeedBtnStop_Click();
    void SpeedBtnDelete_Click();
    void mnuResume_Click();
    void mnuStop_Click();
    void mnuDelete_Click();
    void mnuConvert_Click();
    void BtnConvert_Click();
    void Play();
    void CopyURL();
    void Location();
    // Shows a job that a dialog has just handed over: selected, with the buttons of a started job
    // (or, when it has ended already, of its state).
    void ShowNewJob(const QString &key);
    // Offers a detected file in a new "Creat New Download" dialog.
    frmDownload *OfferDownload(const QString &url, const QString &sizeLabel);
    // An offer's dialog has been answered or closed: its URL may be offered again.
    void OfferClosed(const QString &popKey);
    // A find of the detection: offered, and under VIDTRAWL_REPORT_OFFERS / VIDTRAWL_ANSWER_OFFERS
    // reported and answered for whole-program tests.
    void OfferFind(const QString &url, const QString &sizeLabel);
    // At most this many "Creat New Download" dialogs are open at once.
    static constexpr int kMaxOfferDialogs = 8;

protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildShell();
    void CreateJobMenu();
    // Records which button pressed the list last.
    bool listviewDownload_MouseDown(QObject *watched, QEvent *event);
    void applySelection(const QString &status);
    void setJobButtonsForStartedJob(const QString &key);
    // Tells of a job that finished or failed by a notice from the tray, unless the user is looking.
    void noticeEnded(const QString &key);
    // The selected job's Status text, drawn from its record; empty when none is selected.
    QString selectedStatus() const;
    void applyMonitorSwitch();
    void beginDrag(const QMouseEvent *event);
    void dragTo(const QMouseEvent *event);
    void cornerRule(const QMouseEvent *event);

    bool m_dragging = false; // moving the window by hand where the desktop cannot move it
    QPoint m_dragOffset;
    bool m_screenWatched = false;
    // The unload sequence; false when the user answered No to the question (asked when ask is
    // set and jobs run).
    bool Unload(bool ask);

    OptionsHost &m_options;
    JobEngine &m_engine;
    Detection &m_detection;
    bool m_unloaded = false;
    bool m_captureProblemSaid = false;
    QString m_noticedKey; // the job of the last notice
    // Finds that wait for one of the open offer dialogs to close: (URL, size label).
    QList<QPair<QString, QString>> m_waitingOffers;
};
