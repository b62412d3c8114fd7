#pragma once
// The shared error view: an error icon, the error's text and, when the caller
// can retry, a "Retry" button.

#include <QWidget>

#include <exception>
#include <functional>

class QLabel;
class QPushButton;

namespace velmora::ui {

class LoadingError : public QWidget {
    Q_OBJECT
public:
    LoadingError(const QString &error, std::function<void()> onRetry = {}, QWidget *parent = nullptr);
    LoadingError(const std::exception_ptr &error, std::function<void()> onRetry = {}, QWidget *parent = nullptr);

    void setError(const QString &error);
    void setError(const std::exception_ptr &error);
    QString text() const;
    QPushButton *retryButton() const { return m_retry; }

signals:
    void retryRequested();

private:
    QLabel *m_text;
    QPushButton *m_retry = nullptr;
};

} // namespace velmora::ui
