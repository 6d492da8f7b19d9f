#include "ui/shell/AppSetup.h"

#include <QApplication>
#include <QFont>

#include <cstdio>
#include <string_view>

namespace AppSetup {

void init(QApplication &app) {
    QApplication::setApplicationName(QStringLiteral("Vidtrawl"));
    QApplication::setApplicationVersion(QStringLiteral(VIDTRAWL_VERSION_TEXT));
    // The windows are laid out for Tahoma and Arial; their metric-compatible free faces stand in.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    // The program lives on in the tray with no window shown; it ends through its exit sequence.
    app.setQuitOnLastWindowClosed(false);
}

int handleCommandLine(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--version") {
            std::printf("Vidtrawl %s\n", VIDTRAWL_VERSION_TEXT);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "Usage: vidtrawl [--help] [--version]\n"
                "Catches the video and music files your browser fetches, downloads and converts them.\n"
                "Settings are kept in setting.ini beside the program, or in ~/.config/vidtrawl/ when the\n"
                "program's folder cannot be written; the job list in ~/.local/share/vidtrawl/jobs.sqlite.\n");
            return 0;
        }
    }
    return -1;
}

} // namespace AppSetup
