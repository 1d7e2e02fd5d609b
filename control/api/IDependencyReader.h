#ifndef KARVEX_CONTROL_API_IDEPENDENCYREADER_H
#define KARVEX_CONTROL_API_IDEPENDENCYREADER_H

namespace orv::velmora::system::swdownload::metainfo
{
class ComponentRegister;
}

namespace orv::velmora::system::swdownload::device
{

/**
 * A device whose installed modules bring components that other modules require (the unit
 * itself): the download manager, which stands below the device families, fills the
 * component register through this interface before each plan is built.
 */
class IDependencyReader
{
public:
    /// Adds the components of the installed modules, replacing those of the same name.
    virtual void readDependencies(metainfo::ComponentRegister& components) = 0;

protected:
    // Readers are never destroyed through this interface.
    ~IDependencyReader() = default;
};

} // namespace orv::velmora::system::swdownload::device

#endif
