#include "files/tests/LoopPartition.h"

#include "platform/common/os/FileDescriptor.h"
#include "platform/testsupport/PrivateMounts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orv::test
{

namespace
{

using orv::common::os::FileDescriptor;

// Not in every system's headers: the ext4 shutdown request and its flags.
constexpr unsigned long EXT4_IOC_SHUTDOWN = _IOR('X', 125, uint32_t);
constexpr uint32_t EXT4_GOING_FLAGS_LOGFLUSH = 0x1;
constexpr uint32_t EXT4_GOING_FLAGS_NOLOGFLUSH = 0x2;

// The exit code of a child that found no program to run.
constexpr int NOT_FOUND = 127;
// Loop devices another process takes between our asking for a free one and binding it.
constexpr int ATTACH_ATTEMPTS = 64;
// What the image's tmpfs holds beyond the image.
constexpr uint64_t IMAGE_FOLDER_SLACK = 1048576;

std::string failure(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// Runs program with args, its output dropped, looked for in the system's folders and then on the
// path; empty, or why not.
std::string run(const std::string& program, const std::vector<std::string>& args)
{
    // Everything the child needs is made before the fork: it only calls what is safe there.
    std::vector<std::string> paths = {"/usr/sbin/" + program, "/sbin/" + program, "/usr/bin/" + program};
    std::vector<const char*> argv = {program.c_str()};
    for (const std::string& arg : args)
    {
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
    {
        return failure("fork", errno);
    }
    if (child == 0)
    {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
        {
            ::dup2(null, STDOUT_FILENO);
        }
        char* const* const arguments = const_cast<char* const*>(argv.data());
        for (const std::string& path : paths)
        {
            ::execv(path.c_str(), arguments);
        }
        ::execvp(program.c_str(), arguments);
        ::_exit(NOT_FOUND);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == NOT_FOUND)
    {
        return "no " + program + " to run";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        std::string command = program;
        for (const std::string& arg : args)
        {
            command += " " + arg;
        }
        return command + " failed, status " + std::to_string(status);
    }
    return std::string();
}

// Makes the file system in image; empty, or why not.
std::string makeFileSystem(const std::string& image, uint64_t bytes, const LoopFormat& format)
{
    {
        const FileDescriptor file(::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.get() < 0 || ::ftruncate(file.get(), static_cast<off_t>(bytes)) != 0)
        {
            return failure("cannot make the image " + image, errno);
        }
    }
    if (format.kind == LoopFormat::Kind::BTRFS)
    {
        return run("mkfs.btrfs", {"-q", "-f", "--mixed", "--nodiscard", image});
    }
    const std::string extended =
        "nodiscard" + (format.hashSeed.empty() ? "" : ",hash_seed=" + format.hashSeed);
    std::vector<std::string> args = {"-q", "-F",
                                     "-t", format.extType,
                                     "-b", std::to_string(format.blockSize),
                                     "-m", format.reserved ? "5" : "0",
                                     "-I", std::to_string(format.inodeSize),
                                     "-E", extended};
    if (format.clusterSize != 0)
    {
        args.insert(args.end(), {"-O", "bigalloc", "-C", std::to_string(format.clusterSize)});
    }
    if (format.valueInodes)
    {
        args.insert(args.end(), {"-O", "ea_inode"});
    }
    args.push_back(image);
    return run("mkfs.ext4", args);
}

// The loop device of number, opened; its node is made in folder where /dev has none.
int openLoop(int number, const std::string& folder, std::string& path)
{
    path = "/dev/loop" + std::to_string(number);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
    {
        path = folder + "/loop" + std::to_string(number);
        ::mknod(path.c_str(), S_IFBLK | 0600, makedev(LOOP_MAJOR, number));
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    return fd;
}

// Binds image to the loop device loop, clearing itself once nothing holds it (read-only where
// readOnly); errno on failure.
bool bind(int loop, int image, const std::string& imagePath, bool readOnly)
{
    loop_config config = {};
    config.fd = static_cast<uint32_t>(image);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
    std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), imagePath.c_str(), LO_NAME_SIZE - 1);
    if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0)
    {
        return true;
    }
    if (errno != EINVAL && errno != ENOTTY)
    {
        return false;
    }
    // A kernel before LOOP_CONFIGURE: bound first, then told to clear itself.
    if (::ioctl(loop, LOOP_SET_FD, image) != 0)
    {
        return false;
    }
    if (::ioctl(loop, LOOP_SET_STATUS64, &config.info) != 0)
    {
        const int error = errno;
        ::ioctl(loop, LOOP_CLR_FD, 0);
        errno = error;
        return false;
    }
    return true;
}

// The type mount takes for kind.
const char* typeOf(LoopFormat::Kind kind)
{
    switch (kind)
    {
    case LoopFormat::Kind::TMPFS:
        return "tmpfs";
    case LoopFormat::Kind::RAMFS:
        return "ramfs";
    case LoopFormat::Kind::BTRFS:
        return "btrfs";
    case LoopFormat::Kind::EXT4:
        break;
    }
    return "ext4";
}

// Binds the file at imagePath to a free loop device (its node made in folder where /dev has none),
// held read-only in held, at path. Empty, or why not.
std::string bindFree(const std::string& imagePath, bool readOnly, const std::string& folder,
                     std::string& devicePath, std::unique_ptr<FileDescriptor>& held)
{
    const FileDescriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    const FileDescriptor image(::open(imagePath.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC));
    if (control.get() < 0 || image.get() < 0)
    {
        return failure("open /dev/loop-control and " + imagePath, errno);
    }
    for (int attempt = 0; attempt < ATTACH_ATTEMPTS; ++attempt)
    {
        const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0)
        {
            return failure("no free loop device", errno);
        }
        std::string path;
        const FileDescriptor loop(openLoop(number, folder, path));
        if (loop.get() < 0)
        {
            return failure("open the loop device " + path, errno);
        }
        if (bind(loop.get(), image.get(), imagePath, readOnly))
        {
            // Held read-only: a mount may refuse a device others hold open for writing.
            auto pHeld = std::make_unique<FileDescriptor>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            if (pHeld->get() < 0)
            {
                return failure("open the loop device " + path, errno);
            }
            devicePath = path;
            held = std::move(pHeld);
            return std::string();
        }
        if (errno != EBUSY)
        {
            return failure("bind " + imagePath + " to " + path, errno);
        }
        // Another process bound it first.
    }
    return "no loop device stayed free for " + imagePath;
}

} // namespace

