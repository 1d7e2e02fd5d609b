#ifndef ORV_SIM_TRUSTEDSVC_TRUSTEDSERVICESSTANDIN_H
#define ORV_SIM_TRUSTEDSVC_TRUSTEDSERVICESSTANDIN_H

#include "bus/IComReceive.h"
#include "platform/common/logging/Logger.h"
#include "sim/trustedsvc/RootKeyFile.h"
#include "trusted/events/Serializer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication
namespace orv::velmora::cryptolib
{
class SecureCommunicationProxyIMX6;
}

namespace orv::sim::trustedsvc
{

/**
 * The trusted-services process as the unit's service meets it: it answers the FPRK and
 * BPRK requests with the root keys it was given, through the unit's own secure proxy in
 * the answering role. The switches make it misbehave for tests. Other request kinds are
 * logged and left unanswered.
 */
class TrustedServicesStandIn : public orv::communication::IComReceive
{
public:
    struct Options
    {
        RootKey m_Fprk;
        RootKey m_Bprk;
        /// The 16-byte key file of the secure envelopes.
        std::string m_KeyFile;
        /// Answers nothing when false.
        bool m_Answer = true;
        /// Answers only the copy of a request with this number (1 = the first); 0: every copy.
        uint32_t m_AnswerCopy = 0;
        /// Hands out keys of this many bytes (cut, or filled with zero bytes); negative: as read.
        int m_KeyLength = -1;
        /// Flips a bit of every answer's HMAC.
        bool m_CorruptHmac = false;
        /// Sends every answer twice.
        bool m_Duplicate = false;
        /// Marks every answer as the end of its session.
        bool m_EndSession = false;
        /// Told one line per request received and per answer sent.
        std::function<void(const std::string&)> m_Report;
    };

    /// Serves the requests from the bus client's connection (which it must have already).
    TrustedServicesStandIn(orv::communication::ICommunicationClient& client,
                           orv::communication::OrvEventSerializer& serializer, const Options& options);
    ~TrustedServicesStandIn() override;
    TrustedServicesStandIn(const TrustedServicesStandIn&) = delete;
    TrustedServicesStandIn& operator=(const TrustedServicesStandIn&) = delete;

    /// A request forwarded by the secure proxy (dispatch thread).
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;

private:
    class Link;

    RootKey keyOf(const RootKey& key) const;
    void report(const std::string& line);

    const Options m_Options;
    orv::common::logging::Logger m_Logger;
    std::unique_ptr<Link> m_pLink;
    orv::velmora::system::trustedservices::events::Serializer m_Events;
    std::unique_ptr<orv::velmora::cryptolib::SecureCommunicationProxyIMX6> m_pProxy;
    std::map<int, uint32_t> m_Copies; // per request serial number; dispatch thread only
};

} // namespace orv::sim::trustedsvc

#endif
