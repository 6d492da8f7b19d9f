#pragma once

#include "core/detect/StreamSpec.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>

class ComboXP;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TextEX;
class frmMain;

// "Creat New Download": offers one detected file, or one stream, for download. "Download" hands
// the user's choices to the job engine as a new job and closes the dialog.
class frmDownload : public QDialog {
    Q_OBJECT
public:
    explicit frmDownload(frmMain &main, QWidget *parent = nullptr);
    ~frmDownload() override;

    // The key of the job "Download" made; empty before.
    QString FileKey;

    // Offers a stream rather than a file: called before the URL is set. A stream with several
    // qualities shows their list below the folder and name, left of the buttons.
    void setStream(const StreamSpec &stream);
    // The stream offered, with the quality chosen; none for a file.
    const std::optional<StreamSpec> &Stream() const { return m_stream; }

    // The window handle that keys this dialog's entry in the main window's PopURLS.
    QString PopKey() const;

    // Hands the download to the job engine, which starts, queues or parks it.
    void CmdStartDownload_Click();
    void CmdCancelDownload_Click();
    void BtnBrowse_Click();

    // The file name box and the extension kept in its tag.
    void setSaveName(const QString &name, const QString &extension);
    QString SaveName() const;
    QString SaveNameTag() const;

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
    QLabel *Quality;
    ComboXP *ComboQuality;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void Form_Load();
    void ComboTargetPath_Change();
    void ComboConvertType_Change();
    void lblURL_Change();
    void ComboQuality_Change();
    // The name, format list and extension a stream's URL proposes, as a file's URL does.
    void proposeStream(const QString &url);
    // The format list of the chosen quality: the audio formats for sound alone, else all of them,
    // with the original format's entry first and chosen. False when the dialog went meanwhile.
    bool fillStreamFormats();
    void copyFoldersToMain();

    frmMain &m_main;
    quint64 m_handle;
    std::optional<StreamSpec> m_stream;
    bool m_streamFormatsAudio = false; // which list fillStreamFormats put in
};
