#pragma once
// Checks of access rights (an unreadable file, a folder that cannot be written)
// mean nothing under root, which reads and writes whatever the mode says. Under
// root, runUnprivileged runs its body in a forked child that has given root up
// for the "nobody" user; elsewhere it runs the body in place. The body uses the
// ordinary assertions: the child prints its failures and they fail the test.
// The body must make its own files (the child cannot enter root's private
// scratch folders) and must not use objects whose threads the parent runs.

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace orvane {

template <class F>
void runUnprivileged(F&& body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* nobody = ::getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << "could not fork";
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0) {
            std::fputs("could not give up root\n", stderr);
            std::_Exit(2);
        }
        body();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the check without root failed (its messages are above), status " << status;
}

}  // namespace orvane
