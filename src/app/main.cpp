/*
 * Answers command-line-only options before any display exists, then builds the application, runs
 * start-up, and enters the event loop only when Main returns -1.
 */
#include "app/StartInitial.h"
#include "ui/controls/RunnerMessageBoxes.h"
#include "ui/shell/AppSetup.h"

#include <QApplication>

int main(int argc, char **argv) {
    // --help and --version need no display.
    const int early = AppSetup::handleCommandLine(argc, argv);
    if (early >= 0) {
        return early;
    }
    QApplication app(argc, argv);
    AppSetup::init(app);
    installRunnerMessageBoxes();
    StartInitial start;
    const int code = start.Main();
    if (code >= 0) {
        return code;
    }
    return QApplication::exec();
}
