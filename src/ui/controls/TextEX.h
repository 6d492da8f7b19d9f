#pragma once

#include <QColor>
#include <QWidget>

class QLineEdit;

// A borderless text box inset in a rectangle drawn in LineColor. The inner box sits 40 twips from
// the top left and is 90 twips narrower and lower than the control; the control is never lower
// than 290 twips.
class TextEX : public QWidget {
    Q_OBJECT
public:
    explicit TextEX(QWidget *parent = nullptr);

    QString Text() const;
    void setText(const QString &text);

    QColor LineColor() const { return m_lineColor; }
    void setLineColor(const QColor &color);
    QColor BackColor() const { return m_backColor; }
    void setBackColor(const QColor &color);

    // The inner box; it takes the control's font.
    QLineEdit *textBox() const { return m_text; }

    QSize sizeHint() const override;

signals:
    // The text changed, by typing or by code.
    void Change();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QLineEdit *m_text;
    QColor m_lineColor{125, 161, 218};
    QColor m_backColor{Qt::white};
};
