/*
 * Browses for the virtual-screen service type in the local domain and turns browser and service
 * callbacks into changes to two maps keyed by service key (unresolved and resolved) and to the
 * display-model manager. A found service is monitored and filed as unresolved. When a batch ends
 * (moreComing false), every unresolved service is asked to resolve, between will-add and did-add
 * notifications. A resolve moves the service to the resolved map, hands it to the display-model
 * manager and runs the hosting query. A failed resolve drops both map entries and any unconnected
 * model. Removals are gathered until their batch ends; then monitoring stops and their models go
 * to the background.
 */
#include "host/QNBBonjourManager.h"

#include "host/QNBDisplayModelManager.h"

#include "foundation/QNBBonjourServiceHelper.h"
#include "foundation/Vocabulary.h"

#include "platform/core/Log.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <mutex>

namespace host {

using foundation::QNBBonjourServiceHelper;

namespace {

// The only domain ever searched; startBonjourBrowsing passes it with the service type.
constexpr char kDomain[] = "local.";

// The platform's browser and services (platformd's registry).
class PlatformBonjourBrowsing final : public BonjourBrowsing {
  public:
    // The delegate is held weakly because create passes the manager itself, and the manager owns
    // this backend through its collaborators; a strong pointer would make a cycle that keeps both
    // alive.
    explicit PlatformBonjourBrowsing(std::weak_ptr<ns::NSNetServiceBrowserDelegate> delegate)
        : m_delegate(std::move(delegate)) {}
    void searchForServicesOfType(const std::string& type, const std::string& domain) override {
        // The browser is made on the first search, so a manager that never browses never creates
        // one. Later searches reuse it with the delegate already set.
        if (!m_browser) {
            m_browser = ns::NSNetServiceBrowser::create();
            m_browser->setDelegate(m_delegate);
        }
        m_browser->searchForServicesOfType(type, domain);
    }
    void stopSearch() override {
        // Stopping before any search does nothing, since no browser exists yet.
        if (m_browser) m_browser->stop();
    }
    void resolveWithTimeout(const std::shared_ptr<ns::NSNetService>& service, double seconds) override {
        service->resolveWithTimeout(seconds);
    }
    void startMonitoring(const std::shared_ptr<ns::NSNetService>& service) override {
        service->startMonitoring();
    }
    void stopMonitoring(const std::shared_ptr<ns::NSNetService>& service) override {
        service->stopMonitoring();
    }

