#include "playback/mpv_library/mpv_library.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <dlfcn.h>

#include <atomic>
#include <mutex>

// Every libmpv function the program calls. A function missing here is a
// link error, not a silent gap.
#define VARMEL_MPV_FUNCTIONS(X)                                                                                       \
    X(mpv_error_string)                                                                                               \
    X(mpv_free)                                                                                                       \
    X(mpv_create)                                                                                                     \
    X(mpv_create_client)                                                                                              \
    X(mpv_initialize)                                                                                                 \
    X(mpv_destroy)                                                                                                    \
    X(mpv_terminate_destroy)                                                                                          \
    X(mpv_set_option_string)                                                                                          \
    X(mpv_command_async)                                                                                              \
    X(mpv_set_property_string)                                                                                        \
    X(mpv_set_property_async)                                                                                         \
    X(mpv_get_property)                                                                                               \
    X(mpv_get_property_string)                                                                                        \
    X(mpv_get_property_async)                                                                                         \
    X(mpv_observe_property)                                                                                           \
    X(mpv_unobserve_property)                                                                                         \
    X(mpv_request_log_messages)                                                                                       \
    X(mpv_wait_event)                                                                                                 \
    X(mpv_wakeup)                                                                                                     \
    X(mpv_set_wakeup_callback)                                                                                        \
    X(mpv_render_context_create)                                                                                      \
    X(mpv_render_context_set_update_callback)                                                                         \
    X(mpv_render_context_update)                                                                                      \
    X(mpv_render_context_render)                                                                                      \
    X(mpv_render_context_free)

