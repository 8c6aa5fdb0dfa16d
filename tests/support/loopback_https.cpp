/*
 * Makes a throwaway certificate, starts a Python server as a child process and learns its port
 * from the first line the child prints. Routes, served files and the request log then pass between
 * test and server as files in `root_`. The destructor stops the child and waits for it.
 */
#include "tests/support/loopback_https.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/test_env.h"

#ifndef VISTELO_HTTPS_SERVER
#define VISTELO_HTTPS_SERVER "tests/support/https_server.py"
#endif

namespace vistelo::testing {

namespace fs = std::filesystem;

LoopbackHttps::LoopbackHttps(fs::path root, const std::string& host)
    : root_(std::move(root)), host_(host) {
    fs::create_directories(root_);
    const std::string make_cert =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + host +
        " -addext subjectAltName=DNS:" + host + " -keyout '" + (root_ / "key.pem").string() +
        "' -out '" + (root_ / "cert.pem").string() + "' >/dev/null 2>&1";
    if (std::system(make_cert.c_str()) != 0) return;
    // Written before the fork, so the server finds a routes file from its first request on.
    set_routes(nlohmann::json::object());
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execlp("python3", "python3", VISTELO_HTTPS_SERVER, root_.c_str(),
               (root_ / "cert.pem").c_str(), (root_ / "key.pem").c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent's copy of the write end must go, or the read below would never see the end of the
    // pipe if the child died early.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // No output gives 0, which `running()` reports as not running.
    port_ = std::atoi(line.c_str());
}

LoopbackHttps::~LoopbackHttps() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

HttpsOptions LoopbackHttps::options() const {
    HttpsOptions o;
    o.ca_file = (root_ / "cert.pem").string();
    o.connect_to = {host_ + ":443:127.0.0.1:" + std::to_string(port_)};
    return o;
}

void LoopbackHttps::set_routes(const nlohmann::json& routes) {
    // Renamed into place: the server reads the file at every request.
    write_file(root_ / "routes.json.tmp", routes.dump());
    fs::rename(root_ / "routes.json.tmp", root_ / "routes.json");
}

void LoopbackHttps::put_file(const std::string& name, const std::string& bytes) {
    write_file(root_ / name, bytes);
}

int LoopbackHttps::requests(const std::string& path) const {
    std::ifstream in(root_ / "requests.log");
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line == path) ++n;
    return n;
}

}  // namespace vistelo::testing
