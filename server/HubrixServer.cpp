#include "HubrixServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#if HUB_HAVE_MALLOC_TRIM
#include <malloc.h>
#endif

#include "hub_log.h"

namespace {

// A send takes what the socket buffer holds and never waits, so that a client
// that stops reading cannot stall the others; the unsent rest stays queued.
// A send to a peer that has gone must fail, not raise SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
constexpr int kSendFlags = MSG_DONTWAIT;
#endif

bool in_set_range(int sock) { return sock >= 0 && sock < kSelectLimit; }

void set_add(int sock, fd_set* set) {
    if (in_set_range(sock)) FD_SET(sock, set);
}

void set_del(int sock, fd_set* set) {
    if (in_set_range(sock)) FD_CLR(sock, set);
}

bool set_has(int sock, const fd_set* set) { return in_set_range(sock) && FD_ISSET(sock, set); }

void tune_client_socket(int sock) {
#ifdef SO_NOSIGPIPE
    int one = 1;
    setsockopt(sock, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    // Frames are whole messages; holding small ones back only adds latency.
    int nodelay = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
}

}  // namespace

HubrixServer::HubrixServer(const HubLimits& limits) : limits_(limits) {
    listen_sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Without the pipe a stop from outside is seen at the end of the wait.
    int ends[2];
    if (pipe(ends) == 0) {
        for (int end : ends) {
            fcntl(end, F_SETFD, FD_CLOEXEC);
            fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        }
        wake_read = ends[0];
        wake_write = ends[1];
    }
}

HubrixServer::~HubrixServer() {
    if (serv_thread && serv_thread->joinable()) serv_thread->join();
    HUB_INFO("Serv Thread Join OK");
    if (listen_sock >= 0) {
        close(listen_sock);
        listen_sock = -1;
    }
    conns_by_id.clear();
    conns_by_sock.clear();
    serv_thread.reset();
    msg_queue = {};
    for (int end : {wake_read, wake_write}) {
        if (end >= 0) close(end);
    }
}

bool HubrixServer::bind_avail(int port) {
    int one = 1;
    setsockopt(listen_sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(static_cast<unsigned>(port) & 0xffffu));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (bind(listen_sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        HUB_WARN("Server Bind Error: %d", errno);
        return false;
    }
    // A bound socket may still fail to listen: another one bound to the port
    // with address reuse may have started listening on it first.
    if (listen(listen_sock, kListenBacklog) != 0) {
        HUB_WARN("Server Listen Error: %d", errno);
        return false;
    }
    listening = true;
    return true;
}

int HubrixServer::start() {
    if (serv_thread && serv_thread->joinable()) return -1;
    stop_flag = false;
    serv_thread.reset(new std::thread(&HubrixServer::_serv, this));
    return 0;
}

void HubrixServer::shutdown() noexcept {
    static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a handler");
    stop_flag = true;
    if (wake_write >= 0) {
        // A full pipe already wakes the loop.
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(wake_write, &byte, 1);
        errno = saved;
    }
}

void HubrixServer::server_forever() {
    if (serv_thread && serv_thread->joinable()) serv_thread->join();
    HUB_INFO("Handle Thread Return, Server Exit");
}

void HubrixServer::_serv(HubrixServer* server) { server->run_loop(); }

void HubrixServer::run_loop() {
    LoopState st;
    loop_ = &st;
    FD_ZERO(&st.master_read);
    FD_ZERO(&st.pass_write);
    // A socket that never listened reports ready at once; the loop then only
    // waits.
    if (listening && in_set_range(listen_sock)) {
        set_add(listen_sock, &st.master_read);
        st.max_sock = listen_sock;
    }
    if (in_set_range(wake_read)) {
        set_add(wake_read, &st.master_read);
        st.max_sock = std::max(st.max_sock, wake_read);
    }

    while (!stop_flag) {
        st.pass_read = st.master_read;
        FD_ZERO(&st.pass_write);
        for (const auto& entry : conns_by_sock) {
            if (!entry.second->send_queue.empty()) set_add(entry.first, &st.pass_write);
        }

        struct timeval tv {};
        tv.tv_sec = kWaitSeconds;
        if (listening && set_has(listen_sock, &st.pass_read)) {
            const auto now = std::chrono::steady_clock::now();
            if (now < st.accept_resume) {
                set_del(listen_sock, &st.pass_read);
                const auto left =
                    std::chrono::duration_cast<std::chrono::microseconds>(st.accept_resume - now);
                tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
                tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
            }
        }

        const int ready = select(st.max_sock + 1, &st.pass_read, &st.pass_write, nullptr, &tv);
        if (ready < 0) break;
        // The pass's console lines go out together, before the next wait.
        smplog::ConsoleBatch pass_lines;
        if (ready == 0) {
            // A quiet hub gives back what quiet connections do not need.
            for (const auto& entry : conns_by_sock) entry.second->settle(true);
        }
        if (ready > 0 && set_has(wake_read, &st.pass_read)) {
            char drain[64];
            while (read(wake_read, drain, sizeof drain) > 0) {
            }
        }
        try {
            if (ready > 0) {
                // A new client does not hold up the others: they are served
                // in the same pass. The new socket is in neither pass set.
                if (set_has(listen_sock, &st.pass_read)) accept_one(st);
                st.visit.clear();
                st.visit.reserve(conns_by_sock.size());
                for (const auto& entry : conns_by_sock) st.visit.push_back(entry.second);
                for (const auto& conn : st.visit) visit_one(st, conn);
                st.visit.clear();
            }
        } catch (const std::bad_alloc&) {
            // Not even the list of connections to visit could be made: the
            // pass is lost, the next one tries again.
            st.visit.clear();
        }
        finish_pass();
        trim_memory();
    }

    // Messages still queued are not sent; every descriptor goes back. Runs
    // of drops still open get their counts.
    try {
        end_drop_runs(nullptr);
    } catch (const std::bad_alloc&) {
    }
    for (const auto& entry : conns_by_sock) close(entry.first);
    if (listen_sock >= 0) {
        close(listen_sock);
        listen_sock = -1;
    }
    loop_ = nullptr;
}

void HubrixServer::accept_one(LoopState& st) {
    struct sockaddr_in peer {};
    socklen_t peer_len = sizeof peer;
    const int sock = accept(listen_sock, reinterpret_cast<struct sockaddr*>(&peer), &peer_len);
    if (sock < 0) {
        st.accept_resume =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
        return;
    }
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    const uint16_t port = ntohs(peer.sin_port);
    if (!in_set_range(sock)) {
        HUB_WARN("IP:%s:%d Refused, Socket %d Beyond Select Limit %d", ip, port, sock,
                 kSelectLimit);
        close(sock);
        return;
    }
    if (sock > st.max_sock) st.max_sock = sock;
    tune_client_socket(sock);

    std::shared_ptr<ConnPair> conn;
    try {
        conn = std::make_shared<ConnPair>(this);
        conn->sock = sock;
        conn->port = port;
        conn->ip = ip;
        conns_by_sock[sock] = conn;
    } catch (const std::bad_alloc&) {
        conn.reset();
        try {
            HUB_WARN("IP:%s:%d Refused, Out Of Memory", ip, port);
        } catch (const std::bad_alloc&) {
        }
        close(sock);
        return;
    }
    set_add(sock, &st.master_read);
    try {
        HUB_INFO("IP:%s:%d ONLINE", conn->ip.c_str(), conn->port);
        const std::string list = _get_online_list();
        conn->push_send_data("", list.data(), static_cast<int>(list.size()));
    } catch (const std::bad_alloc&) {
        depart(conn, Departure::OutOfMemory, 0);
    }
}

bool HubrixServer::live(const std::shared_ptr<ConnPair>& conn) const {
    auto it = conns_by_sock.find(conn->sock);
    return it != conns_by_sock.end() && it->second == conn;
}

void HubrixServer::visit_one(LoopState& st, const std::shared_ptr<ConnPair>& conn) {
    // Marked in this pass to be ended: it goes at the pass's end.
    if (conn->over_cap()) return;
    try {
        bool departed = false;
        read_step(st, conn, departed);
        if (!departed) write_step(st, conn);
    } catch (const std::bad_alloc&) {
        // What this connection asked for cannot be had; it alone goes.
        if (live(conn)) depart(conn, Departure::OutOfMemory, 0);
    }
}

void HubrixServer::read_step(LoopState& st, const std::shared_ptr<ConnPair>& conn, bool& departed) {
    departed = false;
    // A connection ended earlier in this pass is no longer in the table.
    if (!live(conn)) {
        departed = true;
        return;
    }
    if (!set_has(conn->sock, &st.pass_read)) {
        conn->settle(false);
        return;
    }
    // Read straight into the connection's input; the budget may end it
    // instead of letting its input grow.
    char* space = conn->recv_space(kRecvBufSize);
    if (!space) return;
    const ssize_t n = recv(conn->sock, space, kRecvBufSize, 0);
    if (n > 0) {
        if (!conn->received(static_cast<size_t>(n))) {
            depart(conn, Departure::Malformed, 0);
            departed = true;
        }
    } else if (n == 0) {
        depart(conn, Departure::Active, 0);
        departed = true;
    } else {
        depart(conn, Departure::Passive, errno);
        departed = true;
    }
}

void HubrixServer::write_step(LoopState& st, const std::shared_ptr<ConnPair>& conn) {
    if (!set_has(conn->sock, &st.pass_write)) return;
    if (!live(conn)) return;
    // Its queue went with the mark; it is ended at the pass's end.
    if (conn->over_cap()) return;
    if (conn->send_queue.empty()) {
        HUB_ERROR("!!!Client:%s[%s:%d] Send Queue Empty. Logical Error", log_text(conn->id).c_str(),
                  conn->ip.c_str(), conn->port);
        return;
    }
    // As much as the socket takes, up to this pass's share: many messages
    // per send. The debug lines tell of one message each, so then each send
    // takes one.
    struct iovec iov[kSendPieces];
    size_t left = kSendBytesPerPass;
    while (!conn->send_queue.empty()) {
        const bool debug = debug_flag;
        const size_t pieces = conn->gather(iov, debug ? 1 : kSendPieces, left);
        size_t want = 0;
        for (size_t i = 0; i < pieces; ++i) want += iov[i].iov_len;
        struct msghdr mh {};
        mh.msg_iov = iov;
        mh.msg_iovlen = static_cast<decltype(mh.msg_iovlen)>(pieces);
        const ssize_t sent = sendmsg(conn->sock, &mh, kSendFlags);
        if (sent < 0) {
            const int err = errno;
            // No room for a single byte: not a failure, try again later.
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
            HUB_WARN("Client:%s[%s:%d] Send Error: %d", log_text(conn->id).c_str(),
                     conn->ip.c_str(), conn->port, err);
            conn->drop_front();
            return;
        }
        if (debug) {
            HUB_INFO("Sent %d Bytes to Clients:%s[%s:%d]", static_cast<int>(sent),
                     log_text(conn->id).c_str(), conn->ip.c_str(), conn->port);
            const char* bytes = static_cast<const char*>(iov[0].iov_base);
            const size_t body = want > 8 ? want - 8 : 0;
            const char* text = body ? bytes + 8 : "";
            HUB_INFO("Partial Bytes:%s", log_text(text, strnlen(text, body)).c_str());
        }
        // A rest not sent goes out first at this connection's next write.
        conn->consume(static_cast<size_t>(sent));
        if (static_cast<size_t>(sent) < want || static_cast<size_t>(sent) >= left) return;
        left -= static_cast<size_t>(sent);
    }
}

void HubrixServer::depart(const std::shared_ptr<ConnPair>& conn, Departure how, int err) {
    // Its open run of drops is taken out whole, ids and all, before anything
    // of the connection goes. Then what it received and what waits for it:
    // short of memory, the lines below need room.
    const DropRun run = conn->take_drop_run();
    const size_t held_at_end = conn->held_at_end();
    conn->release_buffers();
    try {
        const std::string id = log_text(conn->id);
        const char* ip = conn->ip.c_str();
        const int port = conn->port;
        switch (how) {
            case Departure::Passive:
                HUB_WARN("Client:%s[%s:%d] OFFLINE PASSIVELY, Error Code:%d", id.c_str(), ip, port,
                         err);
                break;
            case Departure::Malformed:
                HUB_WARN("Client:%s[%s:%d] OFFLINE PASSIVELY, Malformed Frame: %s", id.c_str(), ip,
                         port, conn->fault().c_str());
                break;
            case Departure::SlowConsumer:
                HUB_WARN("Client:%s[%s:%d] OFFLINE PASSIVELY, Slow Consumer: %zu Bytes Queued",
                         id.c_str(), ip, port, conn->queued_at_cap());
                break;
            case Departure::OverBudget:
                HUB_WARN(
                    "Client:%s[%s:%d] OFFLINE PASSIVELY, Holds Most At Hub Budget: %zu Bytes "
                    "Held, Limit %zu",
                    id.c_str(), ip, port, held_at_end, limits_.max_held_total);
                break;
            case Departure::WaitBacklog:
                HUB_WARN(
                    "Client:%s[%s:%d] OFFLINE PASSIVELY, Waits Holding %zu Bytes Unread, "
                    "Limit %zu",
                    id.c_str(), ip, port, held_at_end, conn->unread_limit());
                break;
            case Departure::OutOfMemory:
                HUB_WARN("Client:%s[%s:%d] OFFLINE PASSIVELY, Out Of Memory", id.c_str(), ip, port);
                break;
            case Departure::Active:
                break;
        }
        log_drop_run(run);
        // Every name registered to this connection goes with it. The empty
        // name is registered but, as a connection without an id, its
        // departure is not announced.
        for (const std::string& name : conn->registered) {
            auto it = conns_by_id.find(name);
            if (!name.empty() && it != conns_by_id.end() && it->second == conn) {
                _broadcast_offline(name);
            }
        }
        if (how == Departure::Active) {
            HUB_INFO("Client:%s[%s:%d] OFFLINE Actively", id.c_str(), ip, port);
        }
    } catch (const std::bad_alloc&) {
        // Its lines and notices are lost; the connection still goes.
    }

    // Nothing below allocates until its names are passed on.
    conn->release_buffers();  // notices of its older names to itself
    if (loop_) {
        set_del(conn->sock, &loop_->master_read);
        set_del(conn->sock, &loop_->pass_read);
        set_del(conn->sock, &loop_->pass_write);
    }
    auto it = conns_by_sock.find(conn->sock);
    const bool owned = it != conns_by_sock.end() && it->second == conn;
    if (owned) conns_by_sock.erase(it);
    for (const std::string& name : conn->registered) {
        auto held = conns_by_id.find(name);
        if (held != conns_by_id.end() && held->second == conn) conns_by_id.erase(held);
    }
    const std::vector<std::string> names = std::move(conn->registered);
    conn->registered.clear();
    if (owned && loop_) close(conn->sock);

    // Only now, after its notices 12 and with it out of the tables, do its
    // names go to those waiting for them.
    try {
        pass_on(names);
    } catch (const std::bad_alloc&) {
        // A name that could not be given stays free; its waiter waits on.
    }
}

void HubrixServer::pass_on(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.empty()) continue;
        // One refused by the bound on names leaves the name to the next.
        while (!conns_by_id.count(name)) {
            std::shared_ptr<ConnPair> first;
            for (const auto& entry : conns_by_sock) {
                const ConnPair& c = *entry.second;
                if (!c.waiting() || c.over_cap() || c.awaited() != name) continue;
                if (!first || c.wait_order() < first->wait_order()) first = entry.second;
            }
            if (!first) break;
            first->stop_waiting();
            announce(first, name);
        }
    }
}

