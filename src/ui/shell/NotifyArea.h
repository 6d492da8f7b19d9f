#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QSystemTrayIcon;

// The desktop's notification area as the tray icon control uses it: one icon that is added,
// changed and removed, the mouse activity on it as mouse message numbers, and notices from it.
class NotifyArea : public QObject {
    Q_OBJECT
public:
    // The mouse messages reported for the icon.
    static constexpr int kMouseMove = 512;
    static constexpr int kLeftButtonUp = 514;
    static constexpr int kLeftButtonDoubleClick = 515;
    static constexpr int kRightButtonUp = 517;
    static constexpr int kRightButtonDoubleClick = 518;

    using QObject::QObject;

    // Whether the desktop has a notification area now.
    virtual bool available() const = 0;
    virtual void add(const QIcon &icon, const QString &tip) = 0;
    virtual void modify(const QIcon &icon, const QString &tip) = 0;
    virtual void remove() = 0;
    // A desktop notice beside the icon; a click on it is reported by messageClicked.
    virtual void showMessage(const QString &title, const QString &text) = 0;

    // The desktop's own notification area.
    static std::unique_ptr<NotifyArea> system();

signals:
    void mouseMessage(int message);
    void messageClicked();
};
