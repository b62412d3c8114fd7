#include "screens/first_frame_probe.h"

#include "logging.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace velmora::ui {

namespace {

// The title bar exists only in the frame, never in the loading or error views,
// so its first paint is the first painted frame of the shell.
class FirstFrameWatcher : public QObject {
public:
    FirstFrameWatcher(std::function<void()> then, QObject *parent)
        : QObject(parent), m_then(std::move(then)), m_report(qEnvironmentVariableIsSet(kFirstFrameProbeVariable))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("pageTitle")) {
            if (m_report) logLine(QStringLiteral("shell first painted at %1").arg(QDateTime::currentMSecsSinceEpoch()));
            qApp->removeEventFilter(this);
            // The rest of the frame is painted in this same event: what follows
            // it comes after.
            QTimer::singleShot(0, qApp, m_then);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_then;
    bool m_report;
};

} // namespace

void afterFirstFrame(std::function<void()> then)
{
    qApp->installEventFilter(new FirstFrameWatcher(std::move(then), qApp));
}

} // namespace velmora::ui
