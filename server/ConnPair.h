// One client connection of the hub and the records that carry its frames:
// received blocks (DataChunk) and outgoing messages (Msg).
//
// Hub frame, both directions: total_len (int32 LE, whole frame, header
// included), id_len (int32 LE), peer_id (id_len bytes), payload (the rest).
#pragma once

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
// Bytes one connection may have waiting to be sent before it is ended as a
// slow consumer, so that one stuck reader cannot exhaust the hub's memory.
constexpr size_t kMaxQueuedBytes = 64u * 1024 * 1024;
// Bytes all connections together may have waiting; past it the one furthest
// behind is ended as a slow consumer. Four stuck readers at their own cap.
constexpr size_t kMaxQueuedTotal = 256u * 1024 * 1024;
constexpr int32_t kFrameHeaderSize = 8;
constexpr int32_t kInitialFrameBufSize = 4096;

// What the hub holds for its clients at most. The program runs with the
// defaults; tests and the fuzz target shrink them to reach them cheaply.
struct HubLimits {
    int32_t max_frame = kMaxFrameSize;
    int32_t max_command = kMaxCommandSize;
    size_t max_queued = kMaxQueuedBytes;
    size_t max_queued_total = kMaxQueuedTotal;
};

struct Msg {
    std::string target_id;
    std::string source_id;
    std::vector<char> data;
    int32_t source_sock = 0;
    bool valid = true;
    // Leading bytes of data already sent: the message then stands for its
    // unsent rest, without copying that rest into a new record.
    size_t sent = 0;

    size_t unsent() const { return data.size() - sent; }
};

struct DataChunk {
    std::vector<char> bytes;
    const char* cursor = nullptr;
    int32_t remaining = 0;
    bool consumed = false;
    // First byte not yet taken by a dispatched frame. The taken prefix is
    // dropped once per call rather than once per frame, so that a block of
    // many small frames is not copied again after each of them.
    const char* origin = nullptr;

    void assign(const char* buf, int32_t len);
    // Back to wholly unread: cursor at origin, every byte from there on.
    void reset();
    bool wholly_unread() const { return !consumed && cursor == origin; }
    // Drops the taken prefix, so that origin is the first byte of bytes.
    void compact();
};

class ConnPair {
public:
    explicit ConnPair(HubrixServer* owner);
    ~ConnPair();
    ConnPair(const ConnPair&) = delete;
    ConnPair& operator=(const ConnPair&) = delete;

    // Cuts every complete frame out of the stream and dispatches it. Answers
    // false once the stream holds a malformed header (see fault()); the
    // connection must then be ended, and later calls do nothing.
    bool analyze_recv_data(const char* buf, int len);
    void push_send_data(const std::string& src_id, const char* buf, int len);
    void push_msg(std::shared_ptr<Msg> msg);

    // The send loop's side of the queue, keeping the byte count in step.
    std::shared_ptr<Msg> pop_front_msg();
    void push_front_msg(std::shared_ptr<Msg> msg);

    // Marks the connection to be ended as a slow consumer and lets go of
    // its queue at once; nothing more is queued on it.
    void end_as_slow_consumer();
    // Lets go of every received and queued byte: the connection is going.
    void release_buffers();

    const std::string& fault() const { return fault_; }
    bool over_cap() const { return over_cap_; }
    size_t queued_bytes() const { return queued_bytes_; }
    // What it had queued when it was marked a slow consumer.
    size_t queued_at_cap() const { return queued_at_cap_; }
    int32_t frame_buf_capacity() const { return frame_buf_size; }
    int32_t pending() const { return pending_bytes; }
    size_t chunk_count() const { return recv_chunks.size(); }

    std::string id;
    int32_t sock = 0;
    std::string ip;
    uint16_t port = 0;
    std::deque<std::shared_ptr<Msg>> send_queue;
    // Names registered to this connection, so a departure can remove them.
    std::vector<std::string> registered;

private:
    // Copies n bytes from the chunks, starting at chunk index `from`, to dst;
    // answers the index where the next read starts.
    size_t read_chunks(size_t from, char* dst, int32_t n);
    void rewind_chunks();
    void clean_chunks();
    bool enqueue_back(std::shared_ptr<Msg> msg);

    std::deque<std::shared_ptr<DataChunk>> recv_chunks;
    std::unique_ptr<char[]> frame_buf;
    int32_t frame_buf_size = 0;
    int32_t pending_bytes = 0;
    HubrixServer* owner;

    void drop_queue();
    // The owner's limits; the defaults for a connection without one.
    const HubLimits& limits() const;

    size_t queued_bytes_ = 0;
    size_t queued_at_cap_ = 0;
    bool over_cap_ = false;
    std::string fault_;
};

// Little-endian int32 fields of the frame header.
inline int32_t read_le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<int32_t>(static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
                                static_cast<uint32_t>(u[2]) << 16 |
                                static_cast<uint32_t>(u[3]) << 24);
}

inline void append_le32(std::vector<char>& out, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    const char b[4] = {static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
                       static_cast<char>((u >> 16) & 0xff), static_cast<char>((u >> 24) & 0xff)};
    out.insert(out.end(), b, b + 4);
}
