#include "platform/ChildProcess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <gio/gio.h>
#include <glib-unix.h>
#include <pthread.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vellora {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct SourceDestroy {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;
template <class T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

int errnoOf(const GError* error) {
    if (error->domain != G_SPAWN_ERROR)
        return EIO;
    switch (error->code) {
    case G_SPAWN_ERROR_NOENT:
    case G_SPAWN_ERROR_CHDIR:
        return ENOENT;
    case G_SPAWN_ERROR_ACCES:
        return EACCES;
    case G_SPAWN_ERROR_PERM:
        return EPERM;
    case G_SPAWN_ERROR_NOEXEC:
        return ENOEXEC;
    case G_SPAWN_ERROR_NAMETOOLONG:
        return ENAMETOOLONG;
    case G_SPAWN_ERROR_NOMEM:
        return ENOMEM;
    case G_SPAWN_ERROR_ISDIR:
        return EISDIR;
    case G_SPAWN_ERROR_TOO_BIG:
        return E2BIG;
    case G_SPAWN_ERROR_MFILE:
    case G_SPAWN_ERROR_NFILE:
        return EMFILE;
    default:
        return EIO;
    }
}

std::string stringOf(GBytes* bytes) {
    if (!bytes)
        return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data ? data : "", size);
}

// Set when the last reference to an operation's task goes, on whatever thread that happens.
struct TaskGone {
    std::atomic<bool> gone = false;
    GMainContext* context = nullptr;
};

// Runs one asynchronous GIO operation on a private main context until it completes, or until the
// time runs out, in which case it is cancelled and run to its (cancelled) end. `finish` gets the
// operation's result; the return value tells whether the time ran out. A cancelled operation can
// report before all of its steps have ended, and those steps hold the context: the context is
// left only once the operation's task is gone, or it would leak with its descriptors.
template <class Begin, class Finish>
bool await(Begin begin, Finish finish, std::chrono::milliseconds timeout) {
    std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    ObjectPtr<GCancellable> cancellable(g_cancellable_new());

    GAsyncResult* result = nullptr;
    bool timedOut = false;
    begin(
        cancellable.get(),
        +[](GObject*, GAsyncResult* res, gpointer data) {
            *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(res));
        },
        &result);

    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    std::unique_ptr<GSource, SourceDestroy> timer(
        g_timeout_source_new(static_cast<guint>(std::min<long long>(ms, G_MAXUINT))));
    g_source_set_callback(
        timer.get(),
        +[](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &timedOut, nullptr);
    g_source_attach(timer.get(), context.get());

    while (!result && !timedOut)
        g_main_context_iteration(context.get(), TRUE);
    if (!result) {
        g_cancellable_cancel(cancellable.get());
        while (!result)
            g_main_context_iteration(context.get(), TRUE);
    }
    timer.reset();
    finish(result);

    TaskGone task;
    task.context = context.get();
    g_object_weak_ref(
        G_OBJECT(result),
        +[](gpointer data, GObject*) {
            auto* task = static_cast<TaskGone*>(data);
            task->gone = true;
            g_main_context_wakeup(task->context);
        },
        &task);
    g_object_unref(result);
    while (!task.gone)
        g_main_context_iteration(context.get(), TRUE);
    g_main_context_pop_thread_default(context.get());
    return timedOut;
}

// Feeds `data` to a program's standard input and closes it. A program that exits without reading
// everything is no error. SIGPIPE is blocked on this thread alone, so such a write fails with EPIPE
// instead of ending the whole process.
void feed(int fd, std::string data) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

void ChildProcess::Unref::operator()(GSubprocess* process) const {
    g_object_unref(process);
}

ChildProcess::ChildProcess(GSubprocess* process, std::thread feeder)
    : process_(process), feeder_(std::move(feeder)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::move(other.process_)), feeder_(std::move(other.feeder_)),
      waited_(other.waited_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        reap();
        process_ = std::move(other.process_);
        feeder_ = std::move(other.feeder_);
        waited_ = other.waited_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    reap();
}

void ChildProcess::reap() noexcept {
    if (process_ && !waited_) {
        g_subprocess_force_exit(process_.get());
        g_subprocess_wait(process_.get(), nullptr, nullptr);
        waited_ = true;
    }
    joinFeeder();
}

void ChildProcess::joinFeeder() noexcept {
    if (feeder_.joinable())
        feeder_.join();
}

