/*
 * Test helpers for a hub server. The HubProcess class forks the server binary with chosen limits
 * and output wiring, then watches its newest log file, stdout, stderr and exit status. The Client
 * class speaks the hub's length-prefixed frames over loopback TCP. On Linux, the free functions
 * and HubProcess also read /proc to count descriptors, memory, listening ports and unread socket
 * bytes. A typical test calls start or start_on_free_port, then join_hub for each client,
 * exchanges frames, and ends with finish_clean.
 */
#include "hub_test_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace hubtest {

namespace {

// Appends v as four bytes, least significant first; 13 becomes 0D 00 00 00.
void put_le32(std::string& out, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}

// The top byte is widened to unsigned before the 24-bit shift, so a byte of 0x80 or more keeps the
// shift defined.
int32_t get_le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<int32_t>(u[0] | u[1] << 8 | u[2] << 16 | static_cast<uint32_t>(u[3]) << 24);
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

using Clock = std::chrono::steady_clock;

// A send to a peer that has gone must fail, not raise SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Only Linux shows a process's descriptors, memory and sockets under /proc.
#if defined(__linux__)
constexpr bool kHaveProc = true;
#else
constexpr bool kHaveProc = false;
#endif

#if defined(__APPLE__)
const timespec& mtime_of(const struct stat& st) { return st.st_mtimespec; }
#else
const timespec& mtime_of(const struct stat& st) { return st.st_mtim; }
#endif

// One row of /proc/net/tcp: ports, state, the two queues and the inode.
struct TcpRow {
    int local_port = 0;
    int remote_port = 0;
    std::string state;
    long tx_queue = 0;
    long rx_queue = 0;
    // Kept as text so it can be compared directly with the number inside a "socket:[...]"
    // descriptor link.
    std::string inode;
};

// The rows of /proc/net/tcp, rows it cannot read left out; none without it.
std::vector<TcpRow> tcp_rows() {
    std::vector<TcpRow> rows;
    if (!kHaveProc) return rows;
    std::istringstream tcp(read_file("/proc/net/tcp"));
    std::string line;
    std::getline(tcp, line);  // the heading
    while (std::getline(tcp, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, queues, tr, retr, uid, timeout;
        TcpRow row;
        f >> sl >> local >> remote >> row.state >> queues >> tr >> retr >> uid >> timeout >>
            row.inode;
        // Addresses "0100007F:1F90" and queues "tx:rx", in hex.
        if (local.size() < 13 || remote.size() < 13 || queues.size() < 17) continue;
        // Each port follows the colon at index 9, so "1F90" gives 8080.
        row.local_port = static_cast<int>(std::stoul(local.substr(9), nullptr, 16));
        row.remote_port = static_cast<int>(std::stoul(remote.substr(9), nullptr, 16));
        row.tx_queue = static_cast<long>(std::stoul(queues.substr(0, 8), nullptr, 16));
        row.rx_queue = static_cast<long>(std::stoul(queues.substr(9), nullptr, 16));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Clamped at zero because poll treats a negative timeout as waiting forever.
int ms_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// A frame is total length (including the 8 header bytes), id length, id, then payload; id "ab"
// with payload "xyz" gives header 13, 2.
std::string frame(const std::string& id, const std::string& payload) {
    std::string out;
    put_le32(out, static_cast<int32_t>(8 + id.size() + payload.size()));
    put_le32(out, static_cast<int32_t>(id.size()));
    out += id;
    out += payload;
    return out;
}

// Writes the two header fields exactly as given, so a test can send lengths that do not match the
// bytes that follow.
std::string frame_raw(int32_t total_len, int32_t id_len, const std::string& rest) {
    std::string out;
    put_le32(out, total_len);
    put_le32(out, id_len);
    return out + rest;
}

// The kernel picks the port when binding to port 0; the socket is closed before returning, so
// another process may take the port first. Returns 0 if the bind fails.
int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

bool port_is_free(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // With SO_REUSEADDR set, a port whose old connections are still in TIME_WAIT counts as free;
    // only a live bind or listener makes this false.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(port);
    const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

Client::~Client() { close_now(); }

// The source's descriptor is set to -1 so its destructor does not close the socket now owned here.
Client::Client(Client&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)) { o.fd_ = -1; }

namespace {

// What every test client sets once connected: frames go out at once, and a
// write to a closed peer fails instead of raising SIGPIPE where that is an
// option.
void set_connected_options(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#ifdef SO_NOSIGPIPE
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

}  // namespace

bool Client::connect_to(int port) {
    close_now();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    // Set before connect, while the socket is still unconnected, so the size applies from the
    // handshake on.
    if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a = loopback(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close_now();
        return false;
    }
    set_connected_options(fd_);
    return true;
}

// Starts a non-blocking connect and returns before it completes; connect_end must follow on the
// same client.
bool Client::connect_begin(int port) {
    close_now();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    sockaddr_in a = loopback(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close_now();
        return false;
    }
    return true;
}

// Waits for the socket to become writable, then reads SO_ERROR to learn whether the connect
// succeeded. On failure the descriptor is left open.
bool Client::connect_end(int timeout_ms) {
    pollfd p{fd_, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (fd_ < 0 || poll(&p, 1, timeout_ms) != 1 ||
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        return false;
    }
    // Back to blocking mode, so that send_all and the other methods behave as they do after
    // connect_to.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    set_connected_options(fd_);
    return true;
}

// Loops because send may accept only part of the buffer. Returns false on a closed peer or an
// error; an empty string returns true at once.
bool Client::send_all(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = send(fd_, bytes.data() + off, bytes.size() - off, kSendFlags);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

// The hub-directed announcement goes out with an empty id and a JSON type of 1; id is pasted into
// the JSON without escaping.
bool Client::announce(const std::string& id) {
    return send_frame("", "{\"type\": 1, \"id\": \"" + id + "\"}");
}

// Reads until buf_ holds at least n bytes. A single deadline covers every read. Bytes already
// received stay in buf_ when it fails on timeout, EOF or error.
bool Client::fill(size_t n, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char tmp[65536];
    while (buf_.size() < n) {
        pollfd p{fd_, POLLIN, 0};
        const int r = poll(&p, 1, ms_left(deadline));
        if (r <= 0) return false;
        const ssize_t got = recv(fd_, tmp, sizeof tmp, 0);
        if (got <= 0) return false;
        buf_.append(tmp, static_cast<size_t>(got));
    }
    return true;
}

// Frame bytes beyond this frame stay in buf_ for the next call. A header that fails the check
// returns false without consuming anything.
bool Client::recv_frame(Frame& out, int timeout_ms) {
    if (fd_ < 0 || !fill(8, timeout_ms)) return false;
    const int32_t total = get_le32(buf_.data());
    const int32_t id_len = get_le32(buf_.data() + 4);
    // Rejects totals below the header size and id lengths that would run past the frame; for total
    // 13 and id_len 2, the id is bytes 8–9 and the payload bytes 10–12.
    if (total < 8 || id_len < 0 || id_len > total - 8) return false;
    if (!fill(static_cast<size_t>(total), timeout_ms)) return false;
    out.id = buf_.substr(8, static_cast<size_t>(id_len));
    out.payload =
        buf_.substr(8 + static_cast<size_t>(id_len), static_cast<size_t>(total - 8 - id_len));
    buf_.erase(0, static_cast<size_t>(total));
    return true;
}

// Drains and discards incoming data. Returns true when recv reports EOF or an error, and false if
// the deadline passes first.
bool Client::wait_closed(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char tmp[65536];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int r = poll(&p, 1, ms_left(deadline));
        if (r <= 0) return false;
        const ssize_t got = recv(fd_, tmp, sizeof tmp, 0);
        if (got <= 0) return true;
    }
}

// SO_LINGER with a zero timeout makes close send a reset instead of a normal FIN, dropping any
// unsent data.
void Client::reset() {
    if (fd_ < 0) return;
    linger lg{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close_now();
}

void Client::close_now() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // Cleared so bytes left over from one connection are never parsed as frames of the next.
    buf_.clear();
}

// Killed and reaped, so no child outlives the test or is left as a zombie.
HubProcess::~HubProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_pipe_ >= 0) close(out_pipe_);
}

// Returns true once the newest log in log_dir_ contains "Server Running...". Returns false if the
// child exits first or 15 seconds pass; in that case the child stays running until the destructor
// kills it.
bool HubProcess::start(const std::vector<std::string>& args, const std::string& cwd) {
    cwd_ = cwd;
    log_dir_ = args.size() == 2 ? args[1] : cwd;
    // With one or two arguments, the first is the port, cut to 16 bits, so "70000" gives 4464. A
    // non-number gives 0.
    if (args.size() == 1 || args.size() == 2) port_ = atoi(args[0].c_str()) & 0xffff;
    // With no arguments or more than two, the port recorded for stop and the other helpers is
    // 10086.
    if (args.empty() || args.size() > 2) port_ = 10086;
    std::vector<std::string> argv_s = {HUB_SERVER_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_s, which stays alive in both processes until execv.
    for (auto& a : argv_s) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string out_path = cwd + "/stdout.txt";
    const std::string err_path = cwd + "/stderr.txt";
    int console[2] = {-1, -1};
    if (stdout_pipe) {
        // Both ends closed on exec, so that no other child holds them.
        if (pipe(console) != 0) return false;
        for (int end : console) fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    pid_ = fork();
    if (pid_ < 0) {
        for (int end : console) {
            if (end >= 0) close(end);
        }
        return false;
    }
    if (pid_ == 0) {
        // Opened before chdir, so out_path and err_path resolve against the parent's directory.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        // Only the soft descriptor limit is changed; the hard limit stays as inherited.
        if (fd_limit > 0) {
            rlimit rl{};
            getrlimit(RLIMIT_NOFILE, &rl);
            rl.rlim_cur = static_cast<rlim_t>(fd_limit);
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        if (as_limit > 0) {
            rlimit rl{static_cast<rlim_t>(as_limit), static_cast<rlim_t>(as_limit)};
            setrlimit(RLIMIT_AS, &rl);
        }
        if (fsize_limit > 0) {
            rlimit rl{static_cast<rlim_t>(fsize_limit), static_cast<rlim_t>(fsize_limit)};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        // A pipe whose read end is already closed replaces stdout, so the server's writes to
        // stdout fail with a broken pipe.
        if (stdout_reader_gone) {
            int ends[2];
            if (pipe(ends) != 0) _exit(127);
            close(ends[0]);
            dup2(ends[1], out);
            close(ends[1]);
        }
        // Applied after the previous step, so stdout_pipe wins when both flags are set.
        if (stdout_pipe) dup2(console[1], out);
        // The signals a broken console or log file raises act as they do
        // for a program started from a shell, whatever the test runner set.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        // The copies that dup2 makes on 0, 1 and 2 do not carry close-on-exec. They survive execv,
        // while the originals and console's ends close.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        close(in);
        close(out);
        close(err);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (stdout_pipe) {
        // The parent drops the write end, so reads see EOF once the child and its copies are gone.
        close(console[1]);
        // Non-blocking, so stdout_text returns whatever has arrived instead of waiting for more.
        fcntl(console[0], F_SETFL, fcntl(console[0], F_GETFL) | O_NONBLOCK);
        if (out_pipe_ >= 0) close(out_pipe_);
        out_pipe_ = console[0];
        piped_.clear();
    }
    // Reset so an earlier run's status is not reported for this one.
    exit_status_ = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        if (log_text().find("Server Running...") != std::string::npos) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended(status);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Each attempt uses a fresh port and its own logs directory (logs0 to logs4), so a failed
// attempt's log is not read as the new one. Any failure other than a bind error stops at once.
bool HubProcess::start_on_free_port(const std::string& dir) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = free_port();
        const std::string logs = dir + "/logs" + std::to_string(attempt);
        // A hub that lost the port ends after its line.
        if (start({std::to_string(port), logs}, dir)) return true;
        if (log_text().find("Server Bind Error") == std::string::npos) return false;
    }
    return false;
}

void HubProcess::ended(int status) {
    pid_ = -1;
    // Reports a signal the way shells do: a child killed by SIGKILL (9) gives 137.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Returns the exit status, or -1 if the deadline passes, in which case the child is killed and
// reaped. If the child has already ended, returns the stored status.
int HubProcess::wait_exit(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (pid_ <= 0) return exit_status_;
    while (pid_ > 0) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            ended(status);
            return exit_status_;
        }
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// Also reaps a child that has ended and records its status, so a later wait_exit returns it.
bool HubProcess::alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    ended(status);
    return false;
}

// Sends a type 3 frame on a new connection. True only if the hub then exits with status 0.
bool HubProcess::stop() {
    Client c;
    if (!c.connect_to(port_) || !c.send_frame("", "{\"type\": 3}")) return false;
    return wait_exit() == 0;
}

// Output read from the pipe accumulates in piped_, so each call returns everything since start,
// not just new bytes.
std::string HubProcess::stdout_text() const {
    if (!stdout_pipe) return read_file(cwd_ + "/stdout.txt");
    char tmp[65536];
    ssize_t got;
    // The loop stops on EOF, and on any error other than EINTR; the would-block error of the
    // non-blocking pipe is the usual one.
    while (out_pipe_ >= 0 && (got = read(out_pipe_, tmp, sizeof tmp)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;  // nothing more yet
        }
        piped_.append(tmp, static_cast<size_t>(got));
    }
    return piped_;
}

// The do-while checks at least once, even with a zero timeout.
bool HubProcess::wait_stdout(const std::string& needle, int timeout_ms) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        if (stdout_text().find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < deadline);
    return false;
}

std::string HubProcess::stderr_text() const { return read_file(cwd_ + "/stderr.txt"); }

// Records test failures, not an abort: either stop fails or the server wrote anything to stderr.
void HubProcess::finish_clean() {
    if (running()) {
        EXPECT_TRUE(stop()) << stderr_text();
    }
    EXPECT_EQ(stderr_text(), "");
}

std::string HubProcess::find_log(const std::string& folder) {
    // The newest .log file: files left from earlier starts are older.
    std::string found;
    struct timespec newest {};
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // Requires more than four characters so a bare ".log" is skipped. Files with equal
            // times keep whichever readdir listed first.
            if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
            struct stat st {};
            const std::string path = folder + "/" + name;
            if (stat(path.c_str(), &st) != 0) continue;
            const timespec& t = mtime_of(st);
            if (found.empty() || t.tv_sec > newest.tv_sec ||
                (t.tv_sec == newest.tv_sec && t.tv_nsec > newest.tv_nsec)) {
                found = path;
                newest = t;
            }
        }
        closedir(d);
    }
    return found;
}

// Empty until the server has created a log file in log_dir_.
std::string HubProcess::log_text() const {
    const std::string path = find_log(log_dir_);
    return path.empty() ? std::string() : read_file(path);
}

// Waits for count occurrences, not just one, so a line already logged earlier does not satisfy a
// wait for its next appearance.
bool HubProcess::wait_log(const std::string& needle, int timeout_ms, int count) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        if (count_of(log_text(), needle) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < deadline);
    return false;
}

bool HubProcess::has_proc_figures() { return kHaveProc; }

// Counts every entry of /proc/<pid>/fd except names starting with '.'. Returns -1 without /proc or
// when the directory cannot be opened.
int HubProcess::open_fds() const {
    if (!kHaveProc) return -1;
    int n = 0;
    const std::string path = "/proc/" + std::to_string(pid_) + "/fd";
    DIR* d = opendir(path.c_str());
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
}

long HubProcess::status_kib(const std::string& field) const {
    if (!kHaveProc) return -1;
    std::istringstream in(read_file("/proc/" + std::to_string(pid_) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            // atol skips the spaces and stops at the unit, so "VmRSS:     1234 kB" gives 1234.
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return -1;
}

// Connects, reads the first frame the hub sends, and, if id is non-empty, announces it. Each
// ASSERT returns from this function on failure, so callers should check for fatal failures.
void join_hub(const HubProcess& hub, Client& c, const std::string& id, int timeout_ms) {
    ASSERT_TRUE(c.connect_to(hub.port()));
    Frame f;
    ASSERT_TRUE(c.recv_frame(f, timeout_ms));
    if (!id.empty()) {
        // Counted first so an earlier announcement of the same id in the log cannot end the wait
        // early.
        const int before = count_of(hub.log_text(), "Announce ID:(" + id + ")");
        ASSERT_TRUE(c.announce(id));
        ASSERT_TRUE(hub.wait_log("Announce ID:(" + id + ")", timeout_ms, before + 1));
    }
}

// Skips frames with an empty id. Returns false at the first receive failure or timeout.
bool next_routed(Client& c, Frame& f, int timeout_ms) {
    while (c.recv_frame(f, timeout_ms)) {
        if (!f.id.empty()) return true;
    }
    return false;
}

// Bytes still unread by the hub on c's connection: the client's send queue plus the hub's receive
// queue, for example tx 16 and rx 32 give 48.
long unread_by_hub(int hub_port, const Client& c) {
    if (!kHaveProc) return -1;
    const int port = c.local_port();
    long unread = 0;
    bool client_side = false, hub_side = false;
    for (const TcpRow& row : tcp_rows()) {
        if (row.local_port == port && row.remote_port == hub_port) {
            unread += row.tx_queue;
            client_side = true;
        }
        if (row.local_port == hub_port && row.remote_port == port) {
            unread += row.rx_queue;
            hub_side = true;
        }
    }
    // -1 unless both ends of the connection appear in /proc/net/tcp, which lists IPv4 sockets
    // only.
    return client_side && hub_side ? unread : -1;
}

// Polls every 5 ms until nothing is unread, the figure is -1, or the deadline passes, and returns
// the last figure seen.
long wait_read_by_hub(int hub_port, const Client& c, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    long left = unread_by_hub(hub_port, c);
    while (left > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        left = unread_by_hub(hub_port, c);
    }
    return left;
}

// Prints a gtest-style marker and records it as a test property, so a skipped check shows in both
// the console and the XML report.
void note_not_run(const std::string& check, const std::string& why) {
    std::cout << "[ NOT RUN  ] " << check << ": " << why << std::endl;
    testing::Test::RecordProperty("not_run", check + ": " + why);
}

// mkdtemp replaces the X's and creates the directory. Returns an empty string on failure, which
// remove_tree then ignores.
std::string make_temp_dir() {
    char tmpl[] = "/tmp/hub_test_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "";
}

// The error_code overload ignores failures instead of throwing.
void remove_tree(const std::string& dir) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Counts non-overlapping matches, so "aa" occurs twice in "aaaa".
int count_of(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos;
         pos = hay.find(needle, pos + needle.size())) {
        ++n;
    }
    return n;
}

// Never lowers the limit and never asks above the hard limit; it re-reads after setrlimit, so the
// return value is the soft limit actually in force.
long raise_fd_limit(long want) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rlim_t target = static_cast<rlim_t>(want);
    if (rl.rlim_max != RLIM_INFINITY && target > rl.rlim_max) target = rl.rlim_max;
    if (rl.rlim_cur < target) {
        rl.rlim_cur = target;
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    return static_cast<long>(rl.rlim_cur);
}

}  // namespace hubtest

namespace hubtest {

// -1 when the socket is not open or getsockname fails.
int Client::local_port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
}

}  // namespace hubtest

namespace hubtest {

// Finds a listening socket held by the child. It collects the inode number of every socket among
// the child's descriptors, then returns the local port of the first row of /proc/net/tcp that is
// listening and has one of those inodes.
int HubProcess::listening_port() const {
    if (!kHaveProc) return -1;
    // Socket inodes the child holds, matched against the listening entries.
    std::vector<std::string> inodes;
    const std::string fd_dir = "/proc/" + std::to_string(pid_) + "/fd";
    if (DIR* d = opendir(fd_dir.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[256] = {};
            const std::string link = fd_dir + "/" + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            // A link reads "socket:[N]"; n - 9 drops the 8-character prefix and the closing
            // bracket, leaving N.
            if (n > 9 && std::strncmp(target, "socket:[", 8) == 0) {
                inodes.emplace_back(target + 8, static_cast<size_t>(n - 9));
            }
        }
        closedir(d);
    }
    for (const TcpRow& row : tcp_rows()) {
        // State 0A is listening in /proc/net/tcp.
        if (row.state != "0A") continue;  // listening
        for (const auto& i : inodes) {
            if (i == row.inode) return row.local_port;
        }
    }
    return -1;
}

}  // namespace hubtest
