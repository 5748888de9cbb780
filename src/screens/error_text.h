#pragma once

#include "storage/private_files.h"

#include <QString>

#include <exception>

namespace varmel {

// The sentence a notice shows for a failed load or read: the description of
// a network, address or torrent error, else the exception's own text.
QString errorText(const std::exception_ptr &error);

// The sentence for a file that could not be read whole, by why; empty for
// one that was read.
QString fileReadErrorText(WholeFileStatus status);

} // namespace varmel
