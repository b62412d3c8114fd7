/*
 * Decodes JSON text into an ordered tree and reads typed values out of it by key. Text goes
 * through parse(), requireObject() checks the top, and the readers then share find() for the
 * lookup, so a key that is missing and one that is null look the same to them. The fallback and
 * check variants are thin layers over the opt readers, so a type rule changed there reaches them
 * too. Returned pointers point into the caller's tree and last only as long as it does.
 */
#include "models/json_read.h"

#include <simdjson.h>

#include <cstdint>

namespace velmora::json {

namespace {

// Tells which of the alternative keys supplied the value by comparing addresses, not contents, so
// value must point into object itself. With {"a": null, "b": 5} and the keys a and b, the error
// names b.
QString keyName(const Json *value, const Json &object, Keys keys)
{
    for (auto key : keys) {
        auto it = object.find(key);
        if (it != object.end() && &*it == value) return QString::fromUtf8(key.data(), qsizetype(key.size()));
    }
    // No key matched, as with the nullptr passed by requiredText(), so the first key is named. The
    // list must not be empty, since begin() is dereferenced.
    return QString::fromUtf8(keys.begin()->data(), qsizetype(keys.begin()->size()));
}

[[noreturn]] void typeError(const Json &object, Keys keys, const Json *value, const char *expected)
{
    throw JsonTypeError(keyName(value, object, keys), QString::fromLatin1(expected), typeName(*value));
}

// The value nlohmann's own parser builds from the same text: keys in the text's
// order, a repeated key in its first place with its last value, a non-negative
// integer unsigned and a negative one signed.
Json toJson(simdjson::dom::element element)
{
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::OBJECT: {
        // The switch has already matched the type, so value_unsafe() can skip the error check here
        // and in the cases below; each call has to stay under its own type.
        const simdjson::dom::object members = element.get_object().value_unsafe();
        Json out = Json::object();
        out.get_ref<Json::object_t &>().reserve(members.size());
        // Assigning through operator[] is what gives a repeated key its first place and last
        // value: {"a":1,"b":2,"a":3} becomes a = 3, b = 2. An insert that skips existing keys
        // would keep a = 1.
        for (const auto &[key, value] : members) out[key] = toJson(value);
        return out;
    }
    case Type::ARRAY: {
        const simdjson::dom::array elements = element.get_array().value_unsafe();
        Json out = Json::array();
        out.get_ref<Json::array_t &>().reserve(elements.size());
        for (const simdjson::dom::element value : elements) out.push_back(toJson(value));
        return out;
    }
    case Type::STRING: return Json(element.get_string().value_unsafe());
    case Type::INT64: {
        const std::int64_t number = element.get_int64().value_unsafe();
        // simdjson hands over 5 and -5 alike as INT64, so the sign is tested here to make 5
        // unsigned and leave -5 signed.
        return number >= 0 ? Json(std::uint64_t(number)) : Json(number);
    }
    // Holds the integers from 2^63 to 2^64 - 1, which do not fit into INT64.
    case Type::UINT64: return Json(element.get_uint64().value_unsafe());
    case Type::DOUBLE: return Json(element.get_double().value_unsafe());
    case Type::BOOL: return Json(element.get_bool().value_unsafe());
    case Type::NULL_VALUE: break;
    }
    return Json(nullptr);
}

} // namespace

QString typeName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null: return QStringLiteral("null");
    case Json::value_t::object: return QStringLiteral("an object");
    case Json::value_t::array: return QStringLiteral("a list");
    case Json::value_t::string: return QStringLiteral("a string");
    case Json::value_t::boolean: return QStringLiteral("a bool");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return QStringLiteral("an int");
    case Json::value_t::number_float: return QStringLiteral("a double");
    default: return QStringLiteral("an unsupported value");
    }
}

const Json *find(const Json &object, Keys keys)
{
    // A value that is not an object counts as one without keys, so the readers report nothing
    // found instead of a type error. Callers that must refuse such a value use requireObject()
    // first.
    if (!object.is_object()) return nullptr;
    for (auto key : keys) {
        auto it = object.find(key);
        if (it != object.end() && !it->is_null()) return &*it;
    }
    return nullptr;
}

QString textForm(const Json &value)
{
    // dump() would add quotes and escapes to a string, so strings are taken directly.
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string &>());
    return QString::fromStdString(value.dump());
}

std::optional<QString> optTextForm(const Json &object, Keys keys)
{
    const Json *v = find(object, keys);
    if (!v) return std::nullopt;
    return textForm(*v);
}

std::optional<QString> optText(const Json &object, Keys keys)
{
    const Json *v = find(object, keys);
    if (!v) return std::nullopt;
    if (!v->is_string()) typeError(object, keys, v, "a string");
    return QString::fromStdString(v->get_ref<const std::string &>());
}

// The fallback covers only a missing or null value. An empty string in the JSON is returned as it
// is, and a wrong type still throws.
QString text(const Json &object, Keys keys, const QString &fallback)
{
    return optText(object, keys).value_or(fallback);
}

