#include "screens/velmora_lite_app.h"

#include "platform/platform.h"
#include "screens/home_screen.h"
#include "state/cell_observer.h"
#include "theme/glass.h"
#include "theme/theme.h"
#include "theme/theme_mode.h"
#include "theme/theme_transition.h"

#include <QApplication>
#include <QCloseEvent>
#include <QVBoxLayout>

namespace velmora::ui {

namespace {
const QString kGeometryKey = QStringLiteral("velmora_lite_window_geometry");
}

VelmoraLiteApp::VelmoraLiteApp(QWidget *parent) : QWidget(parent), m_scope(std::make_unique<state::Scope>())
{
    setWindowTitle(QStringLiteral("Velmora Lite"));
    setObjectName(QStringLiteral("velmoraLiteApp"));
    setMinimumSize(900, 600);
    resize(1360, 860);
    restoreGeometryFromPreferences();

    auto *observer = new state::CellObserver(*m_scope, this, [this] { applyThemeMode(); });
    Q_UNUSED(observer);
    applyThemeMode();

    m_mesh = new MeshBackground(this);
    // The mesh fills the window: its backdrop is rendered while the rest is built.
    m_mesh->prepareFor(size());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mesh);
    auto *meshLayout = new QVBoxLayout(m_mesh);
    meshLayout->setContentsMargins(0, 0, 0, 0);
    m_home = new HomeScreen(*m_scope, m_mesh);
    meshLayout->addWidget(m_home);
}

VelmoraLiteApp::~VelmoraLiteApp()
{
    // Widgets go first so none of them reads a cell of a scope being torn down.
    delete m_mesh;
    m_scope->dispose();
}

void VelmoraLiteApp::applyThemeMode()
{
    auto *observer = findChild<state::CellObserver *>();
    const ThemeMode mode = observer ? observer->watch(themeModeProvider) : m_scope->read(themeModeProvider);
    const bool dark = resolvesToDark(mode);
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()); app && dark != Theme::isDark())
        ThemeTransition::run(this, [app, dark] { Theme::apply(*app, dark); });
}

void VelmoraLiteApp::restoreGeometryFromPreferences()
{
    if (!platform().preferences) return;
    try {
        if (const auto saved = platform().preferences->value(kGeometryKey))
            restoreGeometry(QByteArray::fromBase64(saved->toLatin1()));
    } catch (...) {
    }
}

void VelmoraLiteApp::closeEvent(QCloseEvent *event)
{
    if (platform().preferences) {
        try {
            platform().preferences->setValue(kGeometryKey, QString::fromLatin1(saveGeometry().toBase64()));
        } catch (...) {
        }
    }
    QWidget::closeEvent(event);
}

} // namespace velmora::ui
