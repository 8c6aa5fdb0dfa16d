#include "src/single_instance.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "platform/known_folders.h"
#include "platform/single_instance.h"

namespace vistelo {

std::string encode_second_launch(const SecondLaunch& launch) {
    nlohmann::json j = {{"args", launch.args}, {"cwd", launch.cwd}};
    // A name that is not UTF-8 cannot travel in JSON; it arrives with replacement characters
    // and so names nothing rather than something else.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<SecondLaunch> decode_second_launch(std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto args = j.find("args");
    auto cwd = j.find("cwd");
    if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string())
        return std::nullopt;
    SecondLaunch out;
    for (const auto& a : *args) {
        if (!a.is_string()) return std::nullopt;
        out.args.push_back(a.get<std::string>());
    }
    out.cwd = cwd->get<std::string>();
    return out;
}

namespace {

struct Primary {
    std::mutex mutex;
    std::unique_ptr<platform::InstanceServer> server;
};

Primary& primary() {
    static Primary p;
    return p;
}

}  // namespace

InstanceRole enter_single_instance(const SecondLaunch& launch, bool self_restarted) {
    if (self_restarted) return InstanceRole::Alone;
    auto dir = platform::runtime_dir();
    if (dir.empty()) return InstanceRole::Alone;
    auto claim = platform::claim_instance(dir, encode_second_launch(launch));
    switch (claim.outcome) {
        case platform::InstanceClaim::Outcome::Primary: {
            std::lock_guard lock(primary().mutex);
            primary().server = std::move(claim.server);
            return InstanceRole::Primary;
        }
        case platform::InstanceClaim::Outcome::Forwarded: return InstanceRole::Forwarded;
        case platform::InstanceClaim::Outcome::Failed: break;
    }
    std::fprintf(stderr, "vistelo: single instance unavailable: %s\n", claim.error.c_str());
    return InstanceRole::Alone;
}

void on_second_launch(std::function<void(SecondLaunch)> handler) {
    std::lock_guard lock(primary().mutex);
    if (!primary().server) return;
    primary().server->set_handler([handler = std::move(handler)](std::string message) {
        if (auto launch = decode_second_launch(message)) handler(std::move(*launch));
    });
}

}  // namespace vistelo