namespace varmel::MpvLibrary {

namespace {

struct Functions {
#define VARMEL_MPV_POINTER(name) decltype(&::name) name = nullptr;
    VARMEL_MPV_FUNCTIONS(VARMEL_MPV_POINTER)
#undef VARMEL_MPV_POINTER
};

// Written once inside the call_once, read only after it.
Functions s_functions;
QString s_error;
QByteArray s_fileName = kDefaultFileName;
std::once_flag s_once;
std::atomic_bool s_loaded = false;

void loadOnce()
{
    // Never closed: mpv's own threads run its code until the process ends.
    void *library = dlopen(s_fileName.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        s_error = QStringLiteral("libmpv could not be loaded: %1").arg(QString::fromLocal8Bit(dlerror()));
        return;
    }
    Functions functions;
    QStringList missing;
#define VARMEL_MPV_RESOLVE(name)                                                                                      \
    functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(library, #name));                              \
    if (!functions.name)                                                                                              \
        missing << QStringLiteral(#name);
    VARMEL_MPV_FUNCTIONS(VARMEL_MPV_RESOLVE)
#undef VARMEL_MPV_RESOLVE
    if (!missing.isEmpty()) {
        s_error = QStringLiteral("%1 lacks %2").arg(QString::fromLocal8Bit(s_fileName), missing.join(QStringLiteral(", ")));
        dlclose(library);
        return;
    }
    s_functions = functions;
    s_loaded = true;
}

const Functions *functions()
{
    return load() ? &s_functions : nullptr;
}

// The library's function, or what a library that cannot start anything
// would answer.
template <auto Member, typename Fallback, typename... Args>
auto call(Fallback fallback, Args... args)
{
    const Functions *f = functions();
    return f ? (f->*Member)(args...) : fallback;
}

template <auto Member, typename... Args>
void callVoid(Args... args)
{
    if (const Functions *f = functions())
        (f->*Member)(args...);
}

} // namespace

bool load()
{
    std::call_once(s_once, loadOnce);
    return s_loaded;
}

bool isLoaded()
{
    return s_loaded;
}

QString errorText()
{
    return s_loaded ? QString() : s_error;
}

void setFileName(const QString &fileName)
{
    s_fileName = QFile::encodeName(fileName);
}

} // namespace varmel::MpvLibrary

using varmel::MpvLibrary::Functions;
using varmel::MpvLibrary::call;
using varmel::MpvLibrary::callVoid;

extern "C" {

const char *mpv_error_string(int error)
{
    return call<&Functions::mpv_error_string>("libmpv is not loaded", error);
}

void mpv_free(void *data)
{
    callVoid<&Functions::mpv_free>(data);
}

mpv_handle *mpv_create(void)
{
    return call<&Functions::mpv_create>(static_cast<mpv_handle *>(nullptr));
}

mpv_handle *mpv_create_client(mpv_handle *ctx, const char *name)
{
    return call<&Functions::mpv_create_client>(static_cast<mpv_handle *>(nullptr), ctx, name);
}

int mpv_initialize(mpv_handle *ctx)
{
    return call<&Functions::mpv_initialize>(int(MPV_ERROR_UNINITIALIZED), ctx);
}

void mpv_destroy(mpv_handle *ctx)
{
    callVoid<&Functions::mpv_destroy>(ctx);
}

void mpv_terminate_destroy(mpv_handle *ctx)
{
    callVoid<&Functions::mpv_terminate_destroy>(ctx);
}

int mpv_set_option_string(mpv_handle *ctx, const char *name, const char *data)
{
    return call<&Functions::mpv_set_option_string>(int(MPV_ERROR_UNINITIALIZED), ctx, name, data);
}

int mpv_command_async(mpv_handle *ctx, uint64_t reply_userdata, const char **args)
{
    return call<&Functions::mpv_command_async>(int(MPV_ERROR_UNINITIALIZED), ctx, reply_userdata, args);
}

int mpv_set_property_string(mpv_handle *ctx, const char *name, const char *data)
{
    return call<&Functions::mpv_set_property_string>(int(MPV_ERROR_UNINITIALIZED), ctx, name, data);
}

int mpv_set_property_async(mpv_handle *ctx, uint64_t reply_userdata, const char *name, mpv_format format, void *data)
{
    return call<&Functions::mpv_set_property_async>(int(MPV_ERROR_UNINITIALIZED), ctx, reply_userdata, name, format,
                                                     data);
}

int mpv_get_property(mpv_handle *ctx, const char *name, mpv_format format, void *data)
{
    return call<&Functions::mpv_get_property>(int(MPV_ERROR_UNINITIALIZED), ctx, name, format, data);
}

char *mpv_get_property_string(mpv_handle *ctx, const char *name)
{
    return call<&Functions::mpv_get_property_string>(static_cast<char *>(nullptr), ctx, name);
}

int mpv_get_property_async(mpv_handle *ctx, uint64_t reply_userdata, const char *name, mpv_format format)
{
    return call<&Functions::mpv_get_property_async>(int(MPV_ERROR_UNINITIALIZED), ctx, reply_userdata, name, format);
}

int mpv_observe_property(mpv_handle *mpv, uint64_t reply_userdata, const char *name, mpv_format format)
{
    return call<&Functions::mpv_observe_property>(int(MPV_ERROR_UNINITIALIZED), mpv, reply_userdata, name, format);
}

int mpv_unobserve_property(mpv_handle *mpv, uint64_t registered_reply_userdata)
{
    return call<&Functions::mpv_unobserve_property>(int(MPV_ERROR_UNINITIALIZED), mpv, registered_reply_userdata);
}

int mpv_request_log_messages(mpv_handle *ctx, const char *min_level)
{
    return call<&Functions::mpv_request_log_messages>(int(MPV_ERROR_UNINITIALIZED), ctx, min_level);
}

mpv_event *mpv_wait_event(mpv_handle *ctx, double timeout)
{
    // No handle can exist without the library; an empty queue all the same.
    static mpv_event none{};
    return call<&Functions::mpv_wait_event>(&none, ctx, timeout);
}

void mpv_wakeup(mpv_handle *ctx)
{
    callVoid<&Functions::mpv_wakeup>(ctx);
}

void mpv_set_wakeup_callback(mpv_handle *ctx, void (*cb)(void *d), void *d)
{
    callVoid<&Functions::mpv_set_wakeup_callback>(ctx, cb, d);
}

int mpv_render_context_create(mpv_render_context **res, mpv_handle *mpv, mpv_render_param *params)
{
    return call<&Functions::mpv_render_context_create>(int(MPV_ERROR_UNINITIALIZED), res, mpv, params);
}

void mpv_render_context_set_update_callback(mpv_render_context *ctx, mpv_render_update_fn callback, void *callback_ctx)
{
    callVoid<&Functions::mpv_render_context_set_update_callback>(ctx, callback, callback_ctx);
}

uint64_t mpv_render_context_update(mpv_render_context *ctx)
{
    return call<&Functions::mpv_render_context_update>(uint64_t(0), ctx);
}

int mpv_render_context_render(mpv_render_context *ctx, mpv_render_param *params)
{
    return call<&Functions::mpv_render_context_render>(int(MPV_ERROR_UNINITIALIZED), ctx, params);
}

void mpv_render_context_free(mpv_render_context *ctx)
{
    callVoid<&Functions::mpv_render_context_free>(ctx);
}

} // extern "C"
