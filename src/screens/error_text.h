#pragma once

#include <QString>

#include <exception>

namespace varmel {

// The sentence a notice shows for a failed load or read: the description of
// a network, address or torrent error, else the exception's own text.
QString errorText(const std::exception_ptr &error);

} // namespace varmel
