#pragma once
// The per-user key-value store of texts (QSettings: registry on Windows, an ini
// file elsewhere), behind a small interface with an in-memory form for tests.

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace velmora {

class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    virtual std::optional<QString> value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QString &value) = 0;
    virtual void remove(const QString &key) = 0;
};
using PreferencesStorePtr = std::shared_ptr<PreferencesStore>;

class SettingsPreferencesStore : public PreferencesStore {
public:
    std::optional<QString> value(const QString &key) const override;
    void setValue(const QString &key, const QString &value) override;
    void remove(const QString &key) override;
};

class InMemoryPreferencesStore : public PreferencesStore {
public:
    std::optional<QString> value(const QString &key) const override;
    void setValue(const QString &key, const QString &value) override;
    void remove(const QString &key) override;
    const std::map<QString, QString> &values() const { return m_values; }

private:
    std::map<QString, QString> m_values;
};

} // namespace velmora
