// Hub commands, routing by name and the presence notices.
#include <algorithm>
#include <cstring>

#include "HubrixServer.h"
#include "hub_log.h"
#include "json11.hpp"

namespace {

std::string notice(int cmd, json11::Json extra) {
    return json11::Json(json11::Json::object{{"cmd", cmd}, {"extra", std::move(extra)}}).dump();
}

// Well-formed UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool is_utf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range rules out the overlong forms and the
        // surrogates; the others are plain continuation bytes.
        size_t len = 0;
        unsigned lo = 0x80, hi = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            if (c == 0xe0) lo = 0xa0;
            if (c == 0xed) hi = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            if (c == 0xf0) lo = 0x90;
            if (c == 0xf4) hi = 0x8f;
        } else {
            return false;
        }
        if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

// Why a name cannot be registered, or null. The notices show every name as a
// JSON string, which reads back as the same bytes only for UTF-8 text; and a
// zero byte would cut it short wherever a client holds it as a C string.
const char* name_fault(const std::string& name) {
    if (!is_utf8(name)) return "ID Not UTF-8";
    if (name.find('\0') != std::string::npos) return "ID Holds A Zero Byte";
    return nullptr;
}

// A command's text ends at its first zero byte.
json11::Json read_command(const char* payload, int len) {
    const size_t n = (payload && len > 0) ? strnlen(payload, static_cast<size_t>(len)) : 0;
    std::string err;
    return json11::Json::parse(std::string(payload ? payload : "", n), err);
}

}  // namespace

void HubrixServer::handle_msg(std::shared_ptr<Msg> msg, const char* payload, int len) {
    if (!msg) return;
    auto found = conns_by_sock.find(msg->source_sock);
    if (found == conns_by_sock.end()) return;
    std::shared_ptr<ConnPair> sender = found->second;

    if (len > limits_.max_command) {
        HUB_WARN("Client:%s[%s:%d] Command Of %d Bytes Dropped, Limit %d",
                 log_text(sender->id).c_str(), sender->ip.c_str(), sender->port, len,
                 limits_.max_command);
        return;
    }
    const json11::Json cmd = read_command(payload, len);
    if (cmd.is_null()) return;

    switch (cmd["type"].int_value()) {
        case TYPE_ANNOUNCE:
            announce(sender, cmd["id"].string_value());
            break;
        case TYPE_DEBUG:
            debug_flag = cmd["enable"].bool_value();
            HUB_INFO("Debug Toggle[%s]", debug_flag ? "ON" : "OFF");
            break;
        case TYPE_STOP:
            stop_flag = true;
            break;
        default:
            break;
    }
}

size_t HubrixServer::announce_room(const char* payload, int len) const {
    if (len > limits_.max_command) return 0;
    const json11::Json cmd = read_command(payload, len);
    if (cmd["type"].int_value() != TYPE_ANNOUNCE) return 0;
    const std::string& name = cmd["id"].string_value();
    return name_fault(name) ? 0 : name.size();
}

