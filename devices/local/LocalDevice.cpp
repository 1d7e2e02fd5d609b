/*
 * Carries out update tasks on the unit's own storage: images into the NOR flash, files, folders
 * and archives into the file system, scripts and deletions. It also reports the installed versions
 * and components. The main branch is in flash: a flash destination is checked, erased, written
 * and, if the record asks for it, read back, while other destinations go to fileExtract or
 * fileCopy. The flash layout is created on first use behind an atomic pointer and shared by the
 * flash, version and protection calls. An install step or script that fails throws.
 */
#include "devices/local/LocalDevice.h"

#include "control/api/DeviceCodes.h"
#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "devices/local/EraseFlashRange.h"
#include "devices/local/FlashDriverAdapter.h"
#include "devices/local/FlashLayout.h"
#include "devices/local/LocalDeviceAdapter.h"
#include "devices/local/ScriptRecord.h"
#include "files/FileSystem.h"
#include "files/LinkFreePath.h"
#include "files/PathUtils.h"
#include "files/archive/TarGzProcessor.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckSumFlashStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "foundation/ProcessControl.h"
#include "metainfo/Component.h"
#include "metainfo/ComponentRegister.h"
#include "metainfo/ModuleInfoReader.h"
#include "metainfo/api/Definitions.h"
#include "platform/common/os/FileDescriptor.h"
#include "state/api/ServicePaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <strings.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::device
{

using module::ModuleIdentifier;

namespace
{

const char* const LOGGER_NAME = "orv.system.zuru.device";
const char* const HMI_DELETE_LIST = "/orv/hmi/HMI/zuruDeleteList";
const char* const HMI_BASE_DIRECTORY = "/orv/hmi/";
const char* const HMI_MODULE_MARK = "::hmi";
constexpr uint32_t DEFAULT_APPLICATION_AREA = 2;
constexpr uint32_t EXTRACT_BLOCK_SIZE = 0x80000;
// Lines this long or longer are no file list entries.
const std::size_t MAX_DEPENDENCY_LINE = 1024;

// Deleter that lets a unique_ptr hold a C file; unique_ptr does not call it for a null pointer.
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool startsWith(const std::string& text, const char* prefix)
{
    // compare stops at the text's end, so a text shorter than the prefix gives false instead of
    // throwing.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Takes the path by value because toInternalPath changes its argument in place.
std::string internal(std::string path)
{
    utils::toInternalPath(path);
    return path;
}

// Removes a file without following a link on the way to it (a link itself is removed as a
// link). False with errno set when it could not be removed.
bool removeLinkFree(const std::string& path)
{
    std::string leaf;
    const orv::common::os::FileDescriptor parent(utils::LinkFreePath::openParent(path, false, leaf));
    // The name is resolved relative to the opened parent folder, so later changes to the path
    // above it have no effect. Flag 0 means that a directory is not removed.
    return parent.get() >= 0 && ::unlinkat(parent.get(), leaf.c_str(), 0) == 0;
}

/**
 * A reader of the record's bytes of a medium file that hands out only bytes that passed the
 * check, whatever the check type but skip: every window is checked as it loads, and under
 * CheckReadData the whole file is checked ahead as well. Under CheckWrittenData the one pass
 * stays one: a file changed between the reads then fails at the window, before its bytes reach
 * the flash or an unpacked file.
 */
std::unique_ptr<checksum::CheckedFileReader>
openCheckedReader(const std::string& path, const checksum::CheckSumData& record,
                  progress::IDownloadStatusTracker& status, progress::ProgressRange range, bool abortAllowed)
{
    checksum::CheckSumData windows = record;
    if (windows.isCheckWrittenData())
    {
        windows.setCheckType(checksum::CheckSumData::CheckReadData);
    }
    // The last argument asks record, not windows: windows may just have been switched to
    // CheckReadData, which would add the pass ahead for CheckWrittenData too.
    return std::make_unique<checksum::CheckedFileReader>(
        std::make_unique<checksum::CheckSumFileStream>(utils::LinkFreePath::openMediumFile(path)), windows,
        status, range, abortAllowed, record.isCheckReadData());
}

} // namespace

LocalDevice::LocalDevice(const std::string& name)
    : FlashDevice(name), m_Logger(LOGGER_NAME), m_pFlashLayout(nullptr),
      m_ToolsModule(ModuleIdentifier("tools", getDeviceIdentifier()))
{
}

LocalDevice::~LocalDevice()
{
    // The atomic holds an owning raw pointer, handed over by createFlashLayout; it is null when no
    // layout was ever needed, which delete accepts.
    delete m_pFlashLayout.load();
}

// Creates the layout once, on first need. The load without the lock serves later calls; only
// callers that find null take m_Mutex, and one of them builds the layout.
FlashLayout* LocalDevice::createFlashLayout()
{
    FlashLayout* pLayout = m_pFlashLayout.load();
    if (pLayout != nullptr)
    {
        return pLayout;
    }
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // Asked again under the lock, because another thread may have stored a layout since the first
    // load.
    pLayout = m_pFlashLayout.load();
    if (pLayout == nullptr)
    {
        std::unique_ptr<FlashLayout> pNew(new (std::nothrow) FlashLayout());
        if (!pNew)
        {
            throw std::runtime_error("cannot allocate FlashLayout buffer");
        }
        // If this throws, pNew frees the layout and the pointer stays null, so the next call
        // starts afresh. Other threads see a layout only once its areas are filled.
        pNew->readLayout();
        pLayout = pNew.release();
        m_pFlashLayout.store(pLayout);
    }
    return pLayout;
}

// Variant for callers that answer with false: the reason goes to the log and null comes back.
// flash and appendFlashImageVersions call createFlashLayout instead and get the exception.
FlashLayout* LocalDevice::getFlashLayout()
{
    try
    {
        return createFlashLayout();
    }
    catch (const std::exception& error)
    {
        m_Logger << 5 << "LocalDevice::getFlashLayout: " << error.what();
        return nullptr;
    }
}

int LocalDevice::getDeviceState()
{
    return DeviceState::ready;
}

uint32_t LocalDevice::getDeviceHwVersion()
{
    // The qualified name calls the base version directly; an unqualified call would enter this
    // override again.
    return IDefaultDownloadDevice::getDeviceHwVersion();
}

// Collects versions from two sources, the flash images and the module info files. Each has its own
// try block, so when one fails the result still holds what the other gave and what was appended
// before the failure.
std::vector<ModuleIdentifier> LocalDevice::getCurrentSwVersions()
{
    m_Logger.entry("getCurrentSwVersions");
    // Keeps the low 8 bits: 0x0102 becomes 2.
    const uint8_t hardwareIndex = static_cast<uint8_t>(getDeviceHwVersion());
    std::vector<ModuleIdentifier> versions;
    try
    {
        appendFlashImageVersions(versions, hardwareIndex);
    }
    catch (const std::exception& error)
    {
        m_Logger << 5 << "Reading flash layout information failed: " << error.what();
    }
    try
    {
        metainfo::ModuleInfoReader::readModuleVersions(getDeviceIdentifier(), hardwareIndex, versions);
    }
    catch (const std::exception& error)
    {
        m_Logger << 5 << "Retrieval of software modules version information failed: " << error.what();
    }
    m_Logger << 1 << "getCurrentSwVersions"
             << " - exit with (" << versions.size() << ")";
    return versions;
}

// Adds one entry for each listed flash image whose area has a size. A layout that cannot be
// created throws through to getCurrentSwVersions, which logs it.
void LocalDevice::appendFlashImageVersions(std::vector<ModuleIdentifier>& versions, uint8_t hardwareIndex)
{
    FlashLayout* const pLayout = createFlashLayout();
    for (const FlashImageInfo& info : LocalDeviceAdapter::FlashImageInfoList)
    {
        // A null first name ends the list.
        if (info.m_Names[0] == nullptr)
        {
            break;
        }
        // This is the case for the emergency area on a flash of 0x800000 bytes or less.
        if (pLayout->getAreaSize(info.m_Area) == 0)
        {
            continue;
        }
        // Stays 0 when the read throws; the image is then still listed, and the loop goes on to
        // the next one.
        uint32_t version = 0;
        try
        {
            version = pLayout->getImageVersion(info.m_Area);
        }
        catch (const std::exception& error)
        {
            m_Logger << 5 << "Reading version of flash image \"" << info.m_Names[0]
                     << "\" failed: " << error.what();
        }
        versions.emplace_back(info.m_Names[0], getDeviceIdentifier(), hardwareIndex, version,
                              info.m_ModuleType);
    }
}

bool LocalDevice::isExternalDevice()
{
    return false;
}

// Installs one module from source. A destination that isFlashDestination rejects is a path and is
// handled wholly in the first block. The rest writes raw flash, ordered so that size, range, block
// start and source file are checked before the erase, the first step that cannot be undone.
void LocalDevice::flash(const std::string& source, const std::string& destination,
                        const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status)
{
    if (!isFlashDestination(destination))
    {
        // The module name comes from the status tracker, as the arguments carry only paths and the
        // record.
        const std::string module = status.getModuleName();
        if (module.find(HMI_MODULE_MARK) != std::string::npos)
        {
            logFileSystemStatistics("before delete HMI parts");
            removeFilesFromList(HMI_DELETE_LIST, HMI_BASE_DIRECTORY);
        }
        logFileSystemStatistics("before installing " + module);
        if (utils::isTarGzFile(source))
        {
            fileExtract(source, destination, checkSumData, status, true);
        }
        else if (utils::isTarFile(source))
        {
            fileExtract(source, destination, checkSumData, status, false);
        }
        else
        {
            fileCopy(source, destination, checkSumData, status);
        }
        logFileSystemStatistics("after installing " + module);
        return;
    }

    // Throws when the flash cannot be reached or identified, so the adapter taken from the layout
    // below is present.
    FlashLayout* const pLayout = createFlashLayout();
    FlashDriverAdapter& adapter = *pLayout->getAdapter();
    uint32_t offset = 0;
    if (destination == defaultBootloader)
    {
        offset = 0;
    }
    else if (destination == defaultApplication)
    {
        offset = pLayout->getAreaStart(DEFAULT_APPLICATION_AREA);
    }
    else
    {
        offset = definitions::toUnsigned(destination);
    }
    const uint64_t fileSize = checkSumData.getFileSize();
    // Checked before the narrowing below, which would turn a size of 2^32 + 5 into 5.
    if (fileSize >= (uint64_t(1) << 32))
    {
        throw std::runtime_error("size exceeds allowed flash range");
    }
    const uint32_t length = static_cast<uint32_t>(fileSize);
    if (!adapter.isInRange(offset, length))
    {
        throw std::runtime_error("wrong flash destination or file to long");
    }
    // An empty range passes isInRange, so it is refused separately.
    if (length == 0)
    {
        throw std::runtime_error("input file length is 0 Byte");
    }
    // The erase takes whole blocks: an image that does not start one would wipe the bytes
    // before it in its first block (block 0 holds the boot loader), and an odd start cannot
    // be programmed at all. Refused here, before anything is erased; a tester-started update
    // reaches this without the HMI's consistency check.
    const uint32_t blockSize = adapter.getBlockSize();
    // The test for 0 comes first, as the modulo would otherwise divide by it. With blocks of
    // 0x20000, offset 0x20000 passes and 0x20010 is refused.
    if (blockSize == 0 || offset % blockSize != 0)
    {
        m_Logger << 5 << "LocalDevice::flash: destination " << destination << " (offset " << offset
                 << ") is not the start of a flash block of " << blockSize << " bytes";
        throw std::runtime_error("flash destination " + destination + " is not the start of a flash block");
    }
    // Refused before anything is erased when it is no regular file of the medium.
    const std::unique_ptr<checksum::CheckedFileReader> pReader =
        openCheckedReader(source, checkSumData, status, progress::ProgressRange(0.0, 0.001), false);
    // Programming NOR flash can only clear bits, so the blocks are erased before the write. The
    // erase takes the progress up to 80.
    eraseFlashRange(adapter, status, offset, length);
    utils::FileSystem::writeFileToFlash(adapter, status, *pReader, offset, length);
    if (checkSumData.isCheckWrittenData())
    {
        // Reads back through an adapter of its own, which creates its own bus and identifies the
        // chip anew, and compares the bytes in the flash with the record.
        checksum::CheckSumFlashStream written(offset, std::make_unique<FlashDriverAdapter>());
        if (!utils::readAndCheckFile(written, checkSumData, status, progress::ProgressRange(100.0, 0.001),
                                     false))
        {
            m_Logger << 5 << "LocalDevice::flash: data written at " << offset
                     << " differ from their checksums";
            throw std::runtime_error("flash image check failed: written data differ from their checksums");
        }
    }
}

// Deletes the files named in a list, one per line; a list that cannot be opened means nothing to
// delete. Relative names are appended to baseDir as text, so baseDir must end with a slash: "a/b"
// under "/orv/hmi/" becomes "/orv/hmi/a/b".
void LocalDevice::removeFilesFromList(const std::string& listPath, const std::string& baseDir)
{
    const std::string list = internal(listPath);
    unsigned count = 0;
    std::ifstream file(list);
    std::string line;
    while (file && std::getline(file, line))
    {
        // Trims blanks and carriage returns, so a list with CR LF line ends works; a line of
        // nothing else is skipped below.
        const std::string::size_type first = line.find_first_not_of(" \r");
        const std::string::size_type last = line.find_last_not_of(" \r");
        if (first == std::string::npos)
        {
            continue;
        }
        std::string name = line.substr(first, last - first + 1);
        if (name[0] != '/')
        {
            // A relative name stays below the base directory.
            if (!utils::staysInFolder(name))
            {
                m_Logger << 4 << "Remove file: refusing '" << name << "' outside '" << baseDir << "'";
                continue;
            }
            name = baseDir + name;
        }
        name = internal(name);
        m_Logger << 2 << "Remove file: '" << name << "'";
        removeLinkFree(name);
        // Counts the names tried, including files that were already gone.
        ++count;
    }
    m_Logger << 3 << "Remove " << count << " files from list: '" << list << "'";
    ::sync();
}

// Logs the size and free space of both partitions; flash calls it before and after an install, so
// the log shows what the module took. A partition that cannot be queried does not stop the loop.
void LocalDevice::logFileSystemStatistics(const std::string& caption)
{
    const struct
    {
        const char* path;
        const char* label;
    } partitions[] = {{"/", "read-only"}, {"/orv/var", "read-write"}};
    for (const auto& partition : partitions)
    {
        struct statvfs info = {};
        if (::statvfs(internal(partition.path).c_str(), &info) != 0)
        {
            m_Logger << 4 << "Failed to read " << partition.label << " files system properties.";
            continue;
        }
        // Block counts are in units of f_frsize and are widened to 64 bits before the product:
        // 2097152 blocks of 4096 bytes are 8589934592 bytes, logged as 8388608 KB.
        m_Logger << 3 << "file system statistic " << caption << ". " << partition.label
                 << " partition size: " << uint64_t(info.f_blocks) * info.f_frsize / 1024 << " KB."
                 << " free space available: " << uint64_t(info.f_bfree) * info.f_frsize / 1024 << " KB.";
    }
}

// Runs a script from the medium. The order is fixed: the tools folder is checked if the tools
// module has tasks, then the script's record, then the private copy, and only then is the copy
// started. A nonzero result of the run counts as failure.
void LocalDevice::runScript(const std::string& source, const std::string&,
                            const checksum::CheckSumData& checkSumData, int timeout,
                            progress::IDownloadStatusTracker& status)
{
    const std::vector<module::UpdateTask> toolTasks = getToolsModule().getTasks();
    if (!toolTasks.empty())
    {
        checksum::CheckSumData tools = toolTasks[0].getCheckSumData();
        // Set whatever the task's own record says, so a record that asks for no check is checked
        // too.
        tools.setCheckType(checksum::CheckSumData::CheckReadData);
        utils::FileSystem::checkHashDir(toolTasks[0].getSource(), tools, status);
    }
    status.updateProgress(0);
    checkScriptRecord(m_Logger, "LocalDevice::runScript", source, checkSumData);
    // What runs is what was checked: the record's bytes of the medium's script are copied to
    // the private file that is started, and that copy is checked.
    const orv::common::os::FileDescriptor script(utils::LinkFreePath::openMediumFile(source));
    utils::ScriptCopy copy(script.get(), 0, checkSumData.getFileSize(), source.c_str());
    {
        // The stream gets a duplicate descriptor, so copy keeps its own for the run; the inner
        // block ends the stream before the script starts.
        checksum::CheckSumFileStream check(::fcntl(copy.getDescriptor(), F_DUPFD_CLOEXEC, 0));
        if (!utils::readAndCheckFile(check, checkSumData, status, progress::ProgressRange(0.0, 0.1), false))
        {
            throw std::runtime_error(SCRIPT_CHECKSUM_ERROR);
        }
    }
    utils::setUpdateContainerPath(source, getDeviceIdentifier().getName());
    if (copy.run(timeout) != 0)
    {
        throw std::runtime_error("Executing script failed");
    }
    status.updateProgress(100);
}

void LocalDevice::fileCopy(const std::string& source, const std::string& destination,
                           const checksum::CheckSumData& checkSumData,
                           progress::IDownloadStatusTracker& status)
{
    status.updateProgress(0);
    // The copy makes the destination's folders and replaces what stood there, a link as a
    // link; the installed file gets the mode its payload carries, never one others can write.
    if (!utils::FileSystem::installFile(source, internal(destination), checkSumData, status,
                                        getDeviceOption(), progress::ProgressRange(0.0, 1.0)))
    {
        throw std::runtime_error("Error in file copy function");
    }
    ::sync();
    // Reported only after the sync call has returned, as in the other install steps.
    status.updateProgress(100);
}

void LocalDevice::dirCopy(const std::string& source, const std::string& destination,
                          const checksum::CheckSumData& checkSumData,
                          progress::IDownloadStatusTracker& status)
{
    std::string target = internal(destination);
    // A false result becomes an exception, so 100 is not reported for a failed copy.
    if (!utils::FileSystem::copyHashDir(source, target, checkSumData, status, getDeviceOption()))
    {
        throw std::runtime_error("Error during directory copy function");
    }
    ::sync();
    status.updateProgress(100);
}

void LocalDevice::fileDelete(const std::string&, const std::string& destination,
                             progress::IDownloadStatusTracker&)
{
    const std::string path = internal(destination);
    m_Logger << 1 << "LocalDevice::fileDelete " << path;
    // A file that is already absent is the wanted state and is not logged. Other errors are logged
    // but do not reach the caller.
    if (!removeLinkFree(path) && errno != ENOENT)
    {
        m_Logger << 4 << "LocalDevice::fileDelete " << path << " failed: " << std::strerror(errno);
    }
    ::sync();
}

void LocalDevice::dirDelete(const std::string&, const std::string& destination,
                            progress::IDownloadStatusTracker&)
{
    const std::string path = internal(destination);
    m_Logger << 1 << "LocalDevice::dirDelete start" << path;
    utils::FileSystem::removeDirRecursive(path);
    ::sync();
}

// Unpacks a tar or tar.gz archive into destination in one or two passes. feed pushes the checked
// blocks into the extractor and commit puts the staged entries in place. If commit returns false
// for lack of room, the reader goes back to 0 and a second feed and commit finish the job. An
// exception in the first feed leaves before any commit.
void LocalDevice::fileExtract(const std::string& archive, const std::string& destination,
                              const checksum::CheckSumData& checkSumData,
                              progress::IDownloadStatusTracker& status, bool gzip,
                              const std::string& confinement)
{
    const std::string target = internal(destination);
    status.updateProgress(0);
    m_Logger << 2 << "fileExtract " << archive << " to " << target;
    const uint64_t size = checkSumData.getFileSize();
    const progress::ProgressRange readRange(2 * size, 0, size);
    const progress::ProgressRange extractRange(2 * size, size, size);
    // The device option decides whether an abort is honoured, both in feed and in the reader.
    const bool abortAllowed = getDeviceOption();
    const std::unique_ptr<checksum::CheckedFileReader> pReader =
        openCheckedReader(archive, checkSumData, status, readRange, abortAllowed);
    utils::TarGzProcessor extractor(target, EXTRACT_BLOCK_SIZE, m_Logger);
    if (!confinement.empty())
    {
        extractor.confineTo(confinement);
    }
    m_Logger << 2 << "fileExtract: abort is " << (abortAllowed ? "allowed" : "not allowed");
    // The share of the extraction's progress done: where the room to stage runs out, the rest of
    // the first pass takes half of what is left and the second pass the other half, so the
    // progress never goes back.
    double countedFrom = -1.0;
    bool secondPass = false;
    // Maps the bytes consumed in the current pass to a share from 0 to 1. Until the extractor
    // starts counting, the share is plain. If counting starts at 0.4, half is 0.3: the first pass
    // ends at 0.4 + 0.6 / 2 = 0.7 and the second runs from 0.7 to 1.0.
    const auto done = [&](uint64_t consumed)
    {
        const double share = static_cast<double>(consumed) / static_cast<double>(size);
        // Set once, by the first block after which isCounting holds; a negative countedFrom means
        // that this has not happened yet.
        if (countedFrom < 0.0 && extractor.isCounting())
        {
            countedFrom = share;
        }
        if (countedFrom < 0.0)
        {
            return share;
        }
        const double half = (1.0 - countedFrom) / 2.0;
        return secondPass ? countedFrom + half + share * half : countedFrom + (share - countedFrom) / 2.0;
    };
    // Feeds the whole archive from the reader's position on; only a whole one passes.
    const auto feed = [&]
    {
        // Starts at 0 in each pass, as done works with the share of the current pass.
        uint64_t consumed = 0;
        for (;;)
        {
            // Goes in as the number of bytes wanted and comes back as the number delivered, 0 at
            // the end of the archive, so it is set anew in each round.
            uint64_t length = EXTRACT_BLOCK_SIZE;
            const uint8_t* const pData = pReader->read(length);
            if (length == 0)
            {
                break;
            }
            // Asked once per block, before the block is processed, so its entries are not touched
            // after an abort.
            if (abortAllowed && status.isAborted())
            {
                throw progress::ZuruAbortedException();
            }
            if (gzip)
            {
                extractor.processGzData(pData, static_cast<uint32_t>(length));
            }
            else
            {
                extractor.processTarData(pData, static_cast<uint32_t>(length));
            }
            // Counts archive bytes, which for gzip are the compressed ones, to match size, the
            // length of the archive file.
            consumed += length;
            // Keeps done from dividing by zero when the record gives size 0.
            if (size != 0)
            {
                status.updateProgress(extractRange.map(done(consumed) * 100.0));
            }
        }
        // An archive that stops early is refused here, ahead of the commit.
        if (!extractor.isFinished())
        {
            throw std::runtime_error("end of stream not reached");
        }
    };
    feed();
    // The commit puts the entries' bytes on the disk before any of them takes its target's place.
    if (!extractor.commit())
    {
        // No room to stage them all: the archive is read again, each entry from where the room
        // ran out replacing its target as it comes, checked window by window as the first time.
        pReader->setPosition(0);
        // From here done returns the upper half of what was left at countedFrom.
        secondPass = true;
        if (countedFrom < 0.0)
        {
            countedFrom = 1.0; // the room ran out as the first pass ended: the progress stays there
        }
        feed();
        // False is acceptable after the first pass only; there is no third one.
        if (!extractor.commit())
        {
            throw std::runtime_error("archive not put in place after its second pass");
        }
    }
    ::sync();
    status.updateProgress(100);
}

// Classifies a module by its type. For applications the name and destination decide as well, in a
// fixed order: a name starting with "emergency" wins even when the destination is flash, a flash
// destination comes next, and the rest are system_app except for testmodule.
int LocalDevice::getDownloadType(const ModuleIdentifier& module, const std::string& destination)
{
    const std::string name = module.getModuleName();
    const bool testModule = name == "testmodule";
    switch (module.getModuleType())
    {
    case module::MODULE_TYPE_BOOTLOADER:
        return DownloadType::bootloader;
    case module::MODULE_TYPE_APPLICATION:
        if (startsWith(name, "emergency"))
        {
            return DownloadType::emergency;
        }
        if (isFlashDestination(destination))
        {
            return DownloadType::system_flash;
        }
        return testModule ? DownloadType::application : DownloadType::system_app;
    case module::MODULE_TYPE_DIR_COPY:
        return testModule ? DownloadType::application : DownloadType::system_app;
    case module::MODULE_TYPE_FILE_DELETION:
    case module::MODULE_TYPE_DIR_DELETION:
        return DownloadType::delete_app;
    case module::MODULE_TYPE_PRESCRIPT:
        return DownloadType::pre_script;
    case module::MODULE_TYPE_POSTSCRIPT:
        return DownloadType::post_script;
    // Types without a case above count as plain applications.
    default:
        return DownloadType::application;
    }
}

int LocalDevice::defaultDownloadRetryCode(int retryCount)
{
    return IDefaultDownloadDevice::defaultDownloadRetryCode(retryCount);
}

int LocalDevice::allowedDownloadRetryCodeMask()
{
    return IDefaultDownloadDevice::allowedDownloadRetryCodeMask();
}

// Looks up an image's area number, start and size. On false, for a missing layout or an unknown
// name, the three output arguments are left as they were. A known area of size 0 still gives true.
bool LocalDevice::getImageArea(const std::string& imageName, uint32_t& area, uint32_t& start, uint32_t& size)
{
    FlashLayout* const pLayout = getFlashLayout();
    uint32_t found = 0;
    if (pLayout == nullptr || !LocalDeviceAdapter::findImageArea(imageName, found))
    {
        return false;
    }
    area = found;
    start = pLayout->getAreaStart(found);
    size = pLayout->getAreaSize(found);
    return true;
}

// Protects the flash again, creating the layout if no call needed it before. On success the
// layout's adapter remembers the state, so its next program or erase lifts the protection first.
bool LocalDevice::enableWriteProtect()
{
    FlashLayout* const pLayout = getFlashLayout();
    if (pLayout == nullptr)
    {
        m_Logger << 5 << " LocalDevice enableWriteProtect no Flash-Instance";
        return false;
    }
    // The adapter is not null here, as a layout is stored only after readLayout has created it.
    return pLayout->getAdapter()->enableWriteProtect();
}

// Returns a copy made under the lock, so runScript can go on using its tasks while setToolsModule
// replaces the original.
module::ModuleUpdate LocalDevice::getToolsModule() const
{
    const std::lock_guard<std::mutex> lock(m_ToolsModuleMutex);
    return m_ToolsModule;
}

void LocalDevice::setToolsModule(const module::ModuleUpdate& toolsModule)
{
    const std::lock_guard<std::mutex> lock(m_ToolsModuleMutex);
    m_ToolsModule = toolsModule;
}

// Registers the versioned binaries that the module info files name. One owners map serves all
// files, so a path named by two modules is noticed whichever files they stand in. Info files
// without a module name are passed over.
void LocalDevice::readDependencies(metainfo::ComponentRegister& components)
{
    // The module that named each path first.
    std::map<std::string, std::string> owners;
    for (const std::string& path : metainfo::ModuleInfoReader::listModuleInfoFiles())
    {
        std::string moduleName;
        if (metainfo::ModuleInfoReader::getModuleName(path, moduleName))
        {
            readModuleDependencies(path, moduleName, owners, components);
        }
    }
}

// Reads one info file and registers a component for each new path under /orv/bin/ or /orv/lib/
// whose version can be read. A file that cannot be opened adds nothing.
void LocalDevice::readModuleDependencies(const std::string& path, const std::string& moduleName,
                                         std::map<std::string, std::string>& owners,
                                         metainfo::ComponentRegister& components)
{
    const std::unique_ptr<std::FILE, FileCloser> file(metainfo::ModuleInfoReader::openInfoFile(path));
    if (!file)
    {
        return;
    }
    const char* const self = "readDependencies";
    m_Logger << 2 << self << " - collect components of module '" << moduleName << "'";
    const std::string deviceName = getDeviceIdentifier().getName();
    std::string line;
    std::size_t length = 0;
    while (metainfo::ModuleInfoReader::readLine(file.get(), line, MAX_DEPENDENCY_LINE, length))
    {
        char* key = nullptr;
        char* value = nullptr;
        // The order matters: key and value start out null, and strcasecmp may only see the key
        // once parsing has succeeded.
        if (length >= MAX_DEPENDENCY_LINE || !metainfo::parseKeyValueLine(&line[0], &key, &value) ||
            (::strcasecmp(key, "FileName") != 0 && ::strcasecmp(key, "BinaryVersionFile") != 0))
        {
            continue;
        }
        const std::string fileName(value);
        // emplace does not overwrite, so the first module to name a path keeps it and a second
        // mention is logged and skipped. This covers all named files, also those that the folder
        // test below drops.
        const auto named = owners.emplace(fileName, moduleName);
        if (!named.second)
        {
            m_Logger << 5 << self << " \"" << moduleName << "\" double referred component \"" << fileName
                     << "\": \"" << named.first->second << "\" and \"" << moduleName << "\"";
            continue;
        }
        if (!startsWith(fileName, "/orv/bin/") && !startsWith(fileName, "/orv/lib/"))
        {
            continue;
        }
        // One try block per file: a binary whose version cannot be read is logged and the next
        // line is still handled.
        try
        {
            // The file is read below the internal path prefix, while the component is registered
            // under the plain name.
            const std::string version = utils::readVersionSection(api::getInternalPathPrefix() + fileName);
            // A version text containing xxx, such as 1.xxx.0, counts as no version.
            if (version.empty() || version.find("xxx") != std::string::npos)
            {
                m_Logger << 3 << self << " \"" << moduleName << "\"-readVersionFromELFFile(\"" << fileName
                         << "\") returns \"" << version << "\"!";
                continue;
            }
            components.registerComponent(metainfo::ComponentRegister::ComponentPtr(
                new metainfo::Component(fileName, deviceName, moduleName, metainfo::parseVersion(version))));
        }
        catch (const std::exception& error)
        {
            m_Logger << 4 << self << " \"" << moduleName << "\"-readVersionFromELFFile(\"" << fileName
                     << "\") throws \"" << error.what() << "\"!";
        }
    }
}

} // namespace orv::velmora::system::swdownload::device
