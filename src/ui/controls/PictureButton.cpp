/*
 * Draws one of four pixmaps at the top left and resizes itself to that pixmap; which face shows
 * depends on the mouse, the checked flag and the enabled state. Mouse handling runs through
 * m_inside and m_pressed. A left press sets m_pressed, and a later release inside the rect while
 * enabled turns it into Click. Locked drops every mouse event before it changes any state.
 */
#include "ui/controls/PictureButton.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

int index(PictureButton::Face face) {
    return static_cast<int>(face);
}

} // namespace

PictureButton::PictureButton(QWidget *parent) : QWidget(parent) {
    // Tracking lets moves with no button held reach mouseMoveEvent, which is where MouseEnter is
    // raised.
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    setEnabled(false);
    // The face is set explicitly so that a new button starts on its disabled picture.
    m_face = Face::Disabled;
}

QSize PictureButton::sizeHint() const {
    const QPixmap &p = m_pictures[index(m_face)];
    // With no picture for the current face, the hint is simply the current size.
    return p.isNull() ? size() : p.deviceIndependentSize().toSize();
}

void PictureButton::setPicture(Face face, const QPixmap &p) {
    m_pictures[index(face)] = p;
    // Only a change to the face on show redraws and resizes now; other faces take effect when they
    // are shown.
    if (face == m_face) {
        ShowFace(face);
    }
}

void PictureButton::ShowFace(Face face) {
    m_face = face;
    const QPixmap &p = m_pictures[index(face)];
    if (!p.isNull()) {
        resize(p.deviceIndependentSize().toSize());
    }
    update();
}

// While disabled, only the flag changes and the Disabled face stays on show.
void PictureButton::setChecked(bool on) {
    m_checked = on;
    if (isEnabled()) {
        ShowFace(on ? Face::Down : Face::Normal);
    }
}

// Locking forgets hover and any pending press, so after unlocking no Click or MouseLeave can come
// from before the lock.
void PictureButton::setLocked(bool on) {
    m_locked = on;
    if (on) {
        m_inside = false;
        m_pressed = false;
    }
    updateCursor();
}

void PictureButton::setMousePointer(int pointer) {
    m_mousePointer = pointer;
    updateCursor();
}

void PictureButton::setMouseIcon(const QCursor &cursor) {
    m_mouseIcon = cursor;
    updateCursor();
}

void PictureButton::updateCursor() {
    // The custom cursor is used only for pointer 99 on an unlocked button; any other value shows
    // the default pointer.
    if (m_locked || m_mousePointer != kCustomPointer) {
        unsetCursor();
    } else {
        setCursor(m_mouseIcon);
    }
}

void PictureButton::changeEvent(QEvent *event) {
    // Disabling cancels a pending press so that no Click follows; enabling shows Normal only for
    // an unchecked button.
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled()) {
            m_pressed = false;
            ShowFace(Face::Disabled);
        } else if (!m_checked) {
            ShowFace(Face::Normal);
        }
    }
    QWidget::changeEvent(event);
}

void PictureButton::paintEvent(QPaintEvent *) {
    const QPixmap &p = m_pictures[index(m_face)];
    if (!p.isNull()) {
        QPainter painter(this);
        painter.drawPixmap(QPoint(0, 0), p);
    }
}

void PictureButton::mouseMoveEvent(QMouseEvent *event) {
    if (m_locked) {
        return;
    }
    // Entry is noticed on the first move with no button held, so a drag that comes in with a
    // button down raises no MouseEnter.
    if (!m_inside && event->buttons() == Qt::NoButton) {
        m_inside = true;
        if (!m_checked) {
            ShowFace(Face::Hover);
        }
        emit MouseEnter();
    }
    emit MouseMove(event->buttons(), event->modifiers(), event->position());
}

void PictureButton::press(QMouseEvent *event) {
    if (!m_checked) {
        ShowFace(Face::Down);
    }
    emit MouseDown(event->button(), event->modifiers(), event->position());
}

void PictureButton::mousePressEvent(QMouseEvent *event) {
    if (m_locked) {
        return;
    }
    // Only a left press can become a Click; other buttons still show Down and raise MouseDown.
    m_pressed = event->button() == Qt::LeftButton;
    press(event);
}

void PictureButton::mouseDoubleClickEvent(QMouseEvent *event) {
    if (m_locked) {
        return;
    }
    // The second press of a double click: pressed again, but it makes no second Click.
    m_pressed = false;
    press(event);
    if (event->button() == Qt::LeftButton) {
        emit DblClick();
    }
}

void PictureButton::mouseReleaseEvent(QMouseEvent *event) {
    if (m_locked) {
        return;
    }
    // Releasing outside the rect cancels the click: press, drag off, release gives MouseUp only.
    const bool click =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    emit MouseUp(event->button(), event->modifiers(), event->position());
    if (click && isEnabled()) {
        emit Click();
    }
}

void PictureButton::pointerLeft() {
    // Shared by leave and hide; the m_inside check makes it act once per entry.
    if (!m_inside || m_locked) {
        return;
    }
    m_inside = false;
    if (!m_checked) {
        ShowFace(isEnabled() ? Face::Normal : Face::Disabled);
    }
    emit MouseLeave();
}

void PictureButton::leaveEvent(QEvent *event) {
    pointerLeft();
    QWidget::leaveEvent(event);
}

void PictureButton::hideEvent(QHideEvent *event) {
    // A button hidden under the pointer is left by it.
    pointerLeft();
    QWidget::hideEvent(event);
}
