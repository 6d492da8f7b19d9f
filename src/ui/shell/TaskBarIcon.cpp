/*
 * Keeps one icon in a NotifyArea in step with the properties. setEnabled adds it with BaseIcon and
 * the tip cut to kTipLength, and later changes go through modify. Two timers from the clock drive
 * flashing, which alternates FlashIcon and BaseIcon, and animation, which cycles the frames
 * setAddIcon appended. Flash and Animate each refuse to start while the other runs. Turning
 * Enabled off stops both, shows BaseIcon again and removes the icon. The area's mouse messages
 * come back as the click and move signals, and notice clicks as NoticeClicked.
 */
#include "ui/shell/TaskBarIcon.h"

#include "ui/controls/TickClock.h"
#include "ui/shell/NotifyArea.h"

TaskBarIcon::TaskBarIcon(QObject *parent, std::unique_ptr<NotifyArea> area, TickClock *clock)
    : QObject(parent), m_area(area ? std::move(area) : NotifyArea::system()) {
    TickClock &c = clock ? *clock : TickClock::system();
    m_flashTimer = c.createTimer(this);
    // This interval is replaced by m_flashTime when setFlash starts the timer. The animation timer
    // gets its interval only in setAnimate.
    m_flashTimer->setInterval(500);
    m_animationTimer = c.createTimer(this);
    connect(m_flashTimer, &TickTimer::timeout, this, &TaskBarIcon::flashTick);
    connect(m_animationTimer, &TickTimer::timeout, this, &TaskBarIcon::animationTick);
    listen();
}

TaskBarIcon::~TaskBarIcon() {
    if (m_enabled) {
        m_area->remove();
    }
}

void TaskBarIcon::listen() {
    connect(m_area.get(), &NotifyArea::mouseMessage, this, [this](int message) { MouseMessage(message); });
    connect(m_area.get(), &NotifyArea::messageClicked, this, &TaskBarIcon::NoticeClicked);
}

bool TaskBarIcon::Available() const {
    return m_area->available();
}

void TaskBarIcon::setNotifyArea(std::unique_ptr<NotifyArea> area) {
    // Assigning m_area deletes the old area, and Qt drops its connections with it; listen then
    // hears the new one.
    if (m_enabled) {
        m_area->remove();
    }
    m_area = std::move(area);
    listen();
    if (m_enabled) {
        m_area->add(m_shownIcon, m_shownTip);
    }
}

void TaskBarIcon::show(const QIcon &icon) {
    m_shownIcon = icon;
    // This runs whether or not the icon is enabled. With the system area, modify does not reveal a
    // hidden icon.
    m_area->modify(m_shownIcon, m_shownTip);
}

void TaskBarIcon::setEnabled(bool on) {
    if (on == m_enabled) {
        return;
    }
    if (on) {
        // Without an icon as BaseIcon the call is refused and Enabled stays false.
        if (!m_baseIcon.isIcon()) {
            return;
        }
        m_shownIcon = m_baseIcon.icon();
        // A 100-character tip is shown as its first 63 characters; m_tip keeps all of it.
        m_shownTip = m_tip.left(kTipLength);
        m_area->add(m_shownIcon, m_shownTip);
        m_enabled = true;
    } else {
        m_enabled = false;
        // These run after m_enabled is cleared, and each calls show, so BaseIcon is back in place
        // before remove takes the icon away.
        setFlash(false);
        setAnimate(false);
        m_area->remove();
    }
}

void TaskBarIcon::setBaseIcon(const Picture &picture) {
    if (!picture.isIcon()) {
        // A picture that is not an icon first takes the icon out of the area; it is stored as
        // BaseIcon all the same.
        setEnabled(false);
    }
    m_baseIcon = picture;
    // While flashing or animating, the new base appears only on a flash tick or when the effect
    // stops.
    if (picture.isIcon() && m_enabled && !m_flash && !m_animate) {
        show(picture.icon());
    }
}

void TaskBarIcon::setFlashIcon(const Picture &picture) {
    if (!picture.isIcon()) {
        setFlash(false);
    }
    m_flashIcon = picture;
}

void TaskBarIcon::setAddIcon(const Picture &picture) {
    m_addIcon = picture;
    if (picture.isIcon()) {
        // Every call appends, so setting the same icon twice gives two frames. A picture that is
        // not an icon is stored but adds no frame.
        m_frames.append(picture);
    }
}

void TaskBarIcon::ResetIcons() {
    // m_frame is kept; animationTick returns early while no frames remain.
    m_frames.clear();
}

