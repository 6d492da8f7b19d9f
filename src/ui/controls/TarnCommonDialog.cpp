/*
 * Wraps the platform's folder and open-file dialogs. A replaceable Chooser, held in a
 * function-local static shared by every instance, answers in place of the dialog when one is set.
 */
#include "ui/controls/TarnCommonDialog.h"

#include <QFileDialog>
#include <QStringList>

#include <utility>

namespace {

TarnCommonDialog::Chooser &chooser() {
    static TarnCommonDialog::Chooser c;
    return c;
}

// "Video files|*.flv;*.mp4|All|*.*" -> "Video files (*.flv *.mp4);;All (*.*)"
QString qtFilter(const QString &filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Parts pair up as description and patterns; a trailing part with no partner is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

} // namespace

TarnCommonDialog::Chooser TarnCommonDialog::setChooser(Chooser c) {
    Chooser old = std::move(chooser());
    chooser() = std::move(c);
    return old;
}

void TarnCommonDialog::ShowBrowseForFolder() {
    const QString chosen = chooser() ? chooser()(Kind::Folder, FolderPath)
                                     : QFileDialog::getExistingDirectory(m_owner, QString(), FolderPath);
    // A null result (cancelled) leaves FolderPath empty rather than at the proposal.
    FolderPath = chosen.isNull() ? QString(QLatin1String("")) : chosen;
}

void TarnCommonDialog::ShowOpen() {
    const QString chosen = chooser()
                               ? chooser()(Kind::Open, Filename)
                               : QFileDialog::getOpenFileName(m_owner, QString(), Filename, qtFilter(Filter));
    // An empty result counts as a cancel; without CancelError the earlier Filename stays.
    if (!chosen.isEmpty()) {
        Filename = chosen;
    } else if (CancelError) {
        Filename.clear();
    }
}
