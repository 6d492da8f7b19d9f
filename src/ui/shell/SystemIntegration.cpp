/*
 * Desktop-facing helpers for the windows: the autostart entry, frameless and topmost window flags,
 * centring, and a path's last part. The window-flag routines re-show a window that was visible,
 * because changing a widget's flags hides it.
 */
#include "ui/shell/SystemIntegration.h"

#include "core/settings/SettingsStore.h"
#include "core/platform/Autostart.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void SetRunAtStartup(bool on) {
    // completeBaseName drops only the last suffix, so an executable named "app.bin.x" gives
    // "app.bin".
    const QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    Autostart::SetRunAtStartup(on, SettingsStore::programFolder(), base);
}

bool IsVistaOrLater() {
    return false;
}

bool IsUACEnabled() {
    return false;
}

void ClipToClientArea(QWidget *form) {
    const bool visible = form->isVisible();
    form->setWindowFlag(Qt::FramelessWindowHint, true);
    if (visible) {
        form->show(); // changing the flags hides a shown window
    }
}

void CenterForm(QWidget *form) {
    QScreen *screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect area = screen->geometry();
    const QSize size = form->frameGeometry().size();
    // Uses the screen's full geometry, not its available area. A 400 by 300 frame on a 1920 by
    // 1080 screen at 0,0 moves to 760,390.
    form->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void SetTopmost(QWidget *form, bool on) {
    const QRect geometry = form->geometry();
    const bool visible = form->isVisible();
    form->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // The geometry is put back because changing the flags can move or resize the window.
    form->setGeometry(geometry);
    if (visible) {
        form->show();
    }
}

QString FileNamePart(const QString &path) {
    // lastIndexOf gives -1 when there is no "/", so mid starts at 0. A path ending in "/" gives an
    // empty text.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
