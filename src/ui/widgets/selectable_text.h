#pragma once
// Read-only text the user can select and copy, shown exactly as given (no
// markup), wrapping at word boundaries or anywhere when a word is too long,
// and as tall as its text at the width it gets.

#include <QTextEdit>

namespace velmora::ui {

class SelectableText : public QTextEdit {
    Q_OBJECT
public:
    // `lineHeight` is a factor of the font's line spacing (1.5 for code).
    SelectableText(const QString &text, const QFont &font, const QColor &color, qreal lineHeight = 1.0,
                   QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return toPlainText(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyLineHeight();
    qreal m_lineHeight;
};

} // namespace velmora::ui
