#pragma once
// The few plain building blocks every screen uses: labels in a fixed font and
// colour, and a holder that centres one widget (spinners, error views).

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace velmora::ui {

// A label in a fixed font and colour, whatever the theme mode.
QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
// The same for text that comes from data (titles, payloads): never read as markup.
QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
// `content` in the middle of an otherwise empty area.
QWidget *centred(QWidget *content);

} // namespace velmora::ui
