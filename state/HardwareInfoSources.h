#ifndef KARVEX_STATE_HARDWAREINFOSOURCES_H
#define KARVEX_STATE_HARDWAREINFOSOURCES_H

namespace orv::velmora::common
{

class IGpioPins;
class IPersistenceConnector;

/// Where the hardware facts come from. Neither source is owned; both must outlive every user.
struct HardwareInfoSources
{
    IGpioPins* m_pGpio;
    IPersistenceConnector* m_pPersistence;
};

/// The unit's own GPIO server and persistence master.
HardwareInfoSources getProductHardwareInfoSources();

} // namespace orv::velmora::common

#endif
