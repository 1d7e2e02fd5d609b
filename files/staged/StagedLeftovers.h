#ifndef KARVEX_FILES_STAGED_STAGEDLEFTOVERS_H
#define KARVEX_FILES_STAGED_STAGEDLEFTOVERS_H

#include "files/staged/StagedFiles.h"

#include <string>
#include <vector>

namespace orv::common::logging
{
class Logger;
}

namespace orv::velmora::system::swdownload::utils
{

/**
 * The sweep of what copies cut short by a reset left beside their targets: each name of a staged
 * form becomes what StagedNames::decide says of its kind with no record (put in place, removed,
 * kept as the marker of a target with no file, or left as something else's). Where a name put in
 * place finds its place taken meanwhile, it is decided again as such; a marker that cannot be
 * emptied (a link) is replaced by an empty file, or stays as it is: it never goes unnamed. A file
 * in place whose name is longer than a staged name keeps loses the attribute that told it
 * (FolderEntries::forgetTarget), where a cut came before its copy took it off.
 */
class StagedLeftovers
{
public:
    StagedLeftovers() = delete;

    /// As StagedFiles::removeLeftovers.
    static void removeBeside(const std::vector<std::string>& targets,
                             const orv::common::logging::Logger& logger, StagedFiles::Sweep sweep);

    /// As StagedFiles::removeLeftoversBelow.
    static bool removeBelow(const std::string& folder, const orv::common::logging::Logger& logger,
                            StagedFiles::Sweep sweep);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