void HubrixServer::announce(const std::shared_ptr<ConnPair>& sender, const std::string& new_id) {
    if (const char* fault = name_fault(new_id)) {
        HUB_WARN("Client[%s:%d] Announce Refused, %s, ID:(%s)", sender->ip.c_str(), sender->port,
                 fault, log_text(new_id).c_str());
        return;
    }
    auto held = conns_by_id.find(new_id);
    if (held != conns_by_id.end() && held->second != sender) {
        const ConnPair& owner = *held->second;
        if (new_id.empty()) {
            // Nothing is ever addressed to the empty name: none waits for it.
            HUB_WARN("Client[%s:%d] Announce ID:(%s) Refused, Held By Client[%s:%d]",
                     sender->ip.c_str(), sender->port, log_text(new_id).c_str(), owner.ip.c_str(),
                     owner.port);
            return;
        }
        // The owner may have gone with its end still unread behind frames it
        // sent, or it is alive and keeps the name; only its departure tells.
        // So the newcomer waits for it, and the newcomer's later frames wait
        // too, to go out under the name.
        if (!sender->wait_for(new_id, ++waits_)) return;  // the budget ended it instead
        HUB_INFO("Client[%s:%d] Announce Waits, Held By Client[%s:%d], ID:(%s)", sender->ip.c_str(),
                 sender->port, owner.ip.c_str(), owner.port, log_text(new_id).c_str());
        return;
    }
    // The names afterwards, in raw bytes: each registration counts the
    // longer of the name the hub keeps and the id the online list shows for
    // it, its connection's current one, so that neither passes the bound
    // whatever ids come later.
    const bool insert = held == conns_by_id.end();
    size_t names = conns_by_id.size() + (insert ? 1 : 0);
    size_t bytes = insert ? new_id.size() : 0;
    for (const auto& entry : conns_by_id) {
        const size_t shown = entry.second == sender ? new_id.size() : entry.second->id.size();
        bytes += std::max(entry.first.size(), shown);
    }
    if (names > limits_.max_names || bytes > limits_.max_name_bytes) {
        // The id last: a long one is cut from the line, not the reason.
        HUB_WARN(
            "Client[%s:%d] Announce Refused, Names Would Be %zu Of %zu Bytes, Limit "
            "%zu Of %zu Bytes, ID:(%s)",
            sender->ip.c_str(), sender->port, names, bytes, limits_.max_names,
            limits_.max_name_bytes, log_text(new_id).c_str());
        return;
    }
    sender->id = new_id;
    if (insert) {
        // Room first, so that a registration is never made without the
        // record that lets its departure remove it.
        sender->registered.reserve(sender->registered.size() + 1);
        std::string name = new_id;
        conns_by_id.emplace(new_id, sender);
        sender->registered.push_back(std::move(name));
        // Frames for the name go somewhere now: runs of drops for it end.
        end_drop_runs(&new_id);
    }
    HUB_INFO("Client[%s:%d] Announce ID:(%s)", sender->ip.c_str(), sender->port,
             log_text(sender->id).c_str());
    const std::string text = notice(CMD_PEER_ONLINE, sender->id);
    for (const auto& entry : conns_by_sock) {
        if (entry.second->sock == sender->sock) continue;
        entry.second->push_send_data("", text.data(), static_cast<int>(text.size()));
    }
}

void HubrixServer::forward_msg(std::shared_ptr<Msg> msg) {
    if (!msg) return;
    auto target = conns_by_id.find(msg->target_id);
    if (target == conns_by_id.end()) {
        note_drop(*msg, DropKind::NotFound);
        return;
    }
    if (!msg->valid) {
        note_drop(*msg, DropKind::Invalid);
        return;
    }
    target->second->push_msg(std::move(msg));
}

void HubrixServer::note_drop(const Msg& msg, DropKind kind) {
    // A sender that keeps sending to nobody gets one line per run, and one
    // more with the count when the run ends.
    auto found = conns_by_sock.find(msg.source_sock);
    if (found != conns_by_sock.end()) {
        DropRun ended;
        if (found->second->repeat_drop(kind, msg.source_id, msg.target_id, &ended)) return;
        log_drop_run(ended);
    }
    const std::string source = log_text(msg.source_id);
    const std::string target = log_text(msg.target_id);
    if (kind == DropKind::NotFound) {
        HUB_WARN("Cannot Find Target Client. Msg(%s->%s) Would Be Dropped", source.c_str(),
                 target.c_str());
    } else {
        HUB_WARN("Msg(%s->%s) invalid, Drop", source.c_str(), target.c_str());
    }
}

void HubrixServer::log_drop_run(const DropRun& run) {
    if (!run.open || run.more == 0) return;
    HUB_WARN("Msg(%s->%s) Dropped %zu More Times, %s", log_text(run.source).c_str(),
             log_text(run.target).c_str(), run.more,
             run.kind == DropKind::NotFound ? "Target Not Found" : "Invalid");
}

void HubrixServer::end_drop_runs(const std::string* target) {
    for (const auto& entry : conns_by_sock) {
        const DropRun& run = entry.second->drop_run();
        if (!run.open || (target && run.target != *target)) continue;
        log_drop_run(entry.second->take_drop_run());
    }
}

std::string HubrixServer::_get_online_list() {
    json11::Json::array names;
    names.reserve(conns_by_id.size());
    for (const auto& entry : conns_by_id) names.emplace_back(entry.second->id);
    return notice(CMD_ONLINE_LIST, std::move(names));
}

void HubrixServer::_broadcast_offline(const std::string& id) {
    const std::string text = notice(CMD_PEER_OFFLINE, id);
    for (const auto& entry : conns_by_sock) {
        if (entry.second->id == id) continue;
        entry.second->push_send_data("", text.data(), static_cast<int>(text.size()));
    }
}

void HubrixServer::debug_on(bool enable) {
    debug_flag = enable;
    HUB_INFO("Debug Toggle[%s]", enable ? "ON" : "OFF");
}
