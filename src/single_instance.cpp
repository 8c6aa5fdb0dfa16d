/*
 * Decides whether this process is the one that receives later launches, and carries those launches
 * over as JSON text. enter_single_instance encodes the launch and offers it together with the
 * claim, so a process that finds a running instance has already delivered its message. A primary
 * keeps the server in one mutex-guarded static, where on_second_launch finds it and installs a
 * handler that decodes each message. The claim therefore has to come first; without a stored
 * server the handler is not installed.
 */
#include "src/single_instance.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "base/text.h"
#include "platform/known_folders.h"
#include "platform/single_instance.h"

namespace vistelo {

namespace {

// An argument that is not UTF-8 travels as {"bytes": its bytes in hexadecimal}: JSON text cannot
// hold it, and the primary still has to find the file it names.
nlohmann::json encode_arg(const std::string& arg) {
    if (is_valid_utf8(arg)) return arg;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(arg.size() * 2);
    // Going through unsigned char matters: where char is signed, byte 0xE9 would be negative and
    // index outside kHex. Here it gives "e9".
    for (unsigned char c : arg) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return nlohmann::json{{"bytes", hex}};
}

std::optional<std::string> decode_arg(const nlohmann::json& a) {
    if (a.is_string()) return a.get<std::string>();
    // find is asked only of an object; the test below checks the type again before bytes is
    // compared or read.
    auto bytes = a.is_object() ? a.find("bytes") : a.end();
    if (!a.is_object() || bytes == a.end() || !bytes->is_string()) return std::nullopt;
    const std::string& hex = bytes->get_ref<const std::string&>();
    // Two digits make one byte, so an odd length cannot come from encode_arg.
    if (hex.size() % 2 != 0) return std::nullopt;
    // Accepts lower-case digits only, which is what encode_arg writes; "E9" is refused.
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For "e9" this is 14 * 16 + 9 = 233, the byte 0xE9 again.
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

}  // namespace

std::string encode_second_launch(const SecondLaunch& launch) {
    nlohmann::json args = nlohmann::json::array();
    for (const auto& a : launch.args) args.push_back(encode_arg(a));
    nlohmann::json j = {{"args", std::move(args)}, {"cwd", launch.cwd}};
    // A working folder that is not UTF-8 arrives with replacement characters and so names
    // nothing rather than something else.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<SecondLaunch> decode_second_launch(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which fails the object
    // test below.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto args = j.find("args");
    auto cwd = j.find("cwd");
    if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string())
        return std::nullopt;
    SecondLaunch out;
    for (const auto& a : *args) {
        auto arg = decode_arg(a);
        // One bad argument rejects the whole launch; leaving it out would shift the positions of
        // those after it.
        if (!arg) return std::nullopt;
        out.args.push_back(std::move(*arg));
    }
    out.cwd = cwd->get<std::string>();
    return out;
}

namespace {

// The server stays null unless this process became the primary; the mutex guards the pointer.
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
    // Without a runtime folder there is nowhere to claim, so the program runs on its own.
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
    // Reached only by a failed claim, which costs the user the hand-over but not the program.
    std::fprintf(stderr, "vistelo: single instance unavailable: %s\n", claim.error.c_str());
    return InstanceRole::Alone;
}

void on_second_launch(std::function<void(SecondLaunch)> handler) {
    std::lock_guard lock(primary().mutex);
    if (!primary().server) return;
    primary().server->set_handler([handler = std::move(handler)](std::string message) {
        // A message that does not decode is dropped silently, so the handler sees complete
        // launches only.
        if (auto launch = decode_second_launch(message)) handler(std::move(*launch));
    });
}

}  // namespace vistelo
