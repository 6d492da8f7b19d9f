/*
 * Routes each runner message to a critical, Ok-only box with no parent window.
 */
#include "ui/controls/RunnerMessageBoxes.h"

#include "ui/controls/MessageBox.h"
#include "core/convert/CDOSOutputs.h"

void installRunnerMessageBoxes() {
    CDOSOutputs::setMessageHandler(
        [](const QString &text) { MsgBox::show(nullptr, text, QMessageBox::Ok, QMessageBox::Critical); });
}
