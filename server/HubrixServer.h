// The message hub: one listening socket on the loopback address, one
// ConnPair per client, and one service thread that does all socket input and
// output, routing and hub commands.
#pragma once

#include <sys/select.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ConnPair.h"

// Hub commands, the "type" of a command payload.
enum HubCommand { TYPE_ANNOUNCE = 1, TYPE_DEBUG = 2, TYPE_STOP = 3 };
// Hub notices, the "cmd" of a notice payload.
enum HubNotice { CMD_PEER_ONLINE = 11, CMD_PEER_OFFLINE = 12, CMD_ONLINE_LIST = 13 };

// After a failed accept the listening socket is left out of the wait this
// long, so that a lack of descriptors does not make the loop spin.
constexpr int kAcceptPauseMs = 100;
// Bytes read from one connection per pass.
constexpr size_t kRecvBufSize = 4096;
// Bytes written to one connection per pass, beyond its front message, so
// that a reader with a long backlog does not hold up the others; and the
// messages one send may gather.
constexpr size_t kSendBytesPerPass = 1024 * 1024;
constexpr int kSendPieces = 256;
// Freed memory goes back to the system once the hub holds this much less
// than at its peak since the last time.
constexpr size_t kTrimAfterFreeing = 32u * 1024 * 1024;
constexpr int kWaitSeconds = 2;
// Clients that connect at once (all of them, when the hub restarts) wait for
// their accept in the listening queue: as long a queue as the system allows,
// which cuts this to its own maximum.
constexpr int kListenBacklog = INT_MAX;
// Descriptor sets of the readiness wait hold sockets 0 to 1023.
constexpr int kSelectLimit = FD_SETSIZE;

class HubrixServer {
public:
    explicit HubrixServer(const HubLimits& limits = HubLimits());
    ~HubrixServer();
    HubrixServer(const HubrixServer&) = delete;
    HubrixServer& operator=(const HubrixServer&) = delete;

    bool bind_avail(int port);
    int get_bind_port() { return 0; }
    // Answers 0; -1 when the service thread is already running.
    int start();
    static void _serv(HubrixServer* server);
    void server_forever();
    // Sets the stop flag and wakes the service loop, which ends after the
    // pass in progress. Async-signal-safe: a signal handler may call it.
    void shutdown() noexcept;

    void handle_msg(std::shared_ptr<Msg> msg, const char* payload, int len);
    void forward_msg(std::shared_ptr<Msg> msg);
    std::string _get_online_list();
    void _broadcast_offline(const std::string& id);
    void debug_on(bool enable);

    // Called by a connection marked to be ended; the service loop ends it
    // after the connection being visited is done.
    void note_ending() { ending_marked = true; }
    // Called by a connection whose wait for a name is over; the service loop
    // cuts out the frames that waited at the pass's end.
    void note_resume() { resume_marked = true; }

    const HubLimits& limits() const { return limits_; }
    // What the hub holds for all connections together, as each connection's
    // held() reports it.
    size_t held_total() const { return held_total_; }
    void held_changed(size_t before, size_t now);
    // Room for n more bytes held for target within the hub-wide budget: ends
    // the connections holding most until there is. False when target itself
    // was the one to go.
    bool make_room(ConnPair& target, size_t n);
    // Names a departed connection held go to the connections waiting for
    // them, each to the one that has waited longest.
    void pass_on(const std::vector<std::string>& names);
    // The length of the id that the command in these payload bytes may give
    // its sender, when handled: an announce's name, unless it is refused
    // whatever else holds; 0 for any other command.
    size_t announce_room(const char* payload, int len) const;

    bool stopping() const { return stop_flag; }
    bool debugging() const { return debug_flag; }

    std::queue<std::shared_ptr<Msg>> msg_queue;
    std::unique_ptr<std::thread> serv_thread;
    int listen_sock = -1;
    std::unordered_map<int, std::shared_ptr<ConnPair>> conns_by_sock;
    std::unordered_map<std::string, std::shared_ptr<ConnPair>> conns_by_id;
    std::atomic<bool> stop_flag{false};
    std::atomic<bool> debug_flag{false};

private:
    enum class Departure {
        Active,
        Passive,
        Malformed,
        SlowConsumer,
        OverBudget,
        WaitBacklog,
        OutOfMemory
    };

    // The service thread's own state, alive for the length of _serv.
    struct LoopState {
        fd_set master_read;
        fd_set pass_read;
        fd_set pass_write;
        int max_sock = -1;
        std::chrono::steady_clock::time_point accept_resume{};
        std::vector<std::shared_ptr<ConnPair>> visit;
    };

    void run_loop();
    void accept_one(LoopState& st);
    void read_step(LoopState& st, const std::shared_ptr<ConnPair>& conn, bool& departed);
    void write_step(LoopState& st, const std::shared_ptr<ConnPair>& conn);
    // Takes the connection out of the tables (and, while the loop runs, its
    // sets) with its lines and notices.
    void depart(const std::shared_ptr<ConnPair>& conn, Departure how, int err);
    void end_marked();
    void resume_waiting();
    // Ends the marked connections and cuts out what waited, until neither
    // is left: either can lead to the other.
    void finish_pass();
    void visit_one(LoopState& st, const std::shared_ptr<ConnPair>& conn);
    bool live(const std::shared_ptr<ConnPair>& conn) const;
    // Registers sender under new_id, or has it wait while another
    // connection holds the name.
    void announce(const std::shared_ptr<ConnPair>& sender, const std::string& new_id);
    // A drop of msg: its line, or the count of its run.
    void note_drop(const Msg& msg, DropKind kind);
    void log_drop_run(const DropRun& run);
    // Ends the drop runs of every connection for the given target.
    void end_drop_runs(const std::string* target);
    void trim_memory();

    bool listening = false;
    // A pipe whose read end the service loop waits on with the sockets:
    // shutdown writes a byte to it.
    int wake_read = -1;
    int wake_write = -1;
    bool ending_marked = false;
    bool resume_marked = false;
    uint64_t waits_ = 0;
    HubLimits limits_;
    size_t held_total_ = 0;
    size_t held_peak_ = 0;
    LoopState* loop_ = nullptr;
};
