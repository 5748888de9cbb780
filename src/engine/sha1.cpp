/*
 * Computes SHA-1 and SHA-256 digests through OpenSSL's EVP interface, either in one shot or block
 * by block. The one-shot functions abort the process if OpenSSL fails or returns a digest of an
 * unexpected length. Sha1Hasher keeps its EVP context behind a private struct and sets it up for
 * SHA-1 when constructed. add feeds it bytes, and finish reads out the digest and resets the
 * context.
 */
#include "engine/sha1.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace varmel {

struct Sha1Hasher::Context
{
    EVP_MD_CTX *ctx = nullptr;
};

namespace {

EVP_MD_CTX *newContext()
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Without a digest context the engine cannot verify anything; this only
    // happens when the process is out of memory.
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1)
        std::abort();
    return ctx;
}

} // namespace

QByteArray sha1(QByteArrayView data)
{
    QByteArray out(kSha1Size, Qt::Uninitialized);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), static_cast<size_t>(data.size()),
                   reinterpret_cast<unsigned char *>(out.data()), &len, EVP_sha1(), nullptr) != 1
        || len != kSha1Size)
        std::abort();
    return out;
}

QByteArray sha256(QByteArrayView data)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), static_cast<size_t>(data.size()),
                   reinterpret_cast<unsigned char *>(out.data()), &len, EVP_sha256(), nullptr) != 1
        || len != 32)
        std::abort();
    return out;
}

Sha1Hasher::Sha1Hasher()
    : m_ctx(std::make_unique<Context>())
{
    m_ctx->ctx = newContext();
}

Sha1Hasher::~Sha1Hasher()
{
    // The context is freed only here; copying is deleted, so no two hashers share one.
    EVP_MD_CTX_free(m_ctx->ctx);
}

void Sha1Hasher::add(QByteArrayView data)
{
    if (!data.isEmpty())
        EVP_DigestUpdate(m_ctx->ctx, data.data(), static_cast<size_t>(data.size()));
}

QByteArray Sha1Hasher::finish()
{
    QByteArray out(kSha1Size, Qt::Uninitialized);
    unsigned int len = 0;
    EVP_DigestFinal_ex(m_ctx->ctx, reinterpret_cast<unsigned char *>(out.data()), &len);
    // Re-initialising is what lets the same hasher start the next piece after finish; a finalised
    // context would not take further add calls.
    EVP_DigestInit_ex(m_ctx->ctx, EVP_sha1(), nullptr);
    return out;
}

} // namespace varmel
