// The command line. ostrel takes no arguments: `--help` and `--version`, each alone, are
// answered on standard output and end the process; anything else is refused as it always was.
#pragma once

enum class ArgumentsChoice {
    kRun,      // no argument
    kHelp,     // --help: the usage text, status 0
    kVersion,  // --version: "ostrel 3.2", status 0
    kRefused,  // anything else: "Wrong number of arguments!", status 255
};

ArgumentsChoice parseArguments(int argc, const char* const* argv);

// Carries out what the command line asks for: returns only for kRun. Nothing is logged on the
// other paths, so an existing log file is left alone.
void handleArguments(int argc, const char* const* argv);

// The text --help writes.
extern const char kUsageText[];
