/*
 * Wraps an exclusive button group so that buttons are addressed by their index and the selection
 * can be cleared. Both user clicks and setItemIndex reach itemSelected through the group's toggle
 * signal.
 */
#include "app/RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>

RadioGroup::RadioGroup(const QStringList &items, QWidget *parent)
    : QGroupBox(parent)
    , m_group(new QButtonGroup(this))
{
    for (int i = 0; i < items.size(); ++i) {
        auto *button = new QRadioButton(items[i], this);
        // Placed by hand, 17 pixels apart: item 2 starts at 10 + 34 = 44.
        button->setGeometry(8, 10 + 17 * i, 38, 16);
        m_group->addButton(button, i);
    }
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // A change toggles two buttons; reporting just the checked one gives one signal, and
        // clearing the selection gives none.
        if (checked)
            emit itemSelected(id);
    });
}

int RadioGroup::itemIndex() const
{
    return m_group->checkedId();
}

void RadioGroup::setItemIndex(int index)
{
    // An index out of range, not just -1, clears the selection.
    if (index >= 0 && index < count()) {
        m_group->button(index)->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its last checked button.
    if (QAbstractButton *checked = m_group->checkedButton()) {
        m_group->setExclusive(false);
        checked->setChecked(false);
        m_group->setExclusive(true);
    }
}

int RadioGroup::count() const
{
    return static_cast<int>(m_group->buttons().size());
}

QRadioButton *RadioGroup::button(int index) const
{
    return qobject_cast<QRadioButton *>(m_group->button(index));
}
