#ifndef KARVEX_FOUNDATION_PROCESSCONTROL_H
#define KARVEX_FOUNDATION_PROCESSCONTROL_H

#include <cstdint>
#include <string>

// Update scripts from a medium run as processes of their own: a private executable copy is
// started in a new process group and waited for, killed when its time-out runs out.
namespace orv::velmora::system::swdownload::utils
{

/// Copies the script to a private executable file, runs it and waits for it; a time-out of
/// 0 or less waits without limit. 0 when it exited with code 0 (the copy is then removed),
/// 1 otherwise (the copy stays for inspection). Throws std::runtime_error when the copy fails.
int processRun(const char* path, int timeoutSeconds);

/**
 * A private executable copy of a script, taken before anything checks or runs its bytes: at
 * most size bytes from the start of the script's descriptor (fewer where the script ends
 * first), in a new file of the script directory (mode 0700, this process's own). A check of
 * the copy through getDescriptor() sees exactly what run() starts; nothing of the script's
 * file is read again. The copy is removed at the end unless it ran and failed.
 */
class ScriptCopy
{
public:
    /// A size that takes the whole script.
    static constexpr uint64_t WHOLE = UINT64_MAX;

    /**
     * Reads from script, which stays the caller's (-1 with scriptError, the errno of its failed
     * open); path names the script in the log. Throws std::runtime_error as copyExec does,
     * leaving no copy behind.
     */
    ScriptCopy(int script, int scriptError, uint64_t size, const char* path);
    ~ScriptCopy();
    ScriptCopy(const ScriptCopy&) = delete;
    ScriptCopy& operator=(const ScriptCopy&) = delete;

    /// The descriptor the copy was written through, open for reading until run; -1 after.
    int getDescriptor() const { return m_Descriptor; }
    const std::string& getPath() const { return m_Path; }

    /// Closes the descriptor, then starts the copy and waits for it as processRun does.
    int run(int timeoutSeconds);

private:
    friend int processRun(const char* path, int timeoutSeconds);
    int start(int timeoutSeconds);

    std::string m_Name; // the script's own path, for the log
    std::string m_Path;
    int m_Descriptor;
    bool m_Done; // the copy is no longer this object's to remove: removed after its run, or kept
};

/// Copies source into a new file destination (never an existing one), executable by the
/// owner only. Throws std::runtime_error naming the file that could not be opened or copied.
void copyExec(const char* source, const char* destination);

/// Starts path in a new process group with the service's environment (and "UCPATH", when
/// set), default signal dispositions and no descriptor beyond 0 to 2. Process id, or -1.
int processCreate(const char* path);

/// Waits for the child pid: 0 exited with code 0, 1 error or other exit code, 2 killed by a
/// signal, 3 stopped, -1 continued or an undecodable status.
int processWait(int pid);

/// As processWait, but the child is killed (SIGTERM, then SIGKILL) when it still runs after
/// timeoutSeconds, with the processes of the group it leads (what a script started); 1 for a
/// bad argument. The kill never reaches a process outside that group.
int processWaitTimeout(int pid, int timeoutSeconds);

/// SIGTERM, a pause of one second, then SIGKILL if still alive: 0 the process is gone, 1 failure.
int processKill(int pid);

/// The state letter of /proc/<pid>/stat; 0 for no such process, 1 on error.
char _getProcessState(int pid);

/// Makes the part of scriptPath in front of marker the "UCPATH" of every script started later.
/// Throws std::runtime_error when marker is empty or not in scriptPath.
void setUpdateContainerPath(const std::string& scriptPath, const std::string& marker);

/// The directory (mode 0700, this process's own) that holds the copies of running scripts.
std::string getScriptCopyDirectory();

} // namespace orv::velmora::system::swdownload::utils

#endif
