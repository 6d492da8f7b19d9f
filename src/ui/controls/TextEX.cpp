/*
 * Lays a frameless QLineEdit inside a painted rectangle. resizeEvent places the inner box from the
 * twip constants, and paintEvent fills the background and draws the outline. The back colour is
 * also copied into the line edit's Base palette so both parts match.
 */
#include "ui/controls/TextEX.h"

#include "ui/controls/Twips.h"

#include <QLineEdit>
#include <QPainter>

namespace {
constexpr int kInset = 40;   // twips from the top left to the inner box
constexpr int kShrink = 90;  // twips the inner box is narrower and lower than the control
constexpr int kLowest = 290; // twips
} // namespace

TextEX::TextEX(QWidget *parent) : QWidget(parent), m_text(new QLineEdit(this)) {
    m_text->setFrame(false);
    setFocusProxy(m_text);
    setMinimumHeight(twips(kLowest));
    setBackColor(m_backColor);
    connect(m_text, &QLineEdit::textChanged, this, &TextEX::Change);
    resize(sizeHint());
}

QSize TextEX::sizeHint() const {
    // The height is the larger of the minimum and the inner box's own height plus the shrink
    // margin.
    return {120, std::max(twips(kLowest), m_text->sizeHint().height() + twips(kShrink))};
}

QString TextEX::Text() const {
    return m_text->text();
}

void TextEX::setText(const QString &text) {
    m_text->setText(text);
}

void TextEX::setLineColor(const QColor &color) {
    m_lineColor = color;
    update();
}

void TextEX::setBackColor(const QColor &color) {
    m_backColor = color;
    QPalette pal = m_text->palette();
    pal.setColor(QPalette::Base, color);
    m_text->setPalette(pal);
    update();
}

void TextEX::resizeEvent(QResizeEvent *event) {
    const int inset = twips(kInset);
    const int shrink = twips(kShrink);
    // Sizes clamp at zero, so a control smaller than the margin gets an empty inner box instead of
    // a negative size.
    m_text->setGeometry(inset, inset, std::max(0, width() - shrink), std::max(0, height() - shrink));
    QWidget::resizeEvent(event);
}

void TextEX::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // When disabled, the palette's disabled Base colour replaces BackColor; the outline is pulled
    // in one pixel so that it fits inside the widget.
    p.fillRect(rect(), isEnabled() ? m_backColor : palette().color(QPalette::Disabled, QPalette::Base));
    p.setPen(m_lineColor);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
