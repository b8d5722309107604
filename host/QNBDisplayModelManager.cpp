/*
 * Keeps the live list of display models and a remembered list that is archived to disk.
 * addDisplayModel merges a new model with any listed ones sharing an identifier (device, service
 * key, address or display name) into one kept model. The kept model takes on remembered state,
 * replaces its entries in the remembered list, and gets this manager as its delegate. Every change
 * to the live list is bracketed by will-change and did-change calls for the array key path. At
 * creation the archive is read: an unreadable file is set aside, a list of another version is
 * deleted, and a current list is reduced so that later models replace earlier ones sharing an
 * identifier. Lookups compare an identifier string with one key path of each model.
 */
#include "host/QNBDisplayModelManager.h"
#include "host/UserInfo.h"

#include "host/QNBButler.h"
#include "host/QNBViewManagerInterface.h"

#include "foundation/QNBBonjourServiceHelper.h"
#include "foundation/Vocabulary.h"

#include "platform/core/Log.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/services/NSDistributedNotificationCenter.h"
#include "platform/services/NSNetService.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>

namespace host {

using foundation::QNBDisplayModel;

namespace {

bool contains(const QNBDisplayModelManager::Models& list, const QNBDisplayModelManager::ModelPtr& model) {
    // Matches by pointer identity, not by identifiers.
    return std::find(list.begin(), list.end(), model) != list.end();
}

std::string failureReason(const platform::Error& error) {
    // Returns "(null)" when the reason is absent or is not a string, to match the log format.
    auto it = error.userInfo.find("NSLocalizedFailureReason");
    if (it != error.userInfo.end() && it->second.asString()) return *it->second.asString();
    return "(null)";
}

} // namespace

// ---- Making ------------------------------------------------------------------------------------

std::shared_ptr<QNBDisplayModelManager> QNBDisplayModelManager::sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<QNBDisplayModelManager> shared;
    // call_once yields one manager. Only the poster is set here: it goes to the distributed centre
    // with no object, so other processes can receive it. The view manager, alerts and connector
    // are set later through their setters.
    std::call_once(once, [] {
        Collaborators c;
        c.post = [](const std::string& name, const std::optional<cf::Value>& userInfo, uint64_t options) {
            ns::NSDistributedNotificationCenter::defaultCenter().postNotificationName(name, std::nullopt,
                                                                                      userInfo, options);
        };
        shared = create(std::move(c));
    });
    return shared;
}

std::shared_ptr<QNBDisplayModelManager> QNBDisplayModelManager::create(Collaborators collaborators) {
    auto manager = std::make_shared<QNBDisplayModelManager>(std::move(collaborators));
    // The archive is read once the manager exists. Its result stays in m_unarchiveSuccessAtInit.
    manager->doInitializations();
    return manager;
}

QNBDisplayModelManager::QNBDisplayModelManager(Collaborators collaborators)
    : m_collaborators(std::move(collaborators)) {
    // This runs in the constructor, so it comes before the archive read that create triggers.
    QNBDisplayModel::registerArchiveClass();
}

void QNBDisplayModelManager::doInitializations() {
    m_unarchiveSuccessAtInit = unarchiveDisplayModels();
}

void QNBDisplayModelManager::setViewManager(std::shared_ptr<QNBViewManagerInterface> viewManager) {
    m_collaborators.viewManager = std::move(viewManager);
}
void QNBDisplayModelManager::setAlerts(std::shared_ptr<HostAlerts> alerts) {
    m_collaborators.alerts = std::move(alerts);
}
void QNBDisplayModelManager::setConnector(std::function<void(const ModelPtr&)> connect) {
    m_collaborators.connect = std::move(connect);
}

