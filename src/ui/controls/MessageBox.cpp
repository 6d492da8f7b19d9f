/*
 * Every box goes through show, which builds a Request and hands it to the first of three
 * answerers. First comes a handler installed with setHandler, then the VIDTRAWL_MSGBOX environment
 * variable when it starts with "auto", and last a real modal QMessageBox. The handler lives in a
 * function-local static, built on first use and shared by all callers.
 */
#include "ui/controls/MessageBox.h"

#include <QCoreApplication>

#include <cstdio>
#include <utility>

namespace {

MsgBox::Handler &currentHandler() {
    static MsgBox::Handler handler;
    return handler;
}

// The default answer follows a fixed preference of Ok, Yes, No, Cancel, so Yes|No gives Yes; a set
// holding none of these still gives Ok.
QMessageBox::StandardButton firstOf(QMessageBox::StandardButtons buttons) {
    for (const auto b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
        if (buttons & b) {
            return b;
        }
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButton answerFromEnvironment(const MsgBox::Request &r) {
    std::fprintf(stderr, "MsgBox[%s] %s\n", r.title.toUtf8().constData(), r.text.toUtf8().constData());
    std::fflush(stderr);
    const QString spec = qEnvironmentVariable("VIDTRAWL_MSGBOX");
    // The wanted name is everything after the first colon, trimmed and lowercased: "auto:No" gives
    // "no", and a plain "auto" gives an empty name, which falls through to the default button.
    const QString wanted = spec.section(QLatin1Char(':'), 1).trimmed().toLower();
    const std::pair<const char *, QMessageBox::StandardButton> names[] = {{"ok", QMessageBox::Ok},
                                                                          {"yes", QMessageBox::Yes},
                                                                          {"no", QMessageBox::No},
                                                                          {"cancel", QMessageBox::Cancel}};
    for (const auto &[name, button] : names) {
        // A name counts only if the box offers that button; "auto:Yes" on an Ok-only box answers
        // Ok.
        if ((r.buttons & button) && wanted == QLatin1String(name)) {
            return button;
        }
    }
    return firstOf(r.buttons);
}

} // namespace

namespace MsgBox {

QString programTitle() {
    return QStringLiteral("Vidtrawl");
}

Handler setHandler(Handler handler) {
    // Moving the old handler out before assigning hands it back intact, so a test can put it back
    // when it is done.
    Handler old = std::move(currentHandler());
    currentHandler() = std::move(handler);
    return old;
}

QMessageBox::StandardButton show(QWidget *parent, const QString &text, QMessageBox::StandardButtons buttons,
                                 QMessageBox::Icon icon, const QString &title) {
    const Request request{text, title.isNull() ? programTitle() : title, icon, buttons};
    // An installed handler takes precedence over the environment variable.
    if (currentHandler()) {
        return currentHandler()(request);
    }
    if (qEnvironmentVariable("VIDTRAWL_MSGBOX").startsWith(QLatin1String("auto"))) {
        return answerFromEnvironment(request);
    }
    QMessageBox box(icon, request.title, text, buttons, parent);
    box.exec();
    const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    // Esc (or the close box) on a box without Cancel answers with its only button.
    return pressed == QMessageBox::NoButton ? (buttons & QMessageBox::No ? QMessageBox::No : firstOf(buttons))
                                            : pressed;
}

} // namespace MsgBox
