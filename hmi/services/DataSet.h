#ifndef KARVEX_HMI_SERVICES_DATASET_H
#define KARVEX_HMI_SERVICES_DATASET_H

#include "hmi/runtime/base/DsiTypes.h"

namespace orv::velmora::system::swdownload::dsi
{

/**
 * A list answer of the view state: one name and one information number per listed item, in
 * the same order. Copies share the two lists (they go to the HMI's listeners as they are).
 */
struct DataSet
{
    /// Two new empty lists.
    DataSet();

    orv::velmora::hmi::dsi::StringList names;
    orv::velmora::hmi::dsi::IntList infos;

    /// Appends one item to both lists.
    void add(const std::string& name, int info);
};

} // namespace orv::velmora::system::swdownload::dsi

#endif
