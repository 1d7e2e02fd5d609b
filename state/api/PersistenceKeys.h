#ifndef KARVEX_STATE_API_PERSISTENCEKEYS_H
#define KARVEX_STATE_API_PERSISTENCEKEYS_H

#include "bus/persistence/common/PersistenceKeyConfig.h"

#include <cstdint>

/// The unit-state values the service keeps in the persistence master: every namespace, key
/// and key configuration is written here once, for the product, the stand-in master and
/// the tests alike.
namespace orv::velmora::system::swdownload::persistencekeys
{

using orv::velmora::persistence::common::PersistenceKeyConfig;

// Namespaces.
constexpr uint32_t PART_NUMBER_NAMESPACE = 0x80000000;
constexpr uint32_t STATE_NAMESPACE = 0x80000001;
constexpr uint32_t WATCHDOG_NAMESPACE = 0x80000003;
constexpr uint32_t TRAIN_NAMESPACE = 0x02CC0121;

// Keys of PART_NUMBER_NAMESPACE.
constexpr uint32_t PELIX_KEY = 401;
constexpr uint32_t SOFTWARE_VERSION_KEY = 403;
constexpr uint32_t SW_SPARE_PART_NUMBER_KEY = 405;
constexpr uint32_t HW_SPARE_PART_NUMBER_KEY = 406;
constexpr uint32_t REFERENCE_PART_NUMBER_KEY = 407;

// Keys of STATE_NAMESPACE.
constexpr uint32_t DOWNLOAD_STATE_KEY = 0;
/// Byte 2 is the brand code, byte 3 the region code.
constexpr uint32_t VARIANT_DATA_KEY = 4;
constexpr uint32_t VALID_BOOT_COUNTER_KEY = 6;
constexpr uint32_t INIC_VERSION_KEY = 7;

// Key of WATCHDOG_NAMESPACE.
constexpr uint32_t WATCHDOG_KEY = 1;

// Keys of TRAIN_NAMESPACE.
constexpr uint32_t SW_PARENT_KEY = 400;
constexpr uint32_t TRAIN_NAME_KEY = 401;

/// The key of a customer update's version, in the namespace of that update.
constexpr uint32_t CUSTOMER_VERSION_KEY = 100;

/// A customer update and the namespace of its version.
struct CustomerVersionKey
{
    const char* m_Name;
    uint32_t m_Namespace;
};

inline constexpr CustomerVersionKey CUSTOMER_VERSIONS[] = {
    {"bluetooth", 0x02CC0122},    {"stationdb", 0x02CC0123},   {"mirrorlink", 0x02CC0124},
    {"usbsurfstick", 0x02CC0125}, {"personalpoi", 0x02CC0126}, {"mapupdate", 0x02CC0127},
    {"gracenote", 0x02CC0128},
};

/// The keys the unit-state store configures at start-up, in this order: namespace, key, mode,
/// size, attributes.
inline constexpr PersistenceKeyConfig CONFIGURED_KEYS[] = {
    {PART_NUMBER_NAMESPACE, SW_SPARE_PART_NUMBER_KEY, 2, 11, 212},
    {STATE_NAMESPACE, DOWNLOAD_STATE_KEY, 2, 4, 52},
    {STATE_NAMESPACE, 1, 2, 10, 52}, // configured for the master only
    {STATE_NAMESPACE, 2, 2, 40, 20}, // configured for the master only
    {STATE_NAMESPACE, 3, 2, 4, 20},  // configured for the master only
    {STATE_NAMESPACE, VALID_BOOT_COUNTER_KEY, 2, 1, 4},
    {STATE_NAMESPACE, INIC_VERSION_KEY, 16, 4, 20},
    {PART_NUMBER_NAMESPACE, SOFTWARE_VERSION_KEY, 2, 4, 212},
    {PART_NUMBER_NAMESPACE, PELIX_KEY, 2, 23, 596},
    {TRAIN_NAMESPACE, TRAIN_NAME_KEY, 16, 25, 20},
    {STATE_NAMESPACE, 257, 16, 4, 20}, // configured for the master only
    {CUSTOMER_VERSIONS[0].m_Namespace, CUSTOMER_VERSION_KEY, 16, 20, 20},
    {CUSTOMER_VERSIONS[1].m_Namespace, CUSTOMER_VERSION_KEY, 16, 20, 20},
    {CUSTOMER_VERSIONS[2].m_Namespace, CUSTOMER_VERSION_KEY, 16, 20, 20},
    {CUSTOMER_VERSIONS[3].m_Namespace, CUSTOMER_VERSION_KEY, 16, 20, 20},
    {CUSTOMER_VERSIONS[4].m_Namespace, CUSTOMER_VERSION_KEY, 16, 20, 20},
    {CUSTOMER_VERSIONS[5].m_Namespace, CUSTOMER_VERSION_KEY, 16, 20, 20},
    {CUSTOMER_VERSIONS[6].m_Namespace, CUSTOMER_VERSION_KEY, 16, 20, 20},
};

/// Configured on its own, when the software parent key is reset.
inline constexpr PersistenceKeyConfig SW_PARENT_KEY_CONFIG = {TRAIN_NAMESPACE, SW_PARENT_KEY, 2, 29, 80};

/// The variant data, configured by the hardware facts before they read it.
inline constexpr PersistenceKeyConfig VARIANT_DATA_KEY_CONFIG = {STATE_NAMESPACE, VARIANT_DATA_KEY, 2, 4,
                                                                 0x254};

/// Mode and attributes of the part numbers the hardware facts configure.
constexpr uint16_t PART_NUMBER_MODE = 2;
constexpr uint16_t PART_NUMBER_ATTRIBUTES = 0xD4;

} // namespace orv::velmora::system::swdownload::persistencekeys

#endif
