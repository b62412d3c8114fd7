#pragma once
// The application's failures and their text forms. Every screen shows what().

#include <QString>

#include <stdexcept>
#include <string>

namespace velmora {

// Base of our errors: carries the user-visible text form.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// An HTTP status of 400 or above: "ApiException(401): …".
class ApiException : public Error {
public:
    ApiException(const QString &message, int statusCode)
        : Error(QStringLiteral("ApiException(%1): %2").arg(statusCode).arg(message)),
          m_message(message), m_statusCode(statusCode)
    {
    }
    const QString &message() const { return m_message; }
    int statusCode() const { return m_statusCode; }

private:
    QString m_message;
    int m_statusCode;
};

// "Invalid argument(s): …"
class InvalidArgumentError : public Error {
public:
    explicit InvalidArgumentError(const QString &message)
        : Error(QStringLiteral("Invalid argument(s): ") + message) {}
};

// "Bad state: …"
class StateError : public Error {
public:
    explicit StateError(const QString &message) : Error(QStringLiteral("Bad state: ") + message) {}
};

// A JSON value of the wrong type, or a required key missing.
class JsonTypeError : public Error {
public:
    JsonTypeError(const QString &key, const QString &expected, const QString &found)
        : Error(QStringLiteral("TypeError: '%1' is %3, expected %2").arg(key, expected, found)) {}
    explicit JsonTypeError(const QString &message) : Error(QStringLiteral("TypeError: ") + message) {}
};

// Text that is not JSON, or not of the expected shape.
class FormatError : public Error {
public:
    explicit FormatError(const QString &message) : Error(QStringLiteral("FormatException: ") + message) {}
};

// A request that took longer than its limit. The length is written as hours,
// minutes, seconds and microseconds: "TimeoutException after 0:00:05.000000: …".
class TimeoutError : public Error {
public:
    explicit TimeoutError(qint64 milliseconds, const QString &what = {})
        : Error(QStringLiteral("TimeoutException after %1:%2:%3.%4: %5")
                    .arg(milliseconds / 3'600'000)
                    .arg(milliseconds / 60'000 % 60, 2, 10, QLatin1Char('0'))
                    .arg(milliseconds / 1000 % 60, 2, 10, QLatin1Char('0'))
                    .arg(milliseconds % 1000 * 1000, 6, 10, QLatin1Char('0'))
                    .arg(what.isEmpty() ? QStringLiteral("Future not completed") : what)),
          m_milliseconds(milliseconds)
    {
    }
    qint64 milliseconds() const { return m_milliseconds; }

private:
    qint64 m_milliseconds;
};

// The network could not be reached (refused, name not found, TLS failure).
class ConnectionError : public Error {
public:
    explicit ConnectionError(const QString &message) : Error(QStringLiteral("ClientException: ") + message) {}
};

} // namespace velmora
