#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace varmel {

inline constexpr qsizetype kSha1Size = 20;

// SHA-1 digest (20 raw bytes) of data. Goes through OpenSSL's EVP interface
// because piece verification is the engine's hot path and EVP uses the CPU's
// SHA extensions.
QByteArray sha1(QByteArrayView data);
// SHA-256 digest (32 raw bytes): v2 info hashes.
QByteArray sha256(QByteArrayView data);

// Incremental form for data that arrives in parts (blocks of a piece).
class Sha1Hasher
{
public:
    Sha1Hasher();
    ~Sha1Hasher();
    Sha1Hasher(const Sha1Hasher &) = delete;
    Sha1Hasher &operator=(const Sha1Hasher &) = delete;

    void add(QByteArrayView data);
    // The digest of everything added so far; the hasher starts over afterwards.
    QByteArray finish();

private:
    struct Context;
    std::unique_ptr<Context> m_ctx;
};

} // namespace varmel