void HubrixServer::resume_waiting() {
    while (resume_marked) {
        resume_marked = false;
        for (auto it = conns_by_sock.begin(); it != conns_by_sock.end();) {
            std::shared_ptr<ConnPair> conn = it->second;
            ++it;  // depart erases this entry alone
            if (!conn->resume_due()) continue;
            bool ok = true;
            try {
                ok = conn->resume();
            } catch (const std::bad_alloc&) {
                depart(conn, Departure::OutOfMemory, 0);
                continue;
            }
            if (!ok) depart(conn, Departure::Malformed, 0);
        }
    }
}

void HubrixServer::finish_pass() {
    do {
        end_marked();
        resume_waiting();
    } while (ending_marked || resume_marked);
}

void HubrixServer::held_changed(size_t before, size_t now) {
    held_total_ = held_total_ - before + now;
    if (held_total_ > held_peak_) held_peak_ = held_total_;
}

bool HubrixServer::make_room(ConnPair& target, size_t n) {
    if (held_total_ + n > limits_.max_held_total) {
        // Room that only past frames needed goes back before anyone is ended.
        for (const auto& entry : conns_by_sock) entry.second->settle(true);
    }
    while (held_total_ + n > limits_.max_held_total) {
        ConnPair* most = nullptr;
        size_t most_held = 0;
        for (const auto& entry : conns_by_sock) {
            ConnPair* c = entry.second.get();
            if (c->over_cap()) continue;
            const size_t held = c->held() + (c == &target ? n : 0);
            if (!most || held > most_held) {
                most = c;
                most_held = held;
            }
        }
        if (!most) most = &target;
        most->end(Ending::OverBudget);
        if (most == &target) return false;
    }
    return true;
}

void HubrixServer::end_marked() {
    // Ending one can push notices over another's cap, so repeat until none.
    while (ending_marked) {
        ending_marked = false;
        for (auto it = conns_by_sock.begin(); it != conns_by_sock.end();) {
            std::shared_ptr<ConnPair> conn = it->second;
            ++it;  // depart erases this entry alone
            switch (conn->ending()) {
                case Ending::SlowConsumer:
                    depart(conn, Departure::SlowConsumer, 0);
                    break;
                case Ending::OverBudget:
                    depart(conn, Departure::OverBudget, 0);
                    break;
                case Ending::WaitBacklog:
                    depart(conn, Departure::WaitBacklog, 0);
                    break;
                case Ending::None:
                    break;
            }
        }
    }
}

void HubrixServer::trim_memory() {
    // Only after a large fall, so that a steady flow never pays for it.
    if (held_peak_ < held_total_ + kTrimAfterFreeing || held_total_ > held_peak_ / 2) return;
#if HUB_HAVE_MALLOC_TRIM
    malloc_trim(0);
#endif
    held_peak_ = held_total_;
}
