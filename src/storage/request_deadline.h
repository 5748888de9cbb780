#pragma once

#include "storage/net.h"

#include <QNetworkReply>
#include <QTimer>

#include <chrono>
#include <memory>

namespace varmel {

// The limit without progress restarts with every byte, so a server that
// trickles a byte now and then would hold a request for ever: this ends it
// at a fixed time. Give watch() to httpGet as its `started`, and pass what
// it throws through timedOutIfPast().
class RequestDeadline {
public:
    explicit RequestDeadline(std::chrono::milliseconds limit) : m_limit(limit) {}

    void watch(QNetworkReply *reply) const
    {
        QTimer::singleShot(m_limit, reply, [reply, passed = m_passed] {
            if (reply->isFinished() || reply->error() != QNetworkReply::NoError)
                return;
            *passed = true;
            reply->abort();
        });
    }

    // A request aborted at the deadline timed out; any other error stands.
    UrlError timedOutIfPast(const UrlError &error) const
    {
        if (*m_passed && error.code() == UrlError::Code::cancelled)
            return UrlError(UrlError::Code::timedOut);
        return error;
    }

private:
    std::chrono::milliseconds m_limit;
    std::shared_ptr<bool> m_passed = std::make_shared<bool>(false);
};

} // namespace varmel
