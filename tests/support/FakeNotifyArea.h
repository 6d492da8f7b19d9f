#pragma once

#include "ui/shell/NotifyArea.h"

#include <QList>
#include <QStringList>

// A notification area that records what the tray icon control asks of it.
class FakeNotifyArea final : public NotifyArea {
public:
    explicit FakeNotifyArea(bool isAvailable = true) : hasTray(isAvailable) {}

    bool available() const override { return hasTray; }
    void add(const QIcon &i, const QString &t) override {
        calls << QStringLiteral("add");
        present = true;
        icon = i;
        tip = t;
    }
    void modify(const QIcon &i, const QString &t) override {
        calls << QStringLiteral("modify");
        icon = i;
        tip = t;
    }
    void remove() override {
        calls << QStringLiteral("remove");
        present = false;
        if (removed) {
            *removed = true;
        }
    }
    void showMessage(const QString &title, const QString &text) override {
        calls << QStringLiteral("showMessage");
        notices.append({title, text});
    }

    // The user clicks the notice shown last, as the desktop reports it.
    void clickNotice() { emit messageClicked(); }

    struct Notice {
        QString title;
        QString text;
    };

    bool hasTray;
    QStringList calls;
    bool present = false;
    QIcon icon;
    QString tip;
    QList<Notice> notices;
    bool *removed = nullptr; // set on remove(), readable after the area is gone
};
