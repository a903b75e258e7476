// Listener of the peer: binds 127.0.0.1, reports its port, accepts clients and
// runs each session on a thread of its own until SIGTERM or SIGINT.
#pragma once

#include "config.hpp"

namespace kvnpeer {

class FrameLog;
class UserList;

// Runs until a stop signal; returns the process exit code. The caller has
// blocked SIGTERM and SIGINT in every thread (they are taken by signalfd).
int run_server(const Config& config, const UserList& users, FrameLog& log);

}  // namespace kvnpeer
