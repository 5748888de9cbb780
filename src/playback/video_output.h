#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSize>

#include <atomic>

struct mpv_handle;
struct mpv_render_context;

namespace varmel {

// The one mpv render context of a player. It belongs to the player, not to a
// surface: the player screen is rebuilt on every show and the mini player
// comes and goes, while the context lives as long as the window's scene
// graph. It is made on the render thread when the window's scene graph starts
// (or at once when it already runs), so it exists before the first file is
// loaded, and it is freed when that scene graph goes away, with the window's
// OpenGL context current, always before the mpv handle is destroyed.
// Every PlayerSurface draws through it; one is visible at a time.
class VideoOutput : public QObject {
    Q_OBJECT

public:
    // The fitting of the picture, applied to mpv by the drawing surface.
    enum class Fit { Aspect, AspectFill, Stretch };

    // `mpv` may be null until the player has started (setHandle).
    explicit VideoOutput(mpv_handle *mpv, QObject *parent = nullptr);
    ~VideoOutput() override;

    // The player's mpv, once it runs: the context is made with it on the
    // render thread as soon as the window's scene graph runs. Set once.
    void setHandle(mpv_handle *mpv);

    // Binds the output to the window whose scene graph will hold the context.
    // A later call with another window is ignored while the first one lives.
    void attach(QQuickWindow *window);
    QQuickWindow *window() const { return m_window; }
    bool isAttached() const { return m_window != nullptr; }
    // The context exists (GUI thread view).
    bool isReady() const { return m_ready; }
    // The context exists right now (any thread).
    bool hasContext();

    // Render thread, the window's OpenGL context current.
    void ensureContext();
    void render(unsigned fbo, QSize size, Fit fit);
    // New video frames drawn into a surface so far (any thread); benchmarks count them.
    quint64 framesDrawn() const { return m_framesDrawn; }

signals:
    void readyChanged();
    // mpv has a new frame; queued onto the GUI thread, at most one pending.
    void frameReady();
    // A new video frame was drawn into a surface (GUI thread); benchmarks time it.
    void frameRendered();

private:
    static void onUpdate(void *self);
    void createContextLocked();
    void freeContext();
    void setReady(bool ready);
    void applyFit(Fit fit);
    void scheduleContext();

    mpv_handle *m_mpv;  // guarded by m_mutex
    QPointer<QQuickWindow> m_window;
    QMutex m_mutex;  // guards m_context between the GUI and render threads
    mpv_render_context *m_context = nullptr;
    bool m_ready = false;
    std::atomic_bool m_updateQueued = false;
    std::atomic_bool m_renderedQueued = false;
    std::atomic<quint64> m_framesDrawn = 0;
    int m_appliedFit = -1;  // render thread
};

} // namespace varmel
