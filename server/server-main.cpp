// The hub program: server [port [log-folder]].
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "HubrixServer.h"
#include "hub_log.h"

bool is_path_exists(const char* path) { return path && access(path, F_OK) == 0; }

bool os_make_dirs(const char* path) {
    if (!path) return false;
    if (!is_path_exists(path) && *path) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
    }
    return is_path_exists(path);
}

namespace {

// The int whose decimal digits begin the text, as atoi reads it but without
// its overflow; the bind takes the low 16 bits.
int port_from_text(const char* text) {
    const long long v = strtoll(text, nullptr, 10);
    return static_cast<int>(static_cast<unsigned long long>(v) & 0xffffffffull);
}

// SIGTERM (a service manager) and SIGINT (Ctrl-C) stop the hub as its stop
// command does: the service loop ends and the program goes its normal way to
// its last lines. Only the main thread takes them, and only while the server
// exists.
HubrixServer* g_server = nullptr;
volatile sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop_signal(int sig) {
    if (!g_stop_signal) g_stop_signal = sig;
    if (g_server) g_server->shutdown();
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    // A line that cannot be written is lost, and ends nothing: not a log
    // file at its size limit (ulimit -f, a service manager's limit), nor a
    // console that is a pipe whose reader has gone. Their writes then fail.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    // Held until the handler can stop the server; the service thread, made
    // meanwhile, keeps them blocked.
    const sigset_t stops = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::string log_dir = ".";
    {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) log_dir = cwd;
    }
    int port = 10086;
    if (argc == 2) {
        port = port_from_text(argv[1]);
    } else if (argc == 3) {
        port = port_from_text(argv[1]);
        log_dir = argv[2];
        os_make_dirs(log_dir.c_str());
    }

    smplog::AppendConsoleLog(smplog::SMPLOG_INFO);
    const std::string log_path = log_dir + "/" + smplog::get_datetime_log_name();
    smplog::AppendFileLog(log_path.c_str(), smplog::SMPLOG_INFO);

    auto* server = new HubrixServer();
    // A hub that cannot listen on its port serves nobody: it ends, after the
    // line that says why, with a failing status.
    if (!server->bind_avail(port)) {
        delete server;
        return 1;
    }
    server->start();
    HUB_INFO("Server Running...");

    g_server = server;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // A second signal of the same kind ends the process at once.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);

    server->server_forever();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    g_server = nullptr;
    delete server;

    // Stopped by a signal: end by it, now that every line is out, so that a
    // shell or service manager sees how the hub ended (status 128 + its
    // number in a shell).
    if (const int sig = g_stop_signal) {
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
        raise(sig);
        return 128 + sig;
    }
    return 0;
}
