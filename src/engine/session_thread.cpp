#include "engine/session_thread.h"

namespace varmel {

SessionThread::SessionThread(const QString &name)
{
    m_thread = new QThread;
    m_thread->setObjectName(name);
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    m_thread->start();
}

SessionThread::~SessionThread()
{
    Q_ASSERT_X(!isCurrent(), "SessionThread", "destroyed from its own thread");
    if (isCurrent()) {
        // A thread cannot join itself: tear down in place and let the thread
        // object go once its loop has ended.
        delete m_context;
        QThread *thread = m_thread;
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->quit();
        return;
    }
    if (isJoined()) {
        // The objects belong to no thread any more: they go here.
        std::lock_guard inPlace(m_inPlace);
        delete m_context;
        delete m_thread;
        return;
    }
    // The context goes first, on its own thread, so that objects parented to
    // it (sockets, timers) are destroyed where they live.
    QObject *context = m_context;
    QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void SessionThread::join()
{
    Q_ASSERT_X(!isCurrent(), "SessionThread::join", "a thread cannot join itself");
    if (isCurrent())
        return;
    std::unique_lock gate(m_gate);
    if (m_joined)
        return;
    // Released from the thread while it still runs its loop: objects that
    // belong to no thread may be used from any, one caller at a time.
    QObject *context = m_context;
    QMetaObject::invokeMethod(context, [context] { context->moveToThread(nullptr); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    m_joined = true;
}

} // namespace varmel
