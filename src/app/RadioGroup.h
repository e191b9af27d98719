#pragma once

#include <QGroupBox>

class QButtonGroup;
class QRadioButton;

// A framed group of radio buttons whose item index may also be -1, no item selected, as a
// settings file can ask for.
class RadioGroup : public QGroupBox {
    Q_OBJECT

public:
    explicit RadioGroup(const QStringList &items, QWidget *parent = nullptr);

    int itemIndex() const; // -1 when no item is selected
    void setItemIndex(int index);
    int count() const;
    QRadioButton *button(int index) const;

signals:
    // An item became selected, by the user or by setItemIndex.
    void itemSelected(int index);

private:
    QButtonGroup *m_group;
};
