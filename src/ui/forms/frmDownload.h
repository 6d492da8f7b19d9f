#pragma once

#include "core/settings/Currency.h"

#include "ui/forms/JobDialog.h"

#include <QString>

#include <cstdint>

class AVCCTL;
class ComboXP;
class DownloaderIII;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TextEX;
class frmMain;

// "Creat New Download": offers one detected file for download and, once the user presses
// "Download", becomes that job's hidden worker: its Downloader2 fetches the file, its AVCCTL1
// converts it when a format was chosen. Every job has its own instance; the job list also makes
// hidden instances to start or restart a row.
class frmDownload : public JobDialog {
    Q_OBJECT
public:
    explicit frmDownload(frmMain &main, QWidget *parent = nullptr);
    ~frmDownload() override;

    bool IsDownloading = false;

    // The window handle that keys this dialog's entry in the main window's PopURLS.
    QString PopKey() const;

    // Start: turns the dialog into a job row and starts, queues or parks the job.
    void CmdStartDownload_Click();
    void CmdCancelDownload_Click();
    void BtnBrowse_Click();

    // The file name box and the extension kept in its tag.
    void setSaveName(const QString &name, const QString &extension);
    QString SaveName() const;
    QString SaveNameTag() const;

    // Stops the job's transfer or conversion (the Stop and Delete commands).
    void StopJob() override;

    // Controls.
    QLabel *Format;
    ComboXP *ComboConvertType;
    QLabel *Saveto;
    ComboXP *ComboTargetPath;
    QPushButton *BtnBrowse;
    QLabel *Filename;
    TextEX *txtSaveName;
    QLabel *Lbl_downloadnow;
    QCheckBox *Check_downloadnow;
    QLabel *lblFileSize;
    QLabel *lblDiskSpace;
    QPushButton *CmdStartDownload;
    QPushButton *CmdCancelDownload;
    QLabel *lblTitle;
    QLineEdit *lblURL;
    DownloaderIII *Downloader2;
    AVCCTL *AVCCTL1;
    QTimer *tmrConvert;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    void ComboTargetPath_Change();
    void ComboConvertType_Change();
    void lblURL_Change();
    void Downloader2_DownloadProgress(Currency CurBytes);
    void Downloader2_DownloadComplete(Currency MaxBytes);
    void Downloader2_DownloadCancelled(Currency CurBytes);
    void Downloader2_DownloadError(const QString &strError);
    void tmrConvert_Timer();
    void AVCCTL1_Progress(std::int32_t GrossTime, std::int32_t CurrentTime);
    void AVCCTL1_Status(const QString &StatusText);
    // Ends the job as failed: the row says why, the slot is given back, the next job starts.
    void FailJob(const QString &reason);
    void copyFoldersToMain();

    QString TargetFolder;
    QString TargetName;
    QString DownloadedFile;
    std::int32_t LastPercent = 0;
    quint64 m_handle;
};
