#pragma once

#include <QDialog>
#include <QString>

class ComboXP;
class QLabel;
class QLineEdit;
class QPushButton;
class frmMain;

// "Creat New Convert": asks for a file on disk, a format and a folder; "Convert" hands the
// conversion to the job engine as a new job and closes the dialog.
class frmConvertnew : public QDialog {
    Q_OBJECT
public:
    explicit frmConvertnew(frmMain &main, QWidget *parent = nullptr);

    // The key of the job "Convert" made; empty before.
    QString FileKey;

    // The Convert action.
    void btnConvert_Click();
    void Command_addfile_Click();
    void BtnBrowse_Click();
    void btnCancel_Click();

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

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Form_Load();
    void txtInputFile_Change();
    void txtOutputPath_Change();
    void ComboConvertType_Change();

    frmMain &m_main;
};
