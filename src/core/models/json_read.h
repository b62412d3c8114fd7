#pragma once
// Strict readers for the records' JSON: lenient about missing keys (and null),
// strict about types. Keys are tried in the order given; the first that is
// present and not null supplies the value. A wrong type raises JsonTypeError
// naming the key and the expected type, which fails the whole parse.

#include "errors.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::json {

using Json = nlohmann::ordered_json;
using Keys = std::initializer_list<std::string_view>;

// The name of a JSON value's type, for error texts.
QString typeName(const Json &value);

// The first value present and not null under one of the keys, or nullptr.
const Json *find(const Json &object, Keys keys);

// The JSON text of a value the way a user reads it: strings without quotes,
// numbers as their digits, null as "null".
QString textForm(const Json &value);

std::optional<QString> optText(const Json &object, Keys keys);
// Any value present and not null, in its text form; never a type error. For
// free-form payloads that are only ever shown.
std::optional<QString> optTextForm(const Json &object, Keys keys);
QString text(const Json &object, Keys keys, const QString &fallback = {});
QString requiredText(const Json &object, Keys keys);
std::optional<bool> optBool(const Json &object, Keys keys);
bool boolean(const Json &object, Keys keys, bool fallback);
// An integer must be written without fraction or exponent: 3.0 is a type error.
std::optional<std::int64_t> optInteger(const Json &object, Keys keys);
std::int64_t integer(const Json &object, Keys keys, std::int64_t fallback = 0);
// A real takes any number.
std::optional<double> optReal(const Json &object, Keys keys);
double real(const Json &object, Keys keys, double fallback = 0.0);
// Only a number written with a fraction or exponent (one that decodes to a double).
std::optional<double> optFractional(const Json &object, Keys keys);
// Any element turned into its text form (5 gives "5", null gives "null").
QStringList textList(const Json &object, Keys keys);
// An object or nothing; any other type is an error.
const Json *optObject(const Json &object, Keys keys);
// A list of objects; each element must be an object.
const Json *optObjectList(const Json &object, Keys keys);
// Type-checks keys that are accepted but not kept.
void checkText(const Json &object, Keys keys);
void checkInteger(const Json &object, Keys keys);
void checkNumber(const Json &object, Keys keys);
void checkBool(const Json &object, Keys keys);

// Parses each element of a list of records with R::fromJson.
template <class R, class Fn>
auto objectList(const Json &object, Keys keys, Fn &&fromJson)
{
    std::vector<R> out;
    if (const Json *list = optObjectList(object, keys)) {
        out.reserve(list->size());
        for (const auto &element : *list) out.push_back(fromJson(element));
    }
    return out;
}

// Decodes text into JSON, the same value as Json::parse gives (key order, number
// types, a repeated key), only faster; FormatError when it is not JSON.
Json parse(const QByteArray &text);
Json parse(std::string_view text);
// Requires an object at the top.
const Json &requireObject(const Json &value, const QString &what);

} // namespace velmora::json
