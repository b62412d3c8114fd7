#pragma once
// Material icons drawn by ligature: the glyph name set as text in the icon font
// shapes to the one icon glyph. A name ending in "_outlined" selects the
// outlined font with the bare name ("bar_chart_outlined" -> outlined "bar_chart").

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace velmora::ui {

struct IconGlyph {
    QString ligature; // the text shaped in the icon font
    bool outlined;    // which of the two fonts
    bool operator==(const IconGlyph &) const = default;
};

class MaterialIcon {
public:
    static IconGlyph resolve(const QString &name, bool outlined = false);

    // Draws the icon centred in `rect`, as large as the smaller side.
    static void paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color,
                      bool outlined = false);
    static QPixmap pixmap(const QString &name, int size, const QColor &color, bool outlined = false,
                          qreal devicePixelRatio = 1.0);
    // For buttons and actions: a pixmap icon of one colour.
    static QIcon icon(const QString &name, int size, const QColor &color, bool outlined = false);

    // Every icon name the application draws (as passed to paint). Keep this list
    // complete: a test checks that each one shapes to exactly one glyph.
    static const QStringList &appIconNames();
};

// A small widget showing one icon at a fixed size.
class IconLabel : public QWidget {
    Q_OBJECT
public:
    explicit IconLabel(const QString &name, qreal size = 20, const QColor &color = {},
                       QWidget *parent = nullptr);

    void setIcon(const QString &name);
    void setColor(const QColor &color); // invalid colour: the theme's muted role
    void setIconSize(qreal size);
    const QString &iconName() const { return m_name; }
    QColor color() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_name;
    qreal m_size;
    QColor m_color;
};

} // namespace velmora::ui
