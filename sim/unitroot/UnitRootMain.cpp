// karvex-unitroot: runs a command on a simulated unit's root file system.
// What it does and every switch: HELP below (karvex-unitroot --help).
#include "sim/standin/StandInMain.h"
#include "sim/unitroot/UnitRoot.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

using orv::sim::unitroot::UnitRoot;

namespace
{
// What --help prints.
const char* const HELP = R"(Runs a command on a simulated unit's root file system.

  karvex-unitroot (--root DIR | --fresh [--keep]) [--ro PATH]... [--rw PATH]... [--chdir DIR]
                  -- COMMAND [ARGUMENT...]

--root DIR uses (and prepares) DIR as the unit's "/"; processes started on the same DIR
share its files and channel sockets. --fresh makes a throw-away root, removed after the
command unless --keep (its path is then printed on stderr). --ro and --rw make host
paths visible at the same place (the build tree); --chdir DIR is the command's working
directory inside (default "/"). Exits with the command's exit code, 125 when the root
cannot be set up, 2 for a wrong command line (naming what is wrong, before anything is
made). When its parent ends, the command is asked to end (SIGTERM) and a fresh root is
removed after it, as for a SIGTERM or SIGINT of its own. Such a stop that comes before the
command runs starts nothing more: a fresh root is removed (with --keep too) and it exits
128 + the signal.
)";

const char* const USAGE =
    "usage: karvex-unitroot (--root DIR | --fresh [--keep]) [--ro PATH]... [--rw PATH]... "
    "[--chdir DIR] -- COMMAND [ARGUMENT...]\n";

// A wrong command line: what is wrong and the usage; exit code 2.
int usage(const std::string& what)
{
    return orv::sim::standin::commandLineError("karvex-unitroot", what, USAGE);
}
} // namespace

int main(int argc, char** argv)
{
    if (orv::sim::standin::printHelpWhenAsked(argc, argv, HELP))
    {
        return 0;
    }
    // Nothing of the unit is left running when whoever started it has gone, also when it went
    // before the runner could be told; a stop before the command runs starts nothing more.
    const pid_t parent = ::getppid();
    // Installed before the parent-death signal is asked for: a SIGTERM arriving with the default
    // action would end the runner before it could remove a fresh root.
    UnitRoot::keepStopSignals();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that ended before the prctl call causes no signal, so a changed parent pid is
    // turned into the same SIGTERM. The handler keeps it, and run then returns 128 + 15 = 143.
    if (::getppid() != parent)
    {
        ::raise(SIGTERM);
    }
    std::string root;
    bool fresh = false;
    bool keep = false;
    UnitRoot::Options options;
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--")
        {
            // Everything after the first "--" belongs to the command, even words that look like
            // switches of the runner.
            command.assign(argv + i + 1, argv + argc);
            break;
        }
        // Checked once for all switches with a value, so that argv[++i] in the branches below
        // stays inside the arguments. The next word is taken as it is, even when it starts with a
        // dash.
        const bool valued = option == "--root" || option == "--ro" || option == "--rw" || option == "--chdir";
        if (valued && i + 1 == argc)
        {
            return usage(orv::sim::standin::missingValue(option));
        }
        if (option == "--root")
        {
            // A repeated --root replaces the earlier one, while --ro and --rw add to their lists.
            root = argv[++i];
        }
        else if (option == "--fresh")
        {
            fresh = true;
        }
        else if (option == "--keep")
        {
            keep = true;
        }
        else if (option == "--ro")
        {
            options.m_ReadOnly.push_back(argv[++i]);
        }
        else if (option == "--rw")
        {
            options.m_Writable.push_back(argv[++i]);
        }
        else if (option == "--chdir")
        {
            options.m_WorkingDirectory = argv[++i];
        }
        else
        {
            // rfind from position 0 tests only the start of the word: "-x" is reported as an
            // unknown switch, "ls" as an argument missing its "--".
            return usage(option.rfind('-', 0) == 0
                             ? orv::sim::standin::unknownSwitch(option)
                             : "unknown argument '" + option + "' (the command follows --)");
        }
    }
    // Exactly one source of the root must be given. With both, the test is true == true; with
    // neither, false == false; either way it is an error. An empty --root value counts as none.
    if (fresh == !root.empty())
    {
        return usage(fresh ? "--root and --fresh exclude each other" : "no root: --root DIR or --fresh");
    }
    if (command.empty())
    {
        return usage("no command after --");
    }
    try
    {
        if (fresh)
        {
            // Should this throw, root is still empty, and the handler below has nothing to remove.
            root = UnitRoot::createFresh();
        }
        const int code = UnitRoot::run(root, command, options);
        // A root its command never ran in holds nothing worth keeping.
        if (fresh && (!keep || UnitRoot::stoppedBeforeCommand()))
        {
            UnitRoot::remove(root);
        }
        else if (fresh)
        {
            std::fprintf(stderr, "karvex-unitroot: kept %s\n", root.c_str());
        }
        return code;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "karvex-unitroot: %s\n", e.what());
        // Covers a failure after the fresh root was made, such as a refused namespace. A directory
        // given with --root is never removed.
        if (fresh && !keep && !root.empty())
        {
            UnitRoot::remove(root);
        }
        return 125;
    }
}
