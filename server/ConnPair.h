// One client connection of the hub and the records that carry its frames:
// the received bytes (one input buffer, frames cut out in place) and the
// outgoing messages (Msg).
//
// Hub frame, both directions: total_len (int32 LE, whole frame, header
// included), id_len (int32 LE), peer_id (id_len bytes), payload (the rest).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class HubrixServer;

// A header announcing a larger frame ends the connection.
constexpr int32_t kMaxFrameSize = 16 * 1024 * 1024;
// A hub command with a longer payload is dropped unparsed: parsing costs
// many times the text's size. Ids of many KiB still fit.
constexpr int32_t kMaxCommandSize = 64 * 1024;
// What one connection's send queue may cost (messages and their records)
// before it is ended as a slow consumer, so that one stuck reader cannot
// exhaust the hub's memory. Frames granted with a name do not count: the
// hub's budget has held them since they were set aside, and they reach the
// queue all at once, however fast the reader reads.
constexpr size_t kMaxQueuedBytes = 64u * 1024 * 1024;
// What the hub may hold for all connections together (queues, received
// bytes); past it the connection holding most is ended.
constexpr size_t kMaxHeldTotal = 256u * 1024 * 1024;
// The registered names together, so that what the hub keeps of them and
// every newcomer's online list stay far below the queue cap: at most this
// many, of at most this many bytes. Each registration counts the raw bytes of
// its name or of the id the list shows for it (its connection's current one),
// the longer; the list's JSON escapes make it at most six times as long.
constexpr size_t kMaxNames = 4096;
constexpr size_t kMaxNameBytes = 256u * 1024;
constexpr int32_t kFrameHeaderSize = 8;
// A fresh input buffer: two reads of the service loop.
constexpr size_t kInitialInputSize = 8192;
// An input buffer past this size, mostly empty once frames are cut out, is
// given back for a small one.
constexpr size_t kShrinkInputAbove = 64 * 1024;
// Passes in a row without input before such an input is given back.
constexpr int kSettleAfterPasses = 64;

// What the hub holds for its clients at most. The program runs with the
// defaults; tests and the fuzz target shrink them to reach them cheaply.
struct HubLimits {
    int32_t max_frame = kMaxFrameSize;
    int32_t max_command = kMaxCommandSize;
    size_t max_queued = kMaxQueuedBytes;
    size_t max_held_total = kMaxHeldTotal;
    size_t max_names = kMaxNames;
    size_t max_name_bytes = kMaxNameBytes;
};

struct Msg {
    std::string target_id;
    std::string source_id;
    std::vector<char> data;
    int32_t source_sock = 0;
    bool valid = true;
    // Set aside while its sender waited for a name, and sent on when the
    // name passed: its addressee's queue cap does not count it.
    bool granted = false;
    // Leading bytes of data already sent: the message then stands for its
    // unsent rest, without copying that rest into a new record.
    size_t sent = 0;

    size_t unsent() const { return data.size() - sent; }
};

// What a queued message costs beyond its bytes: the record with its shared
// count in one block, the data block, the queue's slot, the allocator's
// headers. A queue keeps no ids of its messages (they are let go on entry).
constexpr size_t kMsgOverhead = sizeof(Msg) + 16 + 2 * 16 + sizeof(std::shared_ptr<Msg>);
inline size_t msg_cost(const Msg& m) { return kMsgOverhead + m.data.capacity(); }

// Why a connection is on its way out, decided while something else ran; the
// service loop ends it at the pass's end.
enum class Ending { None, SlowConsumer, OverBudget, WaitBacklog };

// Drops of frames for one sender to one target, logged once at the start of
// a run and once, with the count, at its end.
enum class DropKind { NotFound, Invalid };
struct DropRun {
    bool open = false;
    DropKind kind = DropKind::NotFound;
    std::string source, target;
    size_t more = 0;  // drops after the first
};

class ConnPair {
public:
    explicit ConnPair(HubrixServer* owner);
    ~ConnPair();
    ConnPair(const ConnPair&) = delete;
    ConnPair& operator=(const ConnPair&) = delete;

    // Cuts every complete frame out of the stream and dispatches it. Answers
    // false once the stream holds a malformed header (see fault()); the
    // connection must then be ended, and later calls do nothing. A
    // connection ended meanwhile (ending()) takes nothing more. While its
    // announce waits (waiting()), complete frames are set aside, in order,
    // and dispatched at resume().
    bool analyze_recv_data(const char* buf, int len);
    // The service loop's read, without a copy: room for n bytes at the tail
    // of the input (null when the budget ended this connection instead),
    // then the count received into it.
    char* recv_space(size_t n);
    bool received(size_t n);

    void push_send_data(const std::string& src_id, const char* buf, int len);
    void push_msg(std::shared_ptr<Msg> msg);

    // The send side: the unsent bytes from the front of the queue in at most
    // max_iov pieces, whole messages while they fit max_bytes (the first one
    // always); answers the pieces filled.
    size_t gather(struct iovec* iov, size_t max_iov, size_t max_bytes) const;
    // n bytes of the front went out.
    void consume(size_t n);
    // A send that failed loses the front message.
    void drop_front();

    // Everything held for this connection: what the hub-wide budget counts
    // and what picks the connection to end at it.
    size_t held() const;
    // Marks the connection to be ended and lets go of what it holds at once
    // (its input once the frame being dispatched is done); nothing more is
    // queued on it.
    void end(Ending why);
    // Lets go of every received and queued byte: the connection is going.
    // Its run of drops stays for its departure to log.
    void release_buffers();
    // Nothing arrived in a pass: a large input that only a frame gone needed
    // is given back, after some such passes in a row or, with now, at once.
    // (Right after a large frame the next may be as large, so the cut-out
    // alone gives it back only when the next is small.)
    void settle(bool now);