const ns::KeyTable& QNBDisplayModelManager::classKeys() {
    // The array is exposed under its key path with manual notification, which is why each list
    // change makes its own will-change and did-change calls.
    static const ns::KeyTable table =
        ns::KeyTable("QNBDisplayModelManager", &NSObject::classKeys())
            .property(displayModelArrayKeyPath, &QNBDisplayModelManager::displayModelArrayValue)
            .manualNotification(displayModelArrayKeyPath);
    return table;
}

ns::IdArray QNBDisplayModelManager::displayModelArrayValue() const {
    // Takes a snapshot of the live list in its current order.
    ns::IdArray out;
    for (const auto& model : m_displayModelArray)
        out.emplace_back(model);
    return out;
}

std::weak_ptr<foundation::QNBDisplayModelDelegateProtocol> QNBDisplayModelManager::weakDelegate() {
    // The temporary shared_ptr ends with this call, leaving only a weak reference, so models never
    // keep the manager alive. This requires the manager to be owned by a shared_ptr.
    auto self = std::static_pointer_cast<QNBDisplayModelManager>(shared_from_this());
    return std::shared_ptr<foundation::QNBDisplayModelDelegateProtocol>(self);
}

QNBDisplayModelManager::Text QNBDisplayModelManager::displayModelArchivePath() const {
    // An injected path takes precedence. Otherwise the path is the Tessel support folder plus the
    // archive name, or no path when that folder is unknown, and then both archiving and reading
    // fail.
    if (m_collaborators.archivePath) return m_collaborators.archivePath;
    auto folder = QNBButler::tesselSupportDirectory();
    if (!folder) return std::nullopt;
    return *folder + "/" + displayModelArchiveName;
}

// ---- Lookups -----------------------------------------------------------------------------------

std::optional<QNBDisplayModelManager::Models>
QNBDisplayModelManager::displayModelsInArray(const Models& array, const Text& identifier,
                                             const std::string& keyPath) {
    // An empty key path, or an absent or empty identifier, gives no result rather than an empty
    // list.
    if (keyPath.empty()) return std::nullopt;
    Models found;
    if (!identifier || identifier->empty()) return std::nullopt;
    for (const auto& model : array) {
        if (!model) continue;
        platform::Error error;
        ns::Id value = model->valueForKeyPath(keyPath, &error);
        // A model whose key-path lookup reports an error is logged and skipped.
        if (!error.domain.empty()) {
            platform::log("Exception raised attempting valueForKeypath: \"%@\"", keyPath);
            continue;
        }
        // Only an exact string match counts; values that are not strings never match.
        if (value.string() && *value.string() == *identifier) found.push_back(model);
    }
    if (found.empty()) return std::nullopt;
    return found;
}

QNBDisplayModelManager::ModelPtr QNBDisplayModelManager::displayModelInArray(const Models& array,
                                                                             const Text& identifier,
                                                                             const std::string& keyPath) {
    auto found = displayModelsInArray(array, identifier, keyPath);
    // When several models match, the first in list order wins.
    return found ? found->front() : nullptr;
}

QNBDisplayModelManager::ModelPtr
QNBDisplayModelManager::displayModelForUniqueIdentifier(const Text& id) const {
    return displayModelInArray(m_displayModelArray, id, "uniqueIdentifier");
}
QNBDisplayModelManager::ModelPtr
QNBDisplayModelManager::displayModelForDeviceIdentifier(const Text& id) const {
    return displayModelInArray(m_displayModelArray, id, "deviceIdentifier");
}
QNBDisplayModelManager::ModelPtr QNBDisplayModelManager::displayModelForServiceKey(const Text& id) const {
    return displayModelInArray(m_displayModelArray, id, "serviceKey");
}
QNBDisplayModelManager::ModelPtr
QNBDisplayModelManager::displayModelForAddressIdentifier(const Text& id) const {
    return displayModelInArray(m_displayModelArray, id, "addressIdentifier");
}
QNBDisplayModelManager::ModelPtr
QNBDisplayModelManager::displayModelWithHostName(const Text& hostName) const {
    return displayModelInArray(m_displayModelArray, hostName, "hostName");
}

