#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace varmel {

// The one data file of a session, "payload.dat": the torrent's files laid back
// to back, sized to the payload at once and left sparse; only verified pieces
// are written into it. Used on the session thread only.
class PayloadFile
{
public:
    static constexpr const char *kFileName = "payload.dat";

    // Creates the folder (with parents) and the file when missing, opens it
    // for reading and writing and sets its length. Failures leave it closed.
    bool open(const QString &folder, qint64 total);
    void close();
    bool isOpen() const { return m_file.isOpen(); }

    // True only when every byte went to the file.
    bool writeAt(qint64 offset, const QByteArray &bytes);
    // Up to length bytes from offset (fewer at the end of the file); absent
    // when the file is closed or positioning or reading fails.
    std::optional<QByteArray> readAt(qint64 offset, qint64 length);

private:
    QFile m_file;
};

} // namespace varmel
