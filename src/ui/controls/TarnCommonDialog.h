#pragma once

#include <QString>

#include <functional>

class QWidget;

// The platform's folder and file choosers, as the windows use them.
class TarnCommonDialog {
public:
    enum class Kind { Folder, Open };
    // Answers a chooser instead of a person (tests): given the kind and the proposed path, returns
    // the chosen path, or a null text for a chooser closed without a choice.
    using Chooser = std::function<QString(Kind, const QString &proposed)>;

    explicit TarnCommonDialog(QWidget *owner = nullptr) : m_owner(owner) {}

    // Folder browser; afterwards FolderPath holds the chosen folder, or "" when none was chosen.
    void ShowBrowseForFolder();
    QString FolderPath;

    // File chooser for an existing file, with Filter ("Text|*.ext|...") and Filename as the
    // proposal; afterwards Filename holds the chosen full path. Cancelled, Filename keeps what it
    // held, or becomes empty when CancelError is set.
    void ShowOpen();
    QString Filter;
    QString Filename;
    bool CancelError = false;

    static Chooser setChooser(Chooser chooser);

private:
    QWidget *m_owner;
};
