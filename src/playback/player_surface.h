#pragma once

#include "playback/video_player_manager.h"

#include <QPointer>
#include <QQuickFramebufferObject>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// Shows the picture of a VideoPlayerManager, without controls of its own,
// fitted by `gravity`. It draws through the player's one render context, so
// the mini player and the player screen can each place a surface (one visible
// at a time) or move one surface between them by reparenting.
// The window must use the OpenGL scene graph
// (QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL) before it
// exists) and must be destroyed before the player.
class PlayerSurface : public QQuickFramebufferObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(varmel::VideoPlayerManager *player READ player WRITE setPlayer NOTIFY playerChanged)
    Q_PROPERTY(varmel::VideoPlayerManager::VideoGravity gravity READ gravity WRITE setGravity NOTIFY gravityChanged)

public:
    explicit PlayerSurface(QQuickItem *parent = nullptr);

    VideoPlayerManager *player() const { return m_player; }
    void setPlayer(VideoPlayerManager *player);
    VideoPlayerManager::VideoGravity gravity() const { return m_gravity; }
    void setGravity(VideoPlayerManager::VideoGravity gravity);

    Renderer *createRenderer() const override;

signals:
    void playerChanged();
    void gravityChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void attachToWindow();

    QPointer<VideoPlayerManager> m_player;
    VideoPlayerManager::VideoGravity m_gravity = VideoPlayerManager::VideoGravity::ResizeAspect;
    QMetaObject::Connection m_frameConnection;
};

} // namespace varmel
