// The admin token: 256 random bits from the operating system, hex-encoded, kept
// in <dataDir>/admin-token readable by its owner only.
#pragma once

#include <string>

namespace velmora::manager {

// Returns the token stored in `dir`, creating it on first use. A file that
// does not hold a well-formed token is replaced. Throws std::runtime_error.
std::string loadOrCreateAdminToken(const std::string &dir);

// `bytes` random bytes from the OS source, as lower-case hex.
std::string randomHex(std::size_t bytes);

} // namespace velmora::manager
