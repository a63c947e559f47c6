// Helpers for tests that talk to the hub through real loopback sockets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hubtest {

// One hub frame on the wire.
std::string frame(const std::string& id, const std::string& payload);
std::string frame_raw(int32_t total_len, int32_t id_len, const std::string& rest);

struct Frame {
    std::string id;
    std::string payload;
};

// A free loopback port, found by binding port 0.
int free_port();
bool port_is_free(int port);

class Client {
public:
    Client() = default;
    ~Client();
    Client(Client&& o) noexcept;
    Client& operator=(Client&&) = delete;
    Client(const Client&) = delete;

    bool connect_to(int port);
    // A connect that does not wait for the handshake, so that many can be
    // under way at once; connect_end waits for it and makes the socket block
    // again.
    bool connect_begin(int port);
    bool connect_end(int timeout_ms = 5000);
    bool send_all(const std::string& bytes);
    bool send_frame(const std::string& id, const std::string& payload) {
        return send_all(frame(id, payload));
    }
    bool announce(const std::string& id);
    // Next frame within the time limit; false on timeout, close or error.
    bool recv_frame(Frame& out, int timeout_ms = 5000);
    // True when the hub closes the connection (EOF or reset) within the limit.
    bool wait_closed(int timeout_ms = 5000);
    void reset();  // abortive close (RST)
    void close_now();
    int fd() const { return fd_; }
    int local_port() const;
    // Receive buffer size set before connecting; 0 keeps the system's.
    int rcvbuf = 0;

private:
    bool fill(size_t n, int timeout_ms);
    int fd_ = -1;
    std::string buf_;
};

// The built hub program, run as a child process.
class HubProcess {
public:
    ~HubProcess();
    // Starts the program with the given arguments in the working folder cwd;
    // stdout goes to cwd/stdout.txt. Waits for "Server Running..." on stdout.
    bool start(const std::vector<std::string>& args, const std::string& cwd);
    // Starts on a free port with a log folder under dir; retries on a lost
    // port race.
    bool start_on_free_port(const std::string& dir);
    // Waits for the exit: the status, 128 + the signal's number for a child
    // a signal ended, as a shell shows it; -1 after the limit (the child is
    // then killed). A child that ended in start() answers at once.
    int wait_exit(int timeout_ms = 15000);
    bool stop();  // stop command, then the exit status must be 0
    // What standard output holds: the file, or what the pipe has given so
    // far (read without waiting; all of it once the hub has ended).
    std::string stdout_text() const;
    bool wait_stdout(const std::string& needle, int timeout_ms = 5000) const;
    std::string stderr_text() const;
    bool running() const { return pid_ > 0; }
    // Not ended yet; an ended child is reaped.
    bool alive();
    // For fixtures: stops a hub still running, expects exit status 0 and
    // nothing on its standard error (where the sanitizers report).
    void finish_clean();
    // The one log file in folder, and its text.
    static std::string find_log(const std::string& folder);
    std::string log_text() const;
    bool wait_log(const std::string& needle, int timeout_ms = 5000, int count = 1) const;
    // Figures from /proc, which only Linux has; where one cannot be read it
    // answers -1.
    int open_fds() const;        // descriptors the child holds
    int listening_port() const;  // -1 also when none
    int pid() const { return pid_; }
    // Descriptor limit for the child, set before start; 0 keeps the test's.
    long fd_limit = 0;
    // Address-space limit in bytes for the child, set before start; 0: none.
    long as_limit = 0;
    // File-size limit in bytes for the child (its log file, its standard
    // output and error included), set before start; 0: none.
    long fsize_limit = 0;
    // Standard output a pipe whose reader has gone, set before start.
    bool stdout_reader_gone = false;
    // Standard output a pipe that the test reads, set before start.
    bool stdout_pipe = false;
    // A "Vm..." figure of the child's /proc status in KiB, -1 when unknown.
    static bool has_proc_figures();
    long status_kib(const std::string& field) const;
    int port() const { return port_; }
    const std::string& log_dir() const { return log_dir_; }

private:
    void ended(int status);
    int pid_ = -1;
    int port_ = 0;
    std::string cwd_;
    std::string log_dir_;
    int exit_status_ = -1;
    mutable int out_pipe_ = -1;
    mutable std::string piped_;
};

// Connects to the hub and takes its online list; with an id, announces it
// and waits for the hub's line of it. Each step must work within timeout_ms.
void join_hub(const HubProcess& hub, Client& c, const std::string& id, int timeout_ms);
// Skips presence notices; answers the next routed frame.
bool next_routed(Client& c, Frame& f, int timeout_ms);
// Bytes the client has sent that the hub has not read yet: what the client's
// socket still holds and what waits in the hub's, from /proc/net/tcp; -1
// where the table does not show both.
long unread_by_hub(int hub_port, const Client& c);
// Waits until the hub has read all the client sent, within timeout_ms:
// answers what it still has not (0 once all is read), -1 as above.
long wait_read_by_hub(int hub_port, const Client& c, int timeout_ms);

// A check beside a test's point whose figure cannot be read here says so, in
// the test's output and its record, and the test goes on without it.
void note_not_run(const std::string& check, const std::string& why);

std::string make_temp_dir();
void remove_tree(const std::string& dir);
std::string read_file(const std::string& path);
int count_of(const std::string& hay, const std::string& needle);
// Raises the soft descriptor limit; answers the new limit.
long raise_fd_limit(long want);

}  // namespace hubtest
