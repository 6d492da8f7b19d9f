#pragma once

#include <QWidget>

class PictureButton;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

// A drop-down list built from a text box, a picture drop button and a list that drops below the
// control. The text and the list are apart: the text may hold what no entry holds, and emptying
// the list leaves the text alone.
class ComboXP : public QWidget {
    Q_OBJECT
public:
    explicit ComboXP(QWidget *parent = nullptr);
    ~ComboXP() override;

    QString Text() const;
    void setText(const QString &text);

    QString List(int i) const;
    int ListCount() const;
    // The list's position (-1 when no entry is chosen). Writing chooses entry i and copies it into
    // the text; a position past the last entry is ignored, a negative one only clears the choice.
    int ListIndex() const;
    void setListIndex(int i);

    // Adds an entry at the end, or before position index.
    void AddItem(const QString &item, int index = -1);
    void RemoveItem(int index);
    // Empties the list, not the text.
    void Clear();

    // No typing into the text; choosing from the list still works.
    bool Locked() const;
    void setLocked(bool on);

    // Height of the dropped list in pixels; 0 keeps the list's own height.
    int ComboHeight() const { return m_comboHeight; }
    void setComboHeight(int pixels) { m_comboHeight = pixels; }

    // The drop button's action: opens the list when closed, closes it when open.
    void DropButton_Press();
    bool IsDropped() const;

    QLineEdit *textBox() const { return m_text; }
    QListWidget *listBox() const { return m_list; }
    PictureButton *dropButton() const { return m_button; }

    QSize sizeHint() const override;

signals:
    // An entry was chosen from the list.
    void Click();
    // The shown text changed: by choosing, by code, or by typing.
    void Change();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void choose(QListWidgetItem *item);
    void layoutParts();
    void paintDropPictures();

    QLineEdit *m_text;
    PictureButton *m_button;
    QListWidget *m_list;
    int m_comboHeight = 0;
};
