#pragma once
// A row of joined buttons of which exactly one is chosen.

#include <QStringList>
#include <QWidget>

class QButtonGroup;

namespace velmora::ui {

class SegmentedChoice : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedChoice(const QStringList &labels, QWidget *parent = nullptr);

    // Marks a choice without emitting chosen().
    void setSelectedIndex(int index);
    int selectedIndex() const;

signals:
    // The user picked the choice at `index`.
    void chosen(int index);

private:
    QButtonGroup *m_group;
};

} // namespace velmora::ui
