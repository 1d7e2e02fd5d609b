// karvex-unitroot: runs a command on a simulated unit's root file system.
// What it does and every switch: HELP below (karvex-unitroot --help).
#include "sim/standin/StandInMain.h"
#include "sim/unitroot/UnitRoot.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <sys/prctl.h>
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
directory inside (default "/"). Exits with the command's exit code,
125 when the root cannot be set up. When its parent ends, the command is asked to end
(SIGTERM) and a fresh root is removed after it, as for a SIGTERM or SIGINT of its own.
)";

int usage()
{
    std::fprintf(stderr,
                 "usage: karvex-unitroot (--root DIR | --fresh [--keep]) [--ro PATH]... [--rw PATH]... "
                 "[--chdir DIR] -- COMMAND [ARGUMENT...]\n");
    return 125;
}
} // namespace

int main(int argc, char** argv)
{
    if (orv::sim::standin::printHelpWhenAsked(argc, argv, HELP))
    {
        return 0;
    }
    // Nothing of the unit is left running when whoever started it has gone.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::string root;
    bool fresh = false;
    bool keep = false;
    UnitRoot::Options options;
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--")
        {
            command.assign(argv + i + 1, argv + argc);
            break;
        }
        if (option == "--root" && hasValue)
        {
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
        else if (option == "--ro" && hasValue)
        {
            options.m_ReadOnly.push_back(argv[++i]);
        }
        else if (option == "--rw" && hasValue)
        {
            options.m_Writable.push_back(argv[++i]);
        }
        else if (option == "--chdir" && hasValue)
        {
            options.m_WorkingDirectory = argv[++i];
        }
        else
        {
            return usage();
        }
    }
    if (command.empty() || fresh == !root.empty())
    {
        return usage();
    }
    try
    {
        if (fresh)
        {
            root = UnitRoot::createFresh();
        }
        const int code = UnitRoot::run(root, command, options);
        if (fresh && !keep)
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
        if (fresh && !keep && !root.empty())
        {
            UnitRoot::remove(root);
        }
        return 125;
    }
}
