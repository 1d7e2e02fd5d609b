/*
 * Keeps the open file's bytes and the two module pointers between the steps of the machine.
 * Opening takes the bytes over by move, closing frees them, and the module accessors copy a
 * SmartPtr under one shared mutex.
 */
#include "devices/can/extcan/ExtCanStmData.h"

#include "metainfo/api/module/ModuleUpdate.h"

#include <utility>

namespace orv::velmora::system::swdownload::device::stm::extcan
{

ExtCanStmData::ExtCanStmData(AbtExtCanDevice* pDevice) : m_pDevice(pDevice) {}

ExtCanStmData::~ExtCanStmData() = default;

void ExtCanStmData::openFile(std::vector<uint8_t> bytes)
{
    m_FileBytes = std::move(bytes);
    m_FileOpen = true;
}

void ExtCanStmData::closeFile()
{
    // Once the bytes are gone getFileSize() gives 0, while the file handle keeps its last value.
    m_FileOpen = false;
    // The memory goes with the file.
    std::vector<uint8_t>().swap(m_FileBytes);
}

ExtCanStmData::ModulePtr ExtCanStmData::getClosedModule() const
{
    std::lock_guard<std::mutex> lock(m_ModuleMutex);
    return m_pClosedModule;
}

void ExtCanStmData::setClosedModule(const ModulePtr& module)
{
    std::lock_guard<std::mutex> lock(m_ModuleMutex);
    m_pClosedModule = module;
}

ExtCanStmData::ModulePtr ExtCanStmData::getCurrentModule() const
{
    std::lock_guard<std::mutex> lock(m_ModuleMutex);
    return m_pCurrentModule;
}

void ExtCanStmData::setCurrentModule(const ModulePtr& module)
{
    std::lock_guard<std::mutex> lock(m_ModuleMutex);
    m_pCurrentModule = module;
}

} // namespace orv::velmora::system::swdownload::device::stm::extcan