QNBDisplayModelManager::ModelPtr
QNBDisplayModelManager::displayModelForService(const std::shared_ptr<ns::NSNetService>& service) const {
    // The device identifier takes precedence: only when the service gives none, or an empty one,
    // is the service key used. Example: a service with device identifier "X" does not match a
    // model that shares only its service key.
    if (!service) return nullptr;
    auto deviceIdentifier = QNBDisplayModel::deviceIdentifierFromService(service);
    if (deviceIdentifier && !deviceIdentifier->empty())
        return displayModelForDeviceIdentifier(deviceIdentifier);
    return displayModelForServiceKey(foundation::QNBBonjourServiceHelper::serviceKeyForService(*service));
}

std::optional<QNBDisplayModelManager::Models>
QNBDisplayModelManager::findDuplicatesForDisplayModel(const ModelPtr& model, const Models& list,
                                                      bool withNames, bool onlyCurrentIdentifier) {
    // Returns no result only for a null model; if nothing matches, it returns an empty list.
    if (!model) return std::nullopt;
    Models found;
    for (const auto& other : list) {
        if (!other || other == model) continue;
        bool duplicate = false;
        // This mode compares only the model's current identifier type. The other mode matches on
        // any of device, service key or address, and on display name when withNames is set.
        if (onlyCurrentIdentifier) {
            const int64_t type = model->currentIdentifierType();
            duplicate = sameIdentifier(model->identifierOfType(type), other->identifierOfType(type));
        } else {
            duplicate = sameIdentifier(model->deviceIdentifier(), other->deviceIdentifier()) ||
                        sameIdentifier(model->serviceKey(), other->serviceKey()) ||
                        sameIdentifier(model->addressIdentifier(), other->addressIdentifier()) ||
                        (withNames && sameIdentifier(model->displayName(), other->displayName()));
        }
        if (duplicate) found.push_back(other);
    }
    return found;
}

// ---- List changes ------------------------------------------------------------------------------

QNBDisplayModelManager::ModelPtr QNBDisplayModelManager::addDisplayModel(const ModelPtr& model) {
    if (!model) return nullptr;
    // A model with no unique identifier, or with an empty display name, is returned without being
    // listed or remembered.
    if (!model->uniqueIdentifier() || !model->displayName() || model->displayName()->empty()) return model;
    // A model the list already holds is its own kept model: merging it with itself would drop it.
    if (contains(m_displayModelArray, model)) return model;
    // The removals in the several-duplicates case make their own nested will/did calls inside this
    // bracket.
    willChangeValueForKey(displayModelArrayKeyPath);
    Models duplicates =
        findDuplicatesForDisplayModel(model, m_displayModelArray, true, false).value_or(Models{});
    ModelPtr kept;
    // With no duplicate, the model itself is listed. With one, the existing model is kept and
    // takes the new state, and the incoming object is not listed. With several, they are merged
    // into one and each is removed. Example: if the new model shares a service key with A and a
    // name with B, A and B are merged, removed and replaced by the merged model.
    if (duplicates.empty()) {
        m_displayModelArray.push_back(model);
        kept = model;
    } else if (duplicates.size() == 1) {
        kept = duplicates.front();
        kept->updateStateWithDisplayModel(*model);
    } else {
        kept = QNBDisplayModel::mergeDuplicateDisplayModels(duplicates);
        for (const auto& duplicate : duplicates)
            removeDisplayModel(duplicate);
        kept->updateStateWithDisplayModel(*model);
        m_displayModelArray.push_back(kept);
    }
    // The kept model becomes the remembered entry and takes on any archived state.
    addPersistentDisplayModel(kept, true);
    // The delegate is set again even on a model that was already listed.
    kept->setDelegate(weakDelegate());
    didChangeValueForKey(displayModelArrayKeyPath);
    return kept;
}

