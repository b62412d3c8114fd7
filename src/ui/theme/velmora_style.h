#pragma once
// The application's style: Fusion underneath, with the theme's metrics, and
// the theme's push buttons (filled and outlined), scroll bars, scroll areas
// and tooltips drawn here rather than by a style sheet: a style sheet sends every widget it
// reaches through the style sheet machinery, which took a noticeable part of
// the window's first frame. The rest of the theme's looks (fields, lists,
// cards, menus) are in Theme::styleSheet().

#include <QProxyStyle>

namespace velmora::ui {

class VelmoraStyle : public QProxyStyle {
    Q_OBJECT
public:
    VelmoraStyle();

    // The widget property Theme::setButtonKind() sets: "filled" or "outlined".
    static constexpr const char *kButtonKindProperty = "buttonKind";

    void polish(QWidget *widget) override;
    using QProxyStyle::polish;

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contents,
                           const QWidget *widget) const override;
};

} // namespace velmora::ui
