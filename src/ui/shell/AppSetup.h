#pragma once

class QApplication;

// Application-wide set-up shared by the program and the tests of its windows.
namespace AppSetup {

// Names, font substitutes and quitting rules.
void init(QApplication &app);

// --help and --version: prints and returns the exit code; -1 when the program should start.
int handleCommandLine(int argc, char **argv);

} // namespace AppSetup