void QNBDisplayModelManager::removeDuplicatesForDisplayModel(const ModelPtr& model) {
    // Only the model's current identifier is compared here, with no names. The erasures send no
    // notifications, so the caller brackets them.
    auto duplicates = findDuplicatesForDisplayModel(model, m_displayModelArray, false, true);
    if (!duplicates) return;
    for (const auto& duplicate : *duplicates)
        std::erase(m_displayModelArray, duplicate);
}

void QNBDisplayModelManager::removeDisplayModel(const ModelPtr& model) {
    if (!model) return;
    platform::log("Removed Display Model: %@", model->description());
    // The remembered list is archived before the removal and is not changed by it, so a removed
    // model stays remembered.
    archiveDisplayModels();
    willChangeValueForKey(displayModelArrayKeyPath);
    std::erase(m_displayModelArray, model);
    removeDuplicatesForDisplayModel(model);
    didChangeValueForKey(displayModelArrayKeyPath);
}

void QNBDisplayModelManager::removeDisplayModelForServiceKey(const Text& serviceKey) {
    if (!serviceKey) return;
    // A key with no listed model does nothing.
    if (auto model = displayModelForServiceKey(serviceKey)) removeDisplayModel(model);
}

void QNBDisplayModelManager::removeDisplayModelForService(const std::shared_ptr<ns::NSNetService>& service) {
    if (!service) return;
    removeDisplayModelForServiceKey(foundation::QNBBonjourServiceHelper::serviceKeyForService(*service));
}

void QNBDisplayModelManager::addDisplayModelWithService(const std::shared_ptr<ns::NSNetService>& service) {
    if (!service) return;
    // A listed model is refreshed from the service's current TXT record and brought back to the
    // foreground. Otherwise a new model is offered to addDisplayModel, which may decline it.
    if (displayModelForService(service)) {
        updateDisplayModelWithService(service, service->TXTRecordData());
        updateBackgroundStateForService(false, service);
        return;
    }
    addDisplayModel(QNBDisplayModel::displayModelWithService(service));
}

void QNBDisplayModelManager::updateDisplayModelWithService(const std::shared_ptr<ns::NSNetService>& service,
                                                           const std::optional<cf::Bytes>& txtRecordData) {
    updateDisplayModelStateWithReferenceModel(
        QNBDisplayModel::displayModelWithServiceAndTXTRecordData(service, txtRecordData));
}

void QNBDisplayModelManager::updateDisplayModelStateWithReferenceModel(const ModelPtr& reference) {
    if (!reference) return;
    // Only the unique identifier is matched here. With no match, addDisplayModel may still merge
    // the reference by its other identifiers.
    if (auto live = displayModelForUniqueIdentifier(reference->uniqueIdentifier()))
        live->updateStateWithDisplayModel(*reference);
    else
        addDisplayModel(reference);
}

// ---- Remembered list and archive ---------------------------------------------------------------

QNBDisplayModelManager::Models
QNBDisplayModelManager::persistentDisplayModelsForDisplayModel(const ModelPtr& model) const {
    Models found;
    if (!model) return found;
    // Remembered entries match on service key, device or address, never on display name.
    for (const auto& remembered : m_persistentModelArray)
        if (sameIdentifier(model->serviceKey(), remembered->serviceKey()) ||
            sameIdentifier(model->deviceIdentifier(), remembered->deviceIdentifier()) ||
            sameIdentifier(model->addressIdentifier(), remembered->addressIdentifier()))
            found.push_back(remembered);
    return found;
}

QNBDisplayModelManager::ModelPtr
QNBDisplayModelManager::persistentDisplayModelForDisplayModel(const ModelPtr& model) const {
    if (!model) return nullptr;
    // The model's current type is tried first, then service key, device and address; the first
    // remembered match wins. Example: if the current type is the address, a remembered model with
    // the same address is chosen before one sharing only the service key.
    std::vector<int64_t> order{model->currentIdentifierType(), foundation::QNBServiceKey,
                               foundation::QNBDeviceIdentifier, foundation::QNBAddressIdentifier};
    for (int64_t type : order)
        for (const auto& remembered : m_persistentModelArray)
            if (sameIdentifier(model->identifierOfType(type), remembered->identifierOfType(type)))
                return remembered;
    return nullptr;
}

