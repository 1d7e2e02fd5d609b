/*
 * Builds the paired lists of a list answer, keeping them equally long by appending a name and its
 * number together.
 */
#include "hmi/services/DataSet.h"

#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::dsi
{

using orv::velmora::hmi::dsi::SharedString;

DataSet::DataSet() : names(new std::vector<SharedString>()), infos(new std::vector<int>()) {}

void DataSet::add(const std::string& name, int info)
{
    names->push_back(SharedString(new std::string(name)));
    infos->push_back(info);
}

} // namespace orv::velmora::system::swdownload::dsi
