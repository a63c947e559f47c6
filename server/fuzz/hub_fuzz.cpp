// Blocks of arbitrary bytes, split arbitrarily over three connections, through
// reassembly, commands and routing. Each record of the input: one byte picks
// the connection, two bytes (little-endian) give the block length, then the
// block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "HubrixServer.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Every queued message is one whole, well-formed frame (or its unsent rest),
// and the queue's byte count matches.
void check_queue(ConnPair& c) {
    size_t total = 0;
    for (const auto& m : c.send_queue) {
        check(m->sent <= m->data.size());
        total += m->unsent();
        if (m->sent != 0) continue;
        check(m->data.size() >= 8);
        const int32_t len = read_le32(m->data.data());
        const int32_t id_len = read_le32(m->data.data() + 4);
        check(len >= 8 && static_cast<size_t>(len) == m->data.size());
        check(id_len >= 0 && id_len <= len - 8);
    }
    check(total == c.queued_bytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HubrixServer hub;
    std::shared_ptr<ConnPair> conns[3];
    const char* ids[3] = {"a", "b", ""};
    for (int i = 0; i < 3; ++i) {
        conns[i] = std::make_shared<ConnPair>(&hub);
        conns[i]->sock = 100 + i;
        conns[i]->ip = "127.0.0.1";
        conns[i]->port = static_cast<uint16_t>(50000 + i);
        conns[i]->id = ids[i];
        hub.conns_by_sock[conns[i]->sock] = conns[i];
        if (*ids[i]) {
            hub.conns_by_id[ids[i]] = conns[i];
            conns[i]->registered.push_back(ids[i]);
        }
    }
    size_t off = 0;
    while (off + 3 <= size) {
        ConnPair& c = *conns[data[off] % 3];
        size_t len = static_cast<size_t>(data[off + 1]) | static_cast<size_t>(data[off + 2]) << 8;
        off += 3;
        if (len > size - off) len = size - off;
        if (len == 0) continue;
        const bool ok =
            c.analyze_recv_data(reinterpret_cast<const char*>(data + off), static_cast<int>(len));
        check(ok == c.fault().empty());
        if (!ok) check(!c.analyze_recv_data("x", 1));
        off += len;
        // The send side takes a message now and then, as the loop would.
        for (auto& conn : conns) {
            check_queue(*conn);
            if (conn->send_queue.size() > 4) conn->pop_front_msg();
        }
    }
    return 0;
}