    // Drop lines: true when this drop repeats the open run (it is counted,
    // not logged); otherwise the open run, if any, is handed to *ended and a
    // new one starts.
    bool repeat_drop(DropKind kind, const std::string& source, const std::string& target,
                     DropRun* ended);
    DropRun take_drop_run();
    const DropRun& drop_run() const { return drop_run_; }

    // An announce of a name that another connection holds waits until that
    // connection has gone; the frames after it wait with it. The name is
    // never empty, and counts in the hub's budget while it is awaited: false
    // when the budget ended this connection instead.
    bool wait_for(const std::string& name, uint64_t order);
    // The wait is over, the name given or not: the frames after the
    // announce are dispatched at resume().
    void stop_waiting();
    // Answers false once the stream holds a malformed header, as received().
    bool resume();
    // The empty name never waits, so a name awaited is a wait under way.
    bool waiting() const { return !awaited_.empty(); }
    const std::string& awaited() const { return awaited_; }
    // Earlier waits for a name come first.
    uint64_t wait_order() const { return wait_order_; }
    bool resume_due() const { return resume_due_; }
    // While it waits, a connection is still read, so that its end is seen.
    // What it holds unread (the frames set aside, each with its record, and
    // the received bytes not yet cut out) may reach what any connection may
    // hold of one frame, a largest frame and one read; past that the
    // connection is ended. The room a frame set aside keeps for the id it
    // goes out under (the longest of the present id, the awaited name and the
    // names announced among the frames before it) counts in the hub's
    // budget, not here: whatever name it awaits, a waiting client may hold as
    // much as any other.
    size_t unread() const { return waited_unread_ + static_cast<size_t>(pending()); }
    size_t unread_limit() const;
    size_t waited_frames() const { return waited_.size(); }
    const std::deque<std::shared_ptr<Msg>>& set_aside() const { return waited_; }

    const std::string& fault() const { return fault_; }
    Ending ending() const { return ending_; }
    bool over_cap() const { return ending_ != Ending::None; }
    // What the queue costs, the records of its messages included, and what
    // of it the queue cap counts.
    size_t queued_bytes() const { return queue_cost_; }
    size_t capped_bytes() const { return queue_cost_ - granted_cost_; }
    // When it was marked: what of its queue the cap would have counted with
    // the message that passed it; what it held when the budget ended it, or
    // what it held unread when its wait did.
    size_t queued_at_cap() const { return queued_at_cap_; }
    size_t held_at_end() const { return held_at_end_; }
    size_t input_capacity() const { return in_cap_; }
    // Received bytes not yet cut into frames.
    int32_t pending() const { return static_cast<int32_t>(in_end_ - in_begin_); }

    std::string id;
    int32_t sock = 0;
    std::string ip;
    uint16_t port = 0;
    std::deque<std::shared_ptr<Msg>> send_queue;
    // Names registered to this connection, so a departure can remove them.
    std::vector<std::string> registered;

private:
    void parse();
    // Frames are set aside while the connection waits, and after that until
    // those set aside have gone out, so that they keep their order.
    bool holding() const { return waiting() || !waited_.empty(); }
    // Sets the frame at head aside; false when the budget ended this
    // connection instead.
    bool set_aside(const char* head, int32_t total_len, int32_t id_len);
    // Hands on the complete frame at head, which lies in the input or, for a
    // frame set aside, in msg's own block: a command to the hub, any other
    // frame to its addressee under this connection's id.
    void dispatch(std::shared_ptr<Msg> msg, const char* head);
    void drop_waited();
    bool enqueue_back(std::shared_ptr<Msg> msg);
    // Takes the front message off the queue's costs and the queue.
    void pop_front();
    // Moves the input into a block of cap bytes, unread bytes first.
    void reallocate_input(size_t cap);
    void release_input();
    // The input is large and mostly empty; the frame it begins (when its
    // header is here) needs little of it.
    bool roomy() const;
    bool next_frame_small() const;
    void drop_queue();
    // Tells the owner what this connection holds now.
    void account();
    // The owner's limits; the defaults for a connection without one.
    const HubLimits& limits() const;

    HubrixServer* owner;
    std::unique_ptr<char[]> in_;
    size_t in_cap_ = 0;
    size_t in_begin_ = 0;  // first byte not yet cut into a frame
    size_t in_end_ = 0;    // one past the last byte received
    bool parsing_ = false;
    int idle_passes_ = 0;

    size_t queue_cost_ = 0;
    size_t granted_cost_ = 0;  // of queue_cost_, the granted messages
    size_t counted_ = 0;       // what the owner's total holds for this connection
    size_t queued_at_cap_ = 0;
    size_t held_at_end_ = 0;
    Ending ending_ = Ending::None;
    bool resume_due_ = false;
    uint64_t wait_order_ = 0;
    std::string awaited_;
    // The longest id the frames set aside from now on may go out under.
    size_t id_room_ = 0;
    // Frames set aside, oldest first, each in the block it goes out in.
    std::deque<std::shared_ptr<Msg>> waited_;
    size_t waited_cost_ = 0;
    size_t waited_unread_ = 0;  // their frames as received, with their records
    DropRun drop_run_;
    std::string fault_;
};

// Little-endian int32 fields of the frame header.
inline int32_t read_le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<int32_t>(static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
                                static_cast<uint32_t>(u[2]) << 16 |
                                static_cast<uint32_t>(u[3]) << 24);
}

inline void put_le32(char* out, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    out[0] = static_cast<char>(u & 0xff);
    out[1] = static_cast<char>((u >> 8) & 0xff);
    out[2] = static_cast<char>((u >> 16) & 0xff);
    out[3] = static_cast<char>((u >> 24) & 0xff);
}
