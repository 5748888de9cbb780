#include "playback/video_output.h"

#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QRunnable>

#include <mpv/client.h>
#include <mpv/render_gl.h>

namespace varmel {

Q_LOGGING_CATEGORY(lcVideoOutput, "varmel.player.video", QtInfoMsg)

namespace {

void *getProcAddress(void *, const char *name)
{
    QOpenGLContext *gl = QOpenGLContext::currentContext();
    return gl ? reinterpret_cast<void *>(gl->getProcAddress(name)) : nullptr;
}

// A render job that makes the context on the render thread of a scene graph
// that is already running.
class CreateContextJob : public QRunnable {
public:
    explicit CreateContextJob(VideoOutput *output) : m_output(output) {}
    void run() override { m_output->ensureContext(); }

private:
    VideoOutput *m_output;
};

} // namespace

VideoOutput::VideoOutput(mpv_handle *mpv, QObject *parent) : QObject(parent), m_mpv(mpv) {}

VideoOutput::~VideoOutput()
{
    QMutexLocker lock(&m_mutex);
    if (m_context) {
        // Freeing needs the window's OpenGL context, which is only current on
        // its render thread; the window must go before the player. Drop the
        // update callback so nothing reaches this object any more.
        mpv_render_context_set_update_callback(m_context, nullptr, nullptr);
    }
}

bool VideoOutput::hasContext()
{
    QMutexLocker lock(&m_mutex);
    return m_context != nullptr;
}

void VideoOutput::attach(QQuickWindow *window)
{
    if (!window || m_window == window)
        return;
    if (m_window) {
        qCWarning(lcVideoOutput) << "the player already draws into another window";
        return;
    }
    m_window = window;
    // Both run on the render thread with the window's OpenGL context current.
    connect(window, &QQuickWindow::sceneGraphInitialized, this, &VideoOutput::ensureContext, Qt::DirectConnection);
    connect(window, &QQuickWindow::sceneGraphInvalidated, this, &VideoOutput::freeContext, Qt::DirectConnection);
    connect(window, &QObject::destroyed, this, [this] {
        m_window = nullptr;
        setReady(false);
    });
    scheduleContext();
}

void VideoOutput::setHandle(mpv_handle *mpv)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_mpv)
            return;
        m_mpv = mpv;
    }
    scheduleContext();
}

void VideoOutput::scheduleContext()
{
    if (!m_window || !m_window->isSceneGraphInitialized())
        return;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_mpv)
            return;
    }
    m_window->scheduleRenderJob(new CreateContextJob(this), QQuickWindow::BeforeSynchronizingStage);
    // The job runs with the next frame; a window at rest draws none.
    m_window->update();
}

void VideoOutput::ensureContext()
{
    QMutexLocker lock(&m_mutex);
    if (!m_context)
        createContextLocked();
}

void VideoOutput::createContextLocked()
{
    // mpv has not started yet; setHandle asks again.
    if (!m_mpv)
        return;
    if (!QOpenGLContext::currentContext()) {
        qCWarning(lcVideoOutput) << "no OpenGL context current; no picture";
        return;
    }
    mpv_opengl_init_params glInit{&getProcAddress, nullptr};
    int advancedControl = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
        {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advancedControl},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    const int rc = mpv_render_context_create(&m_context, m_mpv, params);
    if (rc < 0) {
        qCWarning(lcVideoOutput) << "mpv render context failed:" << mpv_error_string(rc);
        m_context = nullptr;
        return;
    }
    m_appliedFit = -1;
    mpv_render_context_set_update_callback(m_context, &VideoOutput::onUpdate, this);
    QMetaObject::invokeMethod(this, [this] { setReady(true); }, Qt::QueuedConnection);
}

void VideoOutput::freeContext()
{
    QMutexLocker lock(&m_mutex);
    if (!m_context)
        return;
    mpv_render_context_set_update_callback(m_context, nullptr, nullptr);
    mpv_render_context_free(m_context);
    m_context = nullptr;
    QMetaObject::invokeMethod(this, [this] { setReady(false); }, Qt::QueuedConnection);
}

void VideoOutput::setReady(bool ready)
{
    if (m_ready == ready)
        return;
    m_ready = ready;
    emit readyChanged();
}

void VideoOutput::onUpdate(void *self)
{
    // mpv's thread: only hand the news to the GUI thread.
    auto *output = static_cast<VideoOutput *>(self);
    if (output->m_updateQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(
        output,
        [output] {
            output->m_updateQueued = false;
            emit output->frameReady();
        },
        Qt::QueuedConnection);
}

void VideoOutput::applyFit(Fit fit)
{
    // The fitting is mpv's, so the surface on screen sets it as it draws.
    // Asynchronous: the core may be waiting for this very thread.
    if (m_appliedFit == int(fit))
        return;
    m_appliedFit = int(fit);
    const char *keepAspect = fit == Fit::Stretch ? "no" : "yes";
    const char *panScan = fit == Fit::AspectFill ? "1.0" : "0.0";
    mpv_node keep{};
    keep.format = MPV_FORMAT_STRING;
    keep.u.string = const_cast<char *>(keepAspect);
    mpv_set_property_async(m_mpv, 0, "keepaspect", MPV_FORMAT_NODE, &keep);
    mpv_node pan{};
    pan.format = MPV_FORMAT_STRING;
    pan.u.string = const_cast<char *>(panScan);
    mpv_set_property_async(m_mpv, 0, "panscan", MPV_FORMAT_NODE, &pan);
}

void VideoOutput::render(unsigned fbo, QSize size, Fit fit)
{
    QMutexLocker lock(&m_mutex);
    if (!m_context)
        createContextLocked();
    if (!m_context)
        return;
    applyFit(fit);
    const bool newFrame = mpv_render_context_update(m_context) & MPV_RENDER_UPDATE_FRAME;
    mpv_opengl_fbo target{int(fbo), size.width(), size.height(), 0};
    int flipY = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &target},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(m_context, params);
    if (newFrame)
        ++m_framesDrawn;
    if (newFrame && !m_renderedQueued.exchange(true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_renderedQueued = false;
                emit frameRendered();
            },
            Qt::QueuedConnection);
    }
}

} // namespace varmel
