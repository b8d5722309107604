/*
 * Holds immutable byte data as an ordered list of shared regions, with the total size summed once
 * when the object is built. Creation either copies the caller's buffer into a region it owns, or
 * borrows the buffer and keeps the caller's destructor on the region. Concatenation joins the
 * region lists without copying bytes, so borrowed buffers stay referenced by every object built
 * from them. Mapping returns data with one contiguous region, flattening multi-region data into a
 * fresh owned copy.
 */
#include "platform/dispatch/Data.h"

#include "platform/dispatch/Dispatch.h"

#include <cstring>

namespace dispatch {

// The total is summed here so size() needs no walk; regions of 3 and 4 bytes give 7.
Data::Data(std::vector<std::shared_ptr<const Region>> regions) : m_regions(std::move(regions)) {
    for (const auto& r : m_regions)
        m_size += r->size;
}

// Flattens the regions in list order; reserving the summed size means the vector never regrows.
std::vector<uint8_t> Data::copyBytes() const {
    std::vector<uint8_t> out;
    out.reserve(m_size);
    for (const auto& r : m_regions)
        out.insert(out.end(), r->bytes, r->bytes + r->size);
    return out;
}

dispatch_data_t dispatch_data_empty() {
    // Never destroyed, as the queues are not: a worker still running while the process exits
    // may take it after static destructors have run.
    static const auto* empty = new dispatch_data_t(std::make_shared<const Data>());
    return *empty;
}

// With no destructor the bytes are copied and the caller may reuse its buffer at once; with one
// the buffer is borrowed. On empty or null input no region keeps the bytes, so a given destructor
// runs at once, on the queue if one is given, and the shared empty object is returned.
dispatch_data_t dispatch_data_create(const void* buffer, size_t size, const std::shared_ptr<Queue>& queue,
                                     std::function<void()> destructor) {
    if (size == 0 || !buffer) {
        if (destructor) {
            if (queue) {
                dispatch_async(queue, destructor);
            } else {
                destructor();
            }
        }
        return dispatch_data_empty();
    }
    auto region = std::make_shared<Data::Region>();
    if (!destructor) {
        region->owned.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
        region->bytes = region->owned.data();
    } else {
        region->bytes = static_cast<const uint8_t*>(buffer);
        if (queue) {
            // Wrapping posts the destructor to the queue instead of running it on whatever thread
            // drops the last reference.
            region->destructor = [queue, destructor = std::move(destructor)] {
                dispatch_async(queue, destructor);
            };
        } else {
            region->destructor = std::move(destructor);
        }
    }
    region->size = size;
    return std::make_shared<const Data>(std::vector<std::shared_ptr<const Data::Region>>{region});
}

dispatch_data_t dispatch_data_create_with_bytes(std::vector<uint8_t> bytes) {
    if (bytes.empty()) return dispatch_data_empty();
    auto region = std::make_shared<Data::Region>();
    region->owned = std::move(bytes);
    region->bytes = region->owned.data();
    region->size = region->owned.size();
    return std::make_shared<const Data>(std::vector<std::shared_ptr<const Data::Region>>{region});
}

size_t dispatch_data_get_size(const dispatch_data_t& data) {
    return data ? data->size() : 0;
}

// When either side is null or empty the other is returned as is, with no new object; otherwise the
// region pointers are shared, so borrowed bytes live as long as the concatenation.
dispatch_data_t dispatch_data_create_concat(const dispatch_data_t& first, const dispatch_data_t& second) {
    if (!first || first->size() == 0) return second ? second : dispatch_data_empty();
    if (!second || second->size() == 0) return first;
    auto regions = first->regions();
    regions.insert(regions.end(), second->regions().begin(), second->regions().end());
    return std::make_shared<const Data>(std::move(regions));
}

// Zero or one region returns the same object with the buffer pointing into it; two or more are
// copied into one owned region. The caller must keep the returned object alive while using the
// buffer; empty data yields a null buffer and size 0.
dispatch_data_t dispatch_data_create_map(const dispatch_data_t& data, const void** buffer, size_t* size) {
    dispatch_data_t mapped = data ? data : dispatch_data_empty();
    if (mapped->regions().size() > 1) mapped = dispatch_data_create_with_bytes(mapped->copyBytes());
    if (buffer) *buffer = mapped->regions().empty() ? nullptr : mapped->regions().front()->bytes;
    if (size) *size = mapped->size();
    return mapped;
}

} // namespace dispatch
