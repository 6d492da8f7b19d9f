/*
 * Puts its own message box handler in place while it lives and puts back the previous one
 * afterwards, so spies can nest.
 */
#include "support/MessageBoxSpy.h"

MessageBoxSpy::MessageBoxSpy() {
    m_previous = MsgBox::setHandler([this](const MsgBox::Request &r) {
        m_shown.append(r);
        if (!m_answers.isEmpty()) {
            return m_answers.takeFirst();
        }
        // With nothing queued, the answer is the first of Ok, Yes, No and Cancel that the box
        // offers; otherwise Ok.
        for (const auto b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
            if (r.buttons & b) {
                return b;
            }
        }
        return QMessageBox::Ok;
    });
}

MessageBoxSpy::~MessageBoxSpy() {
    MsgBox::setHandler(std::move(m_previous));
}

QStringList MessageBoxSpy::texts() const {
    QStringList out;
    for (const auto &r : m_shown) {
        out << r.text;
    }
    return out;
}
