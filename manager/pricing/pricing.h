// Model prices in US dollars per million tokens. The built-in table covers the
// current families of the major hosted providers; <dataDir>/pricing.json adds
// or replaces entries. Locally served models cost nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::manager {

struct ModelPrice {
    double input = 0;
    double output = 0;
    double cacheRead = 0;
    double cacheWrite = 0;
};

struct TokenCounts {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cacheRead = 0;
    std::int64_t cacheWrite = 0;
};

class Pricing {
public:
    // The built-in table only.
    Pricing();

    // The built-in table with the entries of a pricing.json on top. A file
    // that does not exist is fine; a malformed one throws std::runtime_error
    // naming the problem.
    static Pricing withOverrides(const std::filesystem::path &file);

    // Price of a model name; zero for local and for unknown models.
    ModelPrice priceFor(std::string_view model) const;
    bool isKnown(std::string_view model) const;
    double cost(std::string_view model, const TokenCounts &tokens) const;

    // A short text that changes whenever any price changes; stored costs are
    // recomputed when it differs from the one they were computed with.
    std::string fingerprint() const;

    static bool isLocalModel(std::string_view model);

private:
    struct Entry {
        std::string pattern; // lower case; matched as a substring, the longest match wins
        ModelPrice price;
        bool fromUser = false;
    };
    const Entry *match(std::string_view model) const;
    std::vector<Entry> m_entries;
};

} // namespace velmora::manager
