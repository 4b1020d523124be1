/*
 * Turns the command line into a Command for main to act on, and supplies the texts a run prints
 * about itself. For a run that goes on to start the router, the configuration load is wrapped so
 * that its log output is captured first and written after the starting line, which needs values
 * from that load.
 */
#include "host/program.h"

#include <cctype>

#include "host/config.h"
#include "host/log.h"
#include "router.h"

#ifndef NORVANE_VERSION
// A build that defines this must give a string literal, since ProgramVersion returns it as a const
// char*.
#define NORVANE_VERSION "unknown"
#endif

namespace norvane {

namespace {

// Only word is folded, so expected must be lower case. Both must end together: "INSTALL" matches
// "install", but "installer" leaves "er" over and fails.
bool IsWord(const char* word, const char* expected) {
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    for (; *word && *expected; ++word, ++expected)
        if (std::tolower(static_cast<unsigned char>(*word)) != *expected) return false;
    return *word == '\0' && *expected == '\0';
}

}  // namespace

const char* ProgramVersion() { return NORVANE_VERSION; }

Command ReadCommand(int argc, char** argv) {
    if (argc <= 1) return Command::Run;
    if (argc > 2) return Command::Unknown;
    const char* word = argv[1];
    if (IsWord(word, "install")) return Command::Install;
    if (IsWord(word, "uninstall")) return Command::Uninstall;
    if (IsWord(word, "--help") || IsWord(word, "-h")) return Command::Help;
    if (IsWord(word, "--version")) return Command::Version;
    return Command::Unknown;
}

void PrintUsage(FILE* to) {
    // This text is itself the format string, so a percent sign added to it must be doubled.
    std::fprintf(to,
                 "usage: norvane [install | uninstall | --help | --version]\n"
                 "\n"
                 "Without an argument norvane runs the DECnet Phase IV router configured by\n"
                 "norvane.ini in the working directory, logging to standard output, until\n"
                 "Ctrl-C or a stop request; run by the service manager it runs as the service.\n"
                 "\n"
                 "  install     register norvane as a service that starts at boot\n"
                 "  uninstall   remove that service\n"
                 "  --help      show this text\n"
                 "  --version   show the version\n"
                 "\n"
                 "Exit status: 0 done; 1 start-up, install or uninstall failed; 2 usage.\n");
}

int LoadConfigurationAnnounced(Router& r) {
    HoldLog(r);
    const int loaded = LoadConfiguration(r);
    const std::string held = EndLogHold(r);
    // The held lines began at a line start, and so does this one.
    const bool atLineStart = r.log.AtLineStart;
    r.log.AtLineStart = true;
    if (loaded)
        Log(r, 0, "norvane %s starting: node %d.%d, level %d\n", ProgramVersion(), r.config.area, r.config.node,
            r.config.level);
    else
        Log(r, 0, "norvane %s starting\n", ProgramVersion());
    // The flag goes back to its value from after the hold, because the held text, not the starting
    // line, is what later output follows.
    r.log.AtLineStart = atLineStart;
    WriteLogText(r, held.data(), held.size());
    return loaded;
}

// ServiceRun calls this before it clears LogStream and closes the file; later the line would miss
// that log.
void LogStartUpFailed(Router& r) { Log(r, 0, "Start-up failed: the router is not running\n"); }

}  // namespace norvane
