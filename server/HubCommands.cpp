// Hub commands, routing by name and the presence notices.
#include <cstring>

#include "HubrixServer.h"
#include "hub_log.h"
#include "json11.hpp"

namespace {

std::string notice(int cmd, json11::Json extra) {
    return json11::Json(json11::Json::object{{"cmd", cmd}, {"extra", std::move(extra)}}).dump();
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
    // The command text ends at the first zero byte.
    const size_t n = (payload && len > 0) ? strnlen(payload, static_cast<size_t>(len)) : 0;
    std::string err;
    const json11::Json cmd = json11::Json::parse(std::string(payload ? payload : "", n), err);
    if (cmd.is_null()) return;

    switch (cmd["type"].int_value()) {
        case TYPE_ANNOUNCE: {
            const std::string& new_id = cmd["id"].string_value();
            auto held = conns_by_id.find(new_id);
            if (held != conns_by_id.end() && held->second != sender) {
                // A name stays with the live connection that registered it.
                HUB_WARN("Client[%s:%d] Announce ID:(%s) Refused, Held By Client[%s:%d]",
                         sender->ip.c_str(), sender->port, log_text(new_id).c_str(),
                         held->second->ip.c_str(), held->second->port);
                return;
            }
            sender->id = new_id;
            if (held == conns_by_id.end()) {
                // Room first, so that a registration is never made without
                // the record that lets its departure remove it.
                sender->registered.reserve(sender->registered.size() + 1);
                std::string name = new_id;
                conns_by_id.emplace(new_id, sender);
                sender->registered.push_back(std::move(name));
            }
            HUB_INFO("Client[%s:%d] Announce ID:(%s)", sender->ip.c_str(), sender->port,
                     log_text(sender->id).c_str());
            const std::string text = notice(CMD_PEER_ONLINE, sender->id);
            for (const auto& entry : conns_by_sock) {
                if (entry.second->sock == sender->sock) continue;
                entry.second->push_send_data("", text.data(), static_cast<int>(text.size()));
            }
            break;
        }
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

void HubrixServer::forward_msg(std::shared_ptr<Msg> msg) {
    if (!msg) return;
    auto target = conns_by_id.find(msg->target_id);
    if (target == conns_by_id.end()) {
        HUB_WARN("Cannot Find Target Client. Msg(%s->%s) Would Be Dropped",
                 log_text(msg->source_id).c_str(), log_text(msg->target_id).c_str());
        return;
    }
    if (!msg->valid) {
        HUB_WARN("Msg(%s->%s) invalid, Drop", log_text(msg->source_id).c_str(),
                 log_text(msg->target_id).c_str());
        return;
    }
    target->second->push_msg(std::move(msg));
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