void QNBDisplayModelManager::removePersistentDisplayModel(const ModelPtr& model) {
    for (const auto& remembered : persistentDisplayModelsForDisplayModel(model))
        std::erase(m_persistentModelArray, remembered);
}

void QNBDisplayModelManager::impartArchiveStateOnDisplayModel(const ModelPtr& model) {
    if (auto remembered = persistentDisplayModelForDisplayModel(model))
        if (remembered != model) model->updateArchivedStateWithDisplayModel(*remembered);
}

void QNBDisplayModelManager::addPersistentDisplayModel(const ModelPtr& model, bool shouldImpartState) {
    if (!model) return;
    // Matching entries give their state first and are removed afterwards. The model is then taken
    // out of any earlier place and appended, so the newest entry is last.
    if (!persistentDisplayModelsForDisplayModel(model).empty()) {
        if (shouldImpartState) impartArchiveStateOnDisplayModel(model);
        removePersistentDisplayModel(model);
    }
    std::erase(m_persistentModelArray, model);
    m_persistentModelArray.push_back(model);
}

QNBDisplayModelManager::Models QNBDisplayModelManager::rememberedInAddingOrder(const Models& models) {
    // A model evicts every earlier one sharing one of its identifiers (and an earlier place of
    // itself), as adding them one by one would; each identifier is looked up in a table rather
    // than against the whole list, so a list of any length is read in time linear in it.
    struct Slot {
        ModelPtr model;
        bool kept = true;
    };
    std::vector<Slot> slots;
    slots.reserve(models.size());
    // One table per identifier type (service key, device, address) maps each value to the places
    // of kept slots that hold it.
    std::array<std::unordered_map<std::string, std::vector<size_t>>, 3> holders;
    std::unordered_map<const Model*, size_t> placeOf;
    auto present = [](const Text& identifier) { return identifier && !identifier->empty(); };
    for (const auto& model : models) {
        if (!model) continue;
        const std::array<Text, 3> identifiers{model->serviceKey(), model->deviceIdentifier(),
                                              model->addressIdentifier()};
        for (size_t type = 0; type < identifiers.size(); ++type) {
            if (!present(identifiers[type])) continue;
            auto holder = holders[type].find(*identifiers[type]);
            if (holder == holders[type].end()) continue;
            for (size_t place : holder->second)
                slots[place].kept = false;
            // Those places are now evicted; the current model's place is added below. Example: for
            // [A(key 1), B(device 2), C(key 1, device 2)], C evicts both, leaving [C].
            holder->second.clear();
        }
        // The same model object appearing twice keeps only its later place.
        if (auto earlier = placeOf.find(model.get()); earlier != placeOf.end())
            slots[earlier->second].kept = false;
        const size_t place = slots.size();
        slots.push_back(Slot{model});
        placeOf[model.get()] = place;
        for (size_t type = 0; type < identifiers.size(); ++type)
            if (present(identifiers[type])) holders[type][*identifiers[type]].push_back(place);
    }
    Models remembered;
    for (auto& slot : slots)
        if (slot.kept) remembered.push_back(std::move(slot.model));
    return remembered;
}

bool QNBDisplayModelManager::archiveDisplayModels() {
    auto path = displayModelArchivePath();
    // With no archive path, failure is logged and nothing is written.
    if (!path) {
        platform::log("Error archiving to file: %@ with object: %@", "(null)", "(display models)");
        return false;
    }
    return QNBButler::archiveObjectWithPath(ns::ArchivedObject::arrayOfInstances(m_persistentModelArray),
                                            *path);
}

