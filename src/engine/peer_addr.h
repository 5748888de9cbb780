#pragma once

#include <QHashFunctions>
#include <QString>

#include <functional>

namespace varmel {

// One peer's address: for peers from a compact list the host is the dotted
// decimal IPv4 address.
struct PeerAddr
{
    QString host;
    quint16 port = 0;

    friend bool operator==(const PeerAddr &, const PeerAddr &) = default;
};

inline size_t qHash(const PeerAddr &addr, size_t seed = 0) noexcept
{
    return qHashMulti(seed, addr.host, addr.port);
}

} // namespace varmel

template<>
struct std::hash<varmel::PeerAddr>
{
    size_t operator()(const varmel::PeerAddr &addr) const noexcept { return varmel::qHash(addr); }
};
