/*
 * Sends each command-runner message to a critical, parentless message box instead of standard
 * error.
 */
#include "convert/RunnerMessageBoxes.h"

#include "controls/MessageBox.h"
#include "convert/CDOSOutputs.h"

void installRunnerMessageBoxes() {
    CDOSOutputs::setMessageHandler(
        [](const QString &text) { MsgBox::show(nullptr, text, QMessageBox::Ok, QMessageBox::Critical); });
}