ChildProcess ChildProcess::start(const Options& options) {
    int flags = G_SUBPROCESS_FLAGS_NONE;
    flags |=
        options.captureStdout ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_STDOUT_SILENCE;
    flags |=
        options.captureStderr ? G_SUBPROCESS_FLAGS_STDERR_PIPE : G_SUBPROCESS_FLAGS_STDERR_SILENCE;

    ObjectPtr<GSubprocessLauncher> launcher(
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(flags)));
    // Standard input is a pipe of our own, so that its feeding can outlive a program that stops
    // reading it.
    int input[2] = {-1, -1};
    if (options.stdinData) {
        GError* raw = nullptr;
        if (!g_unix_open_pipe(input, FD_CLOEXEC, &raw)) {
            ErrorPtr error(raw);
            throw std::system_error(std::error_code(EMFILE, std::generic_category()),
                                    "Could not make a pipe: " + std::string(error->message));
        }
        g_subprocess_launcher_take_stdin_fd(launcher.get(), input[0]);
    } else {
        g_subprocess_launcher_set_stdin_file_path(launcher.get(), "/dev/null");
    }
    if (options.workingDirectory)
        g_subprocess_launcher_set_cwd(launcher.get(), options.workingDirectory->c_str());

    // Read in the child between fork and exec; it outlives the spawn below.
    rlim_t limit = 0;
    if (options.addressSpaceLimit) {
        limit = static_cast<rlim_t>(*options.addressSpaceLimit);
        g_subprocess_launcher_set_child_setup(
            launcher.get(),
            +[](gpointer data) {
                const rlimit bound{*static_cast<rlim_t*>(data), *static_cast<rlim_t*>(data)};
                setrlimit(RLIMIT_AS, &bound);
            },
            &limit, nullptr);
    }

    const std::string program = options.program.string();
    std::vector<const char*> argv;
    argv.reserve(options.args.size() + 2);
    argv.push_back(program.c_str());
    for (const std::string& arg : options.args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    GError* raw = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw);
    if (!process) {
        if (input[1] >= 0)
            ::close(input[1]);
        ErrorPtr error(raw);
        throw std::system_error(std::error_code(errnoOf(error.get()), std::generic_category()),
                                "Could not start " + program + ": " + error->message);
    }
    launcher.reset(); // closes the child's end of the input pipe here
    ChildProcess child(process, std::thread());
    if (options.stdinData) {
        try {
            child.feeder_ = std::thread(feed, input[1], *options.stdinData);
        } catch (...) {
            ::close(input[1]);
            throw; // the child is killed and reaped on the way out
        }
    }
    return child;
}

ChildProcess::Result ChildProcess::run(const Options& options,
                                       std::optional<std::chrono::milliseconds> timeout) {
    ChildProcess child = start(options);
    Result result;
    if (auto output = child.communicate(timeout)) {
        result.output = std::move(*output);
        result.exitStatus = child.exitStatus();
        return result;
    }
    child.terminate();
    child.wait();
    result.timedOut = true;
    return result;
}

std::optional<ChildProcess::Output>
ChildProcess::communicate(std::optional<std::chrono::milliseconds> timeout) {
    if (!process_)
        return std::nullopt;
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    GError* raw = nullptr;
    bool finished = false;
    if (!timeout) {
        finished = g_subprocess_communicate(process_.get(), nullptr, nullptr, &out, &err, &raw);
    } else {
        GSubprocess* process = process_.get();
        const bool timedOut = await(
            [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
                g_subprocess_communicate_async(process, nullptr, cancellable, callback, data);
            },
            [&](GAsyncResult* result) {
                finished = g_subprocess_communicate_finish(process, result, &out, &err, &raw);
            },
            *timeout);
        if (timedOut && !finished) {
            g_clear_error(&raw);
            return std::nullopt;
        }
    }
    BytesPtr outBytes(out);
    BytesPtr errBytes(err);
    if (!finished) {
        // A pipe failed: the program cannot be talked to any more, so it is ended.
        ErrorPtr error(raw);
        terminate();
        wait();
        throw std::system_error(std::error_code(EIO, std::generic_category()),
                                "Could not talk to a program: " +
                                    std::string(error ? error->message : "unknown error"));
    }
    waited_ = true;
    joinFeeder();
    return Output{stringOf(outBytes.get()), stringOf(errBytes.get())};
}

std::optional<int> ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (!process_)
        return std::nullopt;
    if (!waited_) {
        if (!timeout) {
            g_subprocess_wait(process_.get(), nullptr, nullptr);
        } else {
            GSubprocess* process = process_.get();
            bool finished = false;
            const bool timedOut = await(
                [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
                    g_subprocess_wait_async(process, cancellable, callback, data);
                },
                [&](GAsyncResult* result) {
                    GError* raw = nullptr;
                    finished = g_subprocess_wait_finish(process, result, &raw);
                    g_clear_error(&raw);
                },
                *timeout);
            if (!finished && timedOut)
                return std::nullopt;
        }
        waited_ = true;
        joinFeeder();
    }
    return exitStatus();
}

void ChildProcess::terminate() {
    if (process_ && !waited_)
        g_subprocess_force_exit(process_.get());
}

void ChildProcess::requestTermination() {
    if (process_ && !waited_)
        g_subprocess_send_signal(process_.get(), SIGTERM);
}

std::optional<int> ChildProcess::exitStatus() const {
    if (!process_ || !waited_)
        return std::nullopt;
    if (g_subprocess_get_if_exited(process_.get()))
        return g_subprocess_get_exit_status(process_.get());
    if (g_subprocess_get_if_signaled(process_.get()))
        return 128 + g_subprocess_get_term_sig(process_.get());
    return std::nullopt;
}

bool ChildProcess::signaled() const {
    return process_ && waited_ && g_subprocess_get_if_signaled(process_.get());
}

bool ChildProcess::running() const {
    return process_ && !waited_;
}

} // namespace vellora
