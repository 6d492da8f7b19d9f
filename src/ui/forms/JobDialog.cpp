/*
 * Ties a job dialog to the main window's bookkeeping. TakeSlot raises ProcessCount and records the
 * dialog under FileKey. ReleaseSlot lowers the count once for each slot taken, and the destructor
 * calls it too. closeEvent drops only the dialog's own entry before deleting it later.
 */
#include "ui/forms/JobDialog.h"

#include "ui/forms/frmMain.h"

#include <QCloseEvent>
#include <QPointer>

JobDialog::JobDialog(frmMain &main, QWidget *parent) : QDialog(parent ? parent : &main), m_main(main) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_QuitOnClose, false);
}

JobDialog::~JobDialog() {
    ReleaseSlot();
}

bool JobDialog::ReleaseSlot() {
    if (!m_holdsSlot) {
        return false;
    }
    // Cleared before the count is lowered, so a later call from the destructor after an explicit
    // release lowers ProcessCount no further.
    m_holdsSlot = false;
    m_main.ProcessCount -= 1;
    return true;
}

void JobDialog::TakeSlot() {
    m_main.ProcessCount += 1;
    m_holdsSlot = true;
    // An entry under FileKey left by another dialog is closed and replaced; when the entry is this
    // dialog, it is just put back.
    if (QPointer<QWidget> previous = m_main.WorkingForms.take(FileKey); previous && previous != this) {
        previous->close();
    }
    m_main.WorkingForms.insert(FileKey, this);
}

void JobDialog::CloseJob() {
    if (m_closing) {
        return;
    }
    m_closing = true;
    close();
}

void JobDialog::closeEvent(QCloseEvent *event) {
    m_closing = true;
    if (!FileKey.isEmpty()) {
        const auto it = m_main.WorkingForms.constFind(FileKey);
        if (it != m_main.WorkingForms.constEnd() && it.value() == this) {
            m_main.WorkingForms.remove(FileKey);
        }
    }
    event->accept();
    hide();
    deleteLater();
}
