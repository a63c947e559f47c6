// The hub against the same traffic over one direct TCP connection (the
// physical baseline) and through two brokers used for this job, mosquitto
// (MQTT QoS 0, libmosquitto) and nats-server (its text protocol over a plain
// socket). The hub and the brokers are started here on free loopback ports.
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ratio_main.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- sockets

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int free_port() {
    // Binding to port 0 makes the kernel pick an unused port, read back with getsockname; the
    // socket is closed before the port is handed to a service.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

void nodelay(int fd) {
    int one = 1;
    // TCP_NODELAY sends small frames at once instead of holding them back to coalesce.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Returns a connected descriptor with TCP_NODELAY set, or -1 after closing the socket when the
// connection fails.
int connect_tcp(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    nodelay(fd);
    return fd;
}

// Polls every 10 ms until a connection succeeds or timeout_ms passes; each probe connection is
// closed at once.
bool wait_port(int port, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        const int fd = connect_tcp(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Loops because send may take fewer than n bytes; MSG_NOSIGNAL turns a write to a closed peer into
// an error rather than SIGPIPE, and any error or zero-byte send returns false.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool write_all(int fd, const std::string& s) { return write_all(fd, s.data(), s.size()); }

// Appends v least significant byte first, so 73 becomes the bytes 49 00 00 00 in hex.
void put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Concatenates n copies after reserving the full size once.
std::string repeat(const std::string& unit, long n) {
    std::string out;
    out.reserve(unit.size() * static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) out += unit;
    return out;
}

// The header is two little-endian 32-bit words, the total length including its own 8 bytes and the
// id length, then id and payload; id "b" with a 64-byte payload gives total 73 and id length 1.
std::string hub_frame(const std::string& id, const std::string& payload) {
    std::string f;
    f.reserve(8 + id.size() + payload.size());
    put_le32(f, static_cast<uint32_t>(8 + id.size() + payload.size()));
    put_le32(f, static_cast<uint32_t>(id.size()));
    return f + id + payload;
}

// Counts hub frames on a stream without copying their payloads.
class FrameReader {
public:
    // Frames are read through a 256 KiB buffer reused for every recv.
    explicit FrameReader(int fd) : fd_(fd), buf_(1 << 18) {}
    // Reads until n more frames are complete; false on close or error.
    bool read_frames(long n) {
        long done = 0;
        while (done < n) {
            // One recv can end mid-header or mid-frame and can hold several frames; hdr_, have_
            // and skip_ carry the position over to the next recv and the next call.
            const ssize_t got = recv(fd_, buf_.data(), buf_.size(), 0);
            if (got <= 0) return false;
            const char* p = buf_.data();
            size_t left = static_cast<size_t>(got);
            while (left > 0) {
                // skip_ at 0 means the next bytes belong to a header, which may arrive split
                // across recvs.
                if (skip_ == 0) {
                    const size_t take = std::min(left, 8 - have_);
                    memcpy(hdr_ + have_, p, take);
                    have_ += take;
                    p += take;
                    left -= take;
                    // A partial header waits for more bytes.
                    if (have_ < 8) break;
                    uint32_t total = 0;
                    // Only the total is read; skipping total - 8 bytes passes over id and payload
                    // together, and a frame with empty id and payload is complete at its header.
                    memcpy(&total, hdr_, 4);
                    have_ = 0;
                    skip_ = total - 8;
                    if (skip_ == 0) ++done;
                } else {
                    const size_t take = std::min<size_t>(left, skip_);
                    skip_ -= take;
                    p += take;
                    left -= take;
                    if (skip_ == 0) ++done;
                }
            }
        }
        return true;
    }

private:
    int fd_;
    std::vector<char> buf_;
    // hdr_ collects header bytes, have_ counts them, and skip_ is what is left of the current
    // frame's body.
    char hdr_[8] = {};
    size_t have_ = 0;
    size_t skip_ = 0;
};

// ---------------------------------------------------------------- processes

struct Child {
    // -1 marks no running child, which stop treats as nothing to do.
    pid_t pid = -1;
    // The args are copied so argv points at writable characters that stay alive through execvp.
    void start(const std::vector<std::string>& args, const std::string& log) {
        std::vector<std::string> a = args;
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        pid = fork();
        // In the child, standard output and error go to the log file when it opens; execvp
        // searches PATH, and 127 is the exit status when it fails.
        if (pid == 0) {
            FILE* out = fopen(log.c_str(), "w");
            if (out) {
                dup2(fileno(out), 1);
                dup2(fileno(out), 2);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    // SIGTERM first, then up to 200 polls 10 ms apart, about 2 s, before SIGKILL and a blocking
    // wait; pid is reset so the destructor's stop does nothing after an explicit one.
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Child() { stop(); }
};

// Holds the scratch directory, three ports and three children; each service gets a free port, its
// configuration in the directory and its output in a file there.
struct Services {
    std::string dir;
    int hub_port = 0, mosq_port = 0, nats_port = 0;
    Child hub, mosq, nats;

    Services() {
        // mkdtemp replaces the XXXXXX in place and creates the directory.
        char tmpl[] = "/tmp/hub_bench_XXXXXX";
        dir = mkdtemp(tmpl);
        hub_port = free_port();
        // HUB_SERVER_PATH comes from the build; the hub takes its port and a log path as
        // arguments.
        hub.start({HUB_SERVER_PATH, std::to_string(hub_port), dir + "/hublog"}, dir + "/hub.out");
        mosq_port = free_port();
        std::ofstream(dir + "/mosquitto.conf") << "listener " << mosq_port << " 127.0.0.1\n"
                                               << "allow_anonymous true\n"
                                               << "max_queued_messages 0\n"
                                               << "persistence false\n";
        mosq.start({"mosquitto", "-c", dir + "/mosquitto.conf"}, dir + "/mosquitto.out");
        nats_port = free_port();
        // 4194304 bytes is 4 MiB, above the 1 MiB payloads of the Tput1M runs.
        std::ofstream(dir + "/nats.conf") << "listen: 127.0.0.1:" << nats_port << "\n"
                                          << "max_payload: 4194304\n";
        nats.start({"nats-server", "-c", dir + "/nats.conf"}, dir + "/nats.out");
        // Each service gets up to 10 s to accept connections; on failure the process exits and the
        // directory stays for inspection.
        if (!wait_port(hub_port, 10000) || !wait_port(mosq_port, 10000) ||
            !wait_port(nats_port, 10000)) {
            fprintf(stderr, "a service did not start; see %s\n", dir.c_str());
            std::exit(1);
        }
    }
    ~Services() {
        // The hub ends on its stop command.
        const int fd = connect_tcp(hub_port);
        if (fd >= 0) {
            // The stop command is a frame with an empty id; the hub is then given up to 300 polls
            // 10 ms apart, about 3 s, to exit.
            write_all(fd, hub_frame("", R"({"type": 3})"));
            bool reaped = false;
            for (int i = 0; i < 300 && !reaped; ++i) {
                reaped = waitpid(hub.pid, nullptr, WNOHANG) == hub.pid;
                if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            close(fd);
            // A hub that did not end is stopped like the brokers.
            if (reaped) hub.pid = -1;
        }
        mosq.stop();
        nats.stop();
        // The directory path is single-quoted for the shell.
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
};

// Started on first use by any benchmark or client and torn down at program exit; the Child
// members' destructors run after ~Services and do nothing for children already reaped.
Services& services() {
    static Services s;
    return s;
}

// A process-wide atomic counter keeps names distinct across links and threads, e.g. "a0", "b1".
std::string unique_name(const char* base) {
    static std::atomic<int> n{0};
    return std::string(base) + std::to_string(n++);
}

// ---------------------------------------------------------------- links
// A link carries payloads from a sender to a receiver, one way (rate and
// throughput) or there and back through an echoing peer (round trip).

class Link {
public:
    virtual ~Link() = default;
    // Sends one payload from the sender side; no result is reported.
    virtual void send_one(const std::string& payload) = 0;
    // Blocks until n more payloads have reached the receiver; false when the link closes.
    virtual bool receive(long n) = 0;
    // n payloads written as fast as the link takes them: as one stream of
    // frames where the link allows it.
    virtual void send_burst(const std::string& payload, long n) {
        for (long i = 0; i < n; ++i) send_one(payload);
    }
    // Round trip: send one payload to the echoing peer, wait for its answer.
    virtual bool round_trip(const std::string& payload) = 0;
    // The hub's per-send logging (two lines for each frame it sends, to its
    // log file and its console), in effect for what is sent after the call.
    virtual void set_logging(bool) {}
};

// One TCP connection, hub frames on it, no hub in between.
class DirectLink : public Link {
public:
    // A connected pair made through a throwaway listener on a kernel-chosen port: connect
    // completes against the listen backlog before accept takes it, and the listener is closed
    // afterwards.
    explicit DirectLink(bool echo) {
        const int ls = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(ls, 1);
        socklen_t len = sizeof a;
        getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
        tx_ = connect_tcp(ntohs(a.sin_port));
        rx_ = accept(ls, nullptr, nullptr);
        nodelay(rx_);
        close(ls);
        // reader_ counts frames arriving at the receiver, back_ counts answers coming back to the
        // sender.
        reader_.reset(new FrameReader(rx_));
        back_.reset(new FrameReader(tx_));
        if (echo) echo_ = std::thread([this] { echo_loop(); });
    }
    // Shutting both sockets down makes the echo thread's read fail, so join returns before the
    // descriptors are closed.
    ~DirectLink() override {
        ::shutdown(tx_, SHUT_RDWR);
        ::shutdown(rx_, SHUT_RDWR);
        if (echo_.joinable()) echo_.join();
        close(tx_);
        close(rx_);
    }
    // The id "b" is only carried in the frame; no hub reads it on this link.
    void send_one(const std::string& payload) override { write_all(tx_, hub_frame("b", payload)); }
    void send_burst(const std::string& payload, long n) override {
        // All n frames go out as one buffer through one write_all.
        write_all(tx_, repeat(hub_frame("b", payload), n));
    }
    bool receive(long n) override { return reader_->read_frames(n); }
    bool round_trip(const std::string& payload) override {
        send_one(payload);
        return back_->read_frames(1);
    }

private:
    // Every incoming frame gets the same 64-byte answer, whatever it held; the loop ends when the
    // read or the write fails.
    void echo_loop() {
        const std::string answer = hub_frame("a", std::string(64, 'r'));
        while (reader_->read_frames(1)) {
            if (!write_all(rx_, answer)) return;
        }
    }
    int tx_ = -1, rx_ = -1;
    std::unique_ptr<FrameReader> reader_, back_;
    std::thread echo_;
};

// Hub client: connects, takes the online list, announces itself.
struct HubClient {
    int fd = -1;
    std::string id;
    std::unique_ptr<FrameReader> reader;
    // The hub's first frame to a new connection is read here, so later counts start after it.
    explicit HubClient(const std::string& name) : id(name) {
        fd = connect_tcp(services().hub_port);
        reader.reset(new FrameReader(fd));
        reader->read_frames(1);  // online list
    }
    // A control frame with an empty id, carrying the client's id in JSON.
    void announce() { write_all(fd, hub_frame("", R"({"type": 1, "id": ")" + id + "\"}")); }
    ~HubClient() { close(fd); }
};

class HubLink : public Link {
public:
    // b announces only after reading the hub's notice about a, and a waits for the notice about b,
    // so neither notice is left to be counted as a payload.
    explicit HubLink(bool echo) : a_(unique_name("a")), b_(unique_name("b")) {
        a_.announce();
        b_.reader->read_frames(1);  // notice 11 for a
        b_.announce();
        a_.reader->read_frames(1);  // notice 11 for b
        if (echo) echo_ = std::thread([this] { echo_loop(); });
    }
    // Only b's socket is shut down, to end the echo loop; both HubClient destructors close their
    // descriptors after this body.
    ~HubLink() override {
        ::shutdown(b_.fd, SHUT_RDWR);
        if (echo_.joinable()) echo_.join();
    }
    void send_one(const std::string& payload) override {
        // One frame, one send, as a client would.
        frame_.clear();
        // Same layout as hub_frame, addressed to b, built in the reused frame_ string instead of a
        // new string per call.
        put_le32(frame_, static_cast<uint32_t>(8 + b_.id.size() + payload.size()));
        put_le32(frame_, static_cast<uint32_t>(b_.id.size()));
        frame_ += b_.id;
        frame_ += payload;
        write_all(a_.fd, frame_);
    }
    void send_burst(const std::string& payload, long n) override {
        write_all(a_.fd, repeat(hub_frame(b_.id, payload), n));
    }
    bool receive(long n) override { return b_.reader->read_frames(n); }
    // a sends to b and the echo loop answers a, so a_'s reader waits for that answer.
    bool round_trip(const std::string& payload) override {
        send_one(payload);
        return a_.reader->read_frames(1);
    }
    void set_logging(bool on) override {
        // The sender's own frame comes back once the hub has taken the command.
        write_all(a_.fd, hub_frame("", on ? R"({"type": 2, "enable": true})"
                                          : R"({"type": 2, "enable": false})"));
        // A frame addressed to a itself follows the command; its return shows the hub has handled
        // the command.
        write_all(a_.fd, hub_frame(a_.id, "sync"));
        a_.reader->read_frames(1);
    }

private:
    void echo_loop() {
        // Answers go to a's id, so they arrive on a_'s reader.
        const std::string answer = hub_frame(a_.id, std::string(64, 'r'));
        while (b_.reader->read_frames(1)) {
            if (!write_all(b_.fd, answer)) return;
        }
    }
    // a_ is constructed, and so connects, before b_.
    HubClient a_, b_;
    std::string frame_;
    std::thread echo_;
};

// MQTT QoS 0 through mosquitto, one topic per receiver.
struct MqttClient {
    mosquitto* m = nullptr;
    // mu and cv guard connected, subscribed and received, written by the library's network thread
    // and read by wait.
    std::mutex mu;
    std::condition_variable cv;
    long received = 0;
    bool connected = false, subscribed = false;
    std::string echo_topic;  // when set, every message is answered there

    // A clean-session client with this as user data, which the capture-less lambdas turn back into
    // the client; the network thread starts after connect, and construction waits up to 10 s for
    // the connect callback.
    explicit MqttClient(const std::string& id) {
        m = mosquitto_new(id.c_str(), true, this);
        mosquitto_connect_callback_set(m, [](mosquitto*, void* self, int) {
            auto* c = static_cast<MqttClient*>(self);
            std::lock_guard<std::mutex> l(c->mu);
            c->connected = true;
            c->cv.notify_all();
        });
        mosquitto_subscribe_callback_set(m, [](mosquitto*, void* self, int, int, const int*) {
            auto* c = static_cast<MqttClient*>(self);
            std::lock_guard<std::mutex> l(c->mu);
            c->subscribed = true;
            c->cv.notify_all();
        });
        mosquitto_message_callback_set(
            m, [](mosquitto* mq, void* self, const mosquitto_message* msg) {
                auto* c = static_cast<MqttClient*>(self);
                // In echo mode a message is republished at QoS 0, not retained, and not counted;
                // echo_topic is set before subscribing, so it is in place before any message
                // arrives.
                if (!c->echo_topic.empty()) {
                    mosquitto_publish(mq, nullptr, c->echo_topic.c_str(), msg->payloadlen,
                                      msg->payload, 0, false);
                    return;
                }
                std::lock_guard<std::mutex> l(c->mu);
                ++c->received;
                c->cv.notify_all();
            });
        mosquitto_connect(m, "127.0.0.1", services().mosq_port, 60);
        mosquitto_loop_start(m);
        wait([this] { return connected; });
    }
    // Disconnect comes first, so the network thread started by loop_start ends when loop_stop
    // waits for it; then the client is freed.
    ~MqttClient() {
        mosquitto_disconnect(m);
        mosquitto_loop_stop(m, false);
        mosquitto_destroy(m);
    }
    // subscribed is never reset, so only a client's first subscribe waits for its acknowledgement;
    // each MqttLink client subscribes once.
    void subscribe(const std::string& topic) {
        mosquitto_subscribe(m, nullptr, topic.c_str(), 0);
        wait([this] { return subscribed; });
    }
    template <typename Pred>
    bool wait(Pred p) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(10), p);
    }
};

class MqttLink : public Link {
public:
    // Each client's id is its own topic name; a publishes to topic_b_, and a_ subscribes to
    // topic_a_, where echoed answers go.
    explicit MqttLink(bool echo)
        : topic_a_(unique_name("ta")), topic_b_(unique_name("tb")), a_(topic_a_), b_(topic_b_) {
        if (echo) b_.echo_topic = topic_a_;
        b_.subscribe(topic_b_);
        a_.subscribe(topic_a_);
    }
    // QoS 0, not retained; the publish result is not checked.
    void send_one(const std::string& payload) override {
        mosquitto_publish(a_.m, nullptr, topic_b_.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 0, false);
    }
    bool receive(long n) override { return wait_for(b_, n); }
    bool round_trip(const std::string& payload) override {
        send_one(payload);
        return wait_for(a_, 1);
    }

private:
    // received never resets, so each wait targets a running total: two batches of 2000 wait for
    // 2000 and then 4000.
    bool wait_for(MqttClient& c, long n) {
        // Counts go on from where the last batch ended.
        const long target = (expected_[&c == &a_ ? 0 : 1] += n);
        return c.wait([&] { return c.received >= target; });
    }
    std::string topic_a_, topic_b_;
    MqttClient a_, b_;
    long expected_[2] = {0, 0};
};

// NATS text protocol over a plain socket.
class NatsConn {
public:
    // verbose false stops the server sending +OK for each command, and echo false keeps the
    // connection from receiving its own publications; sync then waits for a PONG.
    NatsConn() : buf_(1 << 18) {
        fd_ = connect_tcp(services().nats_port);
        write_all(fd_, "CONNECT {\"verbose\":false,\"pedantic\":false,\"echo\":false}\r\n");
        sync();
    }
    ~NatsConn() { close(fd_); }
    // The PING round trip after SUB means the server has the subscription before anything is
    // published to it.
    void sub(const std::string& subject, int sid) {
        write_all(fd_, "SUB " + subject + " " + std::to_string(sid) + "\r\n");
        sync();
    }
    // Builds "PUB <subject> [reply] <bytes>\r\n<payload>\r\n", e.g. "PUB svc0 64\r\n" and 64
    // bytes, in the reused out_ string.
    void pub(const std::string& subject, const std::string& reply, const std::string& payload) {
        out_ = "PUB " + subject + " ";
        if (!reply.empty()) out_ += reply + " ";
        out_ += std::to_string(payload.size()) + "\r\n";
        out_ += payload;
        out_ += "\r\n";
        write_all(fd_, out_);
    }
    // Reads until n more messages have arrived; the reply subject of the last
    // one goes to *reply.
    bool read_msgs(long n, std::string* reply = nullptr) {
        // Bytes already pending are parsed first; recv is called only when they cannot finish the
        // count.
        long done = 0;
        while (done < n) {
            if (!parse(done, reply, n)) {
                const ssize_t got = recv(fd_, buf_.data(), buf_.size(), 0);
                if (got <= 0) return false;
                pending_.append(buf_.data(), static_cast<size_t>(got));
            }
        }
        return true;
    }
    void shutdown_now() { ::shutdown(fd_, SHUT_RDWR); }
    void write(const std::string& bytes) { write_all(fd_, bytes); }

private:
    // Consumes what the pending bytes hold; false when it needs more bytes.
    bool parse(long& done, std::string* reply, long n) {
        bool progress = false;
        size_t pos = 0;
        while (done < n) {
            // skip_ covers a message body and its trailing CRLF; the message counts once all of it
            // has been consumed.
            if (skip_ > 0) {
                const size_t take = std::min(skip_, pending_.size() - pos);
                if (take == 0) break;
                skip_ -= take;
                pos += take;
                if (skip_ == 0) ++done;
                progress = true;
                continue;
            }
            const size_t eol = pending_.find("\r\n", pos);
            // A line whose CRLF has not arrived yet stays pending for the next recv.
            if (eol == std::string::npos) break;
            const std::string line = pending_.substr(pos, eol - pos);
            pos = eol + 2;
            progress = true;
            // The header splits on spaces into 4 parts, or 5 when it carries a reply subject; the
            // last part is the byte count, so "MSG inbox0 1 64" sets skip_ to 66.
            if (line.compare(0, 4, "MSG ") == 0) {
                // MSG <subject> <sid> [reply-to] <#bytes>
                std::vector<std::string> parts;
                size_t s = 0;
                while (s < line.size()) {
                    const size_t e = line.find(' ', s);
                    parts.push_back(line.substr(s, e == std::string::npos ? e : e - s));
                    if (e == std::string::npos) break;
                    s = e + 1;
                }
                // Set for each MSG header, so after the loop it holds the last one's reply
                // subject.
                if (reply) *reply = parts.size() == 5 ? parts[3] : std::string();
                skip_ = std::stoul(parts.back()) + 2;
            } else if (line == "PING") {
                // Server PINGs are answered inline.
                write_all(fd_, "PONG\r\n");
            } else if (line == "PONG") {
                pongs_++;
            }
        }
        // Consumed bytes are dropped; anything after the n-th message stays for the next call.
        pending_.erase(0, pos);
        return progress && done >= n;
    }
    // Sends PING and reads until the PONG count rises; parse runs with a throwaway count, and a
    // closed socket ends the wait.
    void sync() {
        write_all(fd_, "PING\r\n");
        const long want = pongs_ + 1;
        long dummy = 0;
        while (pongs_ < want) {
            const ssize_t got = recv(fd_, buf_.data(), buf_.size(), 0);
            if (got <= 0) return;
            pending_.append(buf_.data(), static_cast<size_t>(got));
            parse(dummy, nullptr, 1);
        }
    }
    int fd_ = -1;
    std::vector<char> buf_;
    std::string pending_, out_;
    size_t skip_ = 0;
    long pongs_ = 0;
};

class NatsLink : public Link {
public:
    // b subscribes to the request subject and a to the inbox, both as sid 1, since sids are per
    // connection.
    explicit NatsLink(bool echo) : subject_(unique_name("svc")), inbox_(unique_name("inbox")) {
        b_.sub(subject_, 1);
        a_.sub(inbox_, 1);
        if (echo) echo_ = std::thread([this] { echo_loop(); });
    }
    // Shutting b down makes its read_msgs fail, ending the echo thread before join.
    ~NatsLink() override {
        b_.shutdown_now();
        if (echo_.joinable()) echo_.join();
    }
    void send_one(const std::string& payload) override { a_.pub(subject_, "", payload); }
    void send_burst(const std::string& payload, long n) override {
        // n PUB commands are concatenated into one write.
        a_.write(repeat(
            "PUB " + subject_ + " " + std::to_string(payload.size()) + "\r\n" + payload + "\r\n",
            n));
    }
    bool receive(long n) override { return b_.read_msgs(n); }
    bool round_trip(const std::string& payload) override {
        // Request/reply: the request names the inbox the answer goes to.
        a_.pub(subject_, inbox_, payload);
        // Waits on a, which is subscribed to inbox_, for the echoed reply.
        return a_.read_msgs(1);
    }

private:
    void echo_loop() {
        // Each request is answered on its own reply subject with 64 bytes of 'r'.
        const std::string answer(64, 'r');
        std::string reply;
        while (b_.read_msgs(1, &reply)) b_.pub(reply, "", answer);
    }
    std::string subject_, inbox_;
    // a_ and b_ connect during member construction, before the constructor body subscribes them.
    NatsConn a_, b_;
    std::thread echo_;
};

enum class Kind { Direct, Hub, Mqtt, Nats };

// Links are built without echo for one-way and burst runs and with it for round trips.
std::unique_ptr<Link> make_link(Kind k, bool echo) {
    switch (k) {
        case Kind::Direct:
            return std::unique_ptr<Link>(new DirectLink(echo));
        case Kind::Hub:
            return std::unique_ptr<Link>(new HubLink(echo));
        case Kind::Mqtt:
            return std::unique_ptr<Link>(new MqttLink(echo));
        case Kind::Nats:
            return std::unique_ptr<Link>(new NatsLink(echo));
    }
    return nullptr;
}

// ---------------------------------------------------------------- benchmarks

// One iteration carries a batch from the sender (its own thread) to the
// receiver; the time per batch is what the ratios compare.
// A third hub client, fed frames while the pair runs, that never reads and
// has a backlog at the hub (Stalled), or reads everything (Reading: the
// control with the same sockets and the same trickle, without the stall).
enum class Third { None, Stalled, Reading };

void one_way(benchmark::State& state, Kind kind, size_t payload_size, long batch,
             Third third = Third::None, bool logging = false) {
    // Starts the services before any client connects to them.
    services();
    const bool with_third = third != Third::None;
    std::unique_ptr<HubClient> stuck, feeder;
    std::thread drain;
    if (with_third) {
        // The stuck client announces before the feeder, which reads the notice about it before
        // announcing itself, the same order HubLink uses.
        stuck.reset(new HubClient(unique_name("stuck")));
        feeder.reset(new HubClient(unique_name("feed")));
        stuck->announce();
        feeder->reader->read_frames(1);  // notice 11 for the stuck reader
        feeder->announce();
        // Reading case: a thread drains the stuck client's socket until it is shut down after the
        // run.
        if (third == Third::Reading) {
            const int fd = stuck->fd;
            drain = std::thread([fd] {
                std::vector<char> sink(1 << 18);
                while (recv(fd, sink.data(), sink.size(), 0) > 0) {
                }
            });
        }
        // 256 KiB frames addressed to the stuck client; 64 of them are sent in the stalled case.
        const std::string big = hub_frame(stuck->id, std::string(256 * 1024, 's'));
        if (third == Third::Stalled) {
            // 16 MiB: more than the socket buffers hold, so the hub keeps a
            // backlog for the stuck reader.
            for (int i = 0; i < 64; ++i) write_all(feeder->fd, big);
        }
        // Its own frame comes back once the hub has taken all of that in.
        write_all(feeder->fd, hub_frame(feeder->id, "sync"));
        feeder->reader->read_frames(1);
    }
    // The measured link is made only after the third client is settled.
    auto link = make_link(kind, false);
    const std::string payload(payload_size, 'p');
    // A 64-byte frame for the stuck client, empty when there is no third.
    const std::string drip = with_third ? hub_frame(stuck->id, std::string(64, 'd')) : "";
    if (logging) link->set_logging(true);
    // Each iteration starts and joins its own sender thread, so both fall within the measured
    // time, while the benchmark thread receives.
    for (auto _ : state) {
        std::thread sender([&] {
            // With a batch of 2000 and a drip at every hundredth payload, the third gets 20 frames
            // per batch, at i = 0, 100, ..., 1900.
            for (long i = 0; i < batch; ++i) {
                link->send_one(payload);
                // The third keeps getting frames while the pair runs.
                if (with_third && i % 100 == 0) write_all(feeder->fd, drip);
            }
        });
        const bool ok = link->receive(batch);
        sender.join();
        // A closed link stops the run; the totals below use only the iterations that finished.
        if (!ok) {
            state.SkipWithError("link closed");
            break;
        }
    }
    if (logging) link->set_logging(false);
    // Only the reading case has a drain thread to stop; the stalled client keeps its backlog until
    // its HubClient is destroyed.
    if (drain.joinable()) {
        ::shutdown(stuck->fd, SHUT_RDWR);
        drain.join();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    // Bytes count payloads only, not frame headers or protocol lines.
    state.SetBytesProcessed(state.iterations() * batch * static_cast<long>(payload_size));
}

// One way, the sender writing a burst as fast as the link takes it, the
// receiver reading as fast as it can.
void burst(benchmark::State& state, Kind kind, long n) {
    services();
    auto link = make_link(kind, false);
    const std::string payload(64, 'p');
    for (auto _ : state) {
        // Unlike one_way, the whole batch goes through send_burst, as one write where the link
        // allows it.
        std::thread sender([&] { link->send_burst(payload, n); });
        const bool ok = link->receive(n);
        sender.join();
        if (!ok) {
            state.SkipWithError("link closed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * 64);
}

void round_trip(benchmark::State& state, Kind kind, bool logging = false) {
    services();
    auto link = make_link(kind, true);
    const std::string payload(64, 'q');
    if (logging) link->set_logging(true);
    // 100 untimed round trips, their results ignored, come before measuring.
    for (int i = 0; i < 100; ++i) link->round_trip(payload);  // warm up
    for (auto _ : state) {
        // Each iteration is one round trip: a 64-byte request and the echo's 64-byte answer.
        if (!link->round_trip(payload)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    if (logging) link->set_logging(false);
}

// 2000 payloads of 64 bytes is 128,000 payload bytes per batch.
constexpr long kSmallBatch = 2000;
constexpr long k64KBatch = 256;  // 16 MiB
constexpr long k1MBatch = 16;    // 16 MiB
constexpr long kBurst = 20000;   // 64-byte frames, about 1.5 MB on the wire

// Each macro defines a benchmark and registers it with wall-clock timing, since the work spans
// threads and other processes that the calling thread's CPU time would not show.
#define RATE(name, kind)                                                  \
    void name(benchmark::State& s) { one_way(s, kind, 64, kSmallBatch); } \
    BENCHMARK(name)->UseRealTime()
#define TPUT64K(name, kind)                                                    \
    void name(benchmark::State& s) { one_way(s, kind, 64 * 1024, k64KBatch); } \
    BENCHMARK(name)->UseRealTime()
#define TPUT1M(name, kind)                                                      \
    void name(benchmark::State& s) { one_way(s, kind, 1024 * 1024, k1MBatch); } \
    BENCHMARK(name)->UseRealTime()
#define BURST64(name, kind)                                    \
    void name(benchmark::State& s) { burst(s, kind, kBurst); } \
    BENCHMARK(name)->UseRealTime()
#define RTT(name, kind)                                     \
    void name(benchmark::State& s) { round_trip(s, kind); } \
    BENCHMARK(name)->UseRealTime()

RATE(BM_Direct_Rate64, Kind::Direct);
RATE(BM_Hub_Rate64, Kind::Hub);
RATE(BM_Mosquitto_Rate64, Kind::Mqtt);
RATE(BM_Nats_Rate64, Kind::Nats);
// The rate test with a third client that reads everything, the control for the stalled case.
void BM_Hub_Rate64_ThirdReading(benchmark::State& s) {
    one_way(s, Kind::Hub, 64, kSmallBatch, Third::Reading);
}
BENCHMARK(BM_Hub_Rate64_ThirdReading)->UseRealTime();
// The rate test with a third client holding a backlog at the hub.
void BM_Hub_Rate64_ThirdStalled(benchmark::State& s) {
    one_way(s, Kind::Hub, 64, kSmallBatch, Third::Stalled);
}
BENCHMARK(BM_Hub_Rate64_ThirdStalled)->UseRealTime();
// The rate test with the hub's per-send logging switched on for the run.
void BM_Hub_Rate64_Logged(benchmark::State& s) {
    one_way(s, Kind::Hub, 64, kSmallBatch, Third::None, true);
}
BENCHMARK(BM_Hub_Rate64_Logged)->UseRealTime();

TPUT64K(BM_Direct_Tput64K, Kind::Direct);
TPUT64K(BM_Hub_Tput64K, Kind::Hub);
TPUT64K(BM_Mosquitto_Tput64K, Kind::Mqtt);
TPUT64K(BM_Nats_Tput64K, Kind::Nats);

TPUT1M(BM_Direct_Tput1M, Kind::Direct);
TPUT1M(BM_Hub_Tput1M, Kind::Hub);
TPUT1M(BM_Mosquitto_Tput1M, Kind::Mqtt);
TPUT1M(BM_Nats_Tput1M, Kind::Nats);

BURST64(BM_Direct_Burst64, Kind::Direct);
BURST64(BM_Hub_Burst64, Kind::Hub);
BURST64(BM_Mosquitto_Burst64, Kind::Mqtt);
BURST64(BM_Nats_Burst64, Kind::Nats);

RTT(BM_Direct_Rtt64, Kind::Direct);
RTT(BM_Hub_Rtt64, Kind::Hub);
RTT(BM_Mosquitto_Rtt64, Kind::Mqtt);
RTT(BM_Nats_Rtt64, Kind::Nats);
void BM_Hub_Rtt64_Logged(benchmark::State& s) { round_trip(s, Kind::Hub, true); }
BENCHMARK(BM_Hub_Rtt64_Logged)->UseRealTime();

// Time per batch (or per round trip), hub over each anchor: below 1 means the
// hub is faster.
RTCB_RATIO("BM_Hub_Rate64/real_time", "BM_Direct_Rate64/real_time");
RTCB_RATIO("BM_Hub_Rate64/real_time", "BM_Mosquitto_Rate64/real_time");
RTCB_RATIO("BM_Hub_Rate64/real_time", "BM_Nats_Rate64/real_time");
// Stalled over reading separates the effect of the backlog from that of the extra client and its
// traffic.
RTCB_RATIO("BM_Hub_Rate64_ThirdStalled/real_time", "BM_Hub_Rate64_ThirdReading/real_time");
RTCB_RATIO("BM_Hub_Rate64_ThirdStalled/real_time", "BM_Hub_Rate64/real_time");
// Logged over plain gives the cost of the hub's per-send logging.
RTCB_RATIO("BM_Hub_Rate64_Logged/real_time", "BM_Hub_Rate64/real_time");
RTCB_RATIO("BM_Hub_Tput64K/real_time", "BM_Direct_Tput64K/real_time");
RTCB_RATIO("BM_Hub_Tput64K/real_time", "BM_Mosquitto_Tput64K/real_time");
RTCB_RATIO("BM_Hub_Tput64K/real_time", "BM_Nats_Tput64K/real_time");
RTCB_RATIO("BM_Hub_Tput1M/real_time", "BM_Direct_Tput1M/real_time");
RTCB_RATIO("BM_Hub_Tput1M/real_time", "BM_Mosquitto_Tput1M/real_time");
RTCB_RATIO("BM_Hub_Tput1M/real_time", "BM_Nats_Tput1M/real_time");
RTCB_RATIO("BM_Hub_Burst64/real_time", "BM_Direct_Burst64/real_time");
RTCB_RATIO("BM_Hub_Burst64/real_time", "BM_Mosquitto_Burst64/real_time");
RTCB_RATIO("BM_Hub_Burst64/real_time", "BM_Nats_Burst64/real_time");
RTCB_RATIO("BM_Hub_Rtt64/real_time", "BM_Direct_Rtt64/real_time");
RTCB_RATIO("BM_Hub_Rtt64/real_time", "BM_Mosquitto_Rtt64/real_time");
RTCB_RATIO("BM_Hub_Rtt64/real_time", "BM_Nats_Rtt64/real_time");
RTCB_RATIO("BM_Hub_Rtt64_Logged/real_time", "BM_Hub_Rtt64/real_time");

}  // namespace

int main(int argc, char** argv) {
    // Ignoring SIGPIPE covers writes that do not pass MSG_NOSIGNAL, such as those inside
    // libmosquitto, so a closed peer gives an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // libmosquitto is initialised before any client is made and cleaned up after the benchmarks
    // return; MqttClient objects live only inside benchmark runs.
    mosquitto_lib_init();
    const int rc = ::rtcb_bench::main(argc, argv);
    mosquitto_lib_cleanup();
    return rc;
}
