#include "playback/player_surface.h"

#include "playback/video_output.h"

#include <QOpenGLFramebufferObject>
#include <QQuickWindow>

namespace varmel {

namespace {

VideoOutput::Fit fitFor(VideoPlayerManager::VideoGravity gravity)
{
    switch (gravity) {
    case VideoPlayerManager::VideoGravity::ResizeAspect: return VideoOutput::Fit::Aspect;
    case VideoPlayerManager::VideoGravity::ResizeAspectFill: return VideoOutput::Fit::AspectFill;
    case VideoPlayerManager::VideoGravity::Resize: return VideoOutput::Fit::Stretch;
    }
    return VideoOutput::Fit::Aspect;
}

// Lives on the render thread. synchronize() is its one contact with the item
// (the GUI thread is blocked meanwhile); it only borrows the player's output.
class SurfaceRenderer : public QQuickFramebufferObject::Renderer {
public:
    QOpenGLFramebufferObject *createFramebufferObject(const QSize &size) override
    {
        if (m_output)
            m_output->ensureContext();
        return new QOpenGLFramebufferObject(size);
    }

    void synchronize(QQuickFramebufferObject *item) override
    {
        auto *surface = static_cast<PlayerSurface *>(item);
        VideoPlayerManager *player = surface->player();
        m_output = player ? player->videoOutput() : nullptr;
        m_fit = fitFor(surface->gravity());
        m_visible = surface->isVisible();
    }

    void render() override
    {
        QOpenGLFramebufferObject *fbo = framebufferObject();
        if (m_visible && m_output && fbo)
            m_output->render(fbo->handle(), fbo->size(), m_fit);
    }

private:
    VideoOutput *m_output = nullptr;
    VideoOutput::Fit m_fit = VideoOutput::Fit::Aspect;
    bool m_visible = false;
};

} // namespace

PlayerSurface::PlayerSurface(QQuickItem *parent) : QQuickFramebufferObject(parent)
{
}

void PlayerSurface::setPlayer(VideoPlayerManager *player)
{
    if (player == m_player)
        return;
    disconnect(m_frameConnection);
    m_player = player;
    // A hidden surface (the docked mini player's while the player screen
    // shows) still gets its frame drawn by the scene graph when asked; it is
    // not asked. Drawing each frame into two targets of different sizes would
    // have mpv rebuild its passes every frame and hold up the first picture.
    if (player)
        m_frameConnection = connect(player, &VideoPlayerManager::frameReady, this, [this] {
            if (isVisible())
                update();
        });
    attachToWindow();
    update();
    emit playerChanged();
}

void PlayerSurface::setGravity(VideoPlayerManager::VideoGravity gravity)
{
    if (gravity == m_gravity)
        return;
    m_gravity = gravity;
    update();
    emit gravityChanged();
}

QQuickFramebufferObject::Renderer *PlayerSurface::createRenderer() const
{
    return new SurfaceRenderer;
}

void PlayerSurface::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickFramebufferObject::itemChange(change, value);
    if (change == ItemSceneChange)
        attachToWindow();
    if (change == ItemVisibleHasChanged && value.boolValue)
        update();  // the visible surface sets mpv's fitting as it draws
}

void PlayerSurface::attachToWindow()
{
    if (m_player && window())
        m_player->videoOutput()->attach(window());
}

} // namespace varmel
