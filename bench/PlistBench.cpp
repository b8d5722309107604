// Reading the host's remembered-device archive: 1,000 and 10,000 display models, archived as
// the host archives them, read back through the keyed unarchiver (the property-list reader
// under it, then the models). Reading in linear time makes the ratio about 10. Last, the host's
// manager loading 20,000 and 60,000 remembered devices and writing them back: a ratio near 3.
#include "foundation/QNBDisplayModel.h"
#include "host/QNBDisplayModelManager.h"

#include "platform/foundation/NSKeyedArchiver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using foundation::QNBDisplayModel;

std::vector<std::shared_ptr<QNBDisplayModel>> displayModels(size_t count) {
    std::vector<std::shared_ptr<QNBDisplayModel>> models;
    models.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto m = QNBDisplayModel::create();
        const std::string n = std::to_string(i);
        m->setDisplayName("Tablet " + n);
        m->setDeviceIdentifier("device-" + n);
        m->setServiceKey("local.~_qnexvscreen._udp~Tablet " + n);
        m->setAddressIdentifier("qnbAddressStringKey~10.0." + std::to_string(i / 250) + "." +
                                std::to_string(i % 250));
        m->identifyByFirstIdentifier();
        m->setAutoConnectMode(i % 2 == 0);
        models.push_back(std::move(m));
    }
    return models;
}

cf::Bytes modelArchive(size_t count) {
    auto data = ns::NSKeyedArchiver::archivedDataWithRootObject(
        ns::ArchivedObject::arrayOfInstances(displayModels(count)));
    if (!data) {
        std::fprintf(stderr, "plist_bench: could not archive %zu models\n", count);
        std::exit(1);
    }
    return *data;
}

// The best of a few reads, in seconds.
double readSeconds(const cf::Bytes& archive, size_t count, int rounds) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        auto root = ns::NSKeyedUnarchiver::unarchiveObjectWithData(archive);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!root || !root->isArray() || root->items().size() != count) {
            std::fprintf(stderr, "plist_bench: the %zu-model archive did not read back\n", count);
            std::exit(1);
        }
        best = std::min(best, seconds);
    }
    return best;
}

// The host's own manager reading a remembered list of count models from its archive file and
// writing it back, as a login and a quit do; in seconds.
double rememberedDevicesSeconds(const std::string& folder, size_t count) {
    const std::string path = folder + "/archive-" + std::to_string(count) + ".qnbDisplayModel";
    if (!ns::NSKeyedArchiver::archiveRootObject(ns::ArchivedObject::arrayOfInstances(displayModels(count)),
                                                path)) {
        std::fprintf(stderr, "plist_bench: could not write %s\n", path.c_str());
        std::exit(1);
    }
    host::QNBDisplayModelManager::Collaborators collaborators;
    collaborators.archivePath = path;
    auto start = std::chrono::steady_clock::now();
    auto manager = host::QNBDisplayModelManager::create(std::move(collaborators));
    const bool saved = manager->archiveDisplayModels();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!manager->unarchiveSuccessAtInit() || manager->persistentModelArray().size() != count || !saved) {
        std::fprintf(stderr, "plist_bench: the manager did not load and save %zu remembered devices\n",
                     count);
        std::exit(1);
    }
    std::remove(path.c_str());
    return seconds;
}

} // namespace

int main() {
    QNBDisplayModel::registerArchiveClass();
    const auto small = modelArchive(1'000);
    const auto large = modelArchive(10'000);
    const double smallSeconds = readSeconds(small, 1'000, 5);
    const double largeSeconds = readSeconds(large, 10'000, 3);
    std::printf("1000 models (%zu bytes): %.4f s\n", small.size(), smallSeconds);
    std::printf("10000 models (%zu bytes): %.4f s\n", large.size(), largeSeconds);
    std::printf("plist_bench: ratio=%.1f goal about 10 (linear)\n", largeSeconds / smallSeconds);

    char folder[] = "/tmp/plist_bench.XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("plist_bench: mkdtemp");
        return 1;
    }
    const double twenty = rememberedDevicesSeconds(folder, 20'000);
    const double sixty = rememberedDevicesSeconds(folder, 60'000);
    ::rmdir(folder);
    std::printf("remembered devices: 20000 loaded and saved %.2f s, 60000 %.2f s, ratio %.1f\n", twenty,
                sixty, sixty / twenty);
    return 0;
}
