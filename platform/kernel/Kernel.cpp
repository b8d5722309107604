/*
 * Runs one simulated kernel per process, holding the registry tree, the kext loader and the
 * service matcher. The constructor claims a process-wide slot, builds the tree of root, platform
 * expert, resources, HID system and an optional built-in display, then starts the matcher and
 * waits until it has matched those services. Later calls delegate kext work to the loader, answer
 * registry queries by a depth-first walk from the root, and keep the task list and framebuffer
 * listener under m_mutex and the event recorder under its own mutex. shutdown tears things down in
 * a fixed order: tasks, kexts, remaining services, the matcher, then the registry root.
 */
#include "platform/kernel/Kernel.h"

#include "platform/core/Log.h"
#include "platform/kernel/AppleGraphicsControl.h"
#include "platform/kernel/IODisplayConnect.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOPlatformExpertDevice.h"
#include "platform/kernel/IOHIDSystem.h"
#include "platform/kernel/IOResources.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/ServiceMatcher.h"
#include "platform/kernel/UserTask.h"

#include <atomic>
#include <cstdlib>
#include <functional>

namespace kernel {

namespace {

// Set by the constructor and cleared by the destructor; current reads it without locking.
std::atomic<Kernel*> gCurrent{nullptr};

// Pre-order walk: each entry is visited before any of its children.
void depthFirst(IORegistryEntry* entry, const std::function<void(IORegistryEntry*)>& visit) {
    visit(entry);
    for (auto& child : entry->copyChildEntries())
        depthFirst(child.get(), visit);
}

OSPtr<IOService> plainService(const char* name, const char* location) {
    auto service = adoptRetained(new IOService);
    service->init(nullptr);
    service->setName(name);
    if (location) service->setLocation(location);
    return service;
}

} // namespace

Kernel::Kernel(KernelConfig config) : m_config(std::move(config)) {
    Kernel* expected = nullptr;
    // The exchange succeeds only while no kernel is current, so constructing a second one aborts
    // the process.
    if (!gCurrent.compare_exchange_strong(expected, this)) {
        platform::log("kernel: a second kernel cannot run in one process");
        std::abort();
    }
    setMachineModel(m_config.model);
    version_major = versionMajorForProductVersion(m_config.productVersion);
    m_matcher = std::make_unique<ServiceMatcher>(*this);
    m_loader = std::make_unique<KextLoader>(*this);
    buildRegistry();
    // The matching thread reads the registry and this kernel's members (the resources service on
    // every match), so it starts only once the constructor has stored them all; the built-in
    // services' registrations wait in its queue until then.
    m_matcher->start();
    // Returning only after matching settles means the built-in services already have their drivers
    // when the constructor ends.
    m_matcher->waitQuiet();
}

Kernel::~Kernel() {
    shutdown();
    gCurrent.store(nullptr);
}

Kernel* Kernel::current() {
    return gCurrent.load();
}

// The root becomes the registry root before any service attaches; the platform expert hangs off
// the root, and everything else hangs off the platform expert or the resources service.
void Kernel::buildRegistry() {
    m_root = adoptRetained(new IORegistryEntry);
    m_root->init(nullptr);
    m_root->setName("Root");
    IORegistryEntry::setRegistryRoot(m_root.get());
    m_platformExpert =
        adoptRetained<IOService>(IOPlatformExpertDevice::withModel(m_config.model, m_config.serialNumber));
    m_platformExpert->attachToParent(m_root.get());
    m_platformExpert->registerService();
    m_resources = adoptRetained(IOResources::resources());
    m_resources->attach(m_platformExpert.get());
    m_resources->registerService();
    auto hidSystem = adoptRetained(IOHIDSystem::hidSystem());
    hidSystem->attach(m_resources.get());
    hidSystem->registerService();
    // When enabled, a plain framebuffer service at location "0" with a display-connect child is
    // added under the platform expert.
    if (m_config.builtInDisplay) {
        OSPtr<IOService> builtIn = plainService("BuiltInFramebuffer", "0");
        builtIn->attach(m_platformExpert.get());
        builtIn->registerService();
        auto connect = adoptRetained(IODisplayConnect::displayConnect());
        connect->attach(builtIn.get());
        connect->registerService();
    }
}

void Kernel::setEventRecorder(KernelEventRecorder recorder) {
    std::lock_guard lock(m_recorderMutex);
    m_recorder = std::move(recorder);
}

// The recorder is copied under the lock and called without it, so a slow recorder does not block
// setEventRecorder or other recorders.
void Kernel::recordEvent(std::string_view kind, std::string_view api, cf::Dictionary fields) {
    KernelEventRecorder recorder;
    {
        std::lock_guard lock(m_recorderMutex);
        recorder = m_recorder;
    }
    if (recorder) recorder(kind, api, std::move(fields));
}

void Kernel::publishGraphicsControl(uint64_t features) {
    auto control = adoptRetained<IOService>(AppleGraphicsControl::withFeatures(features));
    control->attach(m_resources.get());
    control->registerService();
    // Returns only once the matching set off by this registration has finished.
    m_matcher->waitQuiet();
}

IOService* Kernel::resources() const {
    return m_resources.get();
}

std::vector<std::string> Kernel::loadKexts(const std::vector<std::string>& bundlePaths) {
    return m_loader->load(bundlePaths);
}

IOReturn Kernel::unloadKext(const std::string& identifier) {
    return m_loader->unload(identifier);
}

std::vector<LoadedKextInfo> Kernel::loadedKexts() const {
    return m_loader->loaded();
}

// A null list means every loaded kext; otherwise only listed identifiers appear, and unknown ones
// are simply absent. The result is keyed by bundle identifier.
cf::Value Kernel::copyLoadedKextInfo(const std::vector<std::string>* identifiers) const {
    cf::Dictionary result;
    for (const auto& kext : m_loader->loaded()) {
        if (identifiers &&
            std::find(identifiers->begin(), identifiers->end(), kext.identifier) == identifiers->end()) {
            continue;
        }
        cf::Dictionary info;
        info.insert_or_assign("CFBundleIdentifier", cf::Value(kext.identifier));
        info.insert_or_assign("CFBundleVersion", cf::Value(kext.version));
        info.insert_or_assign("OSBundlePath", cf::Value(kext.bundlePath));
        result.insert_or_assign(kext.identifier, cf::Value(std::move(info)));
    }
    return cf::Value(std::move(result));
}

// isKindOf means services of subclasses of className are included too.
std::vector<OSPtr<IOService>> Kernel::matchingServices(std::string_view className) const {
    std::vector<OSPtr<IOService>> found;
    for (auto& service : registeredServices()) {
        if (service->getMetaClass()->isKindOf(className)) found.push_back(service);
    }
    return found;
}

// Only registered, active services are returned; before the registry exists or after shutdown the
// list is empty.
std::vector<OSPtr<IOService>> Kernel::registeredServices() const {
    std::vector<OSPtr<IOService>> found;
    if (!m_root) return found;
    depthFirst(m_root.get(), [&](IORegistryEntry* entry) {
        auto* service = OSDynamicCast(IOService, entry);
        if (service && service->isRegistered() && !service->isInactive())
            found.push_back(makeRetained(service));
    });
    return found;
}

// Unlike registeredServices, this includes unregistered and inactive services.
std::vector<OSPtr<IOService>> Kernel::servicesOfKext(const std::string& identifier) const {
    std::vector<OSPtr<IOService>> found;
    if (!m_root) return found;
    depthFirst(m_root.get(), [&](IORegistryEntry* entry) {
        auto* service = OSDynamicCast(IOService, entry);
        if (service && service->getMetaClass()->getKextIdentifier() == identifier)
            found.push_back(makeRetained(service));
    });
    return found;
}

void Kernel::waitQuiet() {
    m_matcher->waitQuiet();
}

void Kernel::setFramebufferListener(FramebufferListener* listener) {
    std::lock_guard lock(m_mutex);
    m_listener = listener;
}

FramebufferListener* Kernel::framebufferListener() const {
    std::lock_guard lock(m_mutex);
    return m_listener;
}

void Kernel::addTask(UserTask* task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(task);
}

void Kernel::removeTask(UserTask* task) {
    std::lock_guard lock(m_mutex);
    std::erase(m_tasks, task);
}

std::vector<UserTask*> Kernel::tasks() const {
    std::lock_guard lock(m_mutex);
    // A copy is returned so callers can iterate without holding the mutex.
    return m_tasks;
}

void Kernel::dropTaskHandlesOfKext(const std::string& identifier) {
    for (auto* task : tasks())
        task->dropHandlesOfKext(identifier);
}

void Kernel::shutdown() {
    // A second call returns at once, so an explicit shutdown followed by the destructor is
    // harmless.
    if (m_shutDown) return;
    m_shutDown = true;
    for (auto* task : tasks()) {
        task->processDied();
        task->kernelGone();
    }
    {
        std::lock_guard lock(m_mutex);
        m_tasks.clear();
    }
    // Pending matching finishes before kexts are unloaded.
    m_matcher->waitQuiet();
    m_loader->unloadAll();
    // What is left (built-in services, drivers of no kext) terminates too, so that no started
    // driver keeps its provider alive.
    if (m_platformExpert) {
        for (auto& child : m_platformExpert->copyChildEntries()) {
            if (auto* service = OSDynamicCast(IOService, child.get())) service->terminate();
        }
    }
    // Waits for the work caused by the terminations above before the matching thread is stopped.
    m_matcher->waitQuiet();
    m_matcher->stop();
    // The tree is detached and members released before the registry root is cleared and the root
    // dropped.
    if (m_platformExpert) m_platformExpert->detachFromParent(m_root.get());
    m_resources.reset();
    m_platformExpert.reset();
    IORegistryEntry::setRegistryRoot(nullptr);
    m_root.reset();
    // Joins work-loop threads released during this teardown.
    IOWorkLoop::reapRetiredThreads();
}

} // namespace kernel
