#pragma once

#include <QDialog>
#include <QString>

class frmMain;

// What the two job dialogs (new download, convert a file) share as a job's worker: the job key,
// the slot the job holds among the main window's simultaneous jobs, the entry in the main
// window's working dialogs, and closing while one of the dialog's own calls may still be on the
// stack.
class JobDialog : public QDialog {
    Q_OBJECT
public:
    // A window of its own, owned by the main window (parent: the main window unless given).
    JobDialog(frmMain &main, QWidget *parent);
    // A slot still held is given back.
    ~JobDialog() override;

    QString FileKey;
    bool IsResume = false;
    bool Waitting = false;
    bool IsConvertting = false;

    // Stops the job's transfer or conversion (the Stop and Delete commands).
    virtual void StopJob() = 0;
    // Gives the job's slot back, once; later calls do nothing. True when a slot was given back.
    bool ReleaseSlot();
    bool HoldsSlot() const { return m_holdsSlot; }

protected:
    // Takes a slot and enters the dialog into the main window's working dialogs under FileKey,
    // in place of an idle worker left there from an earlier run of the row.
    void TakeSlot();
    // Closes the dialog once; it is deleted later, so a caller still on the stack may return.
    void CloseJob();
    bool Closing() const { return m_closing; }
    void closeEvent(QCloseEvent *event) override;

    frmMain &m_main;

private:
    bool m_holdsSlot = false;
    bool m_closing = false;
};
