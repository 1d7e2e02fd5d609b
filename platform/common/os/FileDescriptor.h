#ifndef ORV_COMMON_OS_FILEDESCRIPTOR_H
#define ORV_COMMON_OS_FILEDESCRIPTOR_H

namespace orv::common::os
{

/// Owns an open file descriptor (or -1) and closes it on every way out of a scope.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_Fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_Fd; }

private:
    int m_Fd;
};

} // namespace orv::common::os

#endif
