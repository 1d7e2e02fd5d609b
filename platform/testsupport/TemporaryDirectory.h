#ifndef PLATFORM_TESTSUPPORT_TEMPORARYDIRECTORY_H
#define PLATFORM_TESTSUPPORT_TEMPORARYDIRECTORY_H

#include <string>

namespace orv::test
{

/// A fresh directory under $TMPDIR (or /tmp), removed with its content on destruction.
class TemporaryDirectory
{
public:
    TemporaryDirectory();
    /// A fresh directory in parent instead.
    explicit TemporaryDirectory(const std::string& parent);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& getPath() const { return m_Path; }
    /// The path of a name inside the directory.
    std::string file(const std::string& name) const;
    /// Writes the bytes to the named file (creating missing parent folders) and returns its path.
    std::string write(const std::string& name, const std::string& content) const;
    /// The same for a file at path, anywhere.
    static void writeAt(const std::string& path, const std::string& content);
    /// The whole content of a file; "<missing>" when it cannot be opened.
    static std::string read(const std::string& path);

private:
    std::string m_Path;
};

} // namespace orv::test

#endif
