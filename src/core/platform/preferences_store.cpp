#include "platform/preferences_store.h"

#include <QSettings>

namespace velmora {

namespace {
QSettings settings() { return QSettings(QStringLiteral("VelmoraLite"), QStringLiteral("Velmora Lite")); }
} // namespace

std::optional<QString> SettingsPreferencesStore::value(const QString &key) const
{
    const QVariant v = settings().value(key);
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

void SettingsPreferencesStore::setValue(const QString &key, const QString &value)
{
    auto s = settings();
    s.setValue(key, value);
    s.sync();
}

void SettingsPreferencesStore::remove(const QString &key)
{
    auto s = settings();
    s.remove(key);
    s.sync();
}

std::optional<QString> InMemoryPreferencesStore::value(const QString &key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

void InMemoryPreferencesStore::setValue(const QString &key, const QString &value) { m_values[key] = value; }

void InMemoryPreferencesStore::remove(const QString &key) { m_values.erase(key); }

} // namespace velmora
