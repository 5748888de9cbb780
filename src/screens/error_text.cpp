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

} // namespace varmel
