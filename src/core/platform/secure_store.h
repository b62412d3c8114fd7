#pragma once
// The per-user secure credential store (QtKeychain: Credential Manager,
// Keychain, Secret Service), behind a small interface with an in-memory form.
// Every operation raises on a failure of the store; callers decide what a
// failure means for them.

#include <QCoroTask>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace velmora {

class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};
using SecureStorePtr = std::shared_ptr<SecureStore>;

class KeychainSecureStore : public SecureStore {
public:
    static constexpr const char *kService = "Velmora Lite";
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
};

class InMemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    // Simulates a store that is not available: every call raises.
    bool failing = false;
    std::map<QString, QString> values;
};

} // namespace velmora
