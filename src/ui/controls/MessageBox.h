#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// The program's modal message box. Every box the program shows goes through MsgBox, so that a test
// can see each box and answer it instead of a person:
//   - in-process, with MessageBoxAnswerer (below);
//   - for a whole-program run, with the environment variable VIDTRAWL_MSGBOX=auto, or =auto:<Button>
//     (Yes, No, Ok, Cancel): the box is not shown, a line "MsgBox[<title>] <text>" goes to stderr
//     and the box answers with the given button (the default button otherwise).
namespace MsgBox {

struct Request {
    QString text;
    QString title;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};

using Handler = std::function<QMessageBox::StandardButton(const Request &)>;

// The title a box carries when it is given none.
QString programTitle();

// Shows the box and returns the button pressed. A null title means the program's title; an empty
// one leaves the caption empty.
QMessageBox::StandardButton show(QWidget *parent, const QString &text,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                 QMessageBox::Icon icon = QMessageBox::NoIcon,
                                 const QString &title = QString());

// Replaces the interactive box; returns the handler it replaced. An empty handler restores it.
Handler setHandler(Handler handler);

} // namespace MsgBox
