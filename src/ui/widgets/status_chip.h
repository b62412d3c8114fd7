#pragma once
// A small amber box with a coloured dot and a label ("backend", "Active").
// The dot pulses only when asked to.

#include <QColor>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace velmora::ui {

class StatusChip : public QWidget {
    Q_OBJECT
public:
    StatusChip(const QString &label, const QColor &color, bool pulse = false, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    void setColor(const QColor &color);
    void setPulse(bool pulse);
    // All three at once; the dot is rebuilt only when pulsing changes.
    void set(const QString &label, const QColor &color, bool pulse);

    QString label() const;
    const QColor &color() const { return m_color; }
    bool pulses() const { return m_pulse; }
    QWidget *dot() const { return m_dot; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void rebuildDot();

    QHBoxLayout *m_row;
    QWidget *m_dot = nullptr;
    QLabel *m_label;
    QColor m_color;
    bool m_pulse;
};

} // namespace velmora::ui
