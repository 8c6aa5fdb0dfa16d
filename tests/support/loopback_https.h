// A small HTTPS server on 127.0.0.1 for one test (tests/support/https_server.py) with a
// certificate for the name "update.test" made at start by openssl. Clients reach it through
// `options()`: the name is connected to the loopback port and the certificate is the CA, so every
// certificate and host check stays on.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/src/http/https_client.h"

namespace vistelo::testing {

class LoopbackHttps {
  public:
    // `root`: a fresh folder of the test for the certificate, the routes and the served files.
    explicit LoopbackHttps(std::filesystem::path root, const std::string& host = "update.test");
    ~LoopbackHttps();
    LoopbackHttps(const LoopbackHttps&) = delete;
    LoopbackHttps& operator=(const LoopbackHttps&) = delete;

    bool running() const { return port_ > 0; }
    // "https://update.test" + path.
    std::string url(const std::string& path) const { return "https://" + host_ + path; }
    HttpsOptions options() const;

    // Routes: {path: {status, body | file, headers, length, chunk, delay_ms}}.
    void set_routes(const nlohmann::json& routes);
    // A file to serve, written into the server's folder.
    void put_file(const std::string& name, const std::string& bytes);
    // How often `path` was asked for.
    int requests(const std::string& path) const;

  private:
    std::filesystem::path root_;
    std::string host_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace vistelo::testing
