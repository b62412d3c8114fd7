#pragma once
// A labelled text field: the label above, the line edit (with an optional
// prefix inside it), and a help text below.

#include <QWidget>

class QLabel;
class QLineEdit;

namespace velmora::ui {

class TextField : public QWidget {
    Q_OBJECT
public:
    TextField(const QString &label, const QString &help = {}, QWidget *parent = nullptr);

    QLineEdit *edit() const { return m_edit; }
    QString text() const;
    void setText(const QString &text);
    // Text shown inside the field before what the user types ("$ ").
    void setPrefix(const QString &prefix);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placePrefix();
    QLineEdit *m_edit;
    QLabel *m_prefix = nullptr;
};

} // namespace velmora::ui
