#ifndef ORV_COMMON_LOGGING_STDERRLOGBACKEND_H
#define ORV_COMMON_LOGGING_STDERRLOGBACKEND_H

#include "platform/common/logging/LogBackEnd.h"

namespace orv::common::logging
{

/// The default back-end "stderr": one line per record on the standard error stream.
class StderrLogBackEnd : public LogBackEnd
{
public:
    void writeText(const std::string& text) override;
    /// Writes a line straight to stderr, whole, without any back-end.
    static void writeLine(const std::string& text);
};

} // namespace orv::common::logging

#endif
