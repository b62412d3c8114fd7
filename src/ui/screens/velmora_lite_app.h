#pragma once
// The root window "Velmora Lite": one state scope for its whole life, the mesh
// background, and the home screen on it. Follows the theme mode, remembers its
// geometry, and ends the scope (running every on-dispose hook) when it closes.

#include "state/scope.h"

#include <QWidget>

#include <memory>

namespace velmora::ui {

class HomeScreen;
class MeshBackground;

class VelmoraLiteApp : public QWidget {
    Q_OBJECT
public:
    explicit VelmoraLiteApp(QWidget *parent = nullptr);
    ~VelmoraLiteApp() override;

    state::Scope &scope() { return *m_scope; }
    HomeScreen *home() const { return m_home; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void applyThemeMode();
    void restoreGeometryFromPreferences();

    std::unique_ptr<state::Scope> m_scope;
    MeshBackground *m_mesh;
    HomeScreen *m_home;
};

} // namespace velmora::ui
