/*
 * Builds a combo box from a line edit, a drop button and a list widget shown as a separate popup
 * window. DropButton_Press sizes the list to the control's width and either a set height or up to
 * eight rows, then shows it below the control, or above when there is no room, or hides it if it
 * is open. Choosing an item hides the list, copies its text to the edit and emits Click. An event
 * filter on both the edit and the list adds keys: F4 or Alt+Down to drop, Escape to close, Enter
 * to choose. Each resize places the parts again and repaints the button's four pictures at the new
 * height.
 */
#include "ui/controls/ComboXP.h"

#include "ui/controls/PictureButton.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace {

// The list's own height: this many rows before it scrolls.
constexpr int kOwnRows = 8;
// The edit takes the control's width minus this and one pixel of gap.
constexpr int kButtonWidth = 17;

QPixmap dropPicture(QSize size, qreal dpr, const QColor &top, const QColor &bottom, const QColor &arrow) {
    // Drawn at the screen's pixel ratio so it stays sharp: a 17×20 picture at ratio 2 is 34×40
    // pixels.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel border on pixel centres instead of blurring it over
    // two.
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setPen(QPen(QColor(125, 161, 218), 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, 2, 2);
    // A chevron pointing down.
    const qreal cx = r.center().x();
    // The chevron is 7 units wide and 3.5 tall around the centre, set half a unit lower.
    const qreal cy = r.center().y() + 0.5;
    QPainterPath chevron;
    chevron.moveTo(cx - 3.5, cy - 2);
    chevron.lineTo(cx, cy + 1.5);
    chevron.lineTo(cx + 3.5, cy - 2);
    p.setPen(QPen(arrow, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(chevron);
    return pixmap;
}

} // namespace

ComboXP::ComboXP(QWidget *parent)
    : QWidget(parent), m_text(new QLineEdit(this)), m_button(new PictureButton(this)),
      m_list(new QListWidget(this)) {
    m_button->setEnabled(true);
    // Focus given to the control goes to the edit.
    setFocusProxy(m_text);

    // As a popup it is a window of its own, not clipped by the control, and it closes on a click
    // outside.
    m_list->setWindowFlags(Qt::Popup);
    // A press on the drop button that closes the list must not open it again at once.
    m_list->setAttribute(Qt::WA_NoMouseReplay);
    m_list->setUniformItemSizes(true);
    m_list->hide();
    m_list->installEventFilter(this);
    m_text->installEventFilter(this);

    connect(m_text, &QLineEdit::textChanged, this, &ComboXP::Change);
    connect(m_button, &PictureButton::MouseDown, this, [this](Qt::MouseButton button) {
        if (button == Qt::LeftButton) {
            DropButton_Press();
        }
    });
    // Clicked and activated may both fire for one click; the first choose() hides the list, so the
    // second returns at once.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { choose(item); });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { choose(item); });

    resize(sizeHint());
    layoutParts();
}

ComboXP::~ComboXP() = default;

QSize ComboXP::sizeHint() const {
    return {120, m_text->sizeHint().height()};
}

QString ComboXP::Text() const {
    return m_text->text();
}

void ComboXP::setText(const QString &text) {
    m_text->setText(text);
}

QString ComboXP::List(int i) const {
    const QListWidgetItem *item = m_list->item(i);
    // An index out of range gives an empty string.
    return item ? item->text() : QString();
}

int ComboXP::ListCount() const {
    return m_list->count();
}

int ComboXP::ListIndex() const {
    return m_list->currentRow();
}

void ComboXP::setListIndex(int i) {
    // Indexes past the end are ignored; a negative one clears the current row but leaves the text.
    if (i >= m_list->count()) {
        return;
    }
    m_list->setCurrentRow(i);
    if (i >= 0) {
        m_text->setText(m_list->item(i)->text());
    }
}

void ComboXP::AddItem(const QString &item, int index) {
    // An index outside 0..count appends: with 3 items, -1 or 7 adds at the end and 3 too.
    if (index < 0 || index > m_list->count()) {
        m_list->addItem(item);
    } else {
        m_list->insertItem(index, item);
    }
}

void ComboXP::RemoveItem(int index) {
    // takeItem gives null for an index out of range, and deleting null does nothing.
    delete m_list->takeItem(index);
}

void ComboXP::Clear() {
    m_list->clear();
}

bool ComboXP::Locked() const {
    return m_text->isReadOnly();
}

void ComboXP::setLocked(bool on) {
    m_text->setReadOnly(on);
}

bool ComboXP::IsDropped() const {
    return m_list->isVisible();
}

void ComboXP::DropButton_Press() {
    m_button->ShowFace(PictureButton::Face::Down);
    m_list->setFixedWidth(width());
    if (m_comboHeight > 0) {
        m_list->setFixedHeight(m_comboHeight);
    } else {
        // Example: 3 items of 18 px with a 1 px frame give 3×18+2 = 56 px; 20 items stop at 8
        // rows; an empty list gets one row as high as the edit.
        const int rows = std::clamp(m_list->count(), 1, kOwnRows);
        const int row = m_list->count() > 0 ? m_list->sizeHintForRow(0) : m_text->height();
        m_list->setFixedHeight(rows * row + 2 * m_list->frameWidth());
    }
    if (IsDropped()) {
        m_list->hide();
    } else {
        QPoint at = mapToGlobal(QPoint(0, height()));
        // Above the control when there is no room below it.
        if (const QScreen *s = screen(); s && at.y() + m_list->height() > s->availableGeometry().bottom()) {
            at = mapToGlobal(QPoint(0, -m_list->height()));
        }
        m_list->move(at);
        m_list->show();
        if (m_list->currentItem()) {
            m_list->scrollToItem(m_list->currentItem());
        }
    }
    // Lets the pressed face be painted before it is set back.
    QCoreApplication::processEvents();
    m_button->ShowFace(isEnabled() ? PictureButton::Face::Normal : PictureButton::Face::Disabled);
    // With focus on the list, its keys pass through eventFilter.
    m_list->setFocus();
}

void ComboXP::choose(QListWidgetItem *item) {
    // Clicks that arrive after the list has closed choose nothing.
    if (!item || !m_list->isVisible()) {
        return;
    }
    m_list->hide();
    m_list->setCurrentItem(item);
    m_text->setText(item->text());
    m_text->setFocus();
    emit Click();
}

bool ComboXP::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (watched == m_text && isEnabled() &&
            (key->key() == Qt::Key_F4 ||
             (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier)))) {
            DropButton_Press();
            return true;
        }
        if (watched == m_list && key->key() == Qt::Key_Escape) {
            m_list->hide();
            m_text->setFocus();
            return true;
        }
        if (watched == m_list && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            choose(m_list->currentItem());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ComboXP::resizeEvent(QResizeEvent *event) {
    layoutParts();
    QWidget::resizeEvent(event);
}

void ComboXP::changeEvent(QEvent *event) {
    // A disabled control closes its open list.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        m_list->hide();
    }
    QWidget::changeEvent(event);
}

void ComboXP::layoutParts() {
    const int h = height();
    // Kept at 0 or more when the control is narrower than the button.
    m_text->setGeometry(0, 0, std::max(0, width() - kButtonWidth - 1), h);
    paintDropPictures();
    m_button->move(width() - kButtonWidth, 1);
}

void ComboXP::paintDropPictures() {
    // At least 8 px high, and 2 px less than the control, which the button's y of 1 centres.
    const QSize size(kButtonWidth, std::max(8, height() - 2));
    const qreal dpr = devicePixelRatioF();
    m_button->setPictureNormal(
        dropPicture(size, dpr, QColor(248, 251, 255), QColor(214, 228, 250), QColor(45, 95, 184)));
    m_button->setPictureHover(
        dropPicture(size, dpr, QColor(255, 255, 255), QColor(190, 214, 250), QColor(0, 90, 210)));
    m_button->setPictureDown(
        dropPicture(size, dpr, QColor(170, 198, 240), QColor(210, 226, 250), QColor(20, 60, 140)));
    m_button->setPictureDisabled(
        dropPicture(size, dpr, QColor(240, 240, 240), QColor(226, 226, 226), QColor(160, 160, 160)));
}
