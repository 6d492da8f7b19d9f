#pragma once

#include "ui/controls/MessageBox.h"

#include <QList>
#include <QMessageBox>

// Records every message box shown while it lives and answers each with the next queued button
// (the box's first button when none is queued).
class MessageBoxSpy {
public:
    MessageBoxSpy();
    ~MessageBoxSpy();
    MessageBoxSpy(const MessageBoxSpy &) = delete;
    MessageBoxSpy &operator=(const MessageBoxSpy &) = delete;

    void answer(QMessageBox::StandardButton button) { m_answers.append(button); }
    const QList<MsgBox::Request> &shown() const { return m_shown; }
    QStringList texts() const;

private:
    QList<MsgBox::Request> m_shown;
    QList<QMessageBox::StandardButton> m_answers;
    MsgBox::Handler m_previous;
};
