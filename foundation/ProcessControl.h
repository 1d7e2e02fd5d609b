#ifndef KARVEX_FOUNDATION_PROCESSCONTROL_H
#define KARVEX_FOUNDATION_PROCESSCONTROL_H

#include <string>

// Update scripts from a medium run as processes of their own: a private executable copy is
// started in a new process group and waited for, killed when its time-out runs out.
namespace orv::velmora::system::swdownload::utils
{

/// Copies the script to a private executable file, runs it and waits for it; a time-out of
/// 0 or less waits without limit. 0 when it exited with code 0 (the copy is then removed),
/// 1 otherwise (the copy stays for inspection). Throws std::runtime_error when the copy fails.
int processRun(const char* path, int timeoutSeconds);

/// As processRun, from a script the caller opened and checked (it reads from the start;
/// -1 with scriptError when the open failed); takes the descriptor. path names it in the log.
int processRun(int script, int scriptError, const char* path, int timeoutSeconds);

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
