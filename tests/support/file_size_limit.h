#pragma once

// A full disk on demand, without root: while a FileSizeLimit lives, no file
// of this process may grow past `bytes` (RLIMIT_FSIZE). SIGXFSZ is ignored,
// so a write across the limit fails with EFBIG as a write on a full disk
// fails with ENOSPC, instead of killing the process. Pipes and sockets are
// not limited, so the test's own output goes on.

#include <csignal>

#include <sys/resource.h>

namespace varmel::test {

class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = SIG_DFL;
};

} // namespace varmel::test
