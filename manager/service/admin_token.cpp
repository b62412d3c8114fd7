#include "service/admin_token.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::manager {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTokenBytes = 32;

bool wellFormed(const std::string &token)
{
    if (token.size() < 32) return false;
    for (unsigned char c : token)
        if (!std::isxdigit(c)) return false;
    return true;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
    return s;
}

} // namespace

std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
#ifndef _WIN32
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("cannot open /dev/urandom: ") + std::strerror(errno));
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::read(fd, raw.data() + got, bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot read /dev/urandom");
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
#else
    std::random_device rd; // backed by the system's cryptographic source on Windows
    for (auto &c : raw) c = static_cast<char>(rd() & 0xFF);
#endif
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char c : raw) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 0xF]);
    }
    return hex;
}

std::string loadOrCreateAdminToken(const std::string &dir)
{
    const fs::path file = fs::path(dir) / "admin-token";
    {
        std::ifstream in(file);
        if (in) {
            std::stringstream buffer;
            buffer << in.rdbuf();
            const std::string token = trimmed(buffer.str());
            if (wellFormed(token)) {
#ifndef _WIN32
                ::chmod(file.c_str(), 0600);
#endif
                return token;
            }
        }
    }
    const std::string token = randomHex(kTokenBytes);
    // Written to a private temporary file first and renamed into place, so a
    // reader never sees a half-written token and the file is never world-readable.
    // Not synced (a sync costs a first start milliseconds): a token that a
    // crash of the machine leaves empty is not well formed and is made again
    // at the next start.
    const fs::path tmp = fs::path(dir) / ("admin-token.tmp" + randomHex(4));
#ifndef _WIN32
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(errno));
    const std::string content = token + "\n";
    const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!ok) {
        fs::remove(tmp);
        throw std::runtime_error("cannot write " + tmp.string());
    }
#else
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << token << "\n";
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
#endif
    std::error_code ec;
    fs::rename(tmp, file, ec);
    if (ec) {
        fs::remove(tmp);
        throw std::runtime_error("cannot write " + file.string() + ": " + ec.message());
    }
    return token;
}

} // namespace velmora::manager
