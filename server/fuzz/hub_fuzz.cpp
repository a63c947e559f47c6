// Blocks of arbitrary bytes, split arbitrarily over three connections, through
// reassembly, commands and routing, with limits small enough for short inputs
// to reach them. Each record of the input: one byte picks the connection (its
// low bits) and whether the send side keeps up (its top bit), two bytes
// (little-endian) give the block length, then the block. seeds/ holds inputs
// that reach each limit (written by make_seeds.py).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HubrixServer.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

HubLimits small_limits() {
    HubLimits l;
    l.max_frame = 2048;
    l.max_command = 128;
    l.max_queued = 2048 + 2 * kMsgOverhead;
    // Two inputs at their first size and about four queued frames.
    l.max_held_total = 2 * kInitialInputSize + 3072 + 6 * kMsgOverhead;
    l.max_names = 4;
    l.max_name_bytes = 128;
    return l;
}

// What a string holds beyond its record.
size_t heap_of(const std::string& s) {
    return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
}

// Every queued message is one whole, well-formed frame (or, at the front, its
// unsent rest), the queue's cost matches, what the cap counts keeps to it, and
// the input stays within a small factor of a frame and a block. What the
// budget counts for the connection is what its blocks cost: its input, its
// queue, the frames it set aside, the name it awaits and its drop run's ids.
size_t check_queue(ConnPair& c, const HubLimits& limits) {
    size_t total = 0, capped = 0, aside = 0;
    bool front = true;
    for (const auto& m : c.send_queue) {
        check(m->sent <= m->data.size());
        check(m->sent == 0 || front);
        front = false;
        total += msg_cost(*m);
        if (!m->granted) capped += msg_cost(*m);
        if (m->sent != 0) continue;
        check(m->data.size() >= 8);
        const int32_t len = read_le32(m->data.data());
        const int32_t id_len = read_le32(m->data.data() + 4);
        check(len >= 8 && static_cast<size_t>(len) == m->data.size());
        check(id_len >= 0 && id_len <= len - 8);
    }
    check(total == c.queued_bytes());
    check(capped == c.capped_bytes());
    check(capped <= limits.max_queued);
    check(c.input_capacity() <=
          std::max(kInitialInputSize, 2 * (static_cast<size_t>(limits.max_frame) + 65535)));
    for (const auto& m : c.set_aside()) aside += msg_cost(*m);
    check(c.held() == c.input_capacity() + total + aside + heap_of(c.awaited()) +
                          heap_of(c.drop_run().source) + heap_of(c.drop_run().target));
    return c.over_cap() ? 0 : c.held();
}

std::shared_ptr<ConnPair> join(HubrixServer& hub, int i, const std::string& id) {
    auto c = std::make_shared<ConnPair>(&hub);
    c->sock = 100 + i;
    c->ip = "127.0.0.1";
    c->port = static_cast<uint16_t>(50000 + i);
    c->id = id;
    hub.conns_by_sock[c->sock] = c;
    if (!id.empty() && !hub.conns_by_id.count(id)) {
        hub.conns_by_id[id] = c;
        c->registered.push_back(id);
    }
    return c;
}

// What the service loop does with a connection it ends: its names go to the
// connections waiting for them, which go on with what they set aside. Each
// frame set aside goes out in the block the budget counted for it, whatever
// id it goes out under.
void leave(HubrixServer& hub, ConnPair& c) {
    std::vector<std::pair<std::shared_ptr<Msg>, size_t>> aside;
    for (const auto& entry : hub.conns_by_sock) {
        for (const auto& m : entry.second->set_aside()) aside.emplace_back(m, m->data.capacity());
    }
    c.release_buffers();
    std::vector<std::string> names;
    for (const auto& name : c.registered) {
        auto it = hub.conns_by_id.find(name);
        if (it == hub.conns_by_id.end() || it->second.get() != &c) continue;
        hub.conns_by_id.erase(it);
        names.push_back(name);
    }
    c.registered.clear();
    hub.conns_by_sock.erase(c.sock);
    hub.pass_on(names);
    for (const auto& entry : hub.conns_by_sock) {
        ConnPair& w = *entry.second;
        if (w.resume_due()) w.resume();  // a fault it meets ends it in the next round
    }
    for (const auto& entry : hub.conns_by_sock) {
        for (const auto& m : entry.second->send_queue) {
            for (const auto& was : aside) {
                if (was.first == m) check(m->data.capacity() == was.second);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const HubLimits limits = small_limits();
    HubrixServer hub(limits);
    std::shared_ptr<ConnPair> conns[3];
    // Ids of three lengths: frames set aside grow or shrink under another.
    const std::string ids[3] = {"a", std::string(24, 'b'), ""};
    for (int i = 0; i < 3; ++i) conns[i] = join(hub, i, ids[i]);
    size_t off = 0;
    while (off + 3 <= size) {
        const int pick = (data[off] & 0x7f) % 3;
        const bool drain = (data[off] & 0x80) == 0;
        ConnPair& c = *conns[pick];
        size_t len = static_cast<size_t>(data[off + 1]) | static_cast<size_t>(data[off + 2]) << 8;
        off += 3;
        if (len > size - off) len = size - off;
        if (len == 0) continue;
        const bool ok =
            c.analyze_recv_data(reinterpret_cast<const char*>(data + off), static_cast<int>(len));
        check(ok == c.fault().empty());
        if (!ok) check(!c.analyze_recv_data("x", 1));
        off += len;
        size_t total = 0;
        for (auto& conn : conns) {
            total += check_queue(*conn, limits);
            if (conn->over_cap()) check(conn->send_queue.empty());
        }
        check(total == hub.held_total());
        check(hub.held_total() <= limits.max_held_total);
        // The send side takes some bytes now and then, as the loop would:
        // whole messages and parts of them.
        if (drain) {
            for (auto& conn : conns) {
                struct iovec iov[4];
                const size_t n = conn->gather(iov, 4, 512);
                size_t bytes = 0;
                for (size_t i = 0; i < n; ++i) bytes += iov[i].iov_len;
                conn->consume(bytes / 2 + (len & 1));
                conn->settle((len & 2) != 0);
            }
        }
        // Ended connections come back as new ones under the same name.
        for (int i = 0; i < 3; ++i) {
            if (!conns[i]->over_cap() && conns[i]->fault().empty()) continue;
            leave(hub, *conns[i]);
            conns[i] = join(hub, i, conns[i]->id);
        }
    }
    return 0;
}
