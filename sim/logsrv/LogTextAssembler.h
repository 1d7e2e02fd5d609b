#ifndef ORV_SIM_LOGSRV_LOGTEXTASSEMBLER_H
#define ORV_SIM_LOGSRV_LOGTEXTASSEMBLER_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orv::sim::logsrv
{

/**
 * Joins the text pieces of the log back-end into whole lines. A framed piece is
 * 0x80, outer tag, L, then L text bytes, or with an inner tag 0x80, outer, L + 3, 0x80,
 * inner, L, then the text. A line ends with a piece shorter than 252 text bytes; a line
 * whose last piece was full waits until the next piece of its tags or flushPending.
 * Anything that is not a consistent framed piece is a whole line of its own.
 */
class LogTextAssembler
{
public:
    struct Line
    {
        uint32_t m_OuterTag; // 0 for an unframed line
        uint32_t m_InnerTag;
        std::string m_Text;
    };

    /// The lines completed by this piece (none or one).
    std::vector<Line> addPiece(const std::string& piece);
    /// The lines still waiting for a further piece, in tag order; afterwards none waits.
    std::vector<Line> flushPending();
    bool hasPending() const { return !m_Pending.empty(); }

private:
    std::map<std::pair<uint32_t, uint32_t>, std::string> m_Pending; // text so far by (outer, inner)
};

} // namespace orv::sim::logsrv

#endif