std::unique_ptr<LoopPartition> LoopPartition::make(const std::string& folder, std::string& whyNot,
                                                   uint64_t bytes, const LoopFormat& format)
{
    if (::geteuid() != 0)
    {
        whyNot = "loop devices and mounts need root";
        return nullptr;
    }
    if (::access("/dev/loop-control", R_OK | W_OK) != 0)
    {
        whyNot = failure("no loop devices (/dev/loop-control)", errno);
        return nullptr;
    }
    whyNot = mountNamespaceOfItsOwn();
    if (!whyNot.empty())
    {
        return nullptr;
    }
    std::unique_ptr<LoopPartition> partition(new LoopPartition(
        folder, format.mountPoint.empty() ? folder + "/mnt" : format.mountPoint, format.kind));
    if (format.kind == LoopFormat::Kind::TMPFS || format.kind == LoopFormat::Kind::RAMFS)
    {
        const bool tmpfs = format.kind == LoopFormat::Kind::TMPFS;
        const std::string options =
            "size=" + std::to_string(bytes) + (format.tmpfsOptions.empty() ? "" : "," + format.tmpfsOptions);
        if (::mkdir(partition->m_MountPoint.c_str(), 0755) != 0 ||
            ::mount(typeOf(format.kind), partition->m_MountPoint.c_str(), typeOf(format.kind), 0,
                    tmpfs ? options.c_str() : nullptr) != 0)
        {
            whyNot =
                failure(std::string("no ") + typeOf(format.kind) + " at " + partition->m_MountPoint, errno);
            return nullptr;
        }
        partition->m_Mounted = true;
        return partition;
    }
    partition->m_ExtType = format.extType;
    whyNot = partition->mountImageFolder(bytes);
    if (whyNot.empty())
    {
        whyNot = makeFileSystem(partition->m_Image, bytes, format);
    }
    if (whyNot.empty())
    {
        whyNot = partition->attach();
    }
    if (whyNot.empty() && ::mkdir(partition->m_MountPoint.c_str(), 0755) != 0)
    {
        whyNot = failure("cannot make the mount point " + partition->m_MountPoint, errno);
    }
    if (whyNot.empty() && !partition->mount())
    {
        whyNot = failure(std::string(typeOf(format.kind)) + " cannot be mounted here", errno);
    }
    return whyNot.empty() ? std::move(partition) : nullptr;
}

