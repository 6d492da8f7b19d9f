/*
 * Keeps a control's group tag as a dynamic "tag" property and acts on groups: tagged searches
 * every descendant of root recursively, and the enable and show helpers act only on widgets and
 * actions, doing nothing for any other object.
 */
#include "ui/controls/ControlTags.h"

#include <QAction>
#include <QObject>
#include <QVariant>
#include <QWidget>

namespace {
constexpr char kTagProperty[] = "tag";
}

namespace ControlTags {

void setTag(QObject *control, const QString &tag) {
    control->setProperty(kTagProperty, tag);
}

QString tag(const QObject *control) {
    return control->property(kTagProperty).toString();
}

QList<QObject *> tagged(const QObject *root, const QString &wanted) {
    QList<QObject *> out;
    const QList<QObject *> all = root->findChildren<QObject *>();
    for (QObject *o : all) {
        // A child that never got a tag reads as an empty text, so asking for an empty tag also
        // returns every untagged descendant.
        if (tag(o) == wanted) {
            out.append(o);
        }
    }
    return out;
}

void setEnabled(QObject *control, bool on) {
    if (auto *w = qobject_cast<QWidget *>(control)) {
        w->setEnabled(on);
    } else if (auto *a = qobject_cast<QAction *>(control)) {
        a->setEnabled(on);
    }
}

void setVisible(QObject *control, bool on) {
    if (auto *w = qobject_cast<QWidget *>(control)) {
        w->setVisible(on);
    } else if (auto *a = qobject_cast<QAction *>(control)) {
        a->setVisible(on);
    }
}

} // namespace ControlTags
