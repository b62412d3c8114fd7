#pragma once
// An on/off switch in the theme's colours: thumb primary when on and muted when
// off; track primary at 0.35 when on and the surface colour when off.

#include <QAbstractButton>
#include <QVariantAnimation>

namespace velmora::ui {

class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 22}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void checkStateSet() override;
    void nextCheckState() override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    void animateTo(bool on);
    QVariantAnimation m_anim;
    qreal m_position = 0; // 0 off .. 1 on
    bool m_hovered = false;
};

} // namespace velmora::ui