QString requiredText(const Json &object, Keys keys)
{
    auto v = optText(object, keys);
    // There is no value to locate, so a missing key and a null one are both reported as "null"
    // under the first key.
    if (!v) throw JsonTypeError(keyName(nullptr, object, keys), QStringLiteral("a string"), QStringLiteral("null"));
    return *v;
}

std::optional<bool> optBool(const Json &object, Keys keys)
{
    const Json *v = find(object, keys);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) typeError(object, keys, v, "a bool");
    return v->get<bool>();
}

bool boolean(const Json &object, Keys keys, bool fallback) { return optBool(object, keys).value_or(fallback); }

std::optional<std::int64_t> optInteger(const Json &object, Keys keys)
{
    const Json *v = find(object, keys);
    if (!v) return std::nullopt;
    // is_number_integer() is true for signed and unsigned numbers alike, so the range check that
    // follows has to single out the unsigned ones.
    if (!v->is_number_integer()) typeError(object, keys, v, "an int");
    // Above 2^63 - 1 the decoder keeps the number unsigned; it is not a 64-bit int.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        typeError(object, keys, v, "a 64-bit int");
    return v->get<std::int64_t>();
}

std::int64_t integer(const Json &object, Keys keys, std::int64_t fallback)
{
    return optInteger(object, keys).value_or(fallback);
}

std::optional<double> optReal(const Json &object, Keys keys)
{
    const Json *v = find(object, keys);
    if (!v) return std::nullopt;
    if (!v->is_number()) typeError(object, keys, v, "a num");
    // Integers are converted as well; beyond 2^53 the double may be a rounded neighbour.
    return v->get<double>();
}

double real(const Json &object, Keys keys, double fallback) { return optReal(object, keys).value_or(fallback); }

std::optional<double> optFractional(const Json &object, Keys keys)
{
    const Json *v = find(object, keys);
    if (!v) return std::nullopt;
    // 5 is refused and 5.0 passes. An integer too large for 64 bits passes too, because parse()
    // decodes it to a double.
    if (!v->is_number_float()) typeError(object, keys, v, "a double");
    return v->get<double>();
}

QStringList textList(const Json &object, Keys keys)
{
    QStringList out;
    const Json *v = find(object, keys);
    if (!v) return out;
    if (!v->is_array()) typeError(object, keys, v, "a list");
    out.reserve(qsizetype(v->size()));
    // Nested values are not refused: an element [1,2] becomes the text "[1,2]".
    for (const auto &element : *v) out.push_back(textForm(element));
    return out;
}

const Json *optObject(const Json &object, Keys keys)
{
    const Json *v = find(object, keys);
    if (v && !v->is_object()) typeError(object, keys, v, "an object");
    return v;
}

const Json *optObjectList(const Json &object, Keys keys)
{
    const Json *v = find(object, keys);
    if (!v) return nullptr;
    if (!v->is_array()) typeError(object, keys, v, "a list");
    // The whole list is checked before it is returned, so objectList() never starts on a list with
    // a bad element. The error names the key with "[]" added, such as "items[]", and leaves out
    // the position.
    for (const auto &element : *v)
        if (!element.is_object())
            throw JsonTypeError(keyName(v, object, keys) + QStringLiteral("[]"), QStringLiteral("an object"),
                                typeName(element));
    return v;
}

void checkText(const Json &object, Keys keys) { (void)optText(object, keys); }
void checkInteger(const Json &object, Keys keys) { (void)optInteger(object, keys); }
void checkNumber(const Json &object, Keys keys) { (void)optReal(object, keys); }
void checkBool(const Json &object, Keys keys) { (void)optBool(object, keys); }

Json parse(const QByteArray &text) { return parse(std::string_view(text.constData(), size_t(text.size()))); }

Json parse(std::string_view text)
{
    // simdjson reads a large answer several times faster than nlohmann. Text it
    // refuses goes to nlohmann, which either names the fault the way it always
    // has or reads what simdjson leaves out: integers beyond 64 bits (as reals),
    // a leading byte-order mark, nesting deeper than 1024, a NUL ending the text.
    const simdjson::padded_string padded(text);
    // The parser owns the memory that root points into, so toJson() has to copy the tree before
    // this function returns.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // get() returns an error code in which zero means success, hence the negation.
    if (!parser.parse(padded).get(root)) return toJson(root);
    try {
        return Json::parse(text);
    } catch (const Json::exception &e) {
        // A parse error, or a number too large for a double (1e400).
        throw FormatError(QString::fromUtf8(e.what()));
    }
}

// Hands back the reference it was given, so the result must not outlive value. what takes the
// place of the key in the error text.
const Json &requireObject(const Json &value, const QString &what)
{
    if (!value.is_object())
        throw JsonTypeError(what, QStringLiteral("an object"), typeName(value));
    return value;
}

} // namespace velmora::json
