#include "screens/first_frame_probe.h"

#include "logging.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QWidget>

namespace velmora::ui {

namespace {

// The title bar exists only in the frame, never in the loading or error views,
// so its first paint is the first painted frame of the shell.
class FirstFrameProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("pageTitle")) {
            logLine(QStringLiteral("shell first painted at %1").arg(QDateTime::currentMSecsSinceEpoch()));
            qApp->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

} // namespace

void installFirstFrameProbeIfAsked()
{
    if (!qEnvironmentVariableIsSet(kFirstFrameProbeVariable)) return;
    qApp->installEventFilter(new FirstFrameProbe(qApp));
}

} // namespace velmora::ui
