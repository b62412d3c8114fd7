#pragma once
// The indeterminate progress indicator: a rotating arc in the primary colour,
// driven by the shared animation clock.

#include <QWidget>

namespace velmora::ui {

class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 36, QWidget *parent = nullptr);
    ~Spinner() override;
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    int m_diameter;
};

} // namespace velmora::ui
