// The hub program: server [port [log-folder]].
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

}  // namespace

int main(int argc, char** argv) {
    // A line that cannot be written is lost, and ends nothing: not a log
    // file at its size limit (ulimit -f, a service manager's limit), nor a
    // console that is a pipe whose reader has gone. Their writes then fail.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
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
    server->bind_avail(port);
    server->start();
    HUB_INFO("Server Running...");
    server->server_forever();
    delete server;
    return 0;
}
