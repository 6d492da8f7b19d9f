#pragma once

#include <QString>

class QWidget;

// The small routines through which the windows deal with the desktop rather than with their own data.

// Start with the desktop session on or off (the autostart entry of this executable).
void SetRunAtStartup(bool on);

// The user account control of another platform: neither test applies here, so both answer false.
bool IsVistaOrLater();
bool IsUACEnabled();

// Shows the window without the desktop's caption bar and frame: only its own painted face.
void ClipToClientArea(QWidget *form);

// Centres the window on its screen.
void CenterForm(QWidget *form);

// Keeps the window above all others (on) or makes it a normal window again (off); position and
// size stay.
void SetTopmost(QWidget *form, bool on);

// The text after the last "/"; the whole text when there is none.
QString FileNamePart(const QString &path);