LoopPartition::LoopPartition(const std::string& folder, const std::string& mountPoint, LoopFormat::Kind kind)
    : m_Folder(folder), m_Image(folder + "/image/partition.img"), m_MountPoint(mountPoint), m_Kind(kind),
      m_Mounted(false), m_ImageMounted(false)
{
}

std::string LoopPartition::mountImageFolder(uint64_t bytes)
{
    // The image lies in memory, on a tmpfs of its own: what the partition syncs reaches the image at
    // once, not the disk of the machine under it (each sync of a partition on a file of that disk
    // waited for the disk's own flush), and no image takes room of the test's folder.
    const std::string folder = m_Folder + "/image";
    const std::string options = "size=" + std::to_string(bytes + IMAGE_FOLDER_SLACK) + ",mode=0700";
    if (::mkdir(folder.c_str(), 0700) != 0 ||
        ::mount("karvex-image", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
    {
        return failure("no tmpfs for the image at " + folder, errno);
    }
    m_ImageMounted = true;
    return std::string();
}

std::unique_ptr<LoopPartition> LoopPartition::makeBtrfs(const std::string& folder, std::string& whyNot)
{
    LoopFormat format;
    format.kind = LoopFormat::Kind::BTRFS;
    return make(folder, whyNot, 64 * 1048576, format);
}

LoopPartition::~LoopPartition()
{
    if (m_Mounted)
    {
        // Detached even where a file on it is still open, so the test's folder can go.
        ::umount2(m_MountPoint.c_str(), MNT_DETACH);
    }
    if (m_ImageMounted)
    {
        // The loop device holds the image until it is let go.
        ::umount2((m_Folder + "/image").c_str(), MNT_DETACH);
    }
}

dev_t LoopPartition::device() const
{
    struct stat status = {};
    if (::stat(m_MountPoint.c_str(), &status) != 0)
    {
        throw std::runtime_error(failure("stat " + m_MountPoint, errno));
    }
    return status.st_dev;
}

std::string LoopPartition::makeLimitedSubvolume(const std::string& name, uint64_t bytes) const
{
    if (m_Kind != LoopFormat::Kind::BTRFS)
    {
        return "quotas of subvolumes need btrfs";
    }
    const std::string path = file(name);
    std::string whyNot = run("btrfs", {"quota", "enable", m_MountPoint});
    if (whyNot.empty())
    {
        whyNot = run("btrfs", {"subvolume", "create", path});
    }
    if (whyNot.empty())
    {
        whyNot = run("btrfs", {"qgroup", "limit", std::to_string(bytes), path});
    }
    // The limit counts what the subvolume holds as its last transaction left it.
    if (whyNot.empty())
    {
        sync();
    }
    return whyNot;
}

void LoopPartition::sync() const
{
    const FileDescriptor root(::open(m_MountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0 || ::syncfs(root.get()) != 0)
    {
        throw std::runtime_error(failure("sync " + m_MountPoint, errno));
    }
}

void LoopPartition::fillImageFolder() const
{
    const std::string path = m_Folder + "/image/filler";
    const FileDescriptor filler(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (filler.get() < 0)
    {
        throw std::runtime_error(failure("make " + path, errno));
    }
    // Large pieces while they fit, then pages, until not one more does.
    const std::vector<char> piece(1048576, 'f');
    for (std::size_t size = piece.size(); size >= 4096;)
    {
        const ssize_t written = ::write(filler.get(), piece.data(), size);
        if (written < 0 && errno != EINTR && errno != ENOSPC)
        {
            throw std::runtime_error(failure("fill " + path, errno));
        }
        if (written < 0 && errno == ENOSPC)
        {
            size /= 2;
        }
    }
}

void LoopPartition::powerCut(Journal journal)
{
    powerGoes(journal);
    unmount();
}

void LoopPartition::powerGoes(Journal journal) const
{
    const FileDescriptor root(::open(m_MountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    uint32_t flags = journal == Journal::COMMITTED ? EXT4_GOING_FLAGS_LOGFLUSH : EXT4_GOING_FLAGS_NOLOGFLUSH;
    if (root.get() < 0 || ::ioctl(root.get(), EXT4_IOC_SHUTDOWN, &flags) != 0)
    {
        throw std::runtime_error(failure("shut down the file system at " + m_MountPoint, errno));
    }
}

void LoopPartition::unmount()
{
    if (::umount(m_MountPoint.c_str()) != 0)
    {
        throw std::runtime_error(failure("unmount " + m_MountPoint, errno));
    }
    m_Mounted = false;
}

void LoopPartition::remount(bool otherDevice)
{
    if (otherDevice)
    {
        const std::string error = attach();
        if (!error.empty())
        {
            throw std::runtime_error(error);
        }
    }
    // The same device, with nothing of the last mount left in its cache: all that is read comes
    // from the image, as after a reset from the disk.
    else if (::ioctl(m_pLoop->get(), BLKFLSBUF, 0) != 0)
    {
        throw std::runtime_error(failure("drop the cache of " + m_DevicePath, errno));
    }
    if (!mount())
    {
        throw std::runtime_error(failure("mount " + m_DevicePath + " at " + m_MountPoint, errno));
    }
}

std::unique_ptr<LoopDevice> LoopDevice::bind(const std::string& file, const std::string& folder,
                                             std::string& whyNot, bool writable)
{
    if (::geteuid() != 0)
    {
        whyNot = "loop devices need root";
        return nullptr;
    }
    if (::access("/dev/loop-control", R_OK | W_OK) != 0)
    {
        whyNot = failure("no loop devices (/dev/loop-control)", errno);
        return nullptr;
    }
    std::unique_ptr<LoopDevice> device(new LoopDevice());
    whyNot = bindFree(file, !writable, folder, device->m_Path, device->m_pLoop);
    return whyNot.empty() ? std::move(device) : nullptr;
}

LoopDevice::LoopDevice() = default;

LoopDevice::~LoopDevice()
{
    release();
}

void LoopDevice::release()
{
    if (m_pLoop)
    {
        // Unbound at once where nothing else has it open, else at the last close.
        ::ioctl(m_pLoop->get(), LOOP_CLR_FD, 0);
        m_pLoop.reset();
    }
}

std::string mountLoopNodesForEveryone()
{
    if (::mount("karvex-test", "/dev", "tmpfs", 0, "mode=0755") != 0)
    {
        return failure("mount a tmpfs at /dev", errno);
    }
    DIR* const pBlocks = ::opendir("/sys/block");
    if (pBlocks == nullptr)
    {
        return failure("/sys/block", errno);
    }
    std::string whyNot;
    while (const dirent* const pEntry = ::readdir(pBlocks))
    {
        const std::string name = pEntry->d_name;
        unsigned majorNumber = 0;
        unsigned minorNumber = 0;
        char number[32] = {};
        const FileDescriptor dev(::open(("/sys/block/" + name + "/dev").c_str(), O_RDONLY | O_CLOEXEC));
        if (name.compare(0, 4, "loop") != 0 || dev.get() < 0 ||
            ::read(dev.get(), number, sizeof number - 1) <= 0 ||
            std::sscanf(number, "%u:%u", &majorNumber, &minorNumber) != 2)
        {
            continue;
        }
        if (::mknod(("/dev/" + name).c_str(), S_IFBLK | 0644, makedev(majorNumber, minorNumber)) != 0 ||
            ::chmod(("/dev/" + name).c_str(), 0644) != 0)
        {
            whyNot = failure("/dev/" + name, errno);
            break;
        }
    }
    ::closedir(pBlocks);
    return whyNot;
}

std::string LoopPartition::attach()
{
    std::unique_ptr<FileDescriptor> pHeld;
    std::string path;
    const std::string whyNot = bindFree(m_Image, false, m_Folder, path, pHeld);
    if (whyNot.empty())
    {
        m_DevicePath = path;
        m_pLoop = std::move(pHeld);
    }
    return whyNot;
}

bool LoopPartition::mount()
{
    const bool ext = m_Kind == LoopFormat::Kind::EXT4;
    // ext2 keeps no journal, so it has no mode of one.
    const char* const options = ext && m_ExtType != "ext2" ? "data=ordered" : nullptr;
    if (::mount(m_DevicePath.c_str(), m_MountPoint.c_str(), ext ? m_ExtType.c_str() : typeOf(m_Kind), 0,
                options) != 0)
    {
        return false;
    }
    m_Mounted = true;
    return true;
}

std::string runProgram(const std::string& program, const std::vector<std::string>& args)
{
    return run(program, args);
}

} // namespace orv::test
