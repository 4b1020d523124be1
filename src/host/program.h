// The program's own words: its version, its command line, and the first and
// last lines of a run's log.
#pragma once
#include <cstdio>

namespace norvane {

struct Router;

const char* ProgramVersion();

enum class Command { Run, Install, Uninstall, Help, Version, Unknown };

// The first argument, if any, compared without regard to case; a second
// argument, or any word but these, is Unknown.
Command ReadCommand(int argc, char** argv);

// What the command line takes.
void PrintUsage(FILE* to);

// Exit statuses: 0 done, 1 failed (start-up, install, uninstall), 2 a
// command line the program does not take.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// LoadConfiguration with "norvane <version> starting: node A.N, level L" as
// the run's first log line: the configuration's lines are held back until
// the node is known. When the load fails the line has no node part.
int LoadConfigurationAnnounced(Router& r);

// The last line of a run whose start-up failed.
void LogStartUpFailed(Router& r);

}  // namespace norvane