  private:
    std::weak_ptr<ns::NSNetServiceBrowserDelegate> m_delegate;
    std::shared_ptr<ns::NSNetServiceBrowser> m_browser;
};

} // namespace

std::shared_ptr<QNBBonjourManager> QNBBonjourManager::sharedInstance() {
    // call_once yields one manager even if first calls race. Only the display-model manager is
    // filled here: create supplies the browsing backend, and setDisplayHostingQuery later supplies
    // the hosting query.
    static std::once_flag once;
    static std::shared_ptr<QNBBonjourManager> shared;
    std::call_once(once, [] {
        Collaborators c;
        c.displayModelManager = QNBDisplayModelManager::sharedInstance();
        shared = create(std::move(c));
    });
    return shared;
}

std::shared_ptr<QNBBonjourManager> QNBBonjourManager::create(Collaborators collaborators) {
    // The default backend needs the manager as a shared_ptr to hold it as a weak delegate, so it
    // can only be made after make_shared and not in the constructor.
    auto manager = std::make_shared<QNBBonjourManager>(std::move(collaborators));
    if (!manager->m_collaborators.browsing)
        manager->m_collaborators.browsing = std::make_shared<PlatformBonjourBrowsing>(manager);
    return manager;
}

QNBBonjourManager::QNBBonjourManager(Collaborators collaborators)
    : m_collaborators(std::move(collaborators)) {}

// Only resolves reported after this call use the new query.
void QNBBonjourManager::setDisplayHostingQuery(std::function<void(const ServicePtr&)> query) {
    m_collaborators.displayHostingQueryForService = std::move(query);
}

BonjourBrowsing& QNBBonjourManager::browsingBackend() {
    // Requires a backend. create supplies one when the collaborators lack it.
    return *m_collaborators.browsing;
}

void QNBBonjourManager::post(const char* name, std::optional<cf::Value> userInfo) {
    // The manager is each notification's object; shared_from_this requires the manager to be owned
    // by a shared_ptr, as create arranges.
    ns::NSNotificationCenter::defaultCenter().postNotificationName(name, shared_from_this(),
                                                                   std::move(userInfo));
}

void QNBBonjourManager::startBonjourBrowsing() {
    // The flag makes repeated starts and stops harmless; it changes only after the backend call.
    if (m_browsing) return;
    browsingBackend().searchForServicesOfType(foundation::kVirtualScreenServiceName, kDomain);
    m_browsing = true;
}

void QNBBonjourManager::stopBonjourBrowsing() {
    if (!m_browsing) return;
    browsingBackend().stopSearch();
    m_browsing = false;
}

void QNBBonjourManager::resolveService(const ServicePtr& service) {
    // Null services are ignored. Each resolve is given kResolveTimeout, 5 seconds.
    if (service) browsingBackend().resolveWithTimeout(service, kResolveTimeout);
}

QNBBonjourManager::Helper
QNBBonjourManager::resolvedServiceWithServiceKey(const std::optional<std::string>& key) const {
    // An absent key returns null without searching; a key with no entry also gives null.
    if (!key) return nullptr;
    auto it = m_resolvedServiceDictionary.find(*key);
    return it == m_resolvedServiceDictionary.end() ? nullptr : it->second;
}

QNBBonjourManager::Helper
QNBBonjourManager::unresolvedServiceWithServiceKey(const std::optional<std::string>& key) const {
    if (!key) return nullptr;
    auto it = m_unresolvedServiceDictionary.find(*key);
    return it == m_unresolvedServiceDictionary.end() ? nullptr : it->second;
}

// ---- Finds and removals --------------------------------------------------------------------------

void QNBBonjourManager::didFindService(const std::shared_ptr<ns::NSNetServiceBrowser>&,
                                       const ServicePtr& service, bool moreComing) {
    if (!service) return;
    // The manager becomes the service's weak delegate, so that resolve, failure and TXT callbacks
    // reach it. Monitoring is what brings TXT updates.
    service->setDelegate(weak_from_this());
    browsingBackend().startMonitoring(service);
    // A service whose helper yields no key is monitored but never filed, so the batch loop never
    // resolves it. A key found again replaces the earlier helper.
    if (auto helper = QNBBonjourServiceHelper::serviceHelperWithService(service);
        helper && helper->serviceKey())
        m_unresolvedServiceDictionary[*helper->serviceKey()] = helper;
    // Earlier calls of a batch only file their services; notifications and resolves wait for the
    // last call.
    if (moreComing) return;
    post(kQNBBonjourBrowserWillAddService);
    // Every service still unresolved is asked again, not only this batch's.
    for (const auto& [key, helper] : std::map(m_unresolvedServiceDictionary))
        resolveService(helper->service());
    post(kQNBBonjourBrowserDidAddService);
}

void QNBBonjourManager::didRemoveService(const std::shared_ptr<ns::NSNetServiceBrowser>&,
                                         const ServicePtr& service, bool moreComing) {
    if (!service) return;
    // Vanished services are collected until the batch's last call. The delegate is cleared at once
    // so the service sends no further callbacks.
    m_vanishingServiceArray.push_back(service);
    service->setDelegate({});
    if (moreComing) return;
    post(kQNBBonjourBrowserWillRemoveService);
    // Clearing after the move makes sure the vector is empty for the next batch, since a
    // moved-from vector's contents are unspecified.
    auto vanishing = std::move(m_vanishingServiceArray);
    m_vanishingServiceArray.clear();
    // Monitoring stops for the whole batch before any model is put in the background.
    for (const auto& gone : vanishing)
        browsingBackend().stopMonitoring(gone);
    for (const auto& gone : vanishing)
        backgroundEnteredService(gone);
    post(kQNBBonjourBrowserDidRemoveService);
}

void QNBBonjourManager::removeService(const ServicePtr& service, std::map<std::string, Helper>& dictionary) {
    // A service with no key cannot be in either map and is left alone.
    if (auto key = QNBBonjourServiceHelper::serviceKeyForService(*service)) dictionary.erase(*key);
}

// Both map entries go, but the model stays listed and is only marked as background.
void QNBBonjourManager::backgroundEnteredService(const ServicePtr& service) {
    removeService(service, m_unresolvedServiceDictionary);
    removeService(service, m_resolvedServiceDictionary);
    if (auto models = m_collaborators.displayModelManager)
        models->updateBackgroundStateForService(true, service);
}

// ---- Resolves and TXT records --------------------------------------------------------------------

void QNBBonjourManager::netServiceDidResolveAddress(const ServicePtr& service) {
    if (!service) return;
    auto helper = QNBBonjourServiceHelper::serviceHelperWithService(service);
    // Filing in the resolved map needs both a key and a host name. A resolve with no host name is
    // still taken out of the unresolved map and still reaches the models.
    if (helper && helper->serviceKey() && helper->hostName())
        m_resolvedServiceDictionary[*helper->serviceKey()] = helper;
    removeService(service, m_unresolvedServiceDictionary);
    if (auto models = m_collaborators.displayModelManager) {
        // addDisplayModelWithService updates an existing model or adds a new one; the success
        // report follows, once the model exists.
        models->addDisplayModelWithService(service);
        models->resolveSucceededForService(service);
    }
    // The hosting query runs last, after the model is in place.
    if (m_collaborators.displayHostingQueryForService) m_collaborators.displayHostingQueryForService(service);
}

bool QNBBonjourManager::listResolvedServiceAgain(const std::optional<std::string>& serviceKey) {
    auto helper = resolvedServiceWithServiceKey(serviceKey);
    auto service = helper ? helper->service() : nullptr;
    auto models = m_collaborators.displayModelManager;
    // Returns false when the key has no resolved helper, the helper has no service, there is no
    // model manager, or a model is already listed. Example: key "a" is resolved, but its model was
    // removed when its session ended, so the model is listed again and true is returned.
    if (!service || !models || models->displayModelForService(service)) return false;
    // serviceKey holds a value here, because finding a helper required one.
    platform::log("Listing again: %@", *serviceKey);
    // No hosting query by host name here, as a resolve asks: it can name a connection that is
    // still coming up and is then lost before it reports either way, and the listed device
    // would stay connected on that word. The multi-query of every status tick answers by
    // identity, and the server reports each connection it makes.
    models->addDisplayModelWithService(service);
    return true;
}

void QNBBonjourManager::didNotResolve(const ServicePtr& service, const cf::Value&) {
    if (!service) return;
    platform::log("Failed to resolve service: %@",
                  QNBBonjourServiceHelper::serviceKeyForService(*service).value_or("(null)"));
    // Removing the references means a later batch's loop will not retry this service.
    removeAllReferencesToService(service);
}

void QNBBonjourManager::removeAllReferencesToService(const ServicePtr& service) {
    if (auto models = m_collaborators.displayModelManager) {
        auto model = models->displayModelForService(service);
        // A connected model is kept, so a failed resolve does not take a live session's device off
        // the list. With no model or an unconnected one, removal goes by service key.
        if (!model || !model->connected())
            models->removeDisplayModelForServiceKey(QNBBonjourServiceHelper::serviceKeyForService(*service));
    }
    removeService(service, m_unresolvedServiceDictionary);
    removeService(service, m_resolvedServiceDictionary);
}

void QNBBonjourManager::didUpdateTXTRecordData(const ServicePtr& service, const cf::Bytes& data) {
    if (!service) return;
    // The record is empty when the data cannot be read, and then its key is left out of userInfo.
    auto record = ns::NSNetService::dictionaryFromTXTRecordData(data);
    if (auto models = m_collaborators.displayModelManager) {
        // The model is refreshed from the raw data, then marked as foreground again.
        models->updateDisplayModelWithService(service, data);
        models->updateBackgroundStateForService(false, service);
    }
    // Each entry goes in only when its value exists; the notification is posted even with an empty
    // dictionary.
    cf::Dictionary userInfo;
    if (auto key = QNBBonjourServiceHelper::serviceKeyForService(*service))
        userInfo.insert_or_assign(kQNBBonjourBrowserDidUpdateTXTRecordServiceKey, cf::Value(*key));
    if (record) userInfo.insert_or_assign(kQNBBonjourBrowserDidUpdateTXTRecordTXTRecordKey, *record);
    post(kQNBBonjourBrowserDidUpdateTXTRecord, cf::Value(std::move(userInfo)));
}

} // namespace host