bool QNBDisplayModelManager::unarchiveDisplayModels() {
    auto path = displayModelArchivePath();
    std::optional<ns::ArchivedObject> root;
    if (path) root = QNBButler::unarchiveFileWithPath(*path);
    // Readable, but no list of models: unreadable for the host, and kept aside for the user.
    // Only a list whose first model has another version is out of date (and deleted).
    if (root &&
        (!root->isArray() || (!root->items().empty() && !root->items().front().as<QNBDisplayModel>()))) {
        // The file is moved aside rather than deleted. Resetting root sends this case to the
        // failure return.
        platform::log("Error reading archive: %@", *path);
        QNBButler::setAsideDamagedFile(*path);
        root.reset();
    }
    if (!root) {
        platform::log("Could not unarchive display models");
        return false;
    }
    // A freshly made model gives the version that an archive must match to be current.
    const uint64_t prototypeVersion = QNBDisplayModel::create()->version();
    platform::log("Display model prototype version: %lu", prototypeVersion);
    const auto& items = root->items();
    // An empty list counts as current; otherwise only the first item's version is checked.
    bool current = items.empty();
    if (!current) current = items.front().as<QNBDisplayModel>()->version() == prototypeVersion;
    // The remembered list is cleared in both cases. An out-of-date archive leaves it empty,
    // deletes the file and still returns true.
    m_persistentModelArray.clear();
    if (current) {
        Models archived;
        archived.reserve(items.size());
        for (const auto& item : items)
            if (auto model = item.as<QNBDisplayModel>()) archived.push_back(std::move(model));
        m_persistentModelArray = rememberedInAddingOrder(archived);
    } else {
        platform::Error error;
        if (!ns::NSFileManager::defaultManager()->removeItemAtPath(*path, &error))
            platform::log("Error removing out of date archive: %@ %@", error.description(),
                          failureReason(error));
    }
    return true;
}

// ---- Counts and selections ---------------------------------------------------------------------

uint64_t QNBDisplayModelManager::activeServerCount() const {
    // Each count looks only at the live list.
    return std::count_if(m_displayModelArray.begin(), m_displayModelArray.end(),
                         [](const ModelPtr& m) { return m->hasActiveConnection(); });
}

uint64_t QNBDisplayModelManager::backgroundServerCount() const {
    return std::count_if(m_displayModelArray.begin(), m_displayModelArray.end(),
                         [](const ModelPtr& m) { return m->hasBackgroundConnection(); });
}

QNBDisplayModelManager::Models QNBDisplayModelManager::availableAutoConnectDisplayModels() const {
    Models out;
    std::copy_if(m_displayModelArray.begin(), m_displayModelArray.end(), std::back_inserter(out),
                 [](const ModelPtr& m) { return m->autoConnectMode(); });
    return out;
}

QNBDisplayModelManager::Models QNBDisplayModelManager::disconnectableDisplayModels() const {
    Models out;
    std::copy_if(m_displayModelArray.begin(), m_displayModelArray.end(), std::back_inserter(out),
                 [](const ModelPtr& m) { return m->isDisconnectable(); });
    return out;
}

bool QNBDisplayModelManager::listed(const ModelPtr& model) const {
    return contains(m_displayModelArray, model);
}

void QNBDisplayModelManager::queryConnectionStatusForCurrentDisplays() {
    // The multi-query carries no userInfo, is delivered immediately to all sessions, and is
    // skipped when no poster is set.
    if (m_collaborators.post)
        m_collaborators.post(foundation::kDisplayHostingMultiQuery, std::nullopt,
                             ns::NSNotificationDeliverImmediately | ns::NSNotificationPostToAllSessions);
}

void QNBDisplayModelManager::stateTypeUpdateForDisplayModel(Model&) {
    // Any model's state-type change rearranges the view's list; this does nothing when no view
    // manager is set.
    if (m_collaborators.viewManager) m_collaborators.viewManager->rearrangeDisplayArray();
}

} // namespace host
