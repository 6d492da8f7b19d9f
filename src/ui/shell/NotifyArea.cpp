/*
 * Puts the desktop's tray behind NotifyArea through one QSystemTrayIcon: system() hands out a
 * SystemNotifyArea whose add, modify and remove set the icon and tooltip and show or hide it. Its
 * constructor turns the tray icon's activation reasons into the mouse message numbers NotifyArea
 * declares, and passes clicks on notices straight on as messageClicked.
 */
#include "ui/shell/NotifyArea.h"

#include <QSystemTrayIcon>

namespace {

class SystemNotifyArea final : public NotifyArea {
public:
    SystemNotifyArea() {
        // Trigger becomes left button up, DoubleClick left double click and Context right button
        // up. No reason maps to kMouseMove or kRightButtonDoubleClick, so this area never reports
        // those two.
        connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            switch (reason) {
            case QSystemTrayIcon::Trigger:
                emit mouseMessage(kLeftButtonUp);
                break;
            case QSystemTrayIcon::DoubleClick:
                emit mouseMessage(kLeftButtonDoubleClick);
                break;
            case QSystemTrayIcon::Context:
                emit mouseMessage(kRightButtonUp);
                break;
            default:
                break; // the middle button means nothing here
            }
        });
        connect(&m_icon, &QSystemTrayIcon::messageClicked, this, &NotifyArea::messageClicked);
    }

    bool available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void add(const QIcon &icon, const QString &tip) override {
        m_icon.setIcon(icon);
        m_icon.setToolTip(tip);
        m_icon.show();
    }

    // Unlike add, this does not call show, so an icon hidden by remove stays hidden until the next
    // add.
    void modify(const QIcon &icon, const QString &tip) override {
        m_icon.setIcon(icon);
        m_icon.setToolTip(tip);
    }

    void remove() override { m_icon.hide(); }

    void showMessage(const QString &title, const QString &text) override {
        m_icon.showMessage(title, text, QSystemTrayIcon::Information);
    }

private:
    QSystemTrayIcon m_icon;
};

} // namespace

std::unique_ptr<NotifyArea> NotifyArea::system() {
    return std::make_unique<SystemNotifyArea>();
}
