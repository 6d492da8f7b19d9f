#pragma once

#include "ui/controls/Picture.h"
#include "ui/shell/NotifyArea.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class TickClock;
class TickTimer;

// One icon in the desktop's notification area: kept up to date, able to flash between two icons
// or to cycle through a series of frames, and turning the mouse activity on it into events.
// Only icons are shown: a picture that is not an icon is refused as each property says.
class TaskBarIcon : public QObject {
    Q_OBJECT
    Q_PROPERTY(Picture BaseIcon READ BaseIcon WRITE setBaseIcon)
    Q_PROPERTY(Picture FlashIcon READ FlashIcon WRITE setFlashIcon)
    Q_PROPERTY(Picture AddIcon READ AddIcon WRITE setAddIcon)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)
    Q_PROPERTY(QString Tip READ Tip WRITE setTip)
    Q_PROPERTY(bool Flash READ Flash WRITE setFlash)
    Q_PROPERTY(bool Animate READ Animate WRITE setAnimate)
    Q_PROPERTY(int AnimationTime READ AnimationTime WRITE setAnimationTime)
    Q_PROPERTY(int FlashTime READ FlashTime WRITE setFlashTime)
    // Read only: it counts the frames AddIcon added.
    Q_PROPERTY(int PictureIndex READ PictureIndex)

public:
    // area: the notification area (the desktop's when null); clock: the timers' clock (the event
    // loop's when null).
    explicit TaskBarIcon(QObject *parent = nullptr, std::unique_ptr<NotifyArea> area = nullptr,
                         TickClock *clock = nullptr);
    ~TaskBarIcon() override;

    Picture BaseIcon() const { return m_baseIcon; }
    void setBaseIcon(const Picture &picture);
    Picture FlashIcon() const { return m_flashIcon; }
    void setFlashIcon(const Picture &picture);
    // Setting it appends a frame to the animation when the picture is an icon.
    Picture AddIcon() const { return m_addIcon; }
    void setAddIcon(const Picture &picture);

    // The icon is in the notification area while true; it only becomes true with an icon as BaseIcon.
    bool Enabled() const { return m_enabled; }
    void setEnabled(bool on);

    // The tooltip; the icon keeps at most kTipLength characters of it.
    static constexpr int kTipLength = 63;
    QString Tip() const { return m_tip; }
    void setTip(const QString &tip);

    bool Flash() const { return m_flash; }
    void setFlash(bool on);
    bool Animate() const { return m_animate; }
    void setAnimate(bool on);
    int AnimationTime() const { return m_animationTime; }
    void setAnimationTime(int ms) { m_animationTime = ms; }
    int FlashTime() const { return m_flashTime; }
    void setFlashTime(int ms) { m_flashTime = ms; }

    int PictureIndex() const { return static_cast<int>(m_frames.size()); }

    // Removes all animation frames; a running animation goes on showing nothing new.
    void ResetIcons();

    // What the icon in the notification area shows now, and its tooltip.
    QIcon ShownIcon() const { return m_shownIcon; }
    QString ShownTip() const { return m_shownTip; }

    // Whether the desktop offers a notification area at this moment.
    bool Available() const;

    // Puts the icon into another notification area (a test's stand-in); a shown icon moves along.
    void setNotifyArea(std::unique_ptr<NotifyArea> area);

    // A desktop notice from the icon while it is in the notification area (nothing otherwise); a
    // click on it raises NoticeClicked.
    void ShowNotice(const QString &title, const QString &text);

    // Raises the event for one mouse message of the notification area (512, 514, 515, 517, 518);
    // any other message raises nothing.
    void MouseMessage(int message, int button = 0, int shift = 0, double y = 0);

    // The stored form of the ten properties, by name; reading sets the values without acting on
    // them (a stored Enabled of true adds no icon).
    QVariantMap WriteProperties() const;
    void ReadProperties(const QVariantMap &bag);

signals:
    void LeftClick(int Button, int Shift, double X, double Y);
    void LeftDbClick(int Button, int Shift, double X, double Y);
    void RightClick(int Button, int Shift, double X, double Y);
    void RightDbClick(int Button, int Shift, double X, double Y);
    void MouseMove(int Button, int Shift, double X, double Y);
    void NoticeClicked();

private:
    void show(const QIcon &icon);
    void flashTick();
    void animationTick();
    // Hears the area's mouse messages and clicks on its notices.
    void listen();

    std::unique_ptr<NotifyArea> m_area;
    TickTimer *m_flashTimer;
    TickTimer *m_animationTimer;

    Picture m_baseIcon;
    Picture m_flashIcon;
    Picture m_addIcon;
    bool m_enabled = false;
    QString m_tip;
    bool m_flash = false;
    bool m_animate = false;
    int m_animationTime = 500;
    int m_flashTime = 500;

    QList<Picture> m_frames;      // frame n is m_frames[n - 1]
    int m_frame = 0;              // the frame last shown, from 1
    bool m_nextShowsFlash = true; // which icon the next flash tick shows
    QIcon m_shownIcon;
    QString m_shownTip;
};
