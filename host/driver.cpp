#include "host/driver.h"

#include <filesystem>

namespace cnethost {
namespace {

// The records being served by the DllFun call running on this thread.
thread_local DriverRecords *boundRecords = nullptr;

void BindBoundRecords(uint8_t **sendBuffer, DriverRequest **request, uint8_t **receiveBuffer,
                      BlockRecord **blockRecord, void **spareSlot5, void **spareSlot6, void **spareSlot7)
{
    DriverRecords &records = *boundRecords;
    *sendBuffer = records.send.data();
    *request = &records.request;
    *receiveBuffer = records.receive.data();
    *blockRecord = &records.block;
    // The driver never reads the spare slots; bind them to nothing.
    *spareSlot5 = nullptr;
    *spareSlot6 = nullptr;
    *spareSlot7 = nullptr;
}

// Sets the thread's bound records for one call and restores the previous
// ones afterwards, so a call made while another connection's records are
// bound on the same thread (a trace callback, say) cannot unbind them.
class BindingScope {
public:
    explicit BindingScope(DriverRecords &records) : previous_(boundRecords) { boundRecords = &records; }
    ~BindingScope() { boundRecords = previous_; }
    BindingScope(const BindingScope &) = delete;
    BindingScope &operator=(const BindingScope &) = delete;

private:
    DriverRecords *previous_;
};

}  // namespace

Driver::Driver(const std::string &path)
    : library_(std::make_unique<DynamicLibrary>(path)),
      dllFun_(reinterpret_cast<DllFunFn>(library_->Symbol("DllFun")))
{
}

Driver::Driver(DllFunFn dllFun) : dllFun_(dllFun) {}

const std::string &Driver::Path() const
{
    static const std::string linkedIn;
    return library_ ? library_->Path() : linkedIn;
}

std::string Driver::DefaultPath()
{
    const std::string dir = ExecutableDirectory();
    if (dir.empty()) return DriverFileName();
    // Beside the program (the build tree) first; then where an installed
    // program in bin/ finds its libraries (lib/<multiarch> under /usr).
    const std::string beside = dir + "/" + DriverFileName();
    for (const std::string &candidate :
         {beside, dir + "/" + CNET_INSTALLED_LIBDIR + "/" + DriverFileName(), dir + "/../lib/" + DriverFileName()}) {
        if (std::filesystem::exists(candidate)) return candidate;
    }
    return beside;
}

int32_t Driver::Call(DriverRecords &records) const
{
    BindingScope scope(records);
    return dllFun_(BindBoundRecords);
}

}  // namespace cnethost
