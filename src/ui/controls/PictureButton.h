#pragma once

#include <QCursor>
#include <QPixmap>
#include <QWidget>

// A button that is nothing but a picture: one of four pictures (at rest, under the pointer,
// pressed, disabled), with the control sized to the picture it shows. A checked button stays
// pressed. The enabled state is the widget's own (setEnabled); a new button starts disabled.
class PictureButton : public QWidget {
    Q_OBJECT
public:
    enum class Face { Normal, Hover, Down, Disabled };

    explicit PictureButton(QWidget *parent = nullptr);

    QPixmap PictureNormal() const { return m_pictures[0]; }
    QPixmap PictureHover() const { return m_pictures[1]; }
    QPixmap PictureDown() const { return m_pictures[2]; }
    QPixmap PictureDisabled() const { return m_pictures[3]; }
    void setPictureNormal(const QPixmap &p) { setPicture(Face::Normal, p); }
    void setPictureHover(const QPixmap &p) { setPicture(Face::Hover, p); }
    void setPictureDown(const QPixmap &p) { setPicture(Face::Down, p); }
    void setPictureDisabled(const QPixmap &p) { setPicture(Face::Disabled, p); }

    bool Checked() const { return m_checked; }
    void setChecked(bool on);

    // A locked button ignores the mouse entirely and shows the default pointer.
    bool Locked() const { return m_locked; }
    void setLocked(bool on);

    // The pointer over the button: 0 the default, 99 MouseIcon.
    static constexpr int kCustomPointer = 99;
    int MousePointer() const { return m_mousePointer; }
    void setMousePointer(int pointer);
    QCursor MouseIcon() const { return m_mouseIcon; }
    void setMouseIcon(const QCursor &cursor);

    // The picture shown now.
    Face ShownFace() const { return m_face; }
    // Shows a picture directly (the drop button of ComboXP restores its face this way).
    void ShowFace(Face face);

    QSize sizeHint() const override;

signals:
    void Click();
    void DblClick();
    void MouseMove(Qt::MouseButtons button, Qt::KeyboardModifiers shift, QPointF pos);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPointF pos);
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPointF pos);
    void MouseEnter();
    void MouseLeave();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setPicture(Face face, const QPixmap &p);
    void press(QMouseEvent *event);
    void pointerLeft();
    void updateCursor();

    QPixmap m_pictures[4];
    Face m_face = Face::Normal;
    bool m_checked = false;
    bool m_locked = false;
    bool m_inside = false;  // the pointer entered and has not left yet
    bool m_pressed = false; // a press that a release over the button turns into Click
    int m_mousePointer = 0;
    QCursor m_mouseIcon;
};
