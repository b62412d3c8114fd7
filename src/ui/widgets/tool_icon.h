#pragma once
// The picture of a tool at a square size: its image, or its fallback glyph in
// the brand colour when it has none or the image cannot be read.

#include <QImage>
#include <QWidget>

namespace velmora::ui {

class ToolIcon : public QWidget {
    Q_OBJECT
public:
    explicit ToolIcon(const QString &tool, qreal size = 18, QWidget *parent = nullptr);

    void setTool(const QString &tool);
    const QString &tool() const { return m_tool; }
    // Whether the image (not the fallback glyph) is drawn.
    bool showsImage() const;

    // Paints the tool's picture into `rect` (proportions kept, centred).
    static void paint(QPainter &painter, const QRectF &rect, const QString &tool);
    // The tool's image from the resources; null when missing or unreadable.
    static QImage image(const QString &iconAsset);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_tool;
    qreal m_size;
};

} // namespace velmora::ui
