// Process life of lanternd: start-up order, pid file, daemonizing, shutdown.
#pragma once

namespace lantern {

// Runs the daemon; returns only when start-up fails (-1) or another copy runs.
int LanternMain(int argc, char **argv);

int check_pidfile();
int create_pidfile();
void remove_pidfile();
int daemonizeMe();

// The orderly shutdown; ends the process with status 1. A second call returns at once.
void ExitProcedure(int signal);

}  // namespace lantern
