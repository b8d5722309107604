/*
 * Converts between shared byte vectors, dispatch data, mapped payload objects and property-list
 * dictionaries. On the way out, a dictionary is written as a binary property list, moved into a
 * shared vector and wrapped by dispatch data that references the vector's bytes instead of copying
 * them. On the way in, dispatch data is mapped into one contiguous PTData that owns the mapping,
 * and its bytes are parsed as a property list that must be a dictionary.
 */
#include "usblink/PTData.h"

#include "platform/core/Log.h"
#include "platform/corefoundation/PropertyList.h"

namespace usblink {

dispatch::dispatch_data_t createReferencingDispatchData(std::shared_ptr<const std::vector<uint8_t>> data) {
    if (!data) return nullptr;
    // The pointer and size are read before data is moved into the destructor, because after the
    // move data is empty.
    const uint8_t* bytes = data->data();
    const size_t size = data->size();
    // The destructor holds the data until the last dispatch data over its bytes is released.
    return dispatch::dispatch_data_create(bytes, size, nullptr, [held = std::move(data)] {});
}

std::shared_ptr<PTData> dataWithContentsOfDispatchData(const dispatch::dispatch_data_t& data) {
    if (!data) return nullptr;
    const void* bytes = nullptr;
    size_t size = 0;
    // The map yields dispatch data whose buffer is contiguous. bytes stays valid only while mapped
    // lives, which is why PTData keeps mapped.
    dispatch::dispatch_data_t mapped = dispatch::dispatch_data_create_map(data, &bytes, &size);
    if (!mapped) return nullptr;
    return std::make_shared<PTData>(std::move(mapped), static_cast<const uint8_t*>(bytes), size);
}

dispatch::dispatch_data_t createReferencingDispatchData(const cf::Dictionary& dictionary) {
    platform::Error error;
    auto plist = cf::dataFromPropertyList(cf::Value(dictionary), cf::PropertyListFormat::Binary, &error);
    if (!plist) {
        platform::log("Failed to serialize property list: %@", error.description());
        return nullptr;
    }
    // The serialized list is moved, not copied, into the shared vector that the dispatch data then
    // references.
    return createReferencingDispatchData(std::make_shared<const std::vector<uint8_t>>(std::move(*plist)));
}

std::optional<cf::Dictionary> dictionaryWithContentsOfDispatchData(const dispatch::dispatch_data_t& data,
                                                                   platform::Error* error) {
    auto mapped = dataWithContentsOfDispatchData(data);
    // Null dispatch data and a failed map both end here as a corrupt-data error saying "no data".
    if (!mapped) {
        platform::setError(error, platform::NSCocoaErrorDomain, platform::NSPropertyListReadCorruptError,
                           "no data");
        return std::nullopt;
    }
    auto plist = cf::propertyListFromData(
        std::string_view(reinterpret_cast<const char*>(mapped->data()), mapped->length()), error);
    // A parse failure keeps the error that propertyListFromData set. A list that parsed but is not
    // a dictionary gets its own error, and the dictionary is returned by value.
    if (plist && !plist->isDictionary())
        platform::setError(error, platform::NSCocoaErrorDomain, platform::NSPropertyListReadCorruptError,
                           "not a dictionary");
    if (!plist || !plist->isDictionary()) return std::nullopt;
    return *plist->asDictionary();
}

} // namespace usblink
