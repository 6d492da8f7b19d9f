#pragma once

#include <QList>
#include <QString>

class QObject;

// Controls are grouped by a tag ("speed" for the job buttons, "mnu" for the job list's menu
// entries). A tag is a property of the widget or action; the groups are found among a window's
// descendants.
namespace ControlTags {

void setTag(QObject *control, const QString &tag);
QString tag(const QObject *control);

// Every descendant of root (widgets and actions alike) that carries the tag, in creation order.
QList<QObject *> tagged(const QObject *root, const QString &tag);

// Enables or shows a widget or an action.
void setEnabled(QObject *control, bool on);
void setVisible(QObject *control, bool on);

} // namespace ControlTags
