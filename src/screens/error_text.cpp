#include "screens/error_text.h"

#include "engine/bencode.h"
#include "storage/net.h"

namespace varmel {

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const NetError &e) {
        return e.description();
    } catch (const UrlError &e) {
        return e.description();
    } catch (const TorrentParseError &) {
        return TorrentParseError::description();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return UrlError(UrlError::Code::other).description();
    }
}

QString fileReadErrorText(WholeFileStatus status)
{
    switch (status) {
    case WholeFileStatus::read: return {};
    case WholeFileStatus::missing: return UrlError(UrlError::Code::fileDoesNotExist).description();
    case WholeFileStatus::tooLarge: return UrlError(UrlError::Code::dataLengthExceedsMaximum).description();
    case WholeFileStatus::notRegular:
        return QStringLiteral("The file couldn't be opened because it isn't a regular file.");
    case WholeFileStatus::denied:
        return QStringLiteral("The file couldn't be opened because you don't have permission to view it.");
    case WholeFileStatus::unreadable: return QStringLiteral("The file couldn't be opened.");
    }
    return QStringLiteral("The file couldn't be opened.");
}

} // namespace varmel