void TaskBarIcon::setTip(const QString &tip) {
    m_tip = tip;
    if (m_enabled) {
        m_shownTip = tip.left(kTipLength);
        m_area->modify(m_shownIcon, m_shownTip);
    }
}

void TaskBarIcon::setFlash(bool on) {
    if (on == m_flash) {
        return;
    }
    if (on) {
        if (!m_enabled || m_animate || !m_flashIcon.isIcon()) {
            return;
        }
        // The first tick shows FlashIcon, then BaseIcon, then FlashIcon again, and so on.
        m_nextShowsFlash = true;
        m_flashTimer->setInterval(m_flashTime);
        m_flashTimer->start();
        m_flash = true;
    } else {
        m_flashTimer->stop();
        m_flash = false;
        show(m_baseIcon.icon());
    }
}

void TaskBarIcon::flashTick() {
    show(m_nextShowsFlash ? m_flashIcon.icon() : m_baseIcon.icon());
    m_nextShowsFlash = !m_nextShowsFlash;
}

void TaskBarIcon::setAnimate(bool on) {
    if (on == m_animate) {
        return;
    }
    if (on) {
        if (!m_enabled || m_flash || m_frames.isEmpty()) {
            return;
        }
        m_animationTimer->setInterval(m_animationTime);
        m_animationTimer->start();
        m_animate = true;
    } else {
        m_animationTimer->stop();
        show(m_baseIcon.icon());
        m_animate = false;
    }
}

void TaskBarIcon::animationTick() {
    const int count = PictureIndex();
    if (count <= 0) {
        return;
    }
    // With 3 frames, successive ticks show frames 1, 2, 3, 1. If the list shrinks under m_frame,
    // for example m_frame 5 with 2 frames, 6 exceeds 2 and the next frame is 1.
    m_frame = m_frame + 1 > count ? 1 : m_frame + 1;
    show(m_frames[m_frame - 1].icon());
}

void TaskBarIcon::ShowNotice(const QString &title, const QString &text) {
    // A notice needs the icon it comes from; without one in the area there is nothing to click.
    if (m_enabled) {
        m_area->showMessage(title, text);
    }
}

void TaskBarIcon::MouseMessage(int message, int button, int shift, double y) {
    // X carries the message number itself; Y is the caller's value.
    const double x = message;
    switch (message) {
    case NotifyArea::kLeftButtonUp:
        emit LeftClick(button, shift, x, y);
        break;
    case NotifyArea::kLeftButtonDoubleClick:
        emit LeftDbClick(button, shift, x, y);
        break;
    case NotifyArea::kRightButtonUp:
        emit RightClick(button, shift, x, y);
        break;
    case NotifyArea::kRightButtonDoubleClick:
        emit RightDbClick(button, shift, x, y);
        break;
    case NotifyArea::kMouseMove:
        emit MouseMove(button, shift, x, y);
        break;
    default:
        break;
    }
}

QVariantMap TaskBarIcon::WriteProperties() const {
    return {
        {QStringLiteral("BaseIcon"), QVariant::fromValue(m_baseIcon)},
        {QStringLiteral("FlashIcon"), QVariant::fromValue(m_flashIcon)},
        {QStringLiteral("AddIcon"), QVariant::fromValue(m_addIcon)},
        {QStringLiteral("Enabled"), m_enabled},
        {QStringLiteral("Tip"), m_tip},
        {QStringLiteral("Flash"), m_flash},
        {QStringLiteral("Animate"), m_animate},
        {QStringLiteral("AnimationTime"), m_animationTime},
        {QStringLiteral("FlashTime"), m_flashTime},
        {QStringLiteral("PictureIndex"), PictureIndex()},
    };
}

void TaskBarIcon::ReadProperties(const QVariantMap &bag) {
    m_baseIcon = bag.value(QStringLiteral("BaseIcon")).value<Picture>();
    m_flashIcon = bag.value(QStringLiteral("FlashIcon")).value<Picture>();
    m_addIcon = bag.value(QStringLiteral("AddIcon")).value<Picture>();
    // Fields are set directly, not through the setters, so no icon is added and no timer starts.
    // Missing keys fall back to the constructor's defaults.
    m_enabled = bag.value(QStringLiteral("Enabled"), false).toBool();
    m_tip = bag.value(QStringLiteral("Tip"), QString()).toString();
    m_flash = bag.value(QStringLiteral("Flash"), false).toBool();
    m_animate = bag.value(QStringLiteral("Animate"), false).toBool();
    m_animationTime = bag.value(QStringLiteral("AnimationTime"), 500).toInt();
    m_flashTime = bag.value(QStringLiteral("FlashTime"), 500).toInt();
    // The stored frame count names no frames: the frames themselves are added at run time.
}
