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
    // The context goes first, on its own thread, so that objects parented to
    // it (sockets, timers) are destroyed where they live.
    QObject *context = m_context;
    QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

} // namespace varmel
