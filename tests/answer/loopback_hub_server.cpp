// A model hub on the loopback interface for the end-to-end run: serves a tiny
// generated Qwen3 model under every repository id it is given, prints its
// address on the first line of its output, and runs until it is ended.
//   loopback_hub_server ID...

#include "answer/engine_fixture.h"
#include "answer/loopback_hub.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: loopback_hub_server REPOSITORY_ID...\n";
        return 2;
    }
    char folder[] = "/tmp/orvane-hub.XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    orvane::testing::writeTinySnapshot(folder);
    const auto files = orvane::testing::snapshotFiles(folder);
    std::filesystem::remove_all(folder);
    orvane::testing::LoopbackHub::Repositories repositories;
    for (int i = 1; i < argc; ++i) repositories[argv[i]] = files;
    // Serves until SIGTERM or SIGINT, which the hub's threads leave to this one.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    orvane::testing::LoopbackHub hub(std::move(repositories));
    std::cout << hub.endpoint() << std::endl;
    int received = 0;
    sigwait(&ending, &received);
    return 0;
}
