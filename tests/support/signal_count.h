#pragma once

#include <QObject>

namespace varmel::test {

// Counts the emissions of one signal from the moment it is made.
class SignalCount {
public:
    template <typename Sender, typename Signal>
    SignalCount(const Sender *sender, Signal signal)
        : m_connection(QObject::connect(sender, signal, [this] { ++m_count; }))
    {
    }
    ~SignalCount() { QObject::disconnect(m_connection); }
    SignalCount(const SignalCount &) = delete;
    SignalCount &operator=(const SignalCount &) = delete;

    int count() const { return m_count; }

private:
    int m_count = 0;
    QMetaObject::Connection m_connection;
};

} // namespace varmel::test
