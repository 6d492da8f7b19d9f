#pragma once

#include "ui/forms/JobDialog.h"

#include <QString>

#include <cstdint>

class AVCCTL;
class ComboXP;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class frmMain;

// "Creat New Convert": converts a file already on disk into one of the named formats as a job of
// the job list. Each opening is a new instance; the scheduler and the list commands also make
// hidden instances to restart a waiting or stopped conversion row.
class frmConvertnew : public JobDialog {
    Q_OBJECT
public:
    explicit frmConvertnew(frmMain &main, QWidget *parent = nullptr);

    // The Convert action.
    void btnConvert_Click();
    void Command_addfile_Click();
    void BtnBrowse_Click();
    void btnCancel_Click();

    // Stops the conversion (the Stop and Delete commands).
    void StopJob() override;

    QLabel *lblInput;
    QLineEdit *txtInputFile;
    QPushButton *Command_addfile;
    QLabel *lblFormat;
    ComboXP *ComboConvertType;
    QLabel *lblOutput;
    QLineEdit *txtOutputPath;
    QPushButton *BtnBrowse;
    QPushButton *btnConvert;
    QPushButton *btnCancel;
    AVCCTL *AVCCTL1;
    QTimer *tmrConvert;

private:
    void Form_Load();
    void txtInputFile_Change();
    void txtOutputPath_Change();
    void ComboConvertType_Change();
    void tmrConvert_Timer();
    void AVCCTL1_Progress(std::int32_t GrossTime, std::int32_t CurrentTime);
    void AVCCTL1_Status(const QString &StatusText);
};
